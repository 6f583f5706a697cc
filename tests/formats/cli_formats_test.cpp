// quarnel-cli with PNG and TIFF: inputs of every kind give the result the
// same picture gives as BMP, results in each format read back by Pillow as
// the 24-bit BMP result, damaged inputs refused with nothing written, and
// --format, names and folder walks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <png.h>
#include <tiff.h>

#include "bitmap/TBitmap.h"
#include "cli_run.h"
#include "files.h"
#include "sample_files.h"

namespace fs = std::filesystem;

namespace {

// The shared fixture (cli_run.h): a fresh folder per test, with the tool
// run inside it.
using FormatsCli = CliFolderTest;
using CliResult = CliRun;

// A sample whose name starts with "png_" is a PNG; every other sample is treated as a TIFF.
std::string extensionOf(const SampleFile& sample) { return sample.name.rfind("png_", 0) == 0 ? ".png" : ".tif"; }

std::vector<SampleFile> allSamples() {
    std::vector<SampleFile> samples = pngSamples();
    // The TIFF samples follow the PNG ones, moved out of the temporary vector.
    for (SampleFile& sample : tiffSamples()) samples.push_back(std::move(sample));
    return samples;
}

// ---- every kind of input gives the BMP result ----

class SameAsBmp : public FormatsCli, public ::testing::WithParamInterface<SampleFile> {};

TEST_P(SameAsBmp, GrayAndSobelResultsEqualThoseOfTheBmp) {
    const SampleFile& sample = GetParam();
    // The same picture is written twice, once as the sample's own bytes and once as a BMP made
    // from its decoded picture.
    writeFile(path("in" + extensionOf(sample)), sample.bytes);
    sample.picture.SaveToFile(path("in.bmp"));
    for (const char* operation : {"gray", "sobel"}) {
        // Both runs use the same operation, so any difference can only come from reading the
        // input.
        const CliResult fromFormat = run({operation, "in" + extensionOf(sample), "a.bmp"});
        const CliResult fromBmp = run({operation, "in.bmp", "b.bmp"});
        ASSERT_EQ(fromFormat.exitCode, 0) << fromFormat.err;
        ASSERT_EQ(fromBmp.exitCode, 0) << fromBmp.err;
        EXPECT_EQ(fromFormat.err, "");
        // The results are compared byte for byte, not pixel by pixel.
        EXPECT_TRUE(readFile(path("a.bmp")) == readFile(path("b.bmp"))) << operation;
        // Both results are removed so that the next operation starts without them.
        fs::remove(path("a.bmp"));
        fs::remove(path("b.bmp"));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SameAsBmp, ::testing::ValuesIn(allSamples()),
                         [](const auto& info) { return info.param.name; });

// ---- results read back by Pillow ----

// The Python with Pillow, or "" where there is none.
std::string pythonWithPillow() {
    // The absolute path is tried first, then python3 from PATH; a Python counts only if importing
    // PIL.Image exits with status 0, and its output is discarded.
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        const std::string command = std::string(python) + " -c 'import PIL.Image' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) return python;
    }
    return "";
}

// A colour page with a white margin of two pixels, so that a Sobel result
// (whose one-pixel frame keeps its gray level) is black and white too.
TBitmap page(int width, int height) {
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    // The pixel at x is the three bytes from 3 * x in the scan line; a 45-wide page has white
    // margin columns at x 0, 1, 43 and 44.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
            const bool margin = x < 2 || y < 2 || x >= width - 2 || y >= height - 2;
            p[0] = margin ? 255 : std::uint8_t(x * 7 + y * 3);
            p[1] = margin ? 255 : std::uint8_t(x * x + y);
            // The third channel holds only 230 or 20, in a pattern of blocks 4 wide and 3 high, so
            // thresholds such as 60 have something to divide.
            p[2] = margin ? 255 : std::uint8_t((x / 4 + y / 3) % 2 ? 230 : 20);
        }
    return bitmap;
}

struct PillowCase {
    const char* operation;
    const char* extension;
    const char* form;  // what Pillow says the file holds: its mode and compression
};

class ReadByPillow : public FormatsCli, public ::testing::WithParamInterface<PillowCase> {};

TEST_P(ReadByPillow, EqualsThe24BitBmpResult) {
    const std::string python = pythonWithPillow();
    // With no Pillow the test is skipped, not failed.
    if (python.empty()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not installed";
    const PillowCase& c = GetParam();
    page(45, 23).SaveToFile(path("in.bmp"));
    const std::string result = std::string("out.") + c.extension;
    // The same input and operation are written once as BMP and once in the format under test, so
    // the BMP is the reference.
    for (const std::string& output : {std::string("out.bmp"), result}) {
        std::vector<std::string> arguments = {c.operation, "in.bmp", output};
        // binary and sobel get "-t 60" placed straight after the operation name.
        if (std::string(c.operation) == "binary" || std::string(c.operation) == "sobel")
            arguments.insert(arguments.begin() + 1, {"-t", "60"});
        const CliResult r = run(arguments);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // The script opens both files and turns them into RGB before comparing pixels; it always
    // prints the other file's mode and compression, and on a mismatch it prints "pixels differ"
    // and exits 1.
    std::ofstream(path("compare.py")) << R"(import sys
from PIL import Image
bmp = Image.open(sys.argv[1]).convert('RGB')
other = Image.open(sys.argv[2])
form = other.mode + ' ' + str(other.info.get('compression', ''))
if list(bmp.getdata()) != list(other.convert('RGB').getdata()):
    print('pixels differ; ' + form)
    sys.exit(1)
print(form)
)";
    const CliResult compared = shell(python + " compare.py out.bmp " + result);
    // The form must appear in the output, so "1 group4" checks both a 1-bit mode and Group 4
    // compression.
    EXPECT_NE(compared.out.find(c.form), std::string::npos) << compared.out << compared.err;
    EXPECT_EQ(compared.out.find("differ"), std::string::npos) << compared.out;
}

// Extension case and spelling do not matter: "tiff" and "TIF" are accepted; binary and sobel
// results are stored as 1-bit images.
INSTANTIATE_TEST_SUITE_P(
    Results, ReadByPillow,
    ::testing::Values(PillowCase{"convert", "png", "RGB"}, PillowCase{"gray", "png", "L"},
                      PillowCase{"binary", "png", "1"}, PillowCase{"sobel", "png", "1"},
                      PillowCase{"convert", "tif", "RGB tiff_adobe_deflate"},
                      PillowCase{"gray", "tiff", "L tiff_adobe_deflate"}, PillowCase{"binary", "TIF", "1 group4"},
                      PillowCase{"sobel", "tif", "1 group4"}),
    [](const auto& info) { return std::string(info.param.operation) + "_" + info.param.extension; });

// ---- damaged inputs: refused with the reader's reason, without -v ----

struct DamagedInput {
    const char* name;
    const char* file;
    std::vector<std::uint8_t> (*bytes)();
    // Expected in both the plain run and the -v run.
    const char* message;  // the whole line after "FILE: ", with or without -v
    friend void PrintTo(const DamagedInput& c, std::ostream* out) { *out << c.name; }
};

std::vector<std::uint8_t> truncatedPng() {
    std::vector<std::uint8_t> bytes = pngSamples().at(9).bytes;  // rgb8
    // Half of the file is kept, so the decoder runs out of data partway through the image.
    bytes.resize(bytes.size() / 2);
    return bytes;
}
std::vector<std::uint8_t> flippedPng() {
    std::vector<std::uint8_t> bytes = pngSamples().at(9).bytes;
    // One bit in the middle of the file is flipped; the expected message shows the damage is
    // caught by the IDAT data check, not by running out of data.
    bytes[bytes.size() / 2] ^= 0x10;
    return bytes;
}
std::vector<std::uint8_t> pngSignatureDamaged() {
    std::vector<std::uint8_t> bytes = pngSamples().at(9).bytes;
    // The eighth byte of the PNG signature is changed, so the file is no longer recognised as a
    // PNG at all.
    bytes[7] = 0;
    return bytes;
}
std::vector<std::uint8_t> plainText() {
    const std::string text = "not a picture at all\n";
    return {text.begin(), text.end()};
}
std::vector<std::uint8_t> truncatedTiff() {
    std::vector<std::uint8_t> bytes = tiffSamples().at(10).bytes;  // rgb8, directory at the end
    // Removing 40 bytes cuts into the directory at the end of the file, so the directory cannot be
    // read.
    bytes.resize(bytes.size() - 40);
    return bytes;
}
// A big-endian TIFF header pointing at a first directory at offset 8, where the file already ends,
// so not even the directory's entry count can be read.
std::vector<std::uint8_t> tiffHeaderAlone() { return {'M', 'M', 0, 42, 0, 0, 0, 8}; }

// An 8-bit gray Deflate TIFF of 16 x 16 pixels written by libtiff
// (little-endian, the strips before the directory).
std::vector<std::uint8_t> grayDeflateTiff() {
    std::vector<unsigned> values(256);
    // Each of the 256 pixels gets i * 97 % 251, giving gray levels from 0 to 250.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = unsigned(i * 97 % 251);
    TiffLayout tiffLayout{PHOTOMETRIC_MINISBLACK, 8, 1};
    tiffLayout.compression = COMPRESSION_ADOBE_DEFLATE;
    return tiffFile(tiffLayout, 16, 16, values);
}
std::vector<std::uint8_t> tiffStripDamaged() {
    std::vector<std::uint8_t> bytes = grayDeflateTiff();
    // The header fills bytes 0 to 7, so the strips begin at offset 8 and overwriting from there
    // damages the start of the compressed data.
    for (std::size_t i = 8; i < 20; ++i) bytes.at(i) = 0xFF;  // the first strip's Deflate stream
    return bytes;
}
// The same with its first directory's ImageWidth and ImageLength set to
// 100000: far over the pixel-storage limit.
std::vector<std::uint8_t> tiffOverTheLimit() {
    std::vector<std::uint8_t> bytes = grayDeflateTiff();
    // Only the directory's size tags change, so the size check rejects the file before any strip
    // data is read.
    setTiffTag(bytes, TIFFTAG_IMAGEWIDTH, 100000);
    setTiffTag(bytes, TIFFTAG_IMAGELENGTH, 100000);
    return bytes;
}

// A PNG header (8-bit gray) claiming 1000 x 178957 pixels: one row more
// than the 512 MiB pixel-storage limit holds.
std::vector<std::uint8_t> pngOverTheLimit() {
    // A real 1 x 1 gray PNG is built first; afterwards only the width and height in its header are
    // replaced.
    std::vector<std::uint8_t> bytes = pngFile(PNG_COLOR_TYPE_GRAY, 8, 1, 1, {0});
    // So wide that a few bands of its rows are over the limit too: read
    // whole, not streamed.
    const std::uint32_t width = 5000000, height = 100;
    for (int i = 0; i < 4; ++i) {
        // The IHDR width sits at bytes 16 to 19 and the height at bytes 20 to 23, most significant
        // byte first: i = 0 writes width >> 24.
        bytes[16 + std::size_t(i)] = std::uint8_t(width >> (24 - 8 * i));
        bytes[20 + std::size_t(i)] = std::uint8_t(height >> (24 - 8 * i));
    }
    return bytes;
}

class Damaged : public FormatsCli, public ::testing::WithParamInterface<DamagedInput> {};

TEST_P(Damaged, FailsWithExit1AndTheReasonAndWritesNothing) {
    const DamagedInput& c = GetParam();
    // The output folder is created first so that "nothing written" can be checked as an empty
    // folder.
    writeFile(path(c.file), c.bytes());
    fs::create_directory(path("out"));
    // The damaged file's extension is reused for the output name, so the writer for the same
    // format would have been chosen.
    const std::string extension = fs::path(c.file).extension().string();
    // Each file is tried twice: as gray to a named output and, with -v, as sobel into the folder;
    // the message must match in both.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"gray", c.file, std::string("result") + extension},
          std::vector<std::string>{"sobel", "-v", "-o", "out", c.file}}) {
        const CliResult r = run(arguments);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(std::string(c.file) + ": " + c.message + "\n"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(path(std::string("result") + extension)));
    EXPECT_TRUE(fs::is_empty(path("out")));
}

// Used for bytes that match no known format, whatever the file's name.
const char* const kNoFormat = "Bitmap image is not valid. (not a BMP, PNG or TIFF file)";

// The limit cases need 3 bytes per pixel: 5000000 * 100 * 3 is 1500000000 bytes and 100000 *
// 100000 * 3 is 30000000000, both over 536870912.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Damaged,
    ::testing::Values(
        DamagedInput{"png_cut_short", "cut.png", truncatedPng, "Bitmap image is not valid. (PNG: the file ends before the picture does)"},
        DamagedInput{"png_flipped_byte", "flipped.png", flippedPng, "Bitmap image is not valid. (PNG: IDAT: incorrect data check)"},
        DamagedInput{"png_signature_damaged", "sig.png", pngSignatureDamaged, kNoFormat},
        DamagedInput{"text", "notes.tif", plainText, kNoFormat},
        DamagedInput{"png_over_the_limit", "big.png", pngOverTheLimit,
                     "System Error.  Code: 12.\nCannot allocate memory. (5000000 x 100 pixels need 1500000000 bytes, "
                     "over the limit of 536870912 bytes)"},
        DamagedInput{"tiff_cut_short", "cut.tif", truncatedTiff, "Bitmap image is not valid. (TIFF: Can not read TIFF directory)"},
        DamagedInput{"tiff_header_alone", "empty.tiff", tiffHeaderAlone, "Bitmap image is not valid. (TIFF: Can not read TIFF directory count)"},
        DamagedInput{"tiff_strip_damaged", "strip.tif", tiffStripDamaged,
                     "Bitmap image is not valid. (TIFF: Decoding error at scanline 0, incorrect header check)"},
        DamagedInput{"tiff_over_the_limit", "big.tif", tiffOverTheLimit,
                     "System Error.  Code: 12.\nCannot allocate memory. (100000 x 100000 pixels need 30000000000 bytes, "
                     "over the limit of 536870912 bytes)"},
        // The bytes decide: a PNG named .bmp is read as a PNG.
        DamagedInput{"png_named_bmp", "cut.bmp", truncatedPng, "Bitmap image is not valid. (PNG: the file ends before the picture does)"}),
    [](const auto& info) { return info.param.name; });

// A TIFF whose directory chain loops back to its first page holds one page:
// converted without a warning.
TEST_F(FormatsCli, TiffDirectoryLoopIsOnePage) {
    std::vector<std::uint8_t> bytes = tiffSamples().at(10).bytes;  // little-endian
    // Starts from the little-endian sample and points its directory chain back at the first
    // directory.
    loopTiffDirectoryChain(bytes);
    writeFile(path("loop.tif"), bytes);
    const CliResult r = run({"gray", "loop.tif", "loop.png"});
    EXPECT_EQ(r.exitCode, 0);
    // An empty error stream shows the loop causes no extra-page warning.
    EXPECT_EQ(r.err, "");
}

// ---- names, --format and folder walks ----

TEST_F(FormatsCli, FormatRenamesEveryResultUnderTheOutputFolder) {
    page(9, 7).SaveToFile(path("a.bmp"));
    writeFile(path("b.png"), pngSamples().at(3).bytes);
    fs::create_directory(path("out"));
    // With --format tiff each result takes the .tif extension in place of its input's own, so
    // a.bmp and b.png become a.tif and b.tif.
    const CliResult r = run({"binary", "--format", "tiff", "-o", "out", "a.bmp", "b.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(entries(path("out")), (std::vector<std::string>{"a.tif", "b.tif"}));
    // A TIFF that starts with 'I' is little-endian ("II").
    EXPECT_EQ(readFile(path("out/a.tif")).at(0), 'I');

    // a.bmp and a.png both map to out/a.png, so the run is refused with exit status 2.
    const CliResult same = run({"gray", "--format", "png", "-o", "out", "a.bmp", "a.png"});
    EXPECT_EQ(same.exitCode, 2);
    EXPECT_NE(same.err.find("would both be written to 'out/a.png'"), std::string::npos) << same.err;
}

TEST_F(FormatsCli, FormatUsageErrors) {
    page(9, 7).SaveToFile(path("a.bmp"));
    fs::create_directory(path("out"));
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"gray", "--format", "gif", "-o", "out", "a.bmp"}, "unknown format 'gif'; --format takes bmp, png or tiff"},
        {{"gray", "--format", "png", "a.bmp", "x.bmp"}, "--format applies with --output-dir DIR or the output '-'"},
        {{"gray", "--format", "png", "--in-place", "a.bmp"}, "--format needs --output-dir DIR"},
        {{"gray", "--format", "png", "--format", "tiff", "-o", "out", "a.bmp"}, "the output format is given twice"},
        {{"gray", "a.bmp", "x.gif"}, "the output 'x.gif' does not end in .bmp, .png, .tif or .tiff"},
    };
    // Each case must exit with status 2, and the output folder must stay empty afterwards.
    for (const auto& [arguments, message] : cases) {
        const CliResult r = run(arguments);
        EXPECT_EQ(r.exitCode, 2) << message;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(path("out")));
}

TEST_F(FormatsCli, DepthShapesBmpResultsOnly) {
    page(45, 23).SaveToFile(path("in.bmp"));
    fs::create_directory(path("out"));
    ASSERT_EQ(run({"binary", "--depth", "8", "in.bmp", "out.bmp"}).exitCode, 0);
    ASSERT_EQ(run({"binary", "--depth", "8", "in.bmp", "out.png"}).exitCode, 0);
    ASSERT_EQ(run({"binary", "--depth", "8", "--format", "tiff", "-o", "out", "in.bmp"}).exitCode, 0);
    const std::vector<std::uint8_t> bmp = readFile(path("out.bmp"));
    const std::vector<std::uint8_t> png = readFile(path("out.png"));
    // The size checks keep the index reads below in bounds: the BMP needs byte 28, and the PNG
    // header's bit depth at byte 24 and colour type at byte 25.
    ASSERT_GE(bmp.size(), 30u);
    ASSERT_GE(png.size(), 26u);
    EXPECT_EQ(bmp[28], 8);  // biBitCount
    EXPECT_EQ(png[24], 1);  // the PNG keeps its own smallest form: 1-bit gray
    EXPECT_EQ(png[25], 0);
    // --depth 8 together with --format tiff is still accepted and writes its result.
    EXPECT_TRUE(fs::exists(path("out/in.tif")));
}

TEST_F(FormatsCli, FolderWalkTakesTheFormatsItReads) {
    fs::create_directories(path("in/sub"));
    page(9, 7).SaveToFile(path("in/a.bmp"));
    writeFile(path("in/b.PNG"), pngSamples().at(3).bytes);
    writeFile(path("in/sub/c.tif"), tiffSamples().at(10).bytes);
    writeFile(path("in/sub/d.TIFF"), tiffSamples().at(5).bytes);
    // A hidden file and a text file are placed in the input to show that the walk skips both.
    writeFile(path("in/.hidden.png"), pngSamples().at(3).bytes);
    writeFile(path("in/notes.txt"), {'x'});
    fs::create_directory(path("out"));
    const CliResult r = run({"gray", "-r", "-o", "out", "in"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Without --format each result keeps its input's name, extension case included, and subfolders
    // are mirrored under the output folder.
    EXPECT_EQ(entries(path("out")), (std::vector<std::string>{"a.bmp", "b.PNG", "sub"}));
    EXPECT_EQ(entries(path("out/sub")), (std::vector<std::string>{"c.tif", "d.TIFF"}));
}

TEST_F(FormatsCli, FurtherTiffPagesGiveAWarning) {
    const SampleFile sample = twoPageTiff();
    writeFile(path("pages.tif"), sample.bytes);
    const CliResult r = run({"gray", "pages.tif", "first.png"});
    // More than one page is only a warning: the run succeeds and the first page is written.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("pages.tif: warning: the TIFF file holds more than one page; only the first was read"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(path("first.png")));
}

TEST_F(FormatsCli, StandardOutputTakesTheFormat) {
    writeFile(path("in.tif"), tiffSamples().at(10).bytes);
    // "-" as input reads standard input, here fed with the TIFF's bytes, and "-" as output writes
    // to standard output in the format --format names.
    const CliResult r = run({"binary", "--format", "png", "-", "-"}, readText(path("in.tif")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_GE(r.out.size(), 8u);
    // Bytes 1 to 3 of a PNG signature are the letters "PNG".
    EXPECT_EQ(r.out.substr(1, 3), "PNG");
}

}  // namespace

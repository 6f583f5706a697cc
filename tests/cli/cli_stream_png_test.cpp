// PNG files made into PNG and BMP files, and BMP files into PNG files, a band
// of rows at a time: quarnel-cli streams a PNG file that is not interlaced
// as it streams a BMP file (QUARNEL_STREAM_BYTES=0 streams any size). The
// streamed results are held to the whole path's byte for byte (the same
// file through the standard input and output), for each family of recipes,
// over files of every PNG kind (made with libpng, and written by Pillow
// where it is installed), pictures whose height is not a multiple of a band,
// of one row or one column, and results whose tones only their last rows
// tell. A child's peak memory, streaming a picture of 72 MiB of rows at
// the default choice, stays within its claim, far below the picture. An
// interlaced PNG is read whole; a PNG cut short fails as it does
// read whole, leaving no result.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bmp_bytes.h"
#include "cli/memory_budget.h"
#include "cli/run_jobs.h"
#include "cli_run.h"
#include "files.h"
#include "formats/png_rows.h"
#include "imaging/engine.h"
#include "sample_files.h"
#include "sanitized_build.h"

namespace {

namespace fs = std::filesystem;

struct PngCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// `count` random samples below 2^bits, or 0 and the largest with `twoLevel`.
std::vector<unsigned> randomSamples(std::size_t count, int bits, unsigned seed, bool twoLevel = false) {
    std::mt19937 random(seed);
    std::vector<unsigned> values(count);
    const unsigned largest = (1u << bits) - 1;
    for (unsigned& value : values) value = twoLevel ? (random() & 1) * largest : random() & largest;
    return values;
}

// Pictures of several bands (a streamed band holds about 2^18 pixels, at
// least 16 rows: 131 rows at a width of 2000), their last band short, and
// files of one row, one column, a few pixels; the colour types of the
// file's kind with tones the results must find: an RGB file whose pixels
// are all gray, or all black and white but for the last row's last pixel.
std::vector<PngCase> pngCases() {
    std::vector<PngCase> cases;
    const auto add = [&](std::string name, int type, int bits, int width, int height, std::vector<unsigned> values) {
        cases.push_back({std::move(name), pngFile(type, bits, width, height, values)});
    };
    const auto samples = [](int type) {
        return type == PNG_COLOR_TYPE_RGB ? 3 : type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
    };
    struct Kind {
        const char* name;
        int type, bits, width, height;
    };
    const Kind kinds[] = {
        {"gray_8_bands", PNG_COLOR_TYPE_GRAY, 8, 2000, 300},
        {"rgb_8_bands", PNG_COLOR_TYPE_RGB, 8, 1999, 170},
        {"rgba_8", PNG_COLOR_TYPE_RGB_ALPHA, 8, 777, 61},
        {"gray_1_bands", PNG_COLOR_TYPE_GRAY, 1, 2000, 300},
        {"rgb_16_one_row", PNG_COLOR_TYPE_RGB, 16, 1500, 1},
        {"gray_16_one_column", PNG_COLOR_TYPE_GRAY, 16, 1, 700},
        {"gray_alpha_8_small", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 5, 3},
    };
    unsigned seed = 40;
    for (const Kind& k : kinds)
        add(k.name, k.type, k.bits, k.width, k.height,
            randomSamples(std::size_t(k.width) * k.height * samples(k.type), k.bits, ++seed));
    // RGB pixels with three equal samples; black and white but the last.
    std::vector<unsigned> gray = randomSamples(2000 * 300, 8, ++seed);
    std::vector<unsigned> grayRgb, twoLevelRgb;
    for (unsigned level : gray) grayRgb.insert(grayRgb.end(), {level, level, level});
    for (unsigned level : randomSamples(2000 * 300, 8, ++seed, true)) twoLevelRgb.insert(twoLevelRgb.end(), {level, level, level});
    add("rgb_all_gray_bands", PNG_COLOR_TYPE_RGB, 8, 2000, 300, grayRgb);
    twoLevelRgb.end()[-1] = 7;
    add("rgb_last_pixel_not_two_level", PNG_COLOR_TYPE_RGB, 8, 2000, 300, twoLevelRgb);
    for (unsigned& value : twoLevelRgb) value = value == 7 ? 255 : value;
    add("rgb_black_white_bands", PNG_COLOR_TYPE_RGB, 8, 2000, 300, twoLevelRgb);
    // Every other kind libpng writes, palettes and tRNS among them, small.
    for (SampleFile& sample : pngSamples())
        if (sample.name.find("interlaced") == std::string::npos) cases.push_back({sample.name, std::move(sample.bytes)});
    return cases;
}

struct RecipeCase {
    const char* name;
    std::vector<std::string> arguments;
};

const std::vector<RecipeCase>& recipes() {
    static const std::vector<RecipeCase> cases = {
        {"convert", {"convert"}},
        {"gray", {"gray"}},
        {"binary_fixed", {"binary", "-t", "100"}},
        {"binary_otsu", {"binary", "-t", "otsu"}},
        {"binary_flattened_triangle", {"binary", "--flatten", "9", "-t", "triangle"}},
        {"binary_sauvola", {"binary", "--local", "sauvola", "--radius", "40"}},
        {"binary_despeckled", {"binary", "-t", "128", "--despeckle", "30"}},
        {"sobel", {"sobel"}},
    };
    return cases;
}

// Every file streamed, however small (QUARNEL_STREAM_BYTES=0, which the
// tool run by the test inherits).
class StreamedPng : public CliFolderTest {
public:
    void SetUp() override {
        CliFolderTest::SetUp();
        ::setenv("QUARNEL_STREAM_BYTES", "0", 1);
    }
    void TearDown() override {
        ::unsetenv("QUARNEL_STREAM_BYTES");
        CliFolderTest::TearDown();
    }

    // The result of `arguments` from the file `input` (bytes `bytes`) into a
    // `format` file, streamed into a new file and over an existing one, is
    // the whole path's.
    void expectTheWholePathsBytes(const std::vector<std::string>& arguments, const std::string& input,
                                  const std::string& bytes, const std::string& format) {
        std::vector<std::string> whole = arguments;
        whole.insert(whole.end(), {"--format", format, "-", "-"});
        const CliRun wholeRun = run(whole, bytes);
        ASSERT_EQ(wholeRun.exitCode, 0) << wholeRun.err;
        const std::string output = "out." + format;
        fs::remove(path(output));
        const std::vector<std::string> before = entries(dir_.string());
        std::vector<std::string> streamed = arguments;
        streamed.insert(streamed.end(), {input, output});
        for (const char* into : {"a new file", "an existing file"}) {
            SCOPED_TRACE(into);
            const CliRun streamedRun = run(streamed);
            ASSERT_EQ(streamedRun.exitCode, 0) << streamedRun.err;
            const std::vector<std::uint8_t> result = readFile(path(output).string());
            const std::vector<std::uint8_t> expected(wholeRun.out.begin(), wholeRun.out.end());
            ASSERT_EQ(result.size(), expected.size());
            const auto differ = std::mismatch(result.begin(), result.end(), expected.begin());
            EXPECT_TRUE(differ.first == result.end()) << "byte " << differ.first - result.begin() << ": "
                                                      << int(*differ.first) << ", expected " << int(*differ.second);
        }
        fs::remove(path(output));
        EXPECT_EQ(entries(dir_.string()), before) << "a file left behind";
    }
};

TEST_F(StreamedPng, IsTheWholePathsBytesForEveryKindAndRecipe) {
    for (const PngCase& png : pngCases()) {
        writeFile(path("in.png").string(), png.bytes);
        const std::string bytes(png.bytes.begin(), png.bytes.end());
        // Every family over pictures of several bands; the other kinds'
        // pixels as read, and a pass that restarts the file.
        const bool bands = png.name.find("bands") != std::string::npos;
        for (const RecipeCase& recipe : bands ? recipes() : std::vector<RecipeCase>{recipes()[0], recipes()[3]})
            for (const char* format : {"png", "bmp"}) {
                SCOPED_TRACE(png.name + " " + recipe.name + " into " + format);
                expectTheWholePathsBytes(recipe.arguments, "in.png", bytes, format);
                if (HasFatalFailure()) return;
            }
        fs::remove(path("in.png"));
    }
}

TEST_F(StreamedPng, BmpIntoPngIsTheWholePathsBytes) {
    writePicture("in.bmp", 2000, 300, 5);
    const std::vector<std::uint8_t> file = readFile(path("in.bmp").string());
    for (const RecipeCase& recipe : recipes()) {
        SCOPED_TRACE(recipe.name);
        expectTheWholePathsBytes(recipe.arguments, "in.bmp", std::string(file.begin(), file.end()), "png");
        if (HasFatalFailure()) return;
    }
}

// Debian's python3 is the one with python3-pil (QUARNEL_SYSTEM_PYTHON3).
TEST_F(StreamedPng, FilesPillowWroteAreTheWholePathsBytes) {
    const CliRun probe = shell(std::string(QUARNEL_SYSTEM_PYTHON3) + " -c 'import PIL' 2>&1");
    if (probe.exitCode != 0) GTEST_SKIP() << "Pillow is not installed (python3-pil)";
    writeBytes("make.py",
               "import random\n"
               "from PIL import Image\n"
               "random.seed(7)\n"
               "W, H = 1500, 190\n"
               "for mode in ('L', 'RGB', 'RGBA', 'P', '1', 'LA', 'I;16'):\n"
               "    source = 'RGBA' if mode in ('RGB', 'RGBA', 'P') else 'LA' if mode == 'LA' else 'L'\n"
               "    im = Image.frombytes(source, (W, H), random.randbytes(W * H * len(source)))\n"
               "    if mode == 'P': im = im.convert('RGB').quantize(200)\n"
               "    elif mode == 'I;16': im = im.convert('I').point(lambda v: v * 257).convert('I;16')\n"
               "    elif mode != source: im = im.convert(mode)\n"
               "    im.save('pillow_' + mode.replace(';', '') + '.png')\n");
    const CliRun made = shell(std::string(QUARNEL_SYSTEM_PYTHON3) + " make.py");
    fs::remove(path("make.py"));
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::vector<std::string> names = {"pillow_L.png",  "pillow_RGB.png", "pillow_RGBA.png", "pillow_P.png",
                                            "pillow_1.png",  "pillow_LA.png",  "pillow_I16.png"};
    for (const std::string& name : names) {
        const std::vector<std::uint8_t> file = readFile(path(name).string());
        fs::rename(path(name), path("in.png"));
        for (const RecipeCase& recipe : {recipes()[0], recipes()[3], recipes()[7]})
            for (const char* format : {"png", "bmp"}) {
                SCOPED_TRACE(name + " " + recipe.name + " into " + format);
                expectTheWholePathsBytes(recipe.arguments, "in.png", std::string(file.begin(), file.end()), format);
                if (HasFatalFailure()) return;
            }
        fs::remove(path("in.png"));
    }
}

struct MemoryCase {
    const char* name;
    const char* input;
    const char* output;
};

class StreamedPngMemory : public CliFolderTest, public ::testing::WithParamInterface<MemoryCase> {};

// A picture over the size streamed from (32 MiB of 24-bit rows) is streamed
// by default, PNG at either end: the run's peak, less that of the same run
// on a 1 x 1 picture, stays within the claim, a small part of the picture.
TEST_P(StreamedPngMemory, PeakIsAFewBandsNotThePicture) {
    if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer's memory is not the program's";
    const MemoryCase& c = GetParam();
    const int width = 4000, height = 6000;
    for (const auto& [name, w, h] : {std::tuple{"big", width, height}, std::tuple{"small", 1, 1}}) {
        const std::string file = std::string(name) + "." + c.input;
        if (std::string(c.input) == "png") {
            writeFile(path(file).string(), pngFile(PNG_COLOR_TYPE_GRAY, 1, w, h, std::vector<unsigned>(std::size_t(w) * h, 0)));
        } else {
            BmpBytes bmp;
            bmp.width = w;
            bmp.height = h;
            const std::vector<std::uint8_t> head = bmp.build();
            writeFile(path(file).string(), head);
            fs::resize_file(path(file), head.size() + rowStride24(std::uint64_t(w)) * std::uint64_t(h));
        }
    }
    imaging::Recipe sobel;
    sobel.operation = imaging::Operation::Sobel;
    std::uint64_t claim = cli::streamedClaim(imaging::PreparedRecipe(sobel, width, height), 0,
                                             {cli::availableCores(), imaging::ThreadPolicy{}.minPixelsPerThread});
    claim += formats::pngRowBytes(width);
    const std::uint64_t picture = rowStride24(width) * std::uint64_t(height);
    const long long peak = peakMemoryOfRun(QUARNEL_PEAK_MEMORY, dir_,
                                           {"sobel", std::string("big.") + c.input, std::string("out.") + c.output});
    const long long base = peakMemoryOfRun(QUARNEL_PEAK_MEMORY, dir_,
                                           {"sobel", std::string("small.") + c.input, std::string("small-out.") + c.output});
    ASSERT_GT(peak, 0) << "the run failed";
    ASSERT_GT(base, 0);
    const long long used = peak - base;
    std::printf("%-10s picture %5.1f MiB  claim %5.1f MiB  peak above a 1x1 run %5.1f MiB\n", c.name,
                double(picture) / (1 << 20), double(claim) / (1 << 20), double(used) / (1 << 20));
    EXPECT_LE(used, static_cast<long long>(claim)) << "the run holds more than its claim";
    EXPECT_LE(claim, picture / 4) << "the claim grows with the picture";
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamedPngMemory,
                         ::testing::Values(MemoryCase{"png_to_png", "png", "png"}, MemoryCase{"png_to_bmp", "png", "bmp"},
                                           MemoryCase{"bmp_to_png", "bmp", "png"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A PNG whose recipe gathers first (a global method's histogram) would be
// decoded once a pass if streamed, slower than reading it whole: at the
// default choice it is read whole while it fits, its peak a whole picture.
TEST_F(StreamedPng, GatheringFromAPngReadsItWholeWhileItFits) {
    if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer's memory is not the program's";
    ::unsetenv("QUARNEL_STREAM_BYTES");  // the default choice
    const int width = 4000, height = 6000;
    writeFile(path("big.png").string(),
              pngFile(PNG_COLOR_TYPE_GRAY, 1, width, height, std::vector<unsigned>(std::size_t(width) * height, 0)));
    writeFile(path("small.png").string(), pngFile(PNG_COLOR_TYPE_GRAY, 1, 1, 1, std::vector<unsigned>(1, 0)));
    const long long peak = peakMemoryOfRun(QUARNEL_PEAK_MEMORY, dir_, {"binary", "-t", "otsu", "big.png", "out.png"});
    const long long base = peakMemoryOfRun(QUARNEL_PEAK_MEMORY, dir_, {"binary", "-t", "otsu", "small.png", "s.png"});
    ASSERT_GT(peak, 0) << "the run failed";
    ASSERT_GT(base, 0);
    EXPECT_GE(peak - base, static_cast<long long>(rowStride24(width) * std::uint64_t(height)))
        << "a gathering recipe streamed a PNG that fits whole";
}

// An interlaced PNG is whole only after its last pass: it is read whole, so
// a picture over the pixel-storage limit (512 MiB of 24-bit rows: 192 MP
// here) is refused before any work, as the header tells.
TEST_F(StreamedPng, InterlacedPngIsReadWhole) {
    const int width = 16000, height = 12000;
    writeFile(path("big.png").string(), pngFile(PNG_COLOR_TYPE_GRAY, 1, width, height,
                                                std::vector<unsigned>(std::size_t(width) * height, 0), true));
    const CliRun result = run({"sobel", "big.png", "out.png"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("16000 x 12000 pixels need"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(path("out.png")));
}

// A PNG cut short in its pixels or just before its end fails, streamed, with
// the message of the whole path, and leaves no result: neither a new file
// nor a change to an existing one.
TEST_F(StreamedPng, CutShortFailsAsReadWholeAndLeavesNoResult) {
    const std::vector<std::uint8_t> full =
        pngFile(PNG_COLOR_TYPE_RGB, 8, 2000, 300, randomSamples(2000 * 300 * 3, 8, 3));
    for (const std::size_t kept : {full.size() / 2, full.size() - 6}) {
        const std::string bytes(full.begin(), full.begin() + std::ptrdiff_t(kept));
        writeBytes("in.png", bytes);
        for (const char* format : {"png", "bmp"}) {
            for (const bool existing : {false, true}) {
                SCOPED_TRACE(std::to_string(kept) + " bytes into " + format + (existing ? " over a file" : ""));
                const std::string output = std::string("out.") + format;
                if (existing) writeBytes(output, "old");
                const CliRun whole = run({"sobel", "--format", format, "-", "-"}, bytes);
                const CliRun streamed = run({"sobel", "in.png", output});
                EXPECT_EQ(whole.exitCode, 1);
                EXPECT_EQ(streamed.exitCode, 1);
                // The message after the file's name.
                const auto message = [](const std::string& err) {
                    const std::size_t colon = err.find(": ");
                    return colon == std::string::npos ? std::string() : err.substr(colon + 2);
                };
                EXPECT_NE(message(whole.err).find("PNG: the file ends before the picture does"), std::string::npos)
                    << whole.err;
                EXPECT_EQ(message(streamed.err), message(whole.err));
                if (existing) EXPECT_EQ(readText(path(output).string()), "old");
                else EXPECT_FALSE(fs::exists(path(output)));
                EXPECT_EQ(entries(dir_.string()).size(), existing ? 2u : 1u) << "a file left behind";
                fs::remove(path(output));
            }
        }
    }
}

}  // namespace

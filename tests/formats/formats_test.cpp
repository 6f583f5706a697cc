// The formats library: every kind of PNG and TIFF read to the picture it
// holds, results written in the smallest lossless form and read back the
// same, size limits applied before allocation, damaged files refused.
#include <gtest/gtest.h>

#include <png.h>
#include <tiffio.h>
#include <zlib.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bitmap/bmp_writer.h"
#include "bitmap/errors.h"
#include "bitmap/byte_source.h"
#include "files.h"
#include "formats/picture_format.h"
#include "formats/png_io.h"
#include "formats/tiff_io.h"
#include "sample_files.h"

using formats::PictureFormat;

namespace {

// Builds one list with every PNG sample first and every TIFF sample after, moving each TIFF sample
// in rather than copying its bytes again.
std::vector<SampleFile> allSamples() {
    std::vector<SampleFile> samples = pngSamples();
    for (SampleFile& sample : tiffSamples()) samples.push_back(std::move(sample));
    return samples;
}

// Names each instantiated case after its sample; gtest accepts only letters, digits and
// underscores in these names, and they must be unique, so the sample names have to keep to that.
std::string sampleName(const ::testing::TestParamInfo<SampleFile>& info) { return info.param.name; }

// ---- reading every kind ----

class ReadSample : public ::testing::TestWithParam<SampleFile> {};

// Checks three things per sample: sniffing the contents picks the format its name prefix implies,
// the decode equals the sample's reference picture, and an ordinary file leaves the note empty.
TEST_P(ReadSample, GivesThePictureItHolds) {
    const SampleFile& sample = GetParam();
    // rfind with a start position of 0 only looks for the prefix at the very start, so it works as
    // a starts-with test: "png_rgb8" gives true, a name merely containing "png_" later gives
    // false.
    const bool png = sample.name.rfind("png_", 0) == 0;
    EXPECT_EQ(formats::formatOfContents(sample.bytes.data(), sample.bytes.size()),
              png ? PictureFormat::Png : PictureFormat::Tiff);
    std::string note;
    const TBitmap picture = formats::readPicture(sample.bytes.data(), sample.bytes.size(), nullptr, &note);
    std::string why;
    EXPECT_TRUE(samePixels(picture, sample.picture, why)) << why;
    EXPECT_EQ(note, "");
}

// The size probe reads only from a byte source and must agree with the full decode's width and
// height for every sample, so a reader change that alters either one shows up here.
TEST_P(ReadSample, HeaderAloneGivesItsSize) {
    const SampleFile& sample = GetParam();
    MemorySource source(sample.bytes.data(), sample.bytes.size());
    const std::optional<formats::PictureSize> size = formats::readPictureSize(source);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, std::uint64_t(sample.picture.Width()));
    EXPECT_EQ(size->height, std::uint64_t(sample.picture.Height()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadSample, ::testing::ValuesIn(allSamples()), sampleName);

// The second page is not decoded: the first page must still match its reference, and the rest is
// reported only through the note, which must contain "more than one page".
TEST(ReadTiff, FurtherPagesGiveANoteAndTheFirstPage) {
    const SampleFile sample = twoPageTiff();
    std::string note;
    const TBitmap picture = formats::readTiff(sample.bytes.data(), sample.bytes.size(), &note);
    std::string why;
    EXPECT_TRUE(samePixels(picture, sample.picture, why)) << why;
    EXPECT_NE(note.find("more than one page"), std::string::npos) << note;
}

// ---- alpha and 16-bit samples: a TIFF gives what the same picture as PNG gives ----

constexpr int kAlphaWidth = 37;  // odd, with partial tiles of 16 at both edges
// 37 x 19 gives 703 pixels, so the 8-bit alpha run i % 256 reaches every level at least twice,
// even with the first five pixels fixed.
constexpr int kAlphaHeight = 19;

// Gray and RGB carry one and three colour samples a pixel; CMYK carries four inks, of which the
// test fills three and leaves black at zero.
enum class Inks { Gray, Rgb, Cmyk };

// One TIFF form under test; its name also serves as gtest's case name, and PrintTo prints that
// name in failure output instead of the raw fields.
struct AlphaCase {
    std::string name;
    Inks inks;
    int extra;  // EXTRASAMPLE_UNASSALPHA or EXTRASAMPLE_ASSOCALPHA
    int bits;
    bool tiled;
    // separate selects the layout alphaCases calls planes, one plane a sample instead of samples
    // interleaved pixel by pixel.
    bool separate;
    friend void PrintTo(const AlphaCase& c, std::ostream* out) { *out << c.name; }
};

// Straight colour and alpha at `bits` bits: every alpha level, and first
// white, black and mid gray at half alpha, white clear, a colour opaque.
struct StraightPicture {
    std::vector<unsigned> colour;  // 1 or 3 samples a pixel
    std::vector<unsigned> alpha;
};

// The first five pixels are fixed levels scaled from 8 bits to `bits` (128 becomes 128 * 65535 /
// 255 = 32896 at 16 bits); the rest come from a generator seeded by `seed`, so each case sees the
// same picture on every run.
StraightPicture straightPicture(int channels, int bits, unsigned seed) {
    std::mt19937 random(seed);
    // top is the largest sample: 255 at 8 bits, 65535 at 16.
    const unsigned top = (1u << bits) - 1;
    StraightPicture picture;
    const unsigned fixed[][4] = {{255, 255, 255, 128}, {0, 0, 0, 128}, {128, 128, 128, 128}, {255, 255, 255, 0}, {10, 200, 30, 255}};
    for (int i = 0; i < kAlphaWidth * kAlphaHeight; ++i) {
        for (int c = 0; c < channels; ++c)
            picture.colour.push_back(i < 5 ? fixed[i][c] * top / 255 : unsigned(random()) & top);
        // 8-bit: every level from 0 to 255 in turn; 16-bit: any level.
        picture.alpha.push_back(i < 5 ? fixed[i][3] * top / 255 : bits == 8 ? unsigned(i) % 256 : unsigned(random()) & top);
    }
    return picture;
}

class AlphaTiff : public ::testing::TestWithParam<AlphaCase> {};

// One straight picture is written twice, as a PNG with straight alpha and as a TIFF in the case's
// inks, alpha kind and layout; the PNG decode serves as the reference the TIFF decode must equal
// exactly.
TEST_P(AlphaTiff, GivesThePixelsOfTheSamePictureAsPng) {
    const AlphaCase& c = GetParam();
    const int channels = c.inks == Inks::Gray ? 1 : 3;
    const unsigned top = (1u << c.bits) - 1;
    // The seed is bits plus channels: 9 for 8-bit gray, 11 for 8-bit RGB and CMYK, so RGB and CMYK
    // cases of one depth start from the same colours.
    const StraightPicture picture = straightPicture(channels, c.bits, unsigned(c.bits + channels));
    std::vector<unsigned> pngValues, tiffValues;
    for (std::size_t i = 0; i < picture.alpha.size(); ++i) {
        const unsigned alpha = picture.alpha[i];
        for (int k = 0; k < channels; ++k) {
            const unsigned colour = picture.colour[i * std::size_t(channels) + std::size_t(k)];
            pngValues.push_back(colour);
            // Premultiplied and rounded, as an encoder stores associated alpha.
            unsigned stored = c.extra == EXTRASAMPLE_ASSOCALPHA ? (colour * alpha + top / 2) / top : colour;
            // CMYK stores ink, so each value is inverted after any premultiplying: associated
            // white at alpha 128 is (255 * 128 + 127) / 255 = 128, stored as ink 127.
            if (c.inks == Inks::Cmyk) stored = top - stored;
            tiffValues.push_back(stored);
        }
        if (c.inks == Inks::Cmyk) tiffValues.push_back(0);  // no black ink
        // Alpha follows the colour samples in both files: each PNG pixel is colour then alpha,
        // each TIFF pixel colour or inks then alpha.
        pngValues.push_back(alpha);
        tiffValues.push_back(alpha);
    }
    const std::vector<std::uint8_t> png =
        pngFile(channels == 1 ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_RGB_ALPHA, c.bits, kAlphaWidth, kAlphaHeight, pngValues);
    // The third field counts colour samples only (1, 3 or 4); the alpha value pushed above for
    // each pixel is the one extra sample that tiffLayout.extra describes.
    TiffLayout tiffLayout{c.inks == Inks::Gray ? PHOTOMETRIC_MINISBLACK : c.inks == Inks::Rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_SEPARATED,
                  c.bits, c.inks == Inks::Gray ? 1 : c.inks == Inks::Rgb ? 3 : 4};
    tiffLayout.extra = c.extra;
    tiffLayout.tiled = c.tiled;
    tiffLayout.separate = c.separate;
    // Every case uses Deflate, so only inks, alpha kind, depth and layout vary between cases.
    tiffLayout.compression = COMPRESSION_ADOBE_DEFLATE;
    const std::vector<std::uint8_t> tiff = tiffFile(tiffLayout, kAlphaWidth, kAlphaHeight, tiffValues);

    const TBitmap fromPng = formats::readPicture(png.data(), png.size());
    const TBitmap fromTiff = formats::readPicture(tiff.data(), tiff.size());
    std::string why;
    EXPECT_TRUE(samePixels(fromTiff, fromPng, why)) << why;
    // White at half alpha is white; black at half alpha mid gray.
    EXPECT_EQ(fromTiff.ScanLine(0)[0], 255);
    // Black at alpha 128 over white gives 0 * 128 / 255 + 255 * 127 / 255 = 127; the tolerance of
    // 1 allows either rounding.
    EXPECT_NEAR(fromTiff.ScanLine(0)[3], 127, 1);
    EXPECT_EQ(fromTiff.ScanLine(0)[9], 255);  // clear
}

// Three inks, each with 2 depths x 3 layouts straight and 1 depth x 3 layouts associated, give 27
// cases, named like "cmyk_associated8_tiles".
std::vector<AlphaCase> alphaCases() {
    std::vector<AlphaCase> cases;
    const std::pair<const char*, Inks> inks[] = {{"gray", Inks::Gray}, {"rgb", Inks::Rgb}, {"cmyk", Inks::Cmyk}};
    const struct {
        const char* name;
        bool tiled, separate;
    } layouts[] = {{"strips", false, false}, {"tiles", true, false}, {"planes", false, true}};
    for (const auto& [inkName, ink] : inks)
        for (const int extra : {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA})
            for (const int bits : {8, 16}) {
                // Premultiplied 16-bit samples rounded to 8 bits differ from
                // straight ones by rounding; the 8-bit case shows the rule.
                if (extra == EXTRASAMPLE_ASSOCALPHA && bits == 16) continue;
                // Each ink, alpha kind and depth is tried in strips, in tiles and in separate
                // planes; tiled and separate are never set together here.
                for (const auto& layout : layouts)
                    cases.push_back({std::string(inkName) + (extra == EXTRASAMPLE_UNASSALPHA ? "_straight" : "_associated") +
                                         std::to_string(bits) + "_" + layout.name,
                                     ink, extra, bits, layout.tiled, layout.separate});
            }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Forms, AlphaTiff, ::testing::ValuesIn(alphaCases()),
                         [](const auto& info) { return info.param.name; });

// 16-bit gray samples and colour-map entries are rounded to 8 bits, as
// 16-bit PNG and RGB TIFF samples are: 511 gives 2, where the high byte
// would give 1.
struct RoundingCase {
    const char* name;
    // Chooses black-is-zero gray, white-is-zero gray or a colour map.
    int photometric;
    bool tiled;
    friend void PrintTo(const RoundingCase& c, std::ostream* out) { *out << c.name; }
};

class Rounding16 : public ::testing::TestWithParam<RoundingCase> {};

// For gray the nine levels become one row of nine 16-bit samples; for the colour map they go into
// the map and the row holds indexes 0 to 8. Expected bytes are lround(v / 257): 383 gives 1.49 and
// so 1, 0x80FF (33023) gives 128.49 and so 128, 0xFEFF gives 253.99 and so 254.
TEST_P(Rounding16, SamplesAndColourMapsRoundToEightBits) {
    const RoundingCase& c = GetParam();
    const std::vector<unsigned> levels = {0, 128, 383, 511, 32767, 32896, 0x80FF, 0xFEFF, 65535};
    const int width = int(levels.size());
    std::vector<unsigned> values;
    TiffLayout tiffLayout{c.photometric, 16, 1};
    tiffLayout.tiled = c.tiled;
    // A colour map here uses 8-bit indexes, so bits drops from 16 to 8; the map holds 256 entries
    // of red, then green, then blue, at offsets 0, 256 and 512.
    if (c.photometric == PHOTOMETRIC_PALETTE) {
        tiffLayout.bits = 8;
        tiffLayout.colourMap.assign(3 * 256, 0);
        for (int i = 0; i < width; ++i) {
            tiffLayout.colourMap[std::size_t(i)] = std::uint16_t(levels[std::size_t(i)]);                    // red
            // Green runs the levels backwards so a swap of channels would show: entry 0 has red 0
            // and green 65535.
            tiffLayout.colourMap[256 + std::size_t(i)] = std::uint16_t(levels[std::size_t(width - 1 - i)]);  // green
            values.push_back(unsigned(i));
        }
    } else {
        values = levels;
    }
    const std::vector<std::uint8_t> file = tiffFile(tiffLayout, width, 1, values);
    const TBitmap picture = formats::readPicture(file.data(), file.size());
    // Dividing by 257 maps 65535 to exactly 255, since 257 x 255 = 65535.
    const auto rounded = [](unsigned v) { return int(std::lround(v / 257.0)); };
    for (int x = 0; x < width; ++x) {
        // The test reads each decoded pixel as blue, green, red: p[2] is red and p[0] blue.
        const std::uint8_t* p = picture.ScanLine(0) + 3 * x;
        const int level = rounded(levels[std::size_t(x)]);
        if (c.photometric == PHOTOMETRIC_PALETTE) {
            EXPECT_EQ(p[2], level) << "red of entry " << x;
            EXPECT_EQ(p[1], rounded(levels[std::size_t(width - 1 - x)])) << "green of entry " << x;
            EXPECT_EQ(p[0], 0) << "blue of entry " << x;
        } else {
            // White-is-zero inverts after rounding: 511 gives 255 - 2 = 253.
            const int expected = c.photometric == PHOTOMETRIC_MINISWHITE ? 255 - level : level;
            EXPECT_EQ(p[0], expected) << "sample " << levels[std::size_t(x)];
            // Gray must appear as the same level in all three bytes.
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "sample " << levels[std::size_t(x)];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Rounding16,
                         ::testing::Values(RoundingCase{"gray_strips", PHOTOMETRIC_MINISBLACK, false},
                                           RoundingCase{"gray_tiles", PHOTOMETRIC_MINISBLACK, true},
                                           RoundingCase{"miniswhite_strips", PHOTOMETRIC_MINISWHITE, false},
                                           RoundingCase{"miniswhite_tiles", PHOTOMETRIC_MINISWHITE, true},
                                           RoundingCase{"colour_map", PHOTOMETRIC_PALETTE, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A colour map of 8-bit levels shifted into the high byte (Pillow writes
// 255 as 65280) gives those levels; rounding would make 65280 254.
TEST(ReadTiff, AColourMapOfShiftedLevelsGivesThoseLevels) {
    // Each entry's red is a level shifted up 8 bits, its blue the same list reversed, and green
    // stays 0. For 200 the map holds 51200; dividing by 257 would give 199.2 and so 199, but the
    // test requires 200.
    const std::vector<unsigned> levels = {0, 1, 127, 128, 200, 254, 255};
    TiffLayout tiffLayout{PHOTOMETRIC_PALETTE, 8, 1};
    tiffLayout.colourMap.assign(3 * 256, 0);
    std::vector<unsigned> values;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        tiffLayout.colourMap[i] = std::uint16_t(levels[i] << 8);                            // red
        // Blue entries start at offset 512, after 256 red and 256 green entries.
        tiffLayout.colourMap[512 + i] = std::uint16_t(levels[levels.size() - 1 - i] << 8);  // blue
        values.push_back(unsigned(i));
    }
    const std::vector<std::uint8_t> file = tiffFile(tiffLayout, int(levels.size()), 1, values);
    const TBitmap picture = formats::readPicture(file.data(), file.size());
    for (std::size_t x = 0; x < levels.size(); ++x) {
        const std::uint8_t* p = picture.ScanLine(0) + 3 * x;
        EXPECT_EQ(p[2], levels[x]) << "red of entry " << x;
        EXPECT_EQ(p[1], 0) << "green of entry " << x;
        EXPECT_EQ(p[0], levels[levels.size() - 1 - x]) << "blue of entry " << x;
    }
}

// Every orientation, in strips and in tiles, planes or not: the picture as
// it is seen, its sides swapped for the turned ones (5 to 8), and the
// header probe gives the same size. The stored 3 x 2 page has rows "abc"
// and "def"; the expected pictures are those the Orientation tag names (1 as stored, 2 mirrored, 3 turned half round, ...).
struct OrientationCase {
    int orientation;
    int width, height;
    const char* rows;  // the picture's rows, top to bottom, '/' between them
};

class TiffOrientation : public ::testing::TestWithParam<OrientationCase> {};

// For each orientation the same 3 x 2 RGB page is written in four layouts; the decode is turned
// back into letters and compared with the expected rows, and the header probe must report the
// oriented width and height.
TEST_P(TiffOrientation, GivesThePictureAsItIsSeen) {
    const OrientationCase& c = GetParam();
    // Stored pixel (x, y) has gray level 10 * (3 * y + x + 1): a=10 ... f=60.
    const std::vector<unsigned> values = {10, 20, 30, 40, 50, 60};
    for (const bool tiled : {false, true})
        for (const bool separate : {false, true}) {
            SCOPED_TRACE(std::string(tiled ? "tiles" : "strips") + (separate ? ", planes" : ""));
            TiffLayout tiffLayout{PHOTOMETRIC_RGB, 8, 3};
            tiffLayout.tiled = tiled;
            tiffLayout.separate = separate;
            tiffLayout.orientation = c.orientation;
            std::vector<unsigned> rgb;
            // Each stored pixel's red, green and blue are v, v+1 and v+2, so every decoded pixel
            // can be checked as coming whole from one stored pixel.
            for (const unsigned v : values) rgb.insert(rgb.end(), {v, v + 1, v + 2});
            const std::vector<std::uint8_t> file = tiffFile(tiffLayout, 3, 2, rgb);
            const TBitmap picture = formats::readPicture(file.data(), file.size());
            ASSERT_EQ(picture.Width(), c.width);
            ASSERT_EQ(picture.Height(), c.height);
            std::string seen;
            for (int y = 0; y < picture.Height(); ++y) {
                if (y > 0) seen += '/';
                for (int x = 0; x < picture.Width(); ++x) {
                    const std::uint8_t* p = picture.ScanLine(y) + 3 * x;
                    // Blue sits at p[0] and red at p[2], so blue must be red + 2 and green red +
                    // 1; the letter comes from red: 40 gives 'a' + 4 - 1 = 'd'.
                    EXPECT_TRUE(p[0] == p[2] + 2 && p[1] == p[2] + 1) << "red, green and blue of one stored pixel";
                    seen += char('a' + p[2] / 10 - 1);
                }
            }
            // With ORIENTATION_LEFTTOP the 2 x 3 result's first row is stored column 0 read
            // downwards, "ad".
            EXPECT_EQ(seen, c.rows);
            MemorySource source(file.data(), file.size());
            const std::optional<formats::PictureSize> probed = formats::readPictureSize(source);
            ASSERT_TRUE(probed.has_value());
            EXPECT_EQ(probed->width, std::uint64_t(c.width));
            EXPECT_EQ(probed->height, std::uint64_t(c.height));
        }
}

// The names come from the tag values, "orientation1" to "orientation8".
INSTANTIATE_TEST_SUITE_P(Orientations, TiffOrientation,
                         ::testing::Values(OrientationCase{ORIENTATION_TOPLEFT, 3, 2, "abc/def"},
                                           OrientationCase{ORIENTATION_TOPRIGHT, 3, 2, "cba/fed"},
                                           OrientationCase{ORIENTATION_BOTRIGHT, 3, 2, "fed/cba"},
                                           OrientationCase{ORIENTATION_BOTLEFT, 3, 2, "def/abc"},
                                           OrientationCase{ORIENTATION_LEFTTOP, 2, 3, "ad/be/cf"},
                                           OrientationCase{ORIENTATION_RIGHTTOP, 2, 3, "da/eb/fc"},
                                           OrientationCase{ORIENTATION_RIGHTBOT, 2, 3, "fc/eb/da"},
                                           OrientationCase{ORIENTATION_LEFTBOT, 2, 3, "cf/be/ad"}),
                         [](const auto& info) { return "orientation" + std::to_string(info.param.orientation); });

// Every 16-bit level, as PNG and as TIFF in strips and in tiles: one
// rounding rule for both formats.
TEST(Rounding16, EveryLevelAsPngAndTiffGivesTheSamePicture) {
    // 65536 samples fill the 256 x 256 gray picture with each 16-bit level exactly once.
    std::vector<unsigned> values(65536);
    for (unsigned v = 0; v < 65536; ++v) values[v] = v;
    const std::vector<std::uint8_t> png = pngFile(PNG_COLOR_TYPE_GRAY, 16, 256, 256, values);
    const TBitmap fromPng = formats::readPicture(png.data(), png.size());
    for (const bool tiled : {false, true}) {
        TiffLayout tiffLayout{PHOTOMETRIC_MINISBLACK, 16, 1};
        tiffLayout.tiled = tiled;
        const std::vector<std::uint8_t> tiff = tiffFile(tiffLayout, 256, 256, values);
        std::string why;
        // Both TIFF layouts are compared with the PNG decode rather than with computed values, so
        // what is checked is that the two readers round alike on every level.
        EXPECT_TRUE(samePixels(formats::readPicture(tiff.data(), tiff.size()), fromPng, why)) << why << (tiled ? " (tiles)" : " (strips)");
    }
}

// A directory chain that loops back to the first page holds that page
// alone: no note of further pages.
TEST(ReadTiff, ADirectoryChainThatLoopsBackHoldsOnePage) {
    // bytes refers into sample, so whatever loopTiffDirectoryChain does to the bytes is what
    // readTiff sees, while sample.picture stays the reference.
    SampleFile sample = tiffSamples().at(10);  // rgb8, little-endian
    std::vector<std::uint8_t>& bytes = sample.bytes;
    loopTiffDirectoryChain(bytes);
    std::string note;
    const TBitmap picture = formats::readTiff(bytes.data(), bytes.size(), &note);
    std::string why;
    EXPECT_TRUE(samePixels(picture, sample.picture, why)) << why;
    // An empty note shows the loop back was not counted as a second page.
    EXPECT_EQ(note, "");
}

// ---- writing: the smallest lossless form, read back the same ----

struct EncodeCase {
    // name holds the tones only; the instantiation adds format and width to it.
    const char* name;
    PictureFormat format;
    Tones tones;
    int width;
};

// Black-and-white pixels are 0 or 255 by a random bit; gray puts one random level in all three
// bytes; colour does the same and then gives the middle byte its own random value. Equal seeds
// give equal pictures.
TBitmap pictureOf(Tones tones, int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x, p += 3) {
            const std::uint8_t level = tones == Tones::BlackAndWhite ? (random() % 2 ? 255 : 0) : std::uint8_t(random());
            p[0] = p[1] = p[2] = level;
            if (tones == Tones::Colour) p[1] = std::uint8_t(random());
        }
    }
    return bitmap;
}

// The stored form: bits a sample and a word for the colour model and coding.
struct StoredForm {
    int bits = 0;
    std::string kind;
};

// PNG is read straight from the IHDR bytes: 8 signature + 4 length + 4 type + 4 width + 4 height
// puts bit depth at 24 and colour type at 25. TIFF goes through libtiff opened by path, so the
// bytes are written to a temporary file, three tags read and the file removed.
StoredForm storedForm(const std::vector<std::uint8_t>& file, PictureFormat format) {
    StoredForm form;
    if (format == PictureFormat::Png) {
        // IHDR: bit depth at byte 24, colour type at byte 25.
        form.bits = file.at(24);
        form.kind = file.at(25) == 0 ? "gray" : file.at(25) == 2 ? "rgb" : "other";
        return form;
    }
    // The process id in the name keeps test processes running at once from sharing one file.
    const std::string path = (std::filesystem::temp_directory_path() / ("quarnel-form-" + std::to_string(::getpid()) + ".tif")).string();
    writeFile(path, file);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    std::uint16_t bits = 0, compression = 0, photometric = 0;
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFClose(tiff);
    std::filesystem::remove(path);
    form.bits = bits;
    // Any other pairing of compression and photometric gives "other", which no case expects.
    form.kind = compression == COMPRESSION_CCITTFAX4 && photometric == PHOTOMETRIC_MINISWHITE ? "g4 miniswhite"
                : compression == COMPRESSION_ADOBE_DEFLATE && photometric == PHOTOMETRIC_MINISBLACK ? "deflate gray"
                : compression == COMPRESSION_ADOBE_DEFLATE && photometric == PHOTOMETRIC_RGB        ? "deflate rgb"
                                                                                                    : "other";
    return form;
}

class Encode : public ::testing::TestWithParam<EncodeCase> {};

// Each case encodes, decodes back, requires identical pixels and an empty note, then reads the
// stored form: 1 bit for black and white (Group 4 white-is-zero in TIFF), 8-bit gray for gray and
// 8-bit RGB for colour.
TEST_P(Encode, WritesTheSmallestLosslessFormAndReadsBackTheSame) {
    const EncodeCase& c = GetParam();
    // Five rows, seeded by width, so a PNG case and a TIFF case of the same width and tones encode
    // the same picture.
    const TBitmap picture = pictureOf(c.tones, c.width, 5, unsigned(c.width));
    std::vector<std::uint8_t> file;
    // The sink appends each block encodePicture hands it, so file ends as the whole encoded file
    // in order.
    formats::encodePicture(picture, c.format, [&](const std::uint8_t* data, std::size_t n) { file.insert(file.end(), data, data + n); });
    std::string note;
    const TBitmap back = formats::readPicture(file.data(), file.size(), nullptr, &note);
    std::string why;
    EXPECT_TRUE(samePixels(back, picture, why)) << why;
    EXPECT_EQ(note, "");

    const StoredForm form = storedForm(file, c.format);
    const bool png = c.format == PictureFormat::Png;
    switch (c.tones) {
    case Tones::BlackAndWhite:
        EXPECT_EQ(form.bits, 1);
        EXPECT_EQ(form.kind, png ? "gray" : "g4 miniswhite");
        break;
    case Tones::Gray:
        EXPECT_EQ(form.bits, 8);
        EXPECT_EQ(form.kind, png ? "gray" : "deflate gray");
        break;
    case Tones::Colour:
        EXPECT_EQ(form.bits, 8);
        EXPECT_EQ(form.kind, png ? "rgb" : "deflate rgb");
        break;
    }
}

// Two formats x three tones x five widths give 30 cases.
std::vector<EncodeCase> encodeCases() {
    static const std::pair<const char*, Tones> tones[] = {
        {"black_and_white", Tones::BlackAndWhite}, {"gray", Tones::Gray}, {"colour", Tones::Colour}};
    std::vector<EncodeCase> cases;
    for (const PictureFormat format : {PictureFormat::Png, PictureFormat::Tiff})
        for (const auto& [name, tone] : tones)
            // Widths around a byte of packed bits, and one over several bytes.
            for (const int width : {1, 7, 8, 9, 37})
                cases.push_back({name, format, tone, width});
    return cases;
}

// Names come out like "png_gray_width9".
INSTANTIATE_TEST_SUITE_P(Forms, Encode, ::testing::ValuesIn(encodeCases()), [](const auto& info) {
    return std::string(info.param.format == PictureFormat::Png ? "png_" : "tiff_") + info.param.name + "_width" +
           std::to_string(info.param.width);
});

// One pixel changes the verdict: the last pixel of the last row set to 254 in all bytes turns
// black and white into gray, and its third byte set to 255 turns gray into colour, so tonesOf must
// look at every pixel up to the last one of a 9-pixel row.
TEST(Tones, OneOffPixelDecides) {
    TBitmap picture = pictureOf(Tones::BlackAndWhite, 9, 3, 1);
    EXPECT_EQ(tonesOf(picture), Tones::BlackAndWhite);
    std::uint8_t* last = picture.ScanLine(2) + 3 * 8;
    last[0] = last[1] = last[2] = 254;
    EXPECT_EQ(tonesOf(picture), Tones::Gray);
    last[2] = 255;
    EXPECT_EQ(tonesOf(picture), Tones::Colour);
}

// ---- size limits before allocation ----

void putBig32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Writes v big-endian, high byte first, as PNG lengths and CRCs are stored.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

void putChunk(std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& chunk) {
    // chunk holds the 4 type bytes then the data; the length field counts the data only, while the
    // CRC covers type and data.
    putBig32(file, std::uint32_t(chunk.size() - 4));
    file.insert(file.end(), chunk.begin(), chunk.end());
    putBig32(file, std::uint32_t(crc32(0, chunk.data(), unsigned(chunk.size()))));
}

// A PNG (8-bit gray) claiming width x height, with pixel data for a few
// pixels only.
std::vector<std::uint8_t> pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header = {'I', 'H', 'D', 'R'};
    putBig32(header, width);
    putBig32(header, height);
    // Bit depth 8, colour type 0 (gray), then zero compression, filter and interlace methods.
    header.insert(header.end(), {8, 0, 0, 0, 0});
    putChunk(file, header);
    // Only these four bytes are compressed, far less than the header's claimed size.
    const std::uint8_t pixels[4] = {0, 1, 2, 3};
    std::uint8_t packed[64];
    // 64 bytes leaves room for zlib's framing around four input bytes.
    uLongf packedSize = sizeof packed;
    compress(packed, &packedSize, pixels, sizeof pixels);
    std::vector<std::uint8_t> data = {'I', 'D', 'A', 'T'};
    data.insert(data.end(), packed, packed + packedSize);
    putChunk(file, data);
    putChunk(file, {'I', 'E', 'N', 'D'});
    return file;
}

void putLittle(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    // Writes the low `bytes` bytes of v, low byte first.
    for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// A little-endian TIFF of one 8-bit gray page claiming width x height in
// strips of `rowsPerStrip`, whose strips all point at 8 bytes of file.
std::vector<std::uint8_t> tiffHeaderOnly(std::uint32_t width, std::uint32_t height, std::uint32_t rowsPerStrip) {
    // "II" then 42 marks a little-endian TIFF; the first directory offset follows.
    std::vector<std::uint8_t> file = {'I', 'I', 42, 0};
    putLittle(file, 16, 4);  // the directory follows 8 bytes of "pixels"
    file.insert(file.end(), 8, 0);
    // Each entry is 12 bytes: tag, type, a count of 1 and the value; with a count of one every
    // value fits the 4-byte field, SHORT values in its first two bytes.
    const std::uint16_t entries = 8;
    putLittle(file, entries, 2);
    const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        putLittle(file, tag, 2);
        putLittle(file, type, 2);
        putLittle(file, 1, 4);
        putLittle(file, value, 4);
    };
    entry(TIFFTAG_IMAGEWIDTH, TIFF_LONG, width);
    entry(TIFFTAG_IMAGELENGTH, TIFF_LONG, height);
    entry(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 8);
    entry(TIFFTAG_COMPRESSION, TIFF_SHORT, COMPRESSION_NONE);
    entry(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISBLACK);
    entry(TIFFTAG_STRIPOFFSETS, TIFF_LONG, 8);
    entry(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, rowsPerStrip);
    entry(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 8);
    // A zero next-directory offset ends the chain after one page.
    putLittle(file, 0, 4);
    return file;
}

// A one-row PNG of `samples` (already at the file's depth, 16-bit ones
// big-endian) in colour type `colourType`, filter 0.
std::vector<std::uint8_t> pngRow(int colourType, int bits, std::uint32_t width, const std::vector<std::uint8_t>& samples) {
    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header = {'I', 'H', 'D', 'R'};
    putBig32(header, width);
    putBig32(header, 1);
    header.insert(header.end(), {std::uint8_t(bits), std::uint8_t(colourType), 0, 0, 0});
    putChunk(file, header);
    // Each PNG row starts with its filter type; 0 stores the samples as given.
    std::vector<std::uint8_t> raw = {0};
    raw.insert(raw.end(), samples.begin(), samples.end());
    // compressBound gives the most compress can need for this input, so the output buffer cannot
    // be too small.
    std::vector<std::uint8_t> packed(compressBound(uLong(raw.size())));
    uLongf packedSize = uLongf(packed.size());
    compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
    std::vector<std::uint8_t> data = {'I', 'D', 'A', 'T'};
    data.insert(data.end(), packed.begin(), packed.begin() + std::ptrdiff_t(packedSize));
    putChunk(file, data);
    putChunk(file, {'I', 'E', 'N', 'D'});
    return file;
}

// 0x7F80 is 32640 = 127 x 257 exactly, and 0x80FF is 33023, 128.49 and so 128; the six samples
// form one 16-bit gray row.
TEST(ReadPng, SixteenBitSamplesAreRoundedToEight) {
    // 511 / 257 is 1.99: rounding gives 2 where dropping the low byte gives 1.
    const std::uint16_t samples[] = {0, 511, 0x7F80, 0x80FF, 0xFEFF, 0xFFFF};
    const int expected[] = {0, 2, 127, 128, 254, 255};
    std::vector<std::uint8_t> bytes;
    // High byte first, as PNG stores 16-bit samples.
    for (const std::uint16_t v : samples) bytes.insert(bytes.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    const std::vector<std::uint8_t> file = pngRow(0, 16, 6, bytes);
    const TBitmap picture = formats::readPng(file.data(), file.size());
    for (int x = 0; x < 6; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(picture.ScanLine(0)[3 * x + c], expected[x]) << "sample " << samples[x];
}

// Colour type 6 is RGBA. Pixel 1 (200, 100, 0 at alpha 64) gives red 200 x 64/255 + 255 x 191/255
// = 50.2 + 191 = 241.2; alpha 0 gives white, alpha 255 the colour itself.
TEST(ReadPng, AlphaIsCompositedOnWhite) {
    // Red, green, blue, alpha.
    const std::vector<std::uint8_t> pixels = {0, 0, 0, 128, 200, 100, 0, 64, 10, 20, 30, 255, 10, 20, 30, 0, 255, 0, 0, 1};
    const std::vector<std::uint8_t> file = pngRow(6, 8, 5, pixels);
    const TBitmap picture = formats::readPng(file.data(), file.size());
    for (int x = 0; x < 5; ++x) {
        const double alpha = pixels[std::size_t(4 * x + 3)] / 255.0;
        for (int c = 0; c < 3; ++c) {
            const double over = pixels[std::size_t(4 * x + c)] * alpha + 255 * (1 - alpha);
            // The expected channel c is compared with byte 2 - c, since the bitmap holds blue,
            // green, red.
            EXPECT_NEAR(picture.ScanLine(0)[3 * x + (2 - c)], over, 1.0) << "pixel " << x << ", channel " << c;
        }
    }
}

// Width 1000 gives rows of 3000 bytes; 178956 of them fit the 512 MiB
// pixel-storage limit, one more does not.
constexpr std::uint32_t kLimitWidth = 1000;
constexpr std::uint32_t kLimitHeight = std::uint32_t(kMaxPixelBytes / rowStride24(kLimitWidth));
// Fails the build if the limit or the stride changes so that kLimitHeight no longer sits exactly
// at the limit.
static_assert(rowStride24(kLimitWidth) * kLimitHeight <= kMaxPixelBytes &&
              rowStride24(kLimitWidth) * (kLimitHeight + 1) > kMaxPixelBytes);

// One row over the limit must give EOSError from the header alone; a 0x7FFFFFFF square need only
// throw some Exception; at the limit the header passes and the short pixel data gives
// EInvalidGraphic, so the limit itself is allowed.
TEST(SizeLimit, PngOverTheLimitIsRefusedFromItsHeader) {
    const std::vector<std::uint8_t> over = pngHeaderOnly(kLimitWidth, kLimitHeight + 1);
    EXPECT_THROW(formats::readPng(over.data(), over.size()), EOSError);
    const std::vector<std::uint8_t> huge = pngHeaderOnly(0x7FFFFFFF, 0x7FFFFFFF);
    EXPECT_THROW(formats::readPng(huge.data(), huge.size()), Exception);
    // At the limit the header passes and the missing pixel data is the fault.
    const std::vector<std::uint8_t> at = pngHeaderOnly(kLimitWidth, kLimitHeight);
    EXPECT_THROW(formats::readPng(at.data(), at.size()), EInvalidGraphic);
}

// The same three checks on a TIFF page of one-row strips; 0xFFFFFFFF is the largest LONG a
// dimension can hold.
TEST(SizeLimit, TiffOverTheLimitIsRefusedFromItsHeader) {
    const std::vector<std::uint8_t> over = tiffHeaderOnly(kLimitWidth, kLimitHeight + 1, 1);
    EXPECT_THROW(formats::readTiff(over.data(), over.size()), EOSError);
    const std::vector<std::uint8_t> huge = tiffHeaderOnly(0xFFFFFFFF, 0xFFFFFFFF, 1);
    EXPECT_THROW(formats::readTiff(huge.data(), huge.size()), Exception);
    const std::vector<std::uint8_t> at = tiffHeaderOnly(kLimitWidth, kLimitHeight, 1);
    EXPECT_THROW(formats::readTiff(at.data(), at.size()), EInvalidGraphic);
}

// loadPicture refuses a PNG or TIFF file over the limit from its header,
// before it would read the file into memory: here a sparse file larger
// than any picture within the limit, which reading it would refuse as
// such (EInvalidGraphic) instead.
TEST(SizeLimit, LoadRefusesFromTheHeaderBeforeReadingTheFile) {
    const std::string path = ::testing::TempDir() + "quarnel-over-the-limit";
    for (const std::vector<std::uint8_t>& header : {pngHeaderOnly(kLimitWidth, kLimitHeight + 1),
                                                    tiffHeaderOnly(kLimitWidth, kLimitHeight + 1, 1)}) {
        writeFile(path, header);
        // Extending with truncate makes the file three times the limit long without writing its
        // bytes.
        ASSERT_EQ(::truncate(path.c_str(), off_t(3) * off_t(kMaxPixelBytes)), 0);
        EXPECT_THROW(formats::loadPicture(path), EOSError);
    }
    std::filesystem::remove(path);
}

// ---- damaged and cut short ----

struct DamageCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// Six samples each give four cut files and one damaged one, 30 cases. Keeping 8 bytes leaves just
// the PNG signature or the TIFF header; n - 13 on a PNG drops the 12-byte IEND chunk and one byte
// of the chunk before; n - 1 drops the last byte.
std::vector<DamageCase> damageCases() {
    std::vector<DamageCase> cases;
    for (const SampleFile& sample : allSamples()) {
        const bool wanted = sample.name == "png_rgb8" || sample.name == "png_palette4_trns_interlaced" ||
                            sample.name == "png_gray16" || sample.name == "tiff_rgb8" ||
                            sample.name == "tiff_rgb8_tiled_lzw" || sample.name == "tiff_bw_miniswhite_g4";
        if (!wanted) continue;
        const std::size_t n = sample.bytes.size();
        for (const std::size_t keep : {std::size_t(8), n / 2, n - 13, n - 1}) {
            cases.push_back({sample.name + "_cut_to_" + std::to_string(keep),
                             std::vector<std::uint8_t>(sample.bytes.begin(), sample.bytes.begin() + std::ptrdiff_t(keep))});
        }
        if (sample.name.rfind("png_", 0) == 0) {
            // A byte of the compressed pixels changed: the chunk's CRC no
            // longer matches.
            std::vector<std::uint8_t> bad = sample.bytes;
            bad[n / 2] ^= 0x40;
            cases.push_back({sample.name + "_flipped_byte", bad});
        } else {
            // The first directory's offset past the end of the file.
            std::vector<std::uint8_t> bad = sample.bytes;
            // Bytes 4 to 7 hold the first directory offset; three of them set to 0x7F make it at
            // least 0x7F7F7F in either byte order.
            bad[4] = bad[5] = bad[6] = 0x7F;
            cases.push_back({sample.name + "_directory_past_end", bad});
        }
    }
    return cases;
}

class Damaged : public ::testing::TestWithParam<DamageCase> {};

// Only EInvalidGraphic is caught, so any other exception escapes and gtest counts it a failure, as
// does a read that returns.
TEST_P(Damaged, IsRefusedAsNotAValidPicture) {
    const DamageCase& c = GetParam();
    try {
        formats::readPicture(c.bytes.data(), c.bytes.size());
        ADD_FAILURE() << "read without an error";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), errors::kInvalidBitmap);
        EXPECT_FALSE(e.Detail().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Damaged, ::testing::ValuesIn(damageCases()),
                         [](const auto& info) { return info.param.name; });

// A chunk before IHDR, which libpng would skip when it is one it is told to
// skip (sPLT), while the header probe finds no IHDR where the format puts
// it: refused, so no picture reads without a memory claim.
TEST(ReadPng, AChunkBeforeIhdrIsRefused) {
    // The inserted chunk has zero length, so it is 4 length bytes, 4 type bytes and a CRC.
    std::vector<std::uint8_t> bytes = pngSamples().at(9).bytes;  // rgb8
    std::vector<std::uint8_t> chunk = {0, 0, 0, 0, 's', 'P', 'L', 'T'};
    // With no data, the CRC covers only the 4 type bytes.
    const uLong crc = crc32(0, chunk.data() + 4, 4);
    for (int i = 3; i >= 0; --i) chunk.push_back(std::uint8_t(crc >> (8 * i)));
    // Inserted at 8, right after the signature, so IHDR is no longer the first chunk.
    bytes.insert(bytes.begin() + 8, chunk.begin(), chunk.end());
    try {
        formats::readPicture(bytes.data(), bytes.size());
        ADD_FAILURE() << "read without an error";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Detail(), "PNG: the first chunk is not IHDR");
    }
    MemorySource source(bytes.data(), bytes.size());
    // The probe must refuse the file too, giving no size.
    EXPECT_FALSE(formats::readPictureSize(source).has_value());
}

// ---- which format ----

TEST(FormatOf, ContentsDecideNotTheName) {
    // Both byte orders with 42, and 43, count as TIFF; the cut PNG signature, mixed byte order,
    // "BM" and no bytes at all give Bmp.
    const std::vector<std::pair<std::vector<std::uint8_t>, PictureFormat>> cases = {
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, PictureFormat::Png},
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}, PictureFormat::Bmp},  // signature cut short
        {{'I', 'I', 42, 0}, PictureFormat::Tiff},
        {{'M', 'M', 0, 42}, PictureFormat::Tiff},
        {{'I', 'I', 43, 0}, PictureFormat::Tiff},  // BigTIFF
        {{'I', 'I', 0, 42}, PictureFormat::Bmp},   // mixed byte order
        {{'B', 'M', 0, 0}, PictureFormat::Bmp},
        {{}, PictureFormat::Bmp},
    };
    for (const auto& [bytes, format] : cases)
        EXPECT_EQ(formats::formatOfContents(bytes.data(), bytes.size()), format) << bytes.size() << " bytes";
}

// Each row's signatures, names and extensions lead back to it, and a
// result's name reads back as the format it was written in.
TEST(FormatOf, EveryRowIsFoundByItsSignaturesNamesAndExtensions) {
    // Signature, extension and name lists end at their first empty entry.
    for (const formats::FormatRow& row : formats::formatTable()) {
        for (const std::string_view signature : row.signatures) {
            if (signature.empty()) break;
            std::vector<std::uint8_t> bytes(signature.begin(), signature.end());
            // One byte past the signature makes the contents longer than the signature itself.
            bytes.push_back(0);
            EXPECT_EQ(formats::formatOfContents(bytes.data(), bytes.size()), row.format) << bytes.size() << " bytes";
        }
        for (const std::string_view extension : row.extensions) {
            if (extension.empty()) break;
            // The dot in the directory name and the upper case check that only the file name's own
            // extension counts, in any case.
            std::string upper = "dir.x/NAME." + std::string(extension);
            for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(formats::formatOfName(upper), row.format) << upper;
        }
        for (const std::string_view name : row.names) {
            if (name.empty()) break;
            EXPECT_EQ(formats::parseFormatName(name), row.format) << name;
        }
        // The extension written for each format must name that format again.
        EXPECT_EQ(formats::formatOfName("result." + std::string(formats::extensionOf(row.format))), row.format);
    }
}

// formatOfName looks only at the last extension of the last path part and ignores case;
// parseFormatName takes "tif" but not "PNG"; isReadablePictureName refuses a name starting with a
// dot and a .jpg name.
TEST(FormatOf, NamesInAnyCase) {
    EXPECT_EQ(formats::formatOfName("a/b.PNG"), PictureFormat::Png);
    EXPECT_EQ(formats::formatOfName("x.Tif"), PictureFormat::Tiff);
    EXPECT_EQ(formats::formatOfName("x.tiff"), PictureFormat::Tiff);
    EXPECT_EQ(formats::formatOfName("x.bMp"), PictureFormat::Bmp);
    EXPECT_EQ(formats::formatOfName("x.png.txt"), std::nullopt);
    EXPECT_EQ(formats::formatOfName("dir.png/x"), std::nullopt);
    EXPECT_EQ(formats::formatOfName("x.pngx"), std::nullopt);
    EXPECT_EQ(formats::formatOfName("png"), std::nullopt);
    EXPECT_TRUE(formats::isReadablePictureName("Scan.TIFF"));
    EXPECT_FALSE(formats::isReadablePictureName(".scan.png"));
    EXPECT_FALSE(formats::isReadablePictureName("scan.jpg"));
    EXPECT_EQ(formats::parseFormatName("tif"), PictureFormat::Tiff);
    EXPECT_EQ(formats::parseFormatName("PNG"), std::nullopt);
}

}  // namespace

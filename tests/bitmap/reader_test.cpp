/*
 * Feeds hand-built BMP byte images to the reader and checks what it makes of them. BmpBytes
 * describes a file field by field and build() turns it into bytes, and helpers such as gray24,
 * with, prefix, indexed and rle start from a small file that loads and change one field, so each
 * case tests one rule. Outcome cases compare the exception kind and message. Picture cases compare
 * pixels through pixelAt, top row first. Report cases compare the missing byte and row counts of
 * TLoadReport and also check that asking for a report leaves the picture unchanged.
 */
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <functional>

#include <unistd.h>

#include "bitmap/TBitmap.h"
#include "bitmap/bmp_reader.h"
#include "bitmap/byte_source.h"
#include "bmp_bytes.h"
#include "files.h"
#include "pictures.h"

namespace {

// The message and exception kind a load ends with, or "ok".
std::string outcome(const std::vector<std::uint8_t>& bytes) {
    // Each exception kind gets its own prefix, so a case fails when the right message arrives in
    // the wrong exception class.
    try {
        loadBmp(bytes);
        return "ok";
    } catch (const EReadError& e) {
        return "read: " + e.Message();
    } catch (const EInvalidGraphic& e) {
        return "invalid: " + e.Message();
    } catch (const EOSError& e) {
        // Only the first line of a system error's message is kept, so the expected string does not
        // depend on anything after a newline.
        return "system: " + e.Message().substr(0, e.Message().find('\n'));
    }
}

// A 24-bit file in which every pixel byte, fill bytes included, is 0x80. A negative (top-down)
// height is sized by its absolute value in 64 bits. For example, gray24(2, 2) has rows of 6 pixel
// bytes plus 2 fill bytes, which gives 16 pixel bytes in all.
BmpBytes gray24(int width, int height) {
    BmpBytes f;
    f.width = width;
    f.height = height;
    f.pixels.assign(std::size_t(rowStride24(width) * std::uint64_t(height < 0 ? -height : height)), 0x80);
    return f;
}

// The bytes are a function, so each case builds its file only when it runs.
struct OutcomeCase {
    const char* name;
    std::function<std::vector<std::uint8_t>()> bytes;
    const char* expected;
};

// Names the case in gtest output instead of printing the raw struct with its std::function.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class ReaderOutcome : public testing::TestWithParam<OutcomeCase> {};

TEST_P(ReaderOutcome, LoadEndsAsStated) { EXPECT_EQ(outcome(GetParam().bytes()), GetParam().expected); }

const char* const kRead = "read: Stream read error";
const char* const kInvalid = "invalid: Bitmap image is not valid";
// The outcome expected below for files that claim pictures far larger than their bytes.
const char* const kRefused = "system: System Error.  Code: 12.";

// Starts from the 2 x 2 gray file and lets the case change fields before building, so the result
// differs from a loadable file only in those fields.
std::vector<std::uint8_t> with(std::function<void(BmpBytes&)> change) {
    BmpBytes f = gray24(2, 2);
    change(f);
    return f.build();
}

// The valid 2 x 2 file cut to its first n bytes. Fourteen bytes is the BMP file header alone, and
// 30 ends inside the info header.
std::vector<std::uint8_t> prefix(std::size_t n) {
    auto bytes = gray24(2, 2).build();
    bytes.resize(n);
    return bytes;
}

// An empty input loads as ok, while any shorter prefix of a real file is a read error. In
// RowLengthWraps32Bits, 134217731 pixels x 32 bits is 4294967392 bits, 96 past 2^32. In
// RowTimesHeightWraps, 131072-byte rows x 32769 rows is 4295098368 bytes, also past 2^32. Both
// must end as the system error, not as a small wrapped size.
INSTANTIATE_TEST_SUITE_P(
    Headers, ReaderOutcome,
    testing::Values(
        OutcomeCase{"ZeroBytes", [] { return std::vector<std::uint8_t>{}; }, "ok"},
        OutcomeCase{"OneByte", [] { return prefix(1); }, kRead},
        OutcomeCase{"ThirteenBytes", [] { return prefix(13); }, kRead},
        OutcomeCase{"FourteenBytesNoInfoHeader", [] { return prefix(14); }, kRead},
        OutcomeCase{"InfoHeaderCutShort", [] { return prefix(30); }, kRead},
        OutcomeCase{"BMAlone", [] { return std::vector<std::uint8_t>{'B', 'M'}; }, kRead},
        OutcomeCase{"NotBM", [] { auto b = gray24(2, 2).build(); b[0] = 'X'; return b; }, kInvalid},
        OutcomeCase{"PngRenamed", [] { std::vector<std::uint8_t> b{0x89, 'P', 'N', 'G', 13, 10, 26, 10}; b.resize(64); return b; }, kInvalid},
        OutcomeCase{"Os2BitmapArray", [] { auto b = gray24(2, 2).build(); b[0] = 'B'; b[1] = 'A'; return b; }, kInvalid},
        OutcomeCase{"HeaderLength0", [] { return with([](BmpBytes& f) { f.headerSize = 0; }); }, kInvalid},
        OutcomeCase{"HeaderLength11", [] { return with([](BmpBytes& f) { f.headerSize = 11; }); }, kInvalid},
        OutcomeCase{"HeaderLength66", [] { return with([](BmpBytes& f) { f.headerSize = 66; }); }, kInvalid},
        OutcomeCase{"HeaderLengthMax", [] { return with([](BmpBytes& f) { f.headerSize = 0xFFFFFFFF; }); }, kInvalid},
        OutcomeCase{"Planes0", [] { return with([](BmpBytes& f) { f.planes = 0; }); }, kInvalid},
        OutcomeCase{"Planes30000", [] { return with([](BmpBytes& f) { f.planes = 30000; }); }, kInvalid},
        OutcomeCase{"Bits0", [] { return with([](BmpBytes& f) { f.bitCount = 0; }); }, kInvalid},
        OutcomeCase{"Bits3", [] { return with([](BmpBytes& f) { f.bitCount = 3; }); }, kInvalid},
        OutcomeCase{"Bits30000", [] { return with([](BmpBytes& f) { f.bitCount = 30000; }); }, kInvalid},
        OutcomeCase{"Bits64", [] { return with([](BmpBytes& f) { f.bitCount = 64; }); }, kInvalid},
        OutcomeCase{"NegativeWidth", [] { return with([](BmpBytes& f) { f.width = -2; }); }, kInvalid},
        OutcomeCase{"HeightMinInt", [] { return with([](BmpBytes& f) { f.height = INT_MIN; }); }, kInvalid},
        OutcomeCase{"WidthZero", [] { return with([](BmpBytes& f) { f.width = 0; }); }, "ok"},
        OutcomeCase{"HeightZero", [] { return with([](BmpBytes& f) { f.height = 0; }); }, "ok"},
        OutcomeCase{"CompressionJpeg", [] { return with([](BmpBytes& f) { f.compression = 4; }); }, kInvalid},
        OutcomeCase{"CompressionPng", [] { return with([](BmpBytes& f) { f.compression = 5; }); }, kInvalid},
        OutcomeCase{"CompressionHuge", [] { return with([](BmpBytes& f) { f.compression = 0x80000001; }); }, kInvalid},
        OutcomeCase{"Rle8At24Bits", [] { return with([](BmpBytes& f) { f.compression = 1; }); }, kInvalid},
        OutcomeCase{"Rle4At8Bits", [] { return with([](BmpBytes& f) { f.compression = 2; f.bitCount = 8; }); }, kInvalid},
        OutcomeCase{"MasksAt24Bits", [] { return with([](BmpBytes& f) { f.compression = 3; f.masks = {0xFF0000, 0xFF00, 0xFF}; }); }, kInvalid},
        OutcomeCase{"MasksAt8Bits", [] { return with([](BmpBytes& f) { f.compression = 3; f.bitCount = 8; f.masks = {0xE0, 0x1C, 0x3}; }); }, kInvalid},
        OutcomeCase{"TopDownRle", [] { return with([](BmpBytes& f) { f.compression = 1; f.bitCount = 8; f.height = -2; }); }, kInvalid},
        OutcomeCase{"MasksCutShort", [] { return with([](BmpBytes& f) { f.compression = 3; f.bitCount = 32; f.pixels.clear(); f.masks = {0xFF0000}; }); }, kRead},
        OutcomeCase{"PaletteCutShort", [] { return with([](BmpBytes& f) { f.bitCount = 8; f.pixels.clear(); f.palette.assign(100, 0); f.pixelOffset = 0; }); }, kRead},
        OutcomeCase{"PaletteCutShortBeforeThePixelOffset", [] { return with([](BmpBytes& f) { f.bitCount = 8; f.pixels.clear(); f.palette.assign(100, 0); f.pixelOffset = 54 + 1024; }); }, kRead},
        OutcomeCase{"ShortPaletteEndsAtThePixelOffset", [] { return with([](BmpBytes& f) { f.bitCount = 8; f.palette.assign(100, 0); }); }, "ok"},
        OutcomeCase{"HugeColourCount", [] { return with([](BmpBytes& f) { f.bitCount = 8; f.coloursUsed = 0x12341234; f.palette.assign(256, 0); }); }, kRead},
        OutcomeCase{"HugeClaimedSize", [] { return with([](BmpBytes& f) { f.width = 3000000; f.height = 2000000; }); }, kRefused},
        OutcomeCase{"Claimed65535Square", [] { return with([](BmpBytes& f) { f.width = 65535; f.height = 65535; }); }, kRefused},
        OutcomeCase{"RowLengthWraps32Bits", [] { return with([](BmpBytes& f) { f.width = 134217731; f.bitCount = 32; }); }, kRefused},
        OutcomeCase{"RowTimesHeightWraps", [] { return with([](BmpBytes& f) { f.width = 32768; f.height = 32769; f.bitCount = 32; }); }, kRefused},
        OutcomeCase{"RleBomb", [] { return with([](BmpBytes& f) { f.width = 16384; f.height = 16384; f.bitCount = 8; f.compression = 1; f.palette.assign(256, 0); f.pixels.assign(700, 0); }); }, kRefused}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// A bogus file-size field must not change how many pixel bytes are read.
TEST(Reader, FileHeaderFieldsForSizeAreIgnored) {
    // A wrong file-size field does not matter; a wrong image-size field only
    // limits how much pixel data is read.
    auto bytes = gray24(3, 2).build();
    // Bytes 2 to 5 of the file header hold the total file size, here set to 0xFFFFFFFF.
    bytes[2] = bytes[3] = bytes[4] = bytes[5] = 0xFF;
    const TBitmap b = loadBmp(bytes);
    // Pixel (2, 1) is the last pixel of the bottom, first-stored row. It still reads as 0x80, so
    // the pixel area was read as the header describes.
    EXPECT_EQ(pixelAt(b, 2, 1), (Bgr{0x80, 0x80, 0x80}));
}

TEST(Reader, PalettedPicturesTakeTheirTableColours) {
    // 1-, 2-, 4- and 8-bit rows of the same four indices 0 1 2 3 (1-bit: 0 1 0 1).
    const std::vector<std::uint32_t> palette = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
    // A table value 0xRRGGBB comes back as blue, green, red: 0x102030 gives 0x30 0x20 0x10.
    const Bgr colours[] = {{0x30, 0x20, 0x10}, {0x60, 0x50, 0x40}, {0x90, 0x80, 0x70}, {0xC0, 0xB0, 0xA0}};
    // Rows packed leftmost pixel in the high bits: at 1 bit, 0x50 is 0101 0000, giving indices 0 1
    // 0 1. At 2 bits, 0x1B is 00 01 10 11, giving 0 1 2 3. At 4 bits, 0x01 0x23 gives 0 1 2 3.
    // Every row is padded to 4 bytes.
    const struct { int bits; std::vector<std::uint8_t> row; int indices[4]; } cases[] = {
        {1, {0x50, 0, 0, 0}, {0, 1, 0, 1}},
        {2, {0x1B, 0, 0, 0}, {0, 1, 2, 3}},
        {4, {0x01, 0x23, 0, 0}, {0, 1, 2, 3}},
        {8, {0, 1, 2, 3}, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        BmpBytes f;
        f.width = 4;
        f.bitCount = std::uint16_t(c.bits);
        f.coloursUsed = 4;
        f.palette = palette;
        f.pixels = c.row;
        const TBitmap b = loadBmp(f.build());
        // With coloursUsed 4, the loaded palette holds just those four entries and not 2^bits of
        // them.
        EXPECT_EQ(b.Palette().size(), 4u);
        for (int x = 0; x < 4; ++x) EXPECT_EQ(pixelAt(b, x, 0), colours[c.indices[x]]) << c.bits << " bits, x " << x;
    }
}

// Index 200 with a one-entry table reads as black instead of failing the load.
TEST(Reader, IndicesBeyondTheTableAreBlack) {
    BmpBytes f;
    f.width = 2;
    f.bitCount = 8;
    f.coloursUsed = 1;
    f.palette = {0xFFFFFF};
    f.pixels = {0, 200, 0, 0};
    const TBitmap b = loadBmp(f.build());
    EXPECT_EQ(pixelAt(b, 0, 0), (Bgr{255, 255, 255}));
    EXPECT_EQ(pixelAt(b, 1, 0), (Bgr{0, 0, 0}));
}

// A 12-byte core header makes each table entry 3 bytes. The row byte 0x40 is bits 01: pixel 0
// takes entry 0, 0x0000FF (blue), and pixel 1 takes entry 1, 0xFF0000 (red).
TEST(Reader, CoreHeaderUsesThreeByteColourEntries) {
    BmpBytes f;
    f.headerSize = 12;
    f.width = 2;
    f.bitCount = 1;
    f.palette = {0x0000FF, 0xFF0000};  // two entries of three bytes
    f.pixels = {0x40, 0, 0, 0};
    const TBitmap b = loadBmp(f.build());
    EXPECT_EQ(pixelAt(b, 0, 0), (Bgr{255, 0, 0}));
    EXPECT_EQ(pixelAt(b, 1, 0), (Bgr{0, 0, 255}));
}

// With a positive height, the first stored row becomes the bottom row (y 1). With a negative
// height, it becomes the top row (y 0).
TEST(Reader, RowsAreStoredBottomUpUnlessHeightIsNegative) {
    for (int sign : {1, -1}) {
        BmpBytes f;
        f.width = 1;
        f.height = 2 * sign;
        // Each 1-pixel 24-bit row is 3 colour bytes plus 1 fill byte.
        f.pixels = {1, 2, 3, 0, 4, 5, 6, 0};  // first stored row, then second
        const TBitmap b = loadBmp(f.build());
        EXPECT_EQ(b.Height(), 2);
        const Bgr first{1, 2, 3}, second{4, 5, 6};
        EXPECT_EQ(pixelAt(b, 0, 0), sign > 0 ? second : first);
        EXPECT_EQ(pixelAt(b, 0, 1), sign > 0 ? first : second);
    }
}

TEST(Reader, MissingPixelBytesReadAsZero) {
    // Bottom-up 24-bit picture with only its bottom row in the file: the top
    // row is black. In a palette picture the missing indices are entry 0.
    BmpBytes f = gray24(2, 2);
    // Keeps the first 8 of 16 pixel bytes: the whole bottom row and nothing of the top row.
    f.pixels.resize(8);
    TBitmap b = loadBmp(f.build());
    EXPECT_EQ(pixelAt(b, 0, 1), (Bgr{0x80, 0x80, 0x80}));
    EXPECT_EQ(pixelAt(b, 1, 0), (Bgr{0, 0, 0}));

    // An 8-bit 2 x 2 file whose 4 pixel bytes fill only the bottom row. The top row's missing
    // indices become entry 0, 0x336699, which reads back as blue 0x99, green 0x66, red 0x33.
    BmpBytes p;
    p.width = 2;
    p.height = 2;
    p.bitCount = 8;
    p.coloursUsed = 2;
    p.palette = {0x336699, 0xFFFFFF};
    p.pixels = {1, 1, 0, 0};
    b = loadBmp(p.build());
    EXPECT_EQ(pixelAt(b, 0, 1), (Bgr{255, 255, 255}));
    EXPECT_EQ(pixelAt(b, 1, 0), (Bgr{0x99, 0x66, 0x33}));
}

// The pixel offset field decides where pixels start when it points past the colour table.
TEST(Reader, PixelOffsetIsHonouredWhenItLiesAfterTheTable) {
    BmpBytes f = gray24(1, 1);
    f.gap = 5;  // pixel offset points past the gap
    EXPECT_EQ(pixelAt(loadBmp(f.build()), 0, 0), (Bgr{0x80, 0x80, 0x80}));
    f.pixelOffset = 20;  // inside the header: ignored, pixels follow the table
    f.gap = 0;
    EXPECT_EQ(pixelAt(loadBmp(f.build()), 0, 0), (Bgr{0x80, 0x80, 0x80}));
}

// Files that common encoders write with one field wrong, read the way other
// programs read them.
struct PictureCase {
    // One picture case: a builder for the file, the expected width and the expected pixels.
    const char* name;
    std::function<BmpBytes()> file;
    int width;
    std::vector<Bgr> pixels;  // top row first
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class ReaderPicture : public testing::TestWithParam<PictureCase> {};

// Width and pixel count are asserted first, so a wrong size stops the case before indexing
// expected out of range.
TEST_P(ReaderPicture, ReadsThePictureTheFileHolds) {
    const TBitmap b = loadBmp(GetParam().file().build());
    const auto& expected = GetParam().pixels;
    ASSERT_EQ(b.Width(), GetParam().width);
    ASSERT_EQ(std::size_t(b.Width()) * std::size_t(b.Height()), expected.size());
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            EXPECT_EQ(pixelAt(b, x, y), expected[std::size_t(y * b.Width() + x)]) << "x " << x << ", y " << y;
}

// Bgr values are blue, green, red, so kBlue is 255 in the first place.
const Bgr kBlack{0, 0, 0};
const Bgr kBlue{255, 0, 0};
const Bgr kGreen{0, 255, 0};
const Bgr kRed{0, 0, 255};

// A paletted file with the given depth, table and raw pixel bytes. Every other field keeps the
// BmpBytes default.
BmpBytes indexed(int bits, int width, std::vector<std::uint32_t> palette, std::vector<std::uint8_t> pixels) {
    BmpBytes f;
    f.width = width;
    f.bitCount = std::uint16_t(bits);
    f.palette = std::move(palette);
    f.pixels = std::move(pixels);
    return f;
}

// In ImageSizeWithoutRowFill, image size 6 is shorter than the 8 real bytes, yet both rows read
// whole. When the file is cut after 6 bytes, only the top row's red byte is missing and it reads
// as 0. In the Rle4 case, runs give entries 1, 2 and 3, then an absolute group 1 2 3 is clipped at
// width 5. In CoreHeaderShortTable, 14 + 12 + 3 = 29 puts the pixels right after one 3-byte entry,
// and index 1 has no entry, so that pixel is black.
INSTANTIATE_TEST_SUITE_P(
    MalformedButCommon, ReaderPicture,
    testing::Values(
        // Image size written as width x height x 3, without the row fill.
        PictureCase{"ImageSizeWithoutRowFill", [] { BmpBytes f; f.height = 2; f.imageSize = 6; f.pixels = {1, 2, 3, 0, 4, 5, 6, 0}; return f; },
                    1, {{4, 5, 6}, {1, 2, 3}}},
        PictureCase{"ImageSizeWithoutRowFillAndFileCutShort", [] { BmpBytes f; f.height = 2; f.imageSize = 6; f.pixels = {1, 2, 3, 0, 4, 5}; return f; },
                    1, {{4, 5, 0}, {1, 2, 3}}},
        // A run-length stream longer than one uncompressed row, image size 0.
        PictureCase{"RleImageSizeZero", [] { auto f = indexed(8, 3, {0, 0x0000FF, 0x00FF00, 0xFF0000}, {1, 1, 1, 2, 1, 3, 0, 0, 0, 1}); f.compression = 1; return f; },
                    3, {kBlue, kGreen, kRed}},
        PictureCase{"RleImageSizeLargerThanTheFile", [] { auto f = indexed(8, 3, {0, 0x0000FF, 0x00FF00, 0xFF0000}, {1, 1, 1, 2, 1, 3, 0, 1}); f.compression = 1; f.imageSize = 4000; return f; },
                    3, {kBlue, kGreen, kRed}},
        PictureCase{"Rle4ImageSizeZero", [] { auto f = indexed(4, 5, {0, 0x0000FF, 0x00FF00, 0xFF0000}, {1, 0x10, 1, 0x20, 1, 0x30, 0, 3, 0x12, 0x30, 0, 1}); f.compression = 2; return f; },
                    5, {kBlue, kGreen, kRed, kBlue, kGreen}},
        // An OS/2 core header with a table shorter than the bit depth allows.
        PictureCase{"CoreHeaderShortTable", [] { auto f = indexed(1, 2, {0xFF0000}, {0x40, 0, 0, 0}); f.headerSize = 12; f.pixelOffset = 29; return f; },
                    2, {kRed, kBlack}},
        // Colours used 0, two entries written, pixels right after them.
        PictureCase{"ColoursUsedZeroShortTable", [] { return indexed(8, 2, {0x00FF00, 0x0000FF}, {1, 7, 0, 0}); },
                    2, {kBlue, kBlack}},
        PictureCase{"PixelOffsetInsideAnEntry", [] { auto f = indexed(8, 1, {0x00FF00, 0x0000FF}, {}); f.pixelOffset = 60; f.pixels = {1, 1, 0, 0}; return f; },
                    1, {kGreen}},
        PictureCase{"ColoursUsedWithoutTheTableAfterMasks", [] { BmpBytes f; f.bitCount = 32; f.compression = 3; f.masks = {0xFF0000, 0xFF00, 0xFF}; f.coloursUsed = 2; f.pixels = {1, 2, 3, 0}; return f; },
                    1, {{1, 2, 3}}},
        // No pixel bytes: the offset is at or past the end of the file.
        PictureCase{"PixelOffsetAtTheEndOfTheFile", [] { BmpBytes f; f.gap = 4; f.pixelOffset = 58; return f; },
                    1, {kBlack}},
        PictureCase{"PixelOffsetPastTheEndOfTheFile", [] { BmpBytes f; f.pixels = {1, 2, 3, 0}; f.pixelOffset = 1 << 30; return f; },
                    1, {kBlack}}),
    [](const testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

// The fill byte after a 24-bit row's pixels stays in the loaded scan line, and the format stays
// 24-bit.
TEST(Reader, TwentyFourBitFillBytesComeAlong) {
    BmpBytes f;
    f.width = 1;
    f.pixels = {1, 2, 3, 0xAB};
    const TBitmap b = loadBmp(f.build());
    EXPECT_EQ(b.ScanLine(0)[3], 0xAB);
    EXPECT_EQ(b.PixelFormat(), pf24bit);
}

TEST(Reader, SixteenAndThirtyTwoBitPixels) {
    // Channels are scaled from their masks to 0-255. In 555, 0x7FFF has 31 in every channel,
    // giving 255. With a red mask of 0xFFFF0000, no red bits lie inside a 16-bit pixel, so red is
    // 0. With all-ones masks, 0x7FFFFFFF scales to 127. The ten-bit case holds 0x3FF in red and
    // blue and 0 in green.
    const struct { const char* name; int bits; std::uint32_t compression; std::vector<std::uint32_t> masks; std::vector<std::uint8_t> px; Bgr expected; } cases[] = {
        {"555 white", 16, 0, {}, {0xFF, 0x7F, 0, 0}, {255, 255, 255}},
        {"555 red", 16, 0, {}, {0x00, 0x7C, 0, 0}, {0, 0, 255}},
        {"565 green", 16, 3, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07, 0, 0}, {0, 255, 0}},
        {"16-bit masks wider than the pixel", 16, 3, {0xFFFF0000, 0x07E0, 0x001F}, {0xFF, 0xFF, 0, 0}, {255, 255, 0}},
        {"32 plain", 32, 0, {}, {1, 2, 3, 4}, {1, 2, 3}},
        {"32 masks reordered", 32, 3, {0x000000FF, 0x0000FF00, 0x00FF0000}, {1, 2, 3, 4}, {3, 2, 1}},
        {"32 zero masks", 32, 3, {0, 0, 0}, {1, 2, 3, 4}, {0, 0, 0}},
        {"32 all-ones masks", 32, 3, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {0xFF, 0xFF, 0xFF, 0x7F}, {127, 127, 127}},
        {"32 ten-bit channels", 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF}, {0xFF, 0x03, 0xF0, 0x3F}, {255, 0, 255}},
        {"32 non-contiguous", 32, 3, {0x0F0F, 0, 0}, {0x0F, 0x0F, 0, 0}, {0, 0, 0xF0}},
        {"32 one-bit channel", 32, 3, {0x80000000, 0x1, 0}, {0x01, 0, 0, 0x80}, {0, 255, 255}},
    };
    for (const auto& c : cases) {
        BmpBytes f;
        f.bitCount = std::uint16_t(c.bits);
        f.compression = c.compression;
        f.masks = c.masks;
        f.pixels = c.px;
        EXPECT_EQ(pixelAt(loadBmp(f.build()), 0, 0), c.expected) << c.name;
        // Only masked cases are repeated with a 124-byte header, where the masks sit inside the
        // header itself.
        if (c.compression == 3) {
            f.headerSize = 124;  // the same masks inside a version 5 header
            EXPECT_EQ(pixelAt(loadBmp(f.build()), 0, 0), c.expected) << c.name << " (v5 header)";
        }
    }
}

// RLE pictures of 4 x 3 with a two-colour palette: index 0 dark, 1 white.
BmpBytes rle(int bits, std::vector<std::uint8_t> stream) {
    // Compression 1 is RLE8 and 2 is RLE4. coloursUsed 2 keeps the table at two entries.
    BmpBytes f;
    f.width = 4;
    f.height = 3;
    f.bitCount = std::uint16_t(bits);
    f.compression = bits == 8 ? 1 : 2;
    f.coloursUsed = 2;
    f.palette = {0x010101, 0xFFFFFF};
    f.pixels = std::move(stream);
    return f;
}

// The picture as a string of rows, top first: '.' index 0, '#' index 1.
std::string picture(const TBitmap& b) {
    std::string s;
    for (int y = 0; y < b.Height(); ++y) {
        // Only the white entry has 255 in its blue byte; the dark entry 0x010101 gives 1.
        for (int x = 0; x < b.Width(); ++x) s += pixelAt(b, x, y)[0] == 255 ? '#' : '.';
        s += '/';
    }
    return s;
}

TEST(Reader, RunLengthEncodingEscapes) {
    // In "runs and end of line", the bytes 2 1 and 2 0 paint ##.. on the bottom row, 0 0 ends that
    // line, 1 1 paints # on the next row, and 0 1 ends the picture. A delta 0 2 dx dy moves right
    // dx and up dy rows. A delta that moves past the top row stops decoding, and runs past the
    // right edge are clipped. In RLE4, a run alternates the two nibbles of its colour byte.
    const struct { const char* name; int bits; std::vector<std::uint8_t> stream; const char* expected; } cases[] = {
        {"runs and end of line", 8, {2, 1, 2, 0, 0, 0, 1, 1, 0, 1}, "..../#.../##../"},
        {"absolute group padded", 8, {0, 3, 1, 0, 1, 0, 0, 0, 4, 1, 0, 1}, "..../####/#.#./"},
        {"delta skips pixels", 8, {0, 2, 2, 1, 1, 1, 0, 1}, "..../..#./..../"},
        {"run clipped at the right edge", 8, {9, 1, 1, 1, 0, 1}, "..../..../####/"},
        {"delta past the last row ends", 8, {0, 2, 0, 9, 4, 1}, "..../..../..../"},
        {"delta past the right edge clips", 8, {0, 2, 200, 0, 2, 1, 0, 0, 1, 1}, "..../#.../..../"},
        {"end of line after the last row", 8, {4, 1, 0, 0, 4, 1, 0, 0, 4, 1, 0, 0, 0, 0, 4, 1}, "####/####/####/"},
        {"no end of picture", 8, {4, 1}, "..../..../####/"},
        {"ends inside an escape", 8, {4, 1, 0, 2, 1}, "..../..../####/"},
        {"ends inside an absolute group", 8, {0, 4, 1, 1}, "..../..../##../"},
        {"rle4 alternating run", 4, {4, 0x10, 0, 1}, "..../..../#.#./"},
        {"rle4 absolute group", 4, {0, 3, 0x01, 0x10, 0, 1}, "..../..../.##./"},
        {"rle4 run clipped", 4, {255, 0x11, 0, 0, 3, 0x11, 0, 1}, "..../###./####/"},
    };
    // Rows are printed top first, so the stream's first row appears last in each expected string.
    for (const auto& c : cases) EXPECT_EQ(picture(loadBmp(rle(c.bits, c.stream).build())), c.expected) << c.name;
}

// An immediate end of picture leaves every pixel unset, so the top-right pixel takes entry 0, here
// 0x0000FF, which is blue.
TEST(Reader, RleSkippedPixelsTakeColourZero) {
    BmpBytes f = rle(8, {0, 1});
    f.palette = {0x0000FF, 0xFFFFFF};
    EXPECT_EQ(pixelAt(loadBmp(f.build()), 3, 2), (Bgr{255, 0, 0}));
}

// What a load reports missing: bytes the uncompressed rows needed beyond the
// file, and the rows not wholly decoded from it. RLE streams count only when
// their bytes run out before the stream ends itself.
struct MissingCase {
    // Fields: the name, the file builder, and the expected missing bytes and missing rows.
    const char* name;
    std::function<BmpBytes()> file;
    std::uint64_t bytes;
    std::int64_t rows;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class ReaderReport : public testing::TestWithParam<MissingCase> {};

TEST_P(ReaderReport, CountsWhatTheFileLacks) {
    const auto bytes = GetParam().file().build();
    MemorySource source(bytes.data(), bytes.size());
    // Both counts start at 99, so a reader that leaves the report untouched fails every case.
    TLoadReport report{99, 99};
    const TBitmap withReport = readBmp(source, &report);
    EXPECT_EQ(report.missingBytes, GetParam().bytes);
    EXPECT_EQ(report.missingRows, GetParam().rows);
    // The picture is the same whether or not a report is asked for.
    const TBitmap plain = loadBmp(bytes);
    ASSERT_EQ(plain.Height(), withReport.Height());
    for (int y = 0; y < plain.Height(); ++y)
        EXPECT_EQ(0, std::memcmp(plain.ScanLine(y), withReport.ScanLine(y), plain.RowStride())) << "row " << y;
}

// The file with its pixel data cut to the given number of bytes.
BmpBytes cut(BmpBytes f, std::size_t pixelBytes) {
    f.pixels.resize(pixelBytes);
    return f;
}

BmpBytes indexed3x3() {  // 8 bits, rows of 3 index bytes and 1 fill byte
    BmpBytes f;
    f.width = 3;
    f.height = 3;
    f.bitCount = 8;
    f.coloursUsed = 2;
    f.palette = {0x000000, 0xFFFFFF};
    // Twelve bytes are exactly the three 4-byte rows, so the uncut file is complete.
    f.pixels.assign(12, 1);
    return f;
}

// In TopDownBottomRowsMissing, there are 3 rows of 8 bytes (24), 9 are kept, so 15 are missing,
// and rows 2 and 3 are incomplete. In IndexedCutInTheFirstRow, 12 - 2 = 10 bytes are missing and
// no row is whole. In RleEndsInsideARun, the bottom row is done and the second row is partial, so
// 2 rows are missing. In RleEndsInsideAnAbsoluteGroup, the bottom row itself is partial, so 3 rows
// are missing. A stream that ends itself, by end code or by a delta past the top, reports nothing
// missing.
INSTANTIATE_TEST_SUITE_P(
    Missing, ReaderReport,
    testing::Values(
        MissingCase{"Complete", [] { return gray24(2, 2); }, 0, 0},
        MissingCase{"TrailingBytesAfterThePixels", [] { auto f = gray24(2, 2); f.pixels.resize(40, 7); return f; }, 0, 0},
        MissingCase{"TopRowMissing", [] { return cut(gray24(2, 2), 8); }, 8, 1},
        MissingCase{"OneByteShort", [] { return cut(gray24(2, 2), 15); }, 1, 1},
        MissingCase{"OnlyTheFillByteOfTheLastRowMissing", [] { return cut(gray24(1, 2), 7); }, 1, 1},
        MissingCase{"NoPixelBytes", [] { return cut(gray24(2, 2), 0); }, 16, 2},
        MissingCase{"TopDownBottomRowsMissing", [] { return cut(gray24(2, -3), 9); }, 15, 2},
        MissingCase{"IndexedCutInTheFirstRow", [] { return cut(indexed3x3(), 2); }, 10, 3},
        MissingCase{"IndexedOneRowMissing", [] { return cut(indexed3x3(), 8); }, 4, 1},
        MissingCase{"PixelOffsetAtTheEndOfTheFile", [] { auto f = gray24(1, 2); f.pixelOffset = 54 + 8; return f; }, 8, 2},
        MissingCase{"ImageSizeWithoutRowFill", [] { auto f = gray24(1, 2); f.imageSize = 6; return f; }, 0, 0},
        MissingCase{"EmptyPicture", [] { auto f = gray24(0, 5); f.pixels.clear(); return f; }, 0, 0},
        MissingCase{"RleEndOfPicture", [] { return rle(8, {4, 1, 0, 0, 4, 1, 0, 0, 4, 1, 0, 1}); }, 0, 0},
        MissingCase{"RleEndOfPictureEarly", [] { return rle(8, {2, 1, 0, 1}); }, 0, 0},
        MissingCase{"RleEndOfLineAfterTheLastRow", [] { return rle(8, {0, 0, 0, 0, 0, 0}); }, 0, 0},
        MissingCase{"RleDeltaPastTheLastRow", [] { return rle(8, {0, 2, 0, 9}); }, 0, 0},
        MissingCase{"RleAllRowsThenNoEndCode", [] { return rle(8, {4, 1, 0, 0, 4, 1, 0, 0, 4, 1}); }, 0, 0},
        MissingCase{"RleEmptyStream", [] { return rle(8, {}); }, 0, 3},
        MissingCase{"RleBottomRowDoneThenEnds", [] { return rle(8, {4, 1}); }, 0, 2},
        MissingCase{"RleEndsAfterAnEndOfLine", [] { return rle(8, {4, 1, 0, 0}); }, 0, 2},
        MissingCase{"RleEndsInsideARun", [] { return rle(8, {4, 1, 0, 0, 2, 1, 3}); }, 0, 2},
        MissingCase{"RleEndsInsideAnAbsoluteGroup", [] { return rle(8, {0, 4, 1, 1}); }, 0, 3},
        MissingCase{"RleEndsInsideADelta", [] { return rle(8, {0, 0, 0, 2, 1}); }, 0, 2},
        MissingCase{"Rle4EndsInsideAnAbsoluteGroup", [] { return rle(4, {0, 0, 0, 0, 0, 4, 0x11}); }, 0, 1},
        MissingCase{"RleCutByTheImageSizeField", [] { auto f = rle(8, {4, 1, 0, 0, 4, 1, 0, 1}); f.imageSize = 4; return f; }, 0, 2}),
    [](const testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

// The 3 x 4 file has 12-byte rows, 48 bytes in all. Cut to 20, it misses 28 bytes, and only the
// first row is whole, so 3 rows are missing. Reusing the same report for the full file checks that
// a load resets both counts to 0.
TEST(Reader, LoadFromFileFillsTheReport) {
    const std::string path = testing::TempDir() + "/cut-" + std::to_string(getpid()) + ".bmp";
    writeFile(path, cut(gray24(3, 4), 20).build());
    TBitmap b;
    TLoadReport report;
    b.LoadFromFile(path, &report);
    EXPECT_EQ(report.missingBytes, 28u);
    EXPECT_EQ(report.missingRows, 3);
    writeFile(path, gray24(3, 4).build());
    b.LoadFromFile(path, &report);
    EXPECT_EQ(report.missingBytes, 0u);
    EXPECT_EQ(report.missingRows, 0);
    std::remove(path.c_str());
}

// A load that throws must leave the earlier 5 x 5 image in place.
TEST(Reader, FailedLoadKeepsThePreviousImage) {
    TBitmap b;
    b.SetSize(5, 5);
    auto bytes = gray24(2, 2).build();
    bytes[0] = 'Q';
    EXPECT_THROW(b.LoadFromMemory(bytes.data(), bytes.size()), EInvalidGraphic);
    EXPECT_EQ(b.Width(), 5);
    EXPECT_FALSE(b.Empty());
}

// A missing file and a folder both throw EFOpenError, and the message names the path.
TEST(Reader, FileThatCannotBeOpened) {
    const std::string path = testing::TempDir() + "/does-not-exist.bmp";
    TBitmap b;
    try {
        b.LoadFromFile(path);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + path);
    }
    EXPECT_THROW(b.LoadFromFile(testing::TempDir()), EFOpenError);  // a folder
}

TEST(Reader, LoadFromFileMatchesLoadFromMemory) {
    BmpBytes f = gray24(7, 3);
    // i * 7 cut to a byte varies from byte to byte, so a misplaced or shifted row would show in
    // the comparison.
    for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = std::uint8_t(i * 7);
    const std::string path = testing::TempDir() + "/gradient-" + std::to_string(getpid()) + ".bmp";
    writeFile(path, f.build());
    TBitmap fromFile;
    fromFile.LoadFromFile(path);
    const TBitmap fromMemory = loadBmp(f.build());
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(0, std::memcmp(fromFile.ScanLine(y), fromMemory.ScanLine(y), fromFile.RowStride()));
}

}  // namespace

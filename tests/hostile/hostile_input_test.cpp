// Bad input the header table of the reader tests leaves out: colour counts
// that do not fit the bit depth, bit masks that overlap or select nothing,
// palette indices past the table, the conformance suite's broken RLE files
// checked against an unclipped reference decoder, and paths that are not
// regular files. Each states its outcome; the sanitizer build checks that
// none reads or writes outside its buffers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bmp_bytes.h"
#include "files.h"
#include "pictures.h"

namespace {

const std::string kSuite = QUARNEL_BMPSUITE_DIR;

// Colour tables whose length does not match the bit depth: all of a declared
// table must be in the file (only a pixel offset inside a table the bits can
// index ends it early); the bitmap keeps at most 256 entries, pixels start
// after the whole table, and indices reach only as far as the bits do.
TEST(HostileColourCount, TableLongerThanTheBitDepthAddresses) {
    const struct { const char* name; int bits; std::uint32_t used; std::uint8_t pixelByte; std::size_t kept; std::uint32_t colour; } cases[] = {
        {"257 at 8 bits", 8, 257, 200, 256, 200},
        {"20 at 4 bits", 4, 20, 0xF3, 20, 15},
        {"3 at 1 bit", 1, 3, 0x80, 3, 1},
        {"300 at 2 bits", 2, 300, 0xC0, 256, 3},
    };
    for (const auto& c : cases) {
        BmpBytes f;
        f.bitCount = std::uint16_t(c.bits);
        f.coloursUsed = c.used;
        for (std::uint32_t i = 0; i < c.used; ++i) f.palette.push_back(i * 0x010203);
        f.pixels = {c.pixelByte, 0, 0, 0};
        const TBitmap b = loadBmp(f.build());
        EXPECT_EQ(b.Palette().size(), c.kept) << c.name;
        const std::uint32_t rgb = c.colour * 0x010203;
        EXPECT_EQ(pixelAt(b, 0, 0), (Bgr{int(rgb & 0xFF), int(rgb >> 8 & 0xFF), int(rgb >> 16 & 0xFF)})) << c.name;
    }
}

TEST(HostileColourCount, DeclaredTableMissingFromTheFileIsAReadError) {
    const struct { const char* name; int bits; std::uint32_t used; std::size_t present; std::int64_t offset; } cases[] = {
        {"257 declared, 256 present", 8, 257, 256, -1},
        {"table at 24 bits past the end", 24, 0x40000000, 2, -1},
        {"0xFFFFFFFF entries", 8, 0xFFFFFFFF, 256, -1},
        {"0xFFFFFFFF entries, offset inside them", 8, 0xFFFFFFFF, 256, 54 + 8},
        {"16 at 4 bits, 2 present, offset where 16 end", 4, 16, 2, 54 + 64},
        {"implied 256 at 8 bits, 2 present, offset 2^32-1", 8, 0, 2, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        BmpBytes f;
        f.bitCount = std::uint16_t(c.bits);
        f.coloursUsed = c.used;
        f.palette.assign(c.present, 0x808080);
        f.pixelOffset = c.offset;
        try {
            loadBmp(f.build());
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Message(), "Stream read error") << c.name;
        }
    }
}

TEST(HostileColourCount, SuiteIndicesPastTheTableAreBlack) {
    const std::string path = kSuite + "/b/pal8badindex.bmp";
    std::ifstream in(path, std::ios::binary);
    if (!in) GTEST_SKIP() << "BMP suite not found at " << kSuite;
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::uint32_t offset = field32(file, 10), width = field32(file, 18), height = field32(file, 22), used = field32(file, 46);
    ASSERT_EQ(file[28], 8);
    TBitmap b;
    b.LoadFromFile(path);
    int pastTheTable = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t index = file[offset + (height - 1 - y) * ((width + 3) & ~3u) + x];
            Bgr expected{0, 0, 0};
            if (index < used) {
                const std::size_t e = 54 + 4 * std::size_t(index);
                expected = {file[e], file[e + 1], file[e + 2]};
            } else {
                ++pastTheTable;
            }
            ASSERT_EQ(pixelAt(b, int(x), int(y)), expected) << "row " << y << ", column " << x << ", index " << int(index);
        }
    }
    EXPECT_GT(pastTheTable, 0);
}

// Bit masks a careful writer would never produce: each gives a defined
// picture, the channel spanning the mask's lowest to highest set bit.
struct MaskCase {
    const char* name;
    int bits;
    std::vector<std::uint32_t> masks;  // red, green, blue
    std::vector<std::uint8_t> pixel;
    Bgr expected;
    friend void PrintTo(const MaskCase& c, std::ostream* out) { *out << c.name; }
};

class HostileMasks : public testing::TestWithParam<MaskCase> {};

TEST_P(HostileMasks, GiveADefinedPicture) {
    const MaskCase& c = GetParam();
    for (std::uint32_t headerSize : {40u, 56u}) {  // masks after the header, then inside it
        BmpBytes f;
        f.headerSize = headerSize;
        f.bitCount = std::uint16_t(c.bits);
        f.compression = 3;
        f.masks = c.masks;
        f.pixels = c.pixel;
        EXPECT_EQ(pixelAt(loadBmp(f.build()), 0, 0), c.expected) << headerSize << "-byte header";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileMasks,
    testing::Values(
        MaskCase{"AllThreeEqual", 32, {0xFF0000, 0xFF0000, 0xFF0000}, {1, 2, 3, 4}, {3, 3, 3}},
        MaskCase{"Overlapping", 32, {0xFFFF00, 0x00FFFF, 0x0000FF}, {0x11, 0x22, 0x33, 0x44}, {0x11, 0x22, 0x33}},
        MaskCase{"NotContiguousSixteen", 16, {0x0F0F, 0x00F0, 0}, {0xFF, 0x0F, 0, 0}, {0, 255, 0xF0}},
        MaskCase{"SixteenBitChannelOfNoBits", 16, {0xFF00, 0x00FF, 0}, {0xCD, 0xAB, 0, 0}, {0, 0xCD, 0xAB}},
        MaskCase{"SixteenBitAllOnes", 16, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {0x34, 0x12, 0, 0}, {0x12, 0x12, 0x12}},
        MaskCase{"SixteenBitMasksOutsideThePixel", 16, {0xFFFF0000, 0x00FF0000, 0x80000000}, {0xFF, 0xFF, 0, 0}, {0, 0, 0}},
        MaskCase{"AllZero16", 16, {0, 0, 0}, {0xFF, 0xFF, 0, 0}, {0, 0, 0}},
        MaskCase{"TopBitOnly", 32, {0x80000000, 0x80000000, 0x80000000}, {0, 0, 0, 0x80}, {255, 255, 255}},
        MaskCase{"ThirtyOneBitChannel", 32, {0x7FFFFFFF, 0, 1}, {0xFF, 0xFF, 0xFF, 0x7F}, {255, 0, 255}}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Broken RLE from the conformance suite. The reference below decodes without
// clipping: it follows every run, delta and absolute group wherever it leads
// and counts the pixels that land outside the picture. The reader must give
// exactly the reference's pixels inside the picture (and, by the sanitizers,
// touch nothing outside it).

struct RleReference {
    std::vector<int> index;  // width x height, row 0 the top row
    long outside = 0;        // pixels the stream put outside the picture
};

RleReference decodeUnclipped(const std::vector<std::uint8_t>& file) {
    const std::uint32_t offset = field32(file, 10);
    const auto width = std::int64_t(field32(file, 18)), height = std::int64_t(field32(file, 22));
    const bool four = field32(file, 30) == 2;
    const std::uint32_t imageSize = field32(file, 34);
    const std::size_t end = std::min<std::size_t>(file.size(), std::size_t(offset) + imageSize);
    RleReference r;
    r.index.assign(std::size_t(width * height), 0);
    std::size_t at = offset;
    auto next = [&]() -> int { return at < end ? file[at++] : -1; };
    std::int64_t x = 0, y = 0;  // y counted from the bottom row, never clipped
    auto put = [&](int value) {
        if (x < width && y < height) r.index[std::size_t((height - 1 - y) * width + x)] = value;
        else ++r.outside;
        ++x;
    };
    for (;;) {
        const int count = next(), value = next();
        if (count < 0 || value < 0) break;
        if (count > 0) {
            for (int k = 0; k < count; ++k) put(four ? ((k & 1) ? value & 15 : value >> 4) : value);
        } else if (value == 0) {
            x = 0;
            if (++y >= height) break;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            const int dx = next(), dy = next();
            if (dx < 0 || dy < 0) break;
            x += dx;
            y += dy;
            if (dx > 0 && x > width) r.outside += x - width;
            if (y >= height) break;
        } else {
            const int bytes = four ? (value + 1) / 2 : value;
            bool cut = false;
            for (int k = 0; k < bytes && !cut; ++k) {
                const int b = next();
                if (b < 0) { cut = true; break; }
                put(four ? b >> 4 : b);
                if (four && 2 * k + 1 < value) put(b & 15);
            }
            if (cut) break;
            if (bytes & 1) next();
        }
    }
    return r;
}

class BrokenRle : public testing::TestWithParam<const char*> {};

TEST_P(BrokenRle, IsClippedToThePicture) {
    const std::string path = kSuite + "/b/" + GetParam();
    std::ifstream in(path, std::ios::binary);
    if (!in) GTEST_SKIP() << "BMP suite not found at " << kSuite;
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const RleReference reference = decodeUnclipped(file);
    EXPECT_GT(reference.outside, 0) << "the file no longer reaches outside its picture";

    TBitmap b;
    b.LoadFromFile(path);
    b.SetPixelFormat(pf24bit);
    const int width = int(field32(file, 18)), height = int(field32(file, 22));
    ASSERT_EQ(b.Width(), width);
    ASSERT_EQ(b.Height(), height);
    const std::uint32_t used = field32(file, 46);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int index = reference.index[std::size_t(y * width + x)];
            Bgr expected{0, 0, 0};
            if (std::uint32_t(index) < used) expected = {file[54 + 4 * index], file[55 + 4 * index], file[56 + 4 * index]};
            ASSERT_EQ(pixelAt(b, x, y), expected) << "row " << y << ", column " << x;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Suite, BrokenRle,
                         testing::Values("badrle.bmp", "badrlebis.bmp", "badrleter.bmp", "badrle4.bmp",
                                         "badrle4bis.bmp", "badrle4ter.bmp"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// An RLE picture within the storage limit whose stream is a few bytes: it
// loads as a picture of colour 0 with what the stream drew, however large
// the claimed size.
TEST(HostileRle, TinyStreamForALargePictureGivesColourZeroElsewhere) {
    BmpBytes f;
    f.width = 2000;
    f.height = 1000;
    f.bitCount = 8;
    f.compression = 1;
    f.palette = {0x0000FF, 0xFFFFFF};
    f.coloursUsed = 2;
    f.pixels = {3, 1, 0, 2, 255, 255, 2, 1, 0, 1};  // a run, a delta, a run, end
    const TBitmap b = loadBmp(f.build());
    EXPECT_EQ(pixelAt(b, 0, 999), (Bgr{255, 255, 255}));
    EXPECT_EQ(pixelAt(b, 3, 999), (Bgr{255, 0, 0}));
    EXPECT_EQ(pixelAt(b, 258, 999 - 255), (Bgr{255, 255, 255}));
    EXPECT_EQ(pixelAt(b, 1999, 0), (Bgr{255, 0, 0}));
}

// ---------------------------------------------------------------------------
// Paths that are not regular files: refused at once, never waited on.

TEST(HostilePath, SpecialFilesAreCannotOpenFile) {
    const std::string fifo = testing::TempDir() + "/quarnel-hostile-fifo.bmp";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking read would hang
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null"), testing::TempDir()}) {
        TBitmap b;
        try {
            b.LoadFromFile(path);
            ADD_FAILURE() << path << ": loaded";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message(), "Cannot open file " + path);
        }
    }
    ::unlink(fifo.c_str());
}

}  // namespace

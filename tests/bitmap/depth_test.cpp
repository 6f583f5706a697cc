// The compact BMP forms: 1-bit black and white, 8-bit gray. What the writer
// packs, our reader, Pillow and OpenCV read back to the same pixels.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bitmap/bmp_writer.h"
#include "bmp_bytes.h"
#include "files.h"
#include "imaging/operations.h"
#include "pictures.h"

namespace {

namespace fs = std::filesystem;

// The first pixel where two pictures differ, or "": only the pixels count,
// not the colour table, the reported format or the fill bytes.
std::string firstPixelDifference(const TBitmap& actual, const TBitmap& expected) {
    if (actual.Width() != expected.Width() || actual.Height() != expected.Height())
        return "size " + std::to_string(actual.Width()) + " x " + std::to_string(actual.Height()) + ", expected " +
               std::to_string(expected.Width()) + " x " + std::to_string(expected.Height());
    for (int y = 0; y < actual.Height(); ++y)
        for (int x = 0; x < actual.Width(); ++x) {
            const Bgr a = pixelAt(actual, x, y);
            const Bgr e = pixelAt(expected, x, y);
            if (a != e) {
                std::ostringstream out;
                out << "row " << y << ", column " << x << ": " << a[0] << " " << a[1] << " " << a[2] << ", expected "
                    << e[0] << " " << e[1] << " " << e[2];
                return out.str();
            }
        }
    return "";
}

Pixel gray(int level) { return {std::uint8_t(level), std::uint8_t(level), std::uint8_t(level)}; }

// A picture a depth holds exactly: black and white for Bits1, gray levels
// for Bits8, in a pattern that differs from row to row, so a row written in
// the wrong place or with its bits shifted shows.
TBitmap pictureFor(BmpDepth depth, int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    return makeBitmap(width, height, [&](int, int) {
        const unsigned value = random();
        return gray(depth == BmpDepth::Bits1 ? (value & 1 ? 255 : 0) : int(value & 255));
    });
}

TEST(SmallestLosslessDepth, IsTheFewestBitsThatHoldEveryPixel) {
    struct Case {
        const char* name;
        Pixel last;  // the last pixel of the last row; every other one black or white
        BmpDepth expected;
    };
    const Case cases[] = {
        {"white", gray(255), BmpDepth::Bits1},
        {"black", gray(0), BmpDepth::Bits1},
        {"gray 1", gray(1), BmpDepth::Bits8},
        {"gray 254", gray(254), BmpDepth::Bits8},
        {"blue off by one", {1, 0, 0}, BmpDepth::Bits24},
        {"red off by one", {255, 255, 254}, BmpDepth::Bits24},
    };
    for (const Case& c : cases) {
        // Width 5: fill bytes, which makeBitmap sets to a pattern no pixel
        // has, are not looked at.
        const TBitmap picture =
            makeBitmap(5, 3, [&](int x, int y) { return x == 4 && y == 2 ? c.last : gray((x + y) % 2 ? 255 : 0); });
        EXPECT_EQ(smallestLosslessDepth(picture), c.expected) << c.name;
    }
    EXPECT_EQ(smallestLosslessDepth(TBitmap()), BmpDepth::Bits1);
}

// Depth x width: every width from 1 to 9 (a part byte at 1 bit before and
// after the first whole one, each fill length at 8 bits), then wider ones.
struct Packing {
    BmpDepth depth;
    int width;
};

class DepthRoundTrip : public testing::TestWithParam<Packing> {};

TEST_P(DepthRoundTrip, FileHasTheSizeBmpComputesAndReadsBackToTheSamePixels) {
    const auto [depth, width] = GetParam();
    const int height = 4;
    const TBitmap picture = pictureFor(depth, width, height, unsigned(width) * 31 + unsigned(depth));
    const std::vector<std::uint8_t> file = encodeBmp(picture, depth);

    const std::uint32_t bits = std::uint32_t(depth);
    const std::uint32_t colours = 1u << bits;
    const std::uint32_t stride = (width * bits + 31) / 32 * 4;
    const std::uint32_t offset = 54 + 4 * colours;
    ASSERT_EQ(file.size(), offset + stride * height);
    EXPECT_EQ(field32(file, 2), file.size());
    EXPECT_EQ(field32(file, 10), offset);
    EXPECT_EQ(field16(file, 28), bits);
    EXPECT_EQ(field32(file, 34), stride * height);
    EXPECT_EQ(field32(file, 46), colours);
    for (std::uint32_t i = 0; i < colours; ++i) {
        const std::uint8_t level = std::uint8_t(i * (255 / (colours - 1)));
        const std::uint8_t entry[4] = {level, level, level, 0};
        ASSERT_EQ(0, std::memcmp(file.data() + 54 + 4 * i, entry, 4)) << "colour " << i;
    }
    // The unused bits of every row's last byte and its fill bytes are zero
    // (the last row of the file, the picture's top row, included).
    const std::uint32_t used = width * bits;
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* r = file.data() + offset + std::size_t(row) * stride;
        for (std::uint32_t bit = used; bit < 8 * stride; ++bit)
            ASSERT_EQ((r[bit / 8] >> (7 - bit % 8)) & 1, 0) << "file row " << row << ", bit " << bit;
    }

    TBitmap back = loadBmp(file);
    EXPECT_EQ(firstPixelDifference(back, picture), "");
    EXPECT_EQ(back.PixelFormat(), depth == BmpDepth::Bits1 ? pf1bit : pf8bit);
}

std::vector<Packing> packings() {
    std::vector<Packing> all;
    for (const BmpDepth depth : {BmpDepth::Bits1, BmpDepth::Bits8})
        for (const int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 31, 32, 33, 100})
            all.push_back({depth, width});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Widths, DepthRoundTrip, testing::ValuesIn(packings()),
                         [](const testing::TestParamInfo<Packing>& info) {
                             return "bits" + std::to_string(int(info.param.depth)) + "_width" +
                                    std::to_string(info.param.width);
                         });

TEST(DepthPacking, OneBitRowsHoldTheLeftmostPixelInTheHighestBit) {
    // Width 10, one row: white, black, black, white ... as bits 1001 0011 01,
    // then six zero bits and two zero fill bytes.
    const int pattern[] = {1, 0, 0, 1, 0, 0, 1, 1, 0, 1};
    const TBitmap picture = makeBitmap(10, 1, [&](int x, int) { return gray(pattern[x] ? 255 : 0); });
    const std::vector<std::uint8_t> file = encodeBmp(picture, BmpDepth::Bits1);
    const std::vector<std::uint8_t> row(file.end() - 4, file.end());
    EXPECT_EQ(row, (std::vector<std::uint8_t>{0x93, 0x40, 0, 0}));
}

TEST(DepthPacking, OneBitIsWhiteAboveGrayLevel127) {
    // Pixels no binary result has (a Sobel result's frame keeps its gray
    // level) are written by their gray level, the window's weights.
    struct Case {
        Pixel pixel;
        int expected;
    };
    const Case cases[] = {
        {gray(127), 0}, {gray(128), 255}, {{0, 0, 255}, 0},  // red alone: gray level 76
        {{0, 255, 255}, 255},                                 // yellow: 227
        {{255, 0, 0}, 0},                                     // blue alone: 27
    };
    for (const Case& c : cases) {
        const TBitmap back = loadBmp(encodeBmp(makeBitmap(1, 1, [&](int, int) { return c.pixel; }), BmpDepth::Bits1));
        EXPECT_EQ(pixelAt(back, 0, 0), (Bgr{c.expected, c.expected, c.expected}))
            << int(c.pixel.blue) << " " << int(c.pixel.green) << " " << int(c.pixel.red);
    }
}

TEST(DepthPacking, EightBitsOfAColourPictureAreItsGrayOperationResult) {
    std::mt19937 random(7);
    const TBitmap colour = makeBitmap(13, 5, [&](int, int) {
        const unsigned v = random();
        return Pixel{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16)};
    });
    TBitmap grayResult;
    imaging::applyOperation(imaging::Operation::Gray, colour, grayResult);
    EXPECT_EQ(firstPixelDifference(loadBmp(encodeBmp(colour, BmpDepth::Bits8)), grayResult), "");
}

TEST(DepthPacking, ADepthOutsideTheThreeIsRefusedBeforeAnyByte) {
    std::size_t emitted = 0;
    const TBitmap picture = pictureFor(BmpDepth::Bits1, 9, 2, 3);
    EXPECT_THROW(encodeBmp(picture, BmpDepth(4), [&](const std::uint8_t*, std::size_t n) { emitted += n; }),
                 EInvalidGraphicOperation);
    EXPECT_EQ(emitted, 0u);
}

TEST(DepthPacking, WrittenFileIsTheEncodedImage) {
    const fs::path folder = fs::path(testing::TempDir()) / "depth-file";
    fs::create_directories(folder);
    const TBitmap picture = pictureFor(BmpDepth::Bits1, 9, 2, 3);
    writeBmpFile(picture, (folder / "one.bmp").string(), BmpDepth::Bits1);
    EXPECT_EQ(readFile((folder / "one.bmp").string()), encodeBmp(picture, BmpDepth::Bits1));
    fs::remove_all(folder);
}

// Pillow and OpenCV read the files back (tests/bitmap/read_back.py): each
// file beside its expected pixels as raw blue, green, red rows. The script
// exits 77 where the module is missing; the test then skips.
class ReadBackElsewhere : public testing::TestWithParam<const char*> {};

TEST_P(ReadBackElsewhere, GivesTheSamePixels) {
    const std::string python = QUARNEL_PYTHON;
    if (python.empty()) GTEST_SKIP() << "no python3";
    const fs::path folder = fs::path(testing::TempDir()) / (std::string("depth-read-back-") + GetParam());
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream list(folder / "list.txt");
    for (const BmpDepth depth : {BmpDepth::Bits1, BmpDepth::Bits8})
        for (int width = 1; width <= 9; ++width) {
            const TBitmap picture = pictureFor(depth, width, 3, unsigned(width) + 100 * unsigned(depth));
            const std::string name = "bits" + std::to_string(int(depth)) + "-width" + std::to_string(width);
            writeFile((folder / (name + ".bmp")).string(), encodeBmp(picture, depth));
            std::vector<std::uint8_t> pixels;
            for (int y = 0; y < picture.Height(); ++y)
                pixels.insert(pixels.end(), picture.ScanLine(y), picture.ScanLine(y) + 3 * width);
            writeFile((folder / (name + ".bgr")).string(), pixels);
            list << name << ' ' << width << ' ' << picture.Height() << '\n';
        }
    list.close();
    const std::string command = "'" + python + "' '" + QUARNEL_READ_BACK_SCRIPT + "' " + GetParam() + " '" +
                                (folder / "list.txt").string() + "' > '" + (folder / "out.txt").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = readText((folder / "out.txt").string());
    ASSERT_TRUE(WIFEXITED(status)) << output;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Readers, ReadBackElsewhere, testing::Values("pillow", "opencv"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

// Tests of the pixel operations: the worked values of gray, binary and Sobel,
// and a byte-for-byte comparison of the fast passes
// (in place and out of place, one thread and many bands) against a plain
// step-by-step version of the rules written out below.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"
#include "imaging/operations.h"
#include "pictures.h"

namespace imaging {
// Google Test finds this overload through the policy's namespace and uses it to print the
// parameter in failure messages. A failing run therefore names the thread policy it used.
inline void PrintTo(const ThreadPolicy& policy, std::ostream* out) {
    *out << "up to " << policy.maxThreads << " threads, " << policy.minPixelsPerThread << " pixels each";
}
}  // namespace imaging

namespace {

using imaging::Operation;
using imaging::ThreadPolicy;

// The passes, reached through the library's one entry: in place when the
// result is the source itself.
void grayPass(TBitmap& bitmap, ThreadPolicy policy = {}) {
    // Handing the same bitmap in as both source and result selects the in-place form. The gray
    // pass is given threshold 0 because the entry point takes a threshold for every operation.
    imaging::applyOperation(Operation::Gray, bitmap, bitmap, 0, policy);
}
void grayPass(const TBitmap& source, TBitmap& result, ThreadPolicy policy = {}) {
    imaging::applyOperation(Operation::Gray, source, result, 0, policy);
}
void binaryPass(TBitmap& bitmap, int threshold, ThreadPolicy policy = {}) {
    imaging::applyOperation(Operation::Binary, bitmap, bitmap, threshold, policy);
}
void binaryPass(const TBitmap& source, TBitmap& result, int threshold, ThreadPolicy policy = {}) {
    imaging::applyOperation(Operation::Binary, source, result, threshold, policy);
}
void sobelPass(TBitmap& bitmap, int threshold, ThreadPolicy policy = {}) {
    imaging::applyOperation(Operation::Sobel, bitmap, bitmap, threshold, policy);
}
void sobelPass(const TBitmap& source, TBitmap& result, int threshold, ThreadPolicy policy = {}) {
    imaging::applyOperation(Operation::Sobel, source, result, threshold, policy);
}

// The level is cast to a byte, so callers keep it within 0..255. The same byte goes into all three
// channels, so the picture's gray level equals that value, because equal bytes keep their value
// through the weights.
TBitmap grayPicture(int width, int height, const std::function<int(int, int)>& level) {
    return makeBitmap(width, height, [&](int x, int y) {
        const auto v = std::uint8_t(level(x, y));
        return Pixel{v, v, v};
    });
}

// Every pixel's three bytes must be equal; returns the (width x height)
// levels.
std::vector<std::vector<int>> levelsOf(const TBitmap& bitmap) {
    // The result is indexed [y][x]: one inner vector per row, each Width() long, so expectations
    // are written row by row as they appear in the picture.
    std::vector<std::vector<int>> levels(std::size_t(bitmap.Height()), std::vector<int>(std::size_t(bitmap.Width())));
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            // An unequal pixel adds its own failure and the scan continues. The first byte is then
            // taken as the level.
            EXPECT_TRUE(row[3 * x] == row[3 * x + 1] && row[3 * x] == row[3 * x + 2])
                << "row " << y << ", column " << x << " has unequal bytes";
            levels[std::size_t(y)][std::size_t(x)] = row[3 * x];
        }
    }
    return levels;
}

// ---------------------------------------------------------------------------
// The rules step by step, as plain as they can be written: a copy of the
// source, one pixel at a time, the Sobel magnitude as a double square root.

TBitmap referenceGray(const TBitmap& source) {
    TBitmap work;
    work.Assign(source);
    // Converting to 24-bit first makes each ScanLine row hold three bytes per pixel, which the
    // offset loop relies on.
    work.SetPixelFormat(pf24bit);
    for (int y = 0; y < work.Height(); ++y) {
        std::uint8_t* row = work.ScanLine(y);
        for (int offset = 0; offset < 3 * work.Width(); offset += 3) {
            // The weights 28, 151 and 77 sum to 256, so the shift divides by the total and
            // truncates. For example, pure red (blue 0, green 0, red 255) gives 77 * 255 = 19635,
            // and 19635 >> 8 = 76.
            const int gray = (28 * row[offset] + 151 * row[offset + 1] + 77 * row[offset + 2]) >> 8;
            row[offset] = row[offset + 1] = row[offset + 2] = std::uint8_t(gray);
        }
    }
    return work;
}

TBitmap referenceBinary(const TBitmap& source, int threshold) {
    TBitmap work;
    work.Assign(source);
    work.SetPixelFormat(pf24bit);
    for (int y = 0; y < work.Height(); ++y) {
        std::uint8_t* row = work.ScanLine(y);
        for (int x = 0; x < work.Width(); ++x) {
            std::uint8_t* p = row + 3 * x;
            const int gray = (28 * p[0] + 151 * p[1] + 77 * p[2]) >> 8;
            // Only a level strictly above the threshold turns white. A level equal to the
            // threshold turns black; for example, pure red at level 76 is black at threshold 76.
            p[0] = p[1] = p[2] = gray > threshold ? 255 : 0;
        }
    }
    return work;
}

TBitmap referenceSobel(const TBitmap& source, int threshold) {
    TBitmap work;
    work.Assign(source);
    work.SetPixelFormat(pf24bit);
    const int width = work.Width();
    const int height = work.Height();
    // The gray levels are kept apart from the bitmap because the second loop overwrites interior
    // bytes with 0 or 255. Reading neighbours back from the rows would mix earlier results into
    // later magnitudes.
    std::vector<std::vector<int>> gray(static_cast<std::size_t>(height), std::vector<int>(static_cast<std::size_t>(width)));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = work.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = row + 3 * x;
            const int level = (28 * p[0] + 151 * p[1] + 77 * p[2]) >> 8;
            p[0] = p[1] = p[2] = std::uint8_t(level);
            gray[std::size_t(y)][std::size_t(x)] = level;
        }
    }
    auto G = [&](int r, int c) { return gray[std::size_t(r)][std::size_t(c)]; };
    // The bounds skip the first and last row and column, so the frame keeps the gray level written
    // above. With fewer than three rows or columns the loop never runs, and the whole picture
    // comes out gray.
    for (int y = 1; y <= height - 2; ++y) {
        std::uint8_t* row = work.ScanLine(y);
        for (int x = 1; x <= width - 2; ++x) {
            // v is the bottom row minus the top row, and h is the left column minus the right
            // column. Each lies in -1020..1020, so v * v + h * h is at most 2,080,800 and fits in
            // an int.
            const int v = (G(y + 1, x - 1) + 2 * G(y + 1, x) + G(y + 1, x + 1)) -
                          (G(y - 1, x - 1) + 2 * G(y - 1, x) + G(y - 1, x + 1));
            const int h = (G(y - 1, x - 1) + 2 * G(y, x - 1) + G(y + 1, x - 1)) -
                          (G(y - 1, x + 1) + 2 * G(y, x + 1) + G(y + 1, x + 1));
            const double magnitude = std::sqrt(double(v * v + h * h));
            // A magnitude at or below the threshold gives white. Flat areas (magnitude 0) are
            // therefore white at every threshold from 0 up, and only edges stronger than the
            // threshold turn black.
            const std::uint8_t value = magnitude <= threshold ? 255 : 0;
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = value;
        }
    }
    return work;
}

// Runs every test body once with the default thread policy and once with
// even the smallest pictures cut into many bands (up to 28 for 7 threads,
// at most one a row), so band borders fall on every kind of row. The bodies
// hand GetParam() to every pass they run.
class ThreadPolicies : public ::testing::TestWithParam<imaging::ThreadPolicy> {};

std::string policyName(const ::testing::TestParamInfo<imaging::ThreadPolicy>& info) {
    // The name depends on minPixelsPerThread alone. Google Test rejects two parameters with the
    // same name, so any further policy with that value needs another rule here.
    return info.param.minPixelsPerThread == 1 ? "ManyBands" : "DefaultThreads";
}

const auto kPolicies = ::testing::Values(imaging::ThreadPolicy{}, imaging::ThreadPolicy{7, 1});

// ---------------------------------------------------------------------------
// Gray level and binary threshold: worked values.

struct PixelCase {
    const char* name;
    Pixel pixel;
    int level;
    friend void PrintTo(const PixelCase& c, std::ostream* out) { *out << c.name; }
};

class GrayLevelTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(GrayLevelTest, MatchesWorkedValueInFunctionAndPass) {
    const PixelCase& c = GetParam();
    // The standalone function and the pass must agree. The pixel's fields are handed over in blue,
    // green, red order, the order the pass reads the bytes.
    EXPECT_EQ(grayLevel(c.pixel.blue, c.pixel.green, c.pixel.red), c.level);
    TBitmap bitmap = makeBitmap(1, 1, [&](int, int) { return c.pixel; });
    grayPass(bitmap);
    const std::uint8_t* p = bitmap.ScanLine(0);
    EXPECT_EQ(p[0], c.level);
    EXPECT_EQ(p[1], c.level);
    EXPECT_EQ(p[2], c.level);
}

INSTANTIATE_TEST_SUITE_P(WorkedValues, GrayLevelTest,
                         ::testing::Values(PixelCase{"White", {255, 255, 255}, 255}, PixelCase{"Black", {0, 0, 0}, 0},
                                           PixelCase{"PureRed", {0, 0, 255}, 76},
                                           PixelCase{"PureGreen", {0, 255, 0}, 150},
                                           PixelCase{"PureBlue", {255, 0, 0}, 27},
                                           PixelCase{"MidGray", {128, 128, 128}, 128},
                                           PixelCase{"TruncatesNotRounds", {1, 1, 0}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GrayLevel, EqualBytesKeepTheirValue) {
    // Because the weights sum to 256, a pixel whose three bytes are all v gives 256 * v >> 8 = v,
    // for each of the 256 values.
    for (int v = 0; v < 256; ++v) EXPECT_EQ(grayLevel(std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)), v);
}

struct BinaryCase {
    const char* name;
    Pixel pixel;
    int threshold;
    int expected;  // 255 white, 0 black
    friend void PrintTo(const BinaryCase& c, std::ostream* out) { *out << c.name; }
};

class BinaryWorkedTest : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(BinaryWorkedTest, PixelBecomesBlackOrWhite) {
    const BinaryCase& c = GetParam();
    TBitmap bitmap = makeBitmap(1, 1, [&](int, int) { return c.pixel; });
    binaryPass(bitmap, c.threshold);
    const std::uint8_t* p = bitmap.ScanLine(0);
    EXPECT_EQ(p[0], c.expected);
    EXPECT_EQ(p[1], c.expected);
    EXPECT_EQ(p[2], c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedValues, BinaryWorkedTest,
    ::testing::Values(BinaryCase{"PureRedAt75IsWhite", {0, 0, 255}, 75, 255},
                      BinaryCase{"PureRedAt76IsBlack", {0, 0, 255}, 76, 0},
                      BinaryCase{"Gray128At128IsBlack", {128, 128, 128}, 128, 0},
                      BinaryCase{"Gray129At128IsWhite", {129, 129, 129}, 128, 255},
                      BinaryCase{"Level1At0IsWhite", {1, 1, 1}, 0, 255},
                      BinaryCase{"Level0At0IsBlack", {0, 0, 0}, 0, 0},
                      BinaryCase{"WhiteAt255IsBlack", {255, 255, 255}, 255, 0},
                      BinaryCase{"WhiteAt254IsWhite", {255, 255, 255}, 254, 255}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Sobel: worked pictures.

// Runs Sobel in place and out of place and checks both give `expected`
// levels (rows of the picture).
void expectSobelLevels(const TBitmap& source, int threshold, const std::vector<std::vector<int>>& expected,
                       ThreadPolicy policy = {}) {
    TBitmap inPlace;
    inPlace.Assign(source);
    // The copy made by Assign is sobelled in place. The second run writes into an empty result
    // instead.
    sobelPass(inPlace, threshold, policy);
    EXPECT_EQ(levelsOf(inPlace), expected) << "in place, threshold " << threshold;
    TBitmap result;
    sobelPass(source, result, threshold, policy);
    EXPECT_EQ(levelsOf(result), expected) << "out of place, threshold " << threshold;
}

TEST_P(ThreadPolicies, SobelWhiteDotBlackensItsEightNeighboursAtEveryThreshold) {
    const TBitmap dot = grayPicture(7, 7, [](int x, int y) { return x == 3 && y == 3 ? 255 : 0; });
    for (int threshold : {0, 128, 255}) {
        // The expectation is built as follows: the frame is 0, the interior is white, and then the
        // eight pixels around the dot are black. The pixel left of the dot, at (2,3), has h = -2 *
        // 255 = -510 and v = 0. The diagonal pixel (2,2) has v = 255 and h = -255, a magnitude of
        // about 360.6. Both exceed 255, so they are black at all three thresholds. The dot itself
        // and the far pixels have magnitude 0 and stay white.
        std::vector<std::vector<int>> expected(7, std::vector<int>(7, 255));
        for (int i = 0; i < 7; ++i) expected[0][std::size_t(i)] = expected[6][std::size_t(i)] = 0;
        for (auto& row : expected) row[0] = row[6] = 0;
        for (int y = 2; y <= 4; ++y)
            for (int x = 2; x <= 4; ++x)
                if (x != 3 || y != 3) expected[std::size_t(y)][std::size_t(x)] = 0;
        expectSobelLevels(dot, threshold, expected, GetParam());
    }
}

struct DotCase {
    int threshold;
    int beside;    // the four pixels beside the dot: magnitude 200
    int diagonal;  // the four diagonal pixels: magnitude about 141.4
    friend void PrintTo(const DotCase& c, std::ostream* out) { *out << "threshold " << c.threshold; }
};

class SobelDotOf100 : public ::testing::TestWithParam<DotCase> {};

TEST_P(SobelDotOf100, NeighboursFlipAtTheirMagnitude) {
    const DotCase& c = GetParam();
    const TBitmap dot = grayPicture(5, 5, [](int x, int y) { return x == 2 && y == 2 ? 100 : 0; });
    std::vector<std::vector<int>> expected(5, std::vector<int>(5, 0));
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 3; ++x)
            expected[std::size_t(y)][std::size_t(x)] = (x == 2 || y == 2) ? c.beside : c.diagonal;
    // All eight neighbours of the dot are 0, so its own magnitude is 0 and it is white at any
    // threshold.
    expected[2][2] = 255;
    expectSobelLevels(dot, c.threshold, expected);
}

INSTANTIATE_TEST_SUITE_P(WorkedValues, SobelDotOf100,
                         ::testing::Values(DotCase{141, 0, 0}, DotCase{142, 0, 255}, DotCase{199, 0, 255},
                                           DotCase{200, 255, 255}));

TEST(Sobel, VerticalStepFlipsAtMagnitude200AndFrameKeepsGray) {
    const TBitmap step = grayPicture(5, 3, [](int x, int) { return x < 2 ? 50 : 0; });
    const std::vector<int> frame = {50, 50, 0, 0, 0};
    // Worked through row 1: at x = 1 and x = 2 the left column sums to 50 + 100 + 50 = 200 and the
    // right to 0, so h = 200 and v = 0. At x = 3 both sides are 0, so the pixel is white.
    // Threshold 199 leaves the first two black; threshold 200 turns them white. The outer columns
    // and rows are frame and keep 50 or 0.
    expectSobelLevels(step, 199, {frame, {50, 0, 0, 255, 0}, frame});
    expectSobelLevels(step, 200, {frame, {50, 255, 255, 255, 0}, frame});
}

TEST(Sobel, UniformPictureHasWhiteInteriorAndGrayFrame) {
    const TBitmap uniform = grayPicture(4, 4, [](int, int) { return 77; });
    const std::vector<int> frame(4, 77);
    for (int threshold : {0, 255})
        expectSobelLevels(uniform, threshold, {frame, {77, 255, 255, 77}, {77, 255, 255, 77}, frame});
}

TEST(Sobel, StrongestEdgeIsBlackAtThreshold255) {
    // Black above, white below: V = 1020, H = 0, magnitude 1020.
    const TBitmap edge = grayPicture(3, 3, [](int, int y) { return y == 2 ? 255 : 0; });
    // Only the centre is interior. Its magnitude of 1020 exceeds 255, so it is 0. The frame keeps
    // its levels of 0 and 255.
    expectSobelLevels(edge, 255, {{0, 0, 0}, {0, 0, 0}, {255, 255, 255}});
}

TEST(Sobel, ColourPictureGivesTheResultOfItsGrayVersion) {
    // A fixed seed gives the same random colour picture on every run.
    std::mt19937 random(7);
    const TBitmap colour = makeBitmap(9, 6, [&](int, int) {
        return Pixel{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
    });
    TBitmap gray;
    // Graying an already gray picture changes nothing, because equal bytes keep their level. Sobel
    // on the colour picture must therefore match Sobel on its gray copy byte for byte.
    grayPass(colour, gray);
    for (int threshold : {0, 60, 200}) {
        TBitmap fromColour, fromGray;
        sobelPass(colour, fromColour, threshold);
        sobelPass(gray, fromGray, threshold);
        EXPECT_EQ(firstDifference(fromColour, fromGray), "") << "threshold " << threshold;
    }
}

// ---------------------------------------------------------------------------
// Pictures without interior, and without pixels.

class SobelWithoutInterior : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(SobelWithoutInterior, ComesOutGray) {
    const auto [width, height] = GetParam();
    // Seeding from the size gives each size its own picture, and the same picture on every run.
    std::mt19937 random(std::uint32_t(width * 31 + height));
    const TBitmap source = makeBitmap(width, height, [&](int, int) {
        return Pixel{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
    });
    const TBitmap gray = referenceGray(source);
    TBitmap inPlace;
    inPlace.Assign(source);
    // Threshold 0 would blacken any interior edge. None of these sizes has an interior, so the
    // output must equal the plain gray version.
    sobelPass(inPlace, 0);
    EXPECT_EQ(firstDifference(inPlace, gray), "");
    TBitmap result;
    sobelPass(source, result, 0);
    EXPECT_EQ(firstDifference(result, gray), "");
}

// In each pair the width or the height is below 3, so no pixel has all eight neighbours.
INSTANTIATE_TEST_SUITE_P(Sizes, SobelWithoutInterior,
                         ::testing::Values(std::pair{1, 1}, std::pair{2, 2}, std::pair{2, 9}, std::pair{9, 2},
                                           std::pair{1, 5}, std::pair{5, 1}));

TEST(EmptyPicture, EveryPassLeavesItEmptyWithoutError) {
    const std::vector<std::function<void(TBitmap&)>> inPlace = {
        [](TBitmap& b) { grayPass(b); }, [](TBitmap& b) { binaryPass(b, 128); },
        [](TBitmap& b) { sobelPass(b, 128); }};
    const std::vector<std::function<void(const TBitmap&, TBitmap&)>> outOfPlace = {
        [](const TBitmap& s, TBitmap& r) { grayPass(s, r); },
        [](const TBitmap& s, TBitmap& r) { binaryPass(s, r, 128); },
        [](const TBitmap& s, TBitmap& r) { sobelPass(s, r, 128); }};
    for (const auto& pass : inPlace) {
        TBitmap bitmap;
        // The empty bitmap is set to 24-bit, the same layout every other in-place call here uses.
        bitmap.SetPixelFormat(pf24bit);
        EXPECT_NO_THROW(pass(bitmap));
        EXPECT_TRUE(bitmap.Empty());
    }
    for (const auto& pass : outOfPlace) {
        TBitmap empty;
        // The result starts filled, so a pass that left it untouched would fail the Empty and size
        // checks below.
        TBitmap result = grayPicture(4, 4, [](int, int) { return 9; });  // replaced by the empty result
        EXPECT_NO_THROW(pass(empty, result));
        EXPECT_TRUE(result.Empty());
        EXPECT_EQ(result.Width(), 0);
        EXPECT_EQ(result.Height(), 0);
        // Even an empty out-of-place result is expected to come back in 24-bit format.
        EXPECT_EQ(result.PixelFormat(), pf24bit);
    }
}

// ---------------------------------------------------------------------------
// The fast passes against the step-by-step rules.

// A deep copy of every byte of every row, to show a source was not written.
std::vector<std::uint8_t> snapshot(const TBitmap& bitmap) {
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < bitmap.Height(); ++y)
        bytes.insert(bytes.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.RowStride());
    return bytes;
}

struct Size {
    int width, height;
};

std::vector<Size> awkwardSizes() {
    std::vector<Size> sizes;
    // The 45 small sizes cover every width 1..9 with every height 1..5, including all sizes
    // without an interior. The larger sizes below bring many rows and odd widths.
    for (int width = 1; width <= 9; ++width)
        for (int height = 1; height <= 5; ++height) sizes.push_back({width, height});
    for (Size s : {Size{17, 11}, Size{31, 7}, Size{64, 3}, Size{3, 64}, Size{101, 67}, Size{333, 41}})
        sizes.push_back(s);
    return sizes;
}

// Random colour pictures, and gray pictures of a few levels 50 apart, whose
// Sobel magnitudes are often whole numbers (exactly at a threshold).
std::vector<TBitmap> randomPictures(Size size, std::mt19937& random) {
    std::vector<TBitmap> pictures;
    pictures.push_back(makeBitmap(size.width, size.height, [&](int, int) {
        return Pixel{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
    }));
    // The levels are 0, 50, 100 and 150, so every v and h is a multiple of 50. A magnitude is then
    // 50 times the root of a whole number and is sometimes a whole number itself.
    pictures.push_back(grayPicture(size.width, size.height, [&](int, int) { return 50 * int(random() % 4); }));
    return pictures;
}

// Thresholds around a value the picture really has, the extremes of the
// slider, and one beyond it (Sobel magnitudes reach 1442).
std::vector<int> thresholdsAround(int t) {
    // 700 lies beyond the 0..255 slider but below the largest magnitude. Entries may repeat, for
    // example when t is 128, which only repeats a check.
    std::vector<int> thresholds = {0, 255, 128, 200, 700};
    for (int d : {-1, 0, 1})
        if (t + d >= 0) thresholds.push_back(t + d);
    return thresholds;
}

int someGrayLevel(const TBitmap& bitmap, std::mt19937& random) {
    // The picture must have at least one pixel, or the modulo divides by zero. Every size from
    // awkwardSizes does.
    const int x = int(random() % unsigned(bitmap.Width()));
    const int y = int(random() % unsigned(bitmap.Height()));
    const std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
    return grayLevel(p[0], p[1], p[2]);
}

// The whole part of the Sobel magnitude at some interior pixel.
int someMagnitude(const TBitmap& bitmap, std::mt19937& random) {
    // Without an interior there is no magnitude to sample, so a fixed mid-range value still yields
    // nearby thresholds.
    if (bitmap.Width() < 3 || bitmap.Height() < 3) return 128;
    // x lies in 1..Width() - 2 and y in 1..Height() - 2, so all eight neighbours exist.
    const int x = 1 + int(random() % unsigned(bitmap.Width() - 2));
    const int y = 1 + int(random() % unsigned(bitmap.Height() - 2));
    auto G = [&](int r, int c) {
        const std::uint8_t* p = bitmap.ScanLine(r) + 3 * c;
        return grayLevel(p[0], p[1], p[2]);
    };
    const int v = G(y + 1, x - 1) + 2 * G(y + 1, x) + G(y + 1, x + 1) - G(y - 1, x - 1) - 2 * G(y - 1, x) - G(y - 1, x + 1);
    const int h = G(y - 1, x - 1) + 2 * G(y, x - 1) + G(y + 1, x - 1) - G(y - 1, x + 1) - 2 * G(y, x + 1) - G(y + 1, x + 1);
    // The cast truncates. A magnitude of 141.4 gives 141, and thresholdsAround then tries 140, 141
    // and 142, which straddle it.
    return int(std::sqrt(double(v * v + h * h)));
}

// Checks one operation in place and out of place against its reference.
void expectSameAsReference(const TBitmap& source, const TBitmap& expected,
                           const std::function<void(TBitmap&)>& inPlacePass,
                           const std::function<void(const TBitmap&, TBitmap&)>& outOfPlacePass, TBitmap& reusedResult,
                           const std::string& what) {
    // The snapshot is taken before any pass runs, so both passes below are checked against the
    // untouched bytes.
    const std::vector<std::uint8_t> before = snapshot(source);
    TBitmap inPlace;
    inPlace.Assign(source);
    // The pass runs on an Assign copy. The snapshot comparison afterwards shows whether writing
    // through that copy reached the source's rows.
    inPlacePass(inPlace);
    EXPECT_EQ(firstDifference(inPlace, expected), "") << what << ", in place";
    EXPECT_EQ(snapshot(source), before) << what << ": in-place pass changed the bitmap it was copied from";

    TBitmap fresh;
    outOfPlacePass(source, fresh);
    EXPECT_EQ(firstDifference(fresh, expected), "") << what << ", out of place";
    // Any byte of the earlier result that the pass failed to overwrite, such as a leftover frame
    // pixel, would show up as a difference here.
    outOfPlacePass(source, reusedResult);  // holds the previous threshold's result
    EXPECT_EQ(firstDifference(reusedResult, expected), "") << what << ", out of place into a used result";
    EXPECT_EQ(snapshot(source), before) << what << ": out-of-place pass changed its source";
}

TEST_P(ThreadPolicies, FastPassesMatchTheStepByStepRules) {
    const ThreadPolicy policy = GetParam();
    // With a fixed seed, the pictures and sampled thresholds follow from the order of the draws:
    // picture generation, then someGrayLevel, then someMagnitude. Reordering these calls changes
    // which cases are tested.
    std::mt19937 random(20261215);
    for (const Size size : awkwardSizes()) {
        for (const TBitmap& source : randomPictures(size, random)) {
            std::ostringstream name;
            name << size.width << " x " << size.height;
            // The result is declared once per picture. The gray check writes into it first while
            // it is empty, and every binary and Sobel check after that writes into the previous
            // output.
            TBitmap reused;
            expectSameAsReference(
                source, referenceGray(source), [&](TBitmap& b) { grayPass(b, policy); },
                [&](const TBitmap& s, TBitmap& r) { grayPass(s, r, policy); }, reused, name.str() + " gray");
            for (int t : thresholdsAround(someGrayLevel(source, random)))
                expectSameAsReference(
                    source, referenceBinary(source, t), [&](TBitmap& b) { binaryPass(b, t, policy); },
                    [&](const TBitmap& s, TBitmap& r) { binaryPass(s, r, t, policy); }, reused,
                    name.str() + " binary at " + std::to_string(t));
            for (int t : thresholdsAround(someMagnitude(source, random)))
                expectSameAsReference(
                    source, referenceSobel(source, t), [&](TBitmap& b) { sobelPass(b, t, policy); },
                    [&](const TBitmap& s, TBitmap& r) { sobelPass(s, r, t, policy); }, reused,
                    name.str() + " Sobel at " + std::to_string(t));
            // HasFailure is true once any check in this test has failed. The run stops after
            // finishing the picture on which failures first appeared.
            if (HasFailure()) return;  // one picture's failures are enough to read
        }
    }
}

// Each ThreadPolicies test body runs under both policies, with names taken from policyName.
INSTANTIATE_TEST_SUITE_P(Threads, ThreadPolicies, kPolicies, policyName);

// ---------------------------------------------------------------------------
// What the out-of-place form promises beyond the pixels.

TEST(OutOfPlace, KeepsThePaletteAndLeavesASharingSourceAlone) {
    std::mt19937 random(3);
    TBitmap source = makeBitmap(7, 5, [&](int, int) {
        return Pixel{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
    });
    // A palette is attached to a 24-bit picture; the check below expects the out-of-place result
    // to carry it unchanged.
    source.SetPalette({TColorEntry{1, 2, 3, 0}, TColorEntry{4, 5, 6, 0}});
    const std::vector<std::uint8_t> before = snapshot(source);

    TBitmap result;
    result.Assign(source);  // shares the source's storage until written
    sobelPass(source, result, 100);
    EXPECT_EQ(firstDifference(result, referenceSobel(source, 100)), "");
    EXPECT_EQ(result.Palette(), source.Palette());
    EXPECT_EQ(snapshot(source), before);

    TBitmap same;
    same.Assign(source);
    // This calls the out-of-place overload with the same object as source and result, which must
    // match the plain rule.
    binaryPass(same, same, 100);  // the result may be the source itself
    EXPECT_EQ(firstDifference(same, referenceBinary(source, 100)), "");
}

TEST(OutOfPlace, ThresholdsOutsideTheSliderRangeStayConsistent) {
    // The levels form a checkerboard of 0 and 255.
    const TBitmap source = grayPicture(5, 5, [](int x, int y) { return (x + y) % 2 ? 255 : 0; });
    TBitmap result;
    binaryPass(source, result, -5);  // every level is above -5
    EXPECT_EQ(levelsOf(result), std::vector<std::vector<int>>(5, std::vector<int>(5, 255)));
    binaryPass(source, result, 1000);  // none is above 1000
    EXPECT_EQ(levelsOf(result), std::vector<std::vector<int>>(5, std::vector<int>(5, 0)));
    // The largest possible magnitude is about 1442, so every interior pixel is white and the frame
    // keeps its 0s and 255s.
    sobelPass(source, result, 100000);  // every magnitude is below; no overflow
    EXPECT_EQ(firstDifference(result, referenceSobel(source, 100000)), "");
    // Magnitudes are never negative, so every interior pixel is black.
    sobelPass(source, result, -1);  // no magnitude is at most -1
    EXPECT_EQ(firstDifference(result, referenceSobel(source, -1)), "");
}

}  // namespace

// ---------------------------------------------------------------------------
// The gray-level histogram and Otsu's threshold.

namespace {

std::vector<int> levelList(const TBitmap& bitmap) {
    std::vector<int> levels;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
            levels.push_back(grayLevel(p[0], p[1], p[2]));
        }
    return levels;
}

TEST_P(ThreadPolicies, GrayHistogramMatchesADirectCountAndTheBinaryPass) {
    const ThreadPolicy policy = GetParam();
    std::mt19937 random(20261216);
    std::vector<TBitmap> pictures;
    for (const Size size : awkwardSizes())
        for (TBitmap& picture : randomPictures(size, random)) pictures.push_back(std::move(picture));
    // This adds a picture of 1001 × 513 = 513,513 pixels, far larger than any of the awkward
    // sizes.
    pictures.push_back(makeBitmap(1001, 513, [&](int, int) {
        return Pixel{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
    }));
    for (const TBitmap& picture : pictures) {
        const std::string name = std::to_string(picture.Width()) + " x " + std::to_string(picture.Height());
        imaging::GrayHistogram expected{};
        // The expected histogram is counted directly from the per-pixel levels, independently of
        // the library.
        for (int level : levelList(picture)) ++expected[std::size_t(level)];
        const imaging::GrayHistogram histogram = imaging::grayHistogram(picture, policy);
        // ASSERT ends the test at the first mismatch, since the binary checks below read this
        // histogram.
        ASSERT_EQ(histogram, expected) << name;
        // The levels at or below t are exactly the pixels binary paints black.
        for (int t : {0, 77, 128, 254}) {
            TBitmap result;
            binaryPass(picture, result, t, policy);
            std::uint64_t black = 0;
            // Binary output bytes are only 0 or 255, so counting levels of 0 counts the black
            // pixels.
            for (int level : levelList(result)) black += level == 0;
            std::uint64_t atOrBelow = 0;
            // This sums bins 0 through t, the levels that binary sends to black because they are
            // not above t.
            for (int level = 0; level <= t; ++level) atOrBelow += histogram[std::size_t(level)];
            EXPECT_EQ(atOrBelow, black) << name << " at threshold " << t;
        }
    }
    // An empty bitmap, under the default policy, must give all 256 bins as zero.
    EXPECT_EQ(imaging::grayHistogram(TBitmap()), imaging::GrayHistogram{});
}

// Otsu's threshold straight from its definition, on the list of pixel
// levels: for each split t, the pixels at or below t against those above,
// between-class variance n1 n2 (mean1 - mean2)^2 / n^2 compared as exact
// fractions; the first t of the largest variance wins.
std::optional<int> referenceOtsu(const std::vector<int>& levels) {
    using Wide = __int128;
    // best stays empty until a split with two non-empty classes appears, so a picture with fewer
    // than two distinct levels gives nullopt.
    std::optional<int> best;
    Wide bestNumerator = 0;
    Wide bestDenominator = 1;
    // The loop stops at 254 because t = 255 would put every pixel in the first class.
    for (int t = 0; t <= 254; ++t) {
        Wide n1 = 0, n2 = 0, sum1 = 0, sum2 = 0;
        // The comma operators let one conditional expression update both the count and the sum of
        // the chosen class.
        for (int level : levels) (level <= t ? (++n1, sum1 += level) : (++n2, sum2 += level));
        // Skipping a split with an empty class also keeps the denominator n1 * n2 from being zero.
        if (n1 == 0 || n2 == 0) continue;
        // n1 n2 (sum1/n1 - sum2/n2)^2 = (sum1 n2 - sum2 n1)^2 / (n1 n2)
        const Wide difference = sum1 * n2 - sum2 * n1;
        // n squared is the same for every t and is dropped; only the ordering of variances
        // matters.
        const Wide numerator = difference * difference;
        const Wide denominator = n1 * n2;
        // Cross-multiplying is valid because both denominators are positive. The strict comparison
        // keeps the earlier t on a tie: in "two levels", every t from 40 to 199 gives the same
        // split, so 40 stays.
        if (!best || numerator * bestDenominator > bestNumerator * denominator) {
            best = t;
            bestNumerator = numerator;
            bestDenominator = denominator;
        }
    }
    return best;
}

struct OtsuCase {
    const char* name;
    std::function<int(int, int)> level;  // of pixel (x, y) in a 40 x 30 picture
    std::optional<int> expected;         // where the answer is known by hand
};

std::ostream& operator<<(std::ostream& out, const OtsuCase& c) { return out << c.name; }

class OtsuThreshold : public ::testing::TestWithParam<OtsuCase> {};

TEST_P(OtsuThreshold, IsTheReferenceSplit) {
    const OtsuCase& c = GetParam();
    const TBitmap picture = grayPicture(40, 30, c.level);
    const std::vector<int> levels = levelList(picture);
    const std::optional<int> otsu = imaging::otsuThreshold(imaging::grayHistogram(picture));
    // The reference works on the list of pixels, while the library works on the histogram, so the
    // two reach their answer by separate routes.
    EXPECT_EQ(otsu, referenceOtsu(levels));
    if (c.expected) {
        EXPECT_EQ(otsu, c.expected);
    }
}

// The shift leaves at most 25 bits, so the int is non-negative, the remainder lies in 0..20, and
// the result lies in -10..10. The base levels of 60/190 and 30/140 therefore stay within 0..255.
int noise(int x, int y) { return int((std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 40503u) >> 7) % 21 - 10; }

INSTANTIATE_TEST_SUITE_P(
    Pictures, OtsuThreshold,
    ::testing::Values(
        OtsuCase{"bimodal", [](int x, int y) { return (x < 25 ? 60 : 190) + noise(x, y); }, std::nullopt},
        OtsuCase{"uneven bimodal", [](int x, int y) { return (x * y % 7 == 0 ? 30 : 140) + noise(x, y); },
                 std::nullopt},
        OtsuCase{"uniform", [](int x, int y) { return (y * 40 + x) % 256; }, std::nullopt},
        // Any split between the two levels separates them alike: the first.
        OtsuCase{"two levels", [](int x, int) { return x < 13 ? 40 : 200; }, 40},
        // Three equal spikes: {0} | {100, 200} and {0, 100} | {200} tie.
        OtsuCase{"tie of two splits", [](int x, int) { return x % 3 * 100; }, 0},
        OtsuCase{"single level", [](int, int) { return 77; }, std::nullopt}),
    [](const auto& info) {
        // Google Test allows only letters, digits and underscores in parameter names, so spaces
        // become underscores.
        std::string name = info.param.name;
        for (char& ch : name) if (ch == ' ') ch = '_';
        return name;
    });

TEST(OtsuThreshold, HasNoSplitWithoutTwoLevelsAndStaysExactOnHugeCounts) {
    // An empty histogram has no split at all.
    EXPECT_EQ(imaging::otsuThreshold(imaging::GrayHistogram{}), std::nullopt);
    imaging::GrayHistogram one{};
    // When every pixel has one level, every split leaves one class empty.
    one[200] = 178956970;
    EXPECT_EQ(imaging::otsuThreshold(one), std::nullopt);
    // The largest picture, split evenly between black and white: every t
    // separates them alike.
    imaging::GrayHistogram extremes{};
    extremes[0] = extremes[255] = 178956970 / 2;
    // With only 0 and 255 present, every t from 0 to 254 gives the same split, so the first one,
    // 0, is kept.
    EXPECT_EQ(imaging::otsuThreshold(extremes), 0);
    // One pixel between two huge classes joins the one whose mean is
    // nearer: 127 the black class, 128 the white one.
    for (const auto& [middle, expected] : {std::pair{127, 127}, std::pair{128, 0}}) {
        // Worked through for the middle pixel at 127: splits below 127 give {0} | {127, 255},
        // while 127..254 give {0, 127} | {255}. The second has the larger variance, and its first
        // t is 127. At 128, {0} | {128, 255} is larger, so the answer is 0.
        imaging::GrayHistogram split{};
        split[0] = split[255] = 60000000;
        split[std::size_t(middle)] = 1;
        EXPECT_EQ(imaging::otsuThreshold(split), expected) << "one pixel at " << middle;
    }
}

}  // namespace

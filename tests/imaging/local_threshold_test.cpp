// Tests of the local thresholds: every pixel of every method against a plain
// per-pixel window loop (the window clipped to the picture, its sums taken
// pixel by pixel), at radii from 0 to beyond the picture, on pictures of
// awkward sizes; worked values where the pixel's level equals the threshold;
// the invert flag; and the dark-background swap of a binary or Sobel result.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bitmap/TBitmap.h"
#include "imaging/local_threshold.h"
#include "imaging/operations.h"
#include "pictures.h"

namespace imaging {
void PrintTo(const LocalThreshold& p, std::ostream* out) {
    *out << "method " << int(p.method) << ", radius " << p.radius << ", k " << p.k << ", C " << p.c;
}
}  // namespace imaging

namespace {

using imaging::LocalMethod;
using imaging::LocalThreshold;

// A width x height pf24bit picture of random colours whose gray levels
// cluster on a few values when `fewLevels` (so that window means often fall
// on a pixel's own level), or spread over all levels otherwise. Fill bytes
// get makeBitmap's pattern, which the passes never write.
TBitmap randomPicture(int width, int height, bool fewLevels, unsigned seed) {
    std::mt19937 random(seed);
    return makeBitmap(width, height, [&](int, int) {
        if (fewLevels) {
            const auto level = std::uint8_t(40 * (random() % 4) + 50);
            return Pixel{level, level, level};
        }
        const auto blue = std::uint8_t(random()), green = std::uint8_t(random()), red = std::uint8_t(random());
        return Pixel{blue, green, red};
    });
}

// The rules as the header states them, one pixel at a time: the clipped
// window's n, S and Q summed pixel by pixel, then the method's formula.
TBitmap referenceLocal(const TBitmap& source, const LocalThreshold& p, bool invert) {
    const int width = source.Width();
    const int height = source.Height();
    std::vector<int> gray(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* q = source.ScanLine(y) + 3 * x;
            gray[std::size_t(y) * std::size_t(width) + std::size_t(x)] = imaging::grayLevel(q[0], q[1], q[2]);
        }
    TBitmap result;
    result.SetSize(width, height);
    result.SetPixelFormat(pf24bit);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = result.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            std::int64_t n = 0, sum = 0, squares = 0;
            for (int v = y - p.radius; v <= y + p.radius; ++v)
                for (int u = x - p.radius; u <= x + p.radius; ++u) {
                    if (v < 0 || v >= height || u < 0 || u >= width) continue;
                    const int level = gray[std::size_t(v) * std::size_t(width) + std::size_t(u)];
                    ++n;
                    sum += level;
                    squares += level * level;
                }
            const int g = gray[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            const double m = double(sum) / double(n);
            const double s = std::sqrt(double(n * squares - sum * sum)) / double(n);
            bool white = false;
            switch (p.method) {
            case LocalMethod::Mean: white = n * g > sum - n * p.c; break;
            case LocalMethod::Niblack: white = double(g) > m + p.k * s; break;
            case LocalMethod::Sauvola: white = double(g) > m * (1 + p.k * (s / 128.0 - 1)); break;
            case LocalMethod::Phansalkar: {
                const double m1 = m / 255.0, s1 = s / 255.0;
                white = double(g) / 255.0 > m1 * (1 + 2 * std::exp(-10 * m1) + p.k * (s1 / 0.5 - 1));
                break;
            }
            }
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = white != invert ? 255 : 0;
        }
    }
    return result;
}

const char* nameOf(LocalMethod method) {
    switch (method) {
    case LocalMethod::Mean: return "Mean";
    case LocalMethod::Niblack: return "Niblack";
    case LocalMethod::Sauvola: return "Sauvola";
    case LocalMethod::Phansalkar: return "Phansalkar";
    }
    return "";
}

struct Size {
    int width, height;
};
void PrintTo(const Size& size, std::ostream* out) { *out << size.width << " x " << size.height; }

// Methods with their parameters (the defaults and some others, Mean with
// negative, zero and positive C), radii, picture sizes.
using OracleCase = std::tuple<LocalThreshold, int, Size>;

class LocalAgainstOracle : public testing::TestWithParam<OracleCase> {};

TEST_P(LocalAgainstOracle, EveryPixelMatches) {
    auto [parameters, radius, size] = GetParam();
    parameters.radius = radius;
    for (const bool fewLevels : {true, false})
        for (const bool invert : {false, true}) {
            const auto seed = unsigned(radius * 31 + size.width);
            const TBitmap source = randomPicture(size.width, size.height, fewLevels, seed);
            TBitmap result;
            imaging::localThreshold(source, result, parameters, invert);
            EXPECT_EQ(firstDifference(result, referenceLocal(source, parameters, invert)), "")
                << nameOf(parameters.method) << " k " << parameters.k << " C " << parameters.c << ", radius "
                << radius << ", " << size.width << " x " << size.height << (fewLevels ? ", few levels" : "")
                << (invert ? ", inverted" : "");
        }
}

LocalThreshold with(LocalMethod method, double k, int c = 0) {
    LocalThreshold p = LocalThreshold::defaults(method);
    p.k = k;
    p.c = c;
    return p;
}

std::string oracleCaseName(const testing::TestParamInfo<OracleCase>& info) {
    const LocalThreshold& p = std::get<0>(info.param);
    const Size size = std::get<2>(info.param);
    // k and C shifted to stay non-negative in the name: k 10 x + 100, C + 100.
    return std::string(nameOf(p.method)) + "_k" + std::to_string(std::lround(p.k * 10) + 100) + "_c" +
           std::to_string(p.c + 100) + "_r" + std::to_string(std::get<1>(info.param)) + "_" +
           std::to_string(size.width) + "x" + std::to_string(size.height);
}

INSTANTIATE_TEST_SUITE_P(
    MethodsRadiiSizes, LocalAgainstOracle,
    testing::Combine(testing::Values(with(LocalMethod::Mean, 0, 0), with(LocalMethod::Mean, 0, 7),
                                     with(LocalMethod::Mean, 0, -3), LocalThreshold::defaults(LocalMethod::Niblack),
                                     with(LocalMethod::Niblack, 0.5), LocalThreshold::defaults(LocalMethod::Sauvola),
                                     with(LocalMethod::Sauvola, 0.2),
                                     LocalThreshold::defaults(LocalMethod::Phansalkar)),
                     testing::Values(0, 1, 2, 7, 40),
                     testing::Values(Size{1, 1}, Size{1, 9}, Size{9, 1}, Size{2, 3}, Size{13, 10}, Size{33, 21})),
    oracleCaseName);

// A 3 x 1 picture of levels 10, 20 and 30 at radius 1: the middle pixel's
// window is the whole picture, mean 20, its own level. It is white exactly
// when 20 > 20 - C; with k = 0 Niblack and Sauvola compare with the mean
// itself, so the level equal to the mean stays black there too.
struct EdgeCase {
    LocalThreshold parameters;
    int middle;  // the middle pixel's expected byte
};

class LocalDecisionOnTheEdge : public testing::TestWithParam<EdgeCase> {};

TEST_P(LocalDecisionOnTheEdge, MiddlePixel) {
    TBitmap source;
    source.SetSize(3, 1);
    std::uint8_t* row = source.ScanLine(0);
    for (int x = 0; x < 3; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = std::uint8_t(10 * (x + 1));
    LocalThreshold parameters = GetParam().parameters;
    parameters.radius = 1;
    TBitmap result;
    imaging::localThreshold(source, result, parameters);
    EXPECT_EQ(int(result.ScanLine(0)[3]), GetParam().middle);
}

INSTANTIATE_TEST_SUITE_P(EqualToThreshold, LocalDecisionOnTheEdge,
                         testing::Values(EdgeCase{with(LocalMethod::Mean, 0, 0), 0},
                                         EdgeCase{with(LocalMethod::Mean, 0, 1), 255},
                                         EdgeCase{with(LocalMethod::Mean, 0, -1), 0},
                                         EdgeCase{with(LocalMethod::Niblack, 0), 0},
                                         EdgeCase{with(LocalMethod::Sauvola, 0), 0}));

TEST(LocalThreshold, ResultMayBeTheSourceOrReuseAnOldResult) {
    const TBitmap source = randomPicture(17, 11, false, 5);
    const LocalThreshold parameters = LocalThreshold::defaults(LocalMethod::Sauvola);
    TBitmap expected;
    imaging::localThreshold(source, expected, parameters);

    TBitmap inPlace = source;
    imaging::localThreshold(inPlace, inPlace, parameters);
    EXPECT_EQ(firstDifference(inPlace, expected), "");

    TBitmap reused = randomPicture(17, 11, false, 6);  // same size, other pixels, patterned fill bytes
    imaging::localThreshold(source, reused, parameters);
    EXPECT_EQ(firstDifference(reused, expected), "");
    EXPECT_EQ(firstDifference(source, randomPicture(17, 11, false, 5)), "") << "the source changed";
}

TEST(LocalThreshold, EmptySourceGivesEmptyResultAndRadiusIsChecked) {
    TBitmap result = randomPicture(4, 4, false, 1);
    imaging::localThreshold(TBitmap{}, result, LocalThreshold{});
    EXPECT_TRUE(result.Empty());
    LocalThreshold tooLarge;
    tooLarge.radius = imaging::kMaxLocalRadius + 1;
    EXPECT_THROW(imaging::localThreshold(randomPicture(4, 4, false, 1), result, tooLarge), std::invalid_argument);
    LocalThreshold negative;
    negative.radius = -1;
    EXPECT_THROW(imaging::localThreshold(randomPicture(4, 4, false, 1), result, negative), std::invalid_argument);
}

// Split over threads (bands of rows, each setting up its own window), the
// result is the same as on one thread, bit for bit, whatever the radius:
// bands shorter than the window, and more threads than the machine has.
TEST(LocalThreshold, RowsSplitOverThreadsGiveTheSameResult) {
    const TBitmap source = randomPicture(57, 61, false, 11);
    for (const LocalMethod method : imaging::kLocalMethods)
        for (const int radius : {0, 3, 40}) {
            LocalThreshold parameters = LocalThreshold::defaults(method);
            parameters.radius = radius;
            TBitmap oneThread, split;
            imaging::localThreshold(source, oneThread, parameters, false, {1, 0});
            imaging::localThreshold(source, split, parameters, false, {7, 1});
            EXPECT_EQ(firstDifference(split, oneThread), "") << nameOf(method) << ", radius " << radius;
            EXPECT_EQ(firstDifference(split, referenceLocal(source, parameters, false)), "")
                << nameOf(method) << ", radius " << radius;
        }
}

TEST(LocalThreshold, MethodNamesRoundTrip) {
    for (const LocalMethod method : imaging::kLocalMethods)
        EXPECT_EQ(imaging::localMethodNamed(imaging::lowerCaseName(method)), method);
    EXPECT_EQ(imaging::localMethodNamed("Sauvola"), std::nullopt);
    EXPECT_EQ(imaging::localMethodNamed(""), std::nullopt);
}

// invertResult on a Sobel result: 255 - b inside, and on the frame too
// unless it is kept (then the frame keeps its gray levels).
class InvertResult : public testing::TestWithParam<std::tuple<Size, bool>> {};

TEST_P(InvertResult, SwapsBlackAndWhiteKeepingTheFrameWhenAsked) {
    const auto [size, keepFrame] = GetParam();
    TBitmap sobel;
    imaging::applyOperation(imaging::Operation::Sobel, randomPicture(size.width, size.height, false, 3), sobel, 60);
    TBitmap inverted = sobel;
    imaging::invertResult(inverted, keepFrame);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const bool frame = x == 0 || y == 0 || x == size.width - 1 || y == size.height - 1;
            for (int i = 0; i < 3; ++i) {
                const int before = sobel.ScanLine(y)[3 * x + i];
                const int expected = keepFrame && frame ? before : 255 - before;
                ASSERT_EQ(int(inverted.ScanLine(y)[3 * x + i]), expected) << "row " << y << ", column " << x;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Sizes, InvertResult,
                         testing::Combine(testing::Values(Size{1, 1}, Size{2, 5}, Size{3, 3}, Size{7, 4}),
                                          testing::Bool()));

}  // namespace

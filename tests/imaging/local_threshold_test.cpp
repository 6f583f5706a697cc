// Tests of the local thresholds: every pixel of every method against a plain
// per-pixel window loop (the window clipped to the picture, its sums taken
// pixel by pixel), at radii from 0 to beyond the picture, on pictures of
// awkward sizes; worked values where the pixel's level equals the threshold
// or lies a hair above it, at the borders and inside; in bands the engine
// cuts a few rows high; windows whose sums of squares pass 32 bits; the
// invert flag; and the dark-background swap of a binary or Sobel result.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bitmap/gray_level.h"
#include "imaging/local_threshold.h"
#include "imaging/operations.h"
#include "pictures.h"

namespace imaging {
void PrintTo(const LocalThreshold& p, std::ostream* out) {
    *out << "method " << int(p.method) << ", radius " << p.radius << ", k " << p.k << ", R " << p.rangeHundredths
         << " hundredths, C " << p.c;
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

// The gray levels of a picture, row after row.
std::vector<int> grayLevels(const TBitmap& source) {
    const int width = source.Width();
    const int height = source.Height();
    std::vector<int> gray(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* q = source.ScanLine(y) + 3 * x;
            gray[std::size_t(y) * std::size_t(width) + std::size_t(x)] = grayLevel(q[0], q[1], q[2]);
        }
    return gray;
}

// The window of a pixel as the header states it: clipped to the picture,
// its n, S and Q summed pixel by pixel; m and s from them.
struct Window {
    std::int64_t n = 0, sum = 0, squares = 0;
    double m = 0, s = 0;
};
Window windowAt(const std::vector<int>& gray, int width, int height, int radius, int x, int y) {
    Window w;
    for (int v = std::max(0, y - radius); v <= std::min(height - 1, y + radius); ++v)
        for (int u = std::max(0, x - radius); u <= std::min(width - 1, x + radius); ++u) {
            const std::int64_t level = gray[std::size_t(v) * std::size_t(width) + std::size_t(u)];
            ++w.n;
            w.sum += level;
            w.squares += level * level;
        }
    w.m = double(w.sum) / double(w.n);
    w.s = std::sqrt(double(w.n * w.squares - w.sum * w.sum)) / double(w.n);
    return w;
}

// What a method may need of the whole picture: its lowest level M and the
// largest s R of any window. Every window's exact n, S and Q come from
// summed-area tables (so that large pictures and radii stay quick), s from
// them as windowAt computes it.
struct Picture {
    int darkest = 255;
    double largestDeviation = 0;
};
Picture pictureOf(const std::vector<int>& gray, int width, int height, int radius) {
    const auto w = std::size_t(width) + 1;
    std::vector<std::int64_t> sums(w * (std::size_t(height) + 1)), squares(sums.size());
    Picture picture;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::int64_t level = gray[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            picture.darkest = std::min(picture.darkest, int(level));
            const std::size_t at = (std::size_t(y) + 1) * w + std::size_t(x) + 1;
            sums[at] = level + sums[at - 1] + sums[at - w] - sums[at - w - 1];
            squares[at] = level * level + squares[at - 1] + squares[at - w] - squares[at - w - 1];
        }
    const auto rectangle = [&](const std::vector<std::int64_t>& table, int left, int top, int right, int bottom) {
        return table[std::size_t(bottom) * w + std::size_t(right)] - table[std::size_t(top) * w + std::size_t(right)] -
               table[std::size_t(bottom) * w + std::size_t(left)] + table[std::size_t(top) * w + std::size_t(left)];
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int left = std::max(0, x - radius), right = std::min(width, x + radius + 1);
            const int top = std::max(0, y - radius), bottom = std::min(height, y + radius + 1);
            const std::int64_t n = std::int64_t(right - left) * (bottom - top);
            const std::int64_t sum = rectangle(sums, left, top, right, bottom);
            const std::int64_t q = rectangle(squares, left, top, right, bottom);
            picture.largestDeviation =
                std::max(picture.largestDeviation, std::sqrt(double(n * q - sum * sum)) / double(n));
        }
    return picture;
}

// Gaussian's weights as the header states them: w(d) counts the ways
// d = a + b + c with |a|, |b|, |c| <= h, h = max(1, round(0.3 r)); w[d + 3h].
const std::vector<std::int64_t>& gaussianWeights(int radius) {
    static std::map<int, std::vector<std::int64_t>> known;
    std::vector<std::int64_t>& w = known[radius];
    if (!w.empty()) return w;
    const int h = std::max(1, (3 * radius + 5) / 10);  // 0.3 r rounded half up
    // The counts of a + b (|a|, |b| <= h), then of a + b + c.
    std::vector<std::int64_t> two(std::size_t(4 * h + 1));
    for (int a = -h; a <= h; ++a)
        for (int b = -h; b <= h; ++b) ++two[std::size_t(a + b + 2 * h)];
    w.assign(std::size_t(6 * h + 1), 0);
    for (int ab = -2 * h; ab <= 2 * h; ++ab)
        for (int c = -h; c <= h; ++c) w[std::size_t(ab + c + 3 * h)] += two[std::size_t(ab + 2 * h)];
    return w;
}

// (g + C) D > N over the window clipped to the picture, in 128 bits.
bool gaussianWhite(const std::vector<int>& gray, int width, int height, int radius, int c, int x, int y) {
    const std::vector<std::int64_t>& w = gaussianWeights(radius);
    const int reach = int(w.size() / 2);
    __int128 n = 0, d = 0;
    for (int v = std::max(0, y - reach); v <= std::min(height - 1, y + reach); ++v)
        for (int u = std::max(0, x - reach); u <= std::min(width - 1, x + reach); ++u) {
            const __int128 weight = __int128(w[std::size_t(u - x + reach)]) * w[std::size_t(v - y + reach)];
            n += weight * gray[std::size_t(v) * std::size_t(width) + std::size_t(u)];
            d += weight;
        }
    const int g = gray[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    return __int128(g + c) * d > n;
}

// The rule as the header states it for one pixel: the method's formula on
// its window (and the picture's M and R), R the double nearest its
// hundredths.
bool referenceWhite(const std::vector<int>& gray, int width, int height, const LocalThreshold& p,
                    const Picture& picture, int x, int y) {
    const Window w = windowAt(gray, width, height, p.radius, x, y);
    const std::int64_t n = w.n, sum = w.sum;
    const double m = w.m, s = w.s;
    const double range = double(p.rangeHundredths) / 100;
    const int g = gray[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    switch (p.method) {
    case LocalMethod::Mean: return n * g > sum - n * p.c;
    case LocalMethod::Auto:  // the rule alone; its steps are the recipe's
    case LocalMethod::Gaussian: return gaussianWhite(gray, width, height, p.radius, p.c, x, y);
    case LocalMethod::Niblack: return double(g) > m + p.k * s - p.c;
    case LocalMethod::Sauvola: return double(g) > m * (1 + p.k * (s / range - 1)) - p.c;
    case LocalMethod::Phansalkar: {
        const double m1 = m / 255.0, s1 = s / 255.0;
        return double(g) / 255.0 > m1 * (1 + 2 * std::exp(-10 * m1) + p.k * (s1 / range - 1));
    }
    case LocalMethod::WolfJolion: {
        const double r = picture.largestDeviation;
        return double(g) > m - p.k * (1 - (r > 0 ? s / r : 0)) * (m - picture.darkest);
    }
    }
    return false;
}

// Every pixel by referenceWhite.
TBitmap referenceLocal(const TBitmap& source, const LocalThreshold& p, bool invert) {
    const int width = source.Width();
    const int height = source.Height();
    const std::vector<int> gray = grayLevels(source);
    const imaging::PictureNeeds needs = imaging::rowOf(p.method).needs;
    const Picture picture =
        needs.darkestLevel || needs.largestDeviation ? pictureOf(gray, width, height, p.radius) : Picture{};
    TBitmap result;
    result.SetSize(width, height);
    result.SetPixelFormat(pf24bit);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = result.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const bool white = referenceWhite(gray, width, height, p, picture, x, y);
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = white != invert ? 255 : 0;
        }
    }
    return result;
}

std::string nameOf(LocalMethod method) { return std::string(imaging::rowOf(method).name); }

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
                << nameOf(parameters.method) << " k " << parameters.k << " R " << parameters.range() << " C "
                << parameters.c << ", radius " << radius << ", " << size.width << " x " << size.height
                << (fewLevels ? ", few levels" : "") << (invert ? ", inverted" : "");
        }
}

LocalThreshold with(LocalMethod method, double k, int c = 0) {
    LocalThreshold p = LocalThreshold::defaults(method);
    p.k = k;
    p.c = c;
    return p;
}

// R given as a number of the method's unit, held to the hundredth.
LocalThreshold withRange(LocalMethod method, double k, double range, int c = 0) {
    LocalThreshold p = with(method, k, c);
    p.setValue(imaging::LocalParameter::Range, range);
    return p;
}

std::string oracleCaseName(const testing::TestParamInfo<OracleCase>& info) {
    const LocalThreshold& p = std::get<0>(info.param);
    const Size size = std::get<2>(info.param);
    // k and C shifted to stay non-negative in the name: k 10 x + 100, C + 300; R in hundredths.
    return std::string(nameOf(p.method)) + "_k" + std::to_string(std::lround(p.k * 10) + 100) + "_R" +
           std::to_string(p.rangeHundredths) + "_c" + std::to_string(p.c + 300) + "_r" +
           std::to_string(std::get<1>(info.param)) + "_" + std::to_string(size.width) + "x" +
           std::to_string(size.height);
}

INSTANTIATE_TEST_SUITE_P(
    MethodsRadiiSizes, LocalAgainstOracle,
    testing::Combine(testing::Values(with(LocalMethod::Mean, 0, 0), with(LocalMethod::Mean, 0, 7),
                                     with(LocalMethod::Mean, 0, -3), with(LocalMethod::Gaussian, 0, 0),
                                     with(LocalMethod::Gaussian, 0, 7), with(LocalMethod::Gaussian, 0, -3),
                                     LocalThreshold::defaults(LocalMethod::Niblack),
                                     with(LocalMethod::Niblack, 0.5), LocalThreshold::defaults(LocalMethod::Sauvola),
                                     with(LocalMethod::Sauvola, 0.2),
                                     LocalThreshold::defaults(LocalMethod::Phansalkar),
                                     LocalThreshold::defaults(LocalMethod::WolfJolion),
                                     with(LocalMethod::WolfJolion, 0.2)),
                     testing::Values(1, 2, 7, 40, 128, 129, 1000),
                     testing::Values(Size{1, 1}, Size{1, 9}, Size{9, 1}, Size{2, 3}, Size{13, 10}, Size{33, 21})),
    oracleCaseName);

// R and C away from their defaults: each at both ends of its range and in
// between (R off the binary fractions, C odd), with k at its range's ends
// where a small R makes s / R large and the single-precision estimate's
// error with it. The 230 x 12 picture has interior columns at r = 100.
INSTANTIATE_TEST_SUITE_P(
    RangeAndOffset, LocalAgainstOracle,
    testing::Combine(testing::Values(withRange(LocalMethod::Sauvola, 0.5, 1), withRange(LocalMethod::Sauvola, 0.5, 255),
                                     withRange(LocalMethod::Sauvola, 0.2, 64.37, 17),
                                     withRange(LocalMethod::Sauvola, 5, 1, -9), withRange(LocalMethod::Sauvola, -5, 1),
                                     with(LocalMethod::Sauvola, 0.5, -255), with(LocalMethod::Sauvola, 0.5, 255),
                                     with(LocalMethod::Niblack, -0.2, -255), with(LocalMethod::Niblack, -0.2, 255),
                                     with(LocalMethod::Niblack, 0.35, 13), with(LocalMethod::Niblack, -5, -7),
                                     withRange(LocalMethod::Phansalkar, 0.25, 0.01),
                                     withRange(LocalMethod::Phansalkar, 0.25, 1),
                                     withRange(LocalMethod::Phansalkar, 0.25, 0.37),
                                     withRange(LocalMethod::Phansalkar, 5, 0.01),
                                     withRange(LocalMethod::Phansalkar, -5, 0.01)),
                     testing::Values(1, 7, 100, 1000),
                     testing::Values(Size{1, 1}, Size{1, 17}, Size{17, 1}, Size{33, 21}, Size{230, 12})),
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

// Two rows of one level each, 70 pixels wide, at r = 1: every window holds
// as many pixels of one row as of the other, so m = (top + bottom) / 2 and
// s = |top - bottom| / 2 exactly. With levels 64 and 192 (m = 128, s = 64)
// Sauvola at k = 1 and R = 128, Niblack at k = -1 and Mean at C = 64 put the threshold
// on 64 exactly: the pixels of level 64 stay black, in the interior columns
// (a vector at a time, after a single-precision estimate) as at the two
// ends, in the last row as in the first. k a step of 2^-20 to either side
// moves the threshold by 2^-14 of a level, far less than the estimate's
// margin, and decides them. (Phansalkar's e^(-q m) puts no threshold on a
// level exactly.)
struct TieCase {
    LocalThreshold parameters;
    int top, bottom;          // the rows' levels
    int topByte, bottomByte;  // every pixel's expected byte in each row
};
void PrintTo(const TieCase& tie, std::ostream* out) {
    *out << nameOf(tie.parameters.method) << " k " << tie.parameters.k << " C " << tie.parameters.c << ", rows "
         << tie.top << " and " << tie.bottom;
}

class LocalTiesAcrossRows : public testing::TestWithParam<TieCase> {};

TEST_P(LocalTiesAcrossRows, EveryPixelOfEachRow) {
    const TieCase tie = GetParam();
    const TBitmap source = makeBitmap(70, 2, [&](int, int y) {
        const auto level = std::uint8_t(y == 0 ? tie.top : tie.bottom);
        return Pixel{level, level, level};
    });
    LocalThreshold parameters = tie.parameters;
    parameters.radius = 1;
    TBitmap result;
    imaging::localThreshold(source, result, parameters);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 70; ++x)
            ASSERT_EQ(int(result.ScanLine(y)[3 * x]), y == 0 ? tie.topByte : tie.bottomByte)
                << "row " << y << ", column " << x;
    EXPECT_EQ(firstDifference(result, referenceLocal(source, parameters, false)), "");
}

constexpr double kStep = 1.0 / (1 << 20);

INSTANTIATE_TEST_SUITE_P(
    ThresholdOnALevel, LocalTiesAcrossRows,
    testing::Values(TieCase{withRange(LocalMethod::Sauvola, 1, 128, 0), 64, 192, 0, 255},
                    TieCase{withRange(LocalMethod::Sauvola, 1, 128, 0), 192, 64, 255, 0},
                    TieCase{withRange(LocalMethod::Sauvola, 1 - kStep, 128, 0), 64, 192, 0, 255},
                    TieCase{withRange(LocalMethod::Sauvola, 1 + kStep, 128, 0), 192, 64, 255, 255},
                    TieCase{with(LocalMethod::Niblack, -1), 64, 192, 0, 255},
                    TieCase{with(LocalMethod::Niblack, -1), 192, 64, 255, 0},
                    TieCase{with(LocalMethod::Niblack, -1 + kStep), 192, 64, 255, 0},
                    TieCase{with(LocalMethod::Niblack, -1 - kStep), 64, 192, 255, 255},
                    TieCase{with(LocalMethod::Mean, 0, 64), 64, 192, 0, 255},
                    TieCase{with(LocalMethod::Mean, 0, 64), 192, 64, 255, 0},
                    TieCase{with(LocalMethod::Mean, 0, 65), 192, 64, 255, 255}));

// The pixel's level a few millionths above its threshold: the
// single-precision estimate puts the threshold on the level itself, so only
// the double formula makes these pixels white. Two rows repeating a
// pattern, r = 1: in the 70-pixel-wide pictures every interior window holds
// one period of each row (n = 6; Sauvola at k = 0.5, R = 128 T = 118.9999958 for
// the pixels of level 119); in the 2 x 2 pictures the corner's window is the
// picture (n = 4; T = 100.9999983 for level 101). With R and C: Sauvola at
// R = 64.37, C = 17 in the interior and in a corner, Niblack at k = 0.35,
// C = 12 in the interior, Phansalkar at R = 0.37 in a corner. Found by a
// search of random windows for a level the estimate gets wrong.
struct NearTie {
    LocalThreshold parameters;
    std::vector<int> top, bottom;  // each row's repeating levels
    int width;
    int firstColumn, lastColumn, step;  // the row-0 pixels that must be white
};
void PrintTo(const NearTie& tie, std::ostream* out) {
    *out << nameOf(tie.parameters.method) << " k " << tie.parameters.k << " R " << tie.parameters.range() << " C "
         << tie.parameters.c << ", " << tie.width << " x 2";
}

class LocalNearTie : public testing::TestWithParam<NearTie> {};

TEST_P(LocalNearTie, DecidedByTheDoubleFormula) {
    const NearTie tie = GetParam();
    const TBitmap source = makeBitmap(tie.width, 2, [&](int x, int y) {
        const std::vector<int>& levels = y == 0 ? tie.top : tie.bottom;
        const auto level = std::uint8_t(levels[std::size_t(x) % levels.size()]);
        return Pixel{level, level, level};
    });
    LocalThreshold parameters = tie.parameters;
    parameters.radius = 1;
    TBitmap result;
    imaging::localThreshold(source, result, parameters);
    for (int x = tie.firstColumn; x <= tie.lastColumn; x += tie.step)
        ASSERT_EQ(int(result.ScanLine(0)[3 * x]), 255) << "row 0, column " << x;
    EXPECT_EQ(firstDifference(result, referenceLocal(source, parameters, false)), "");
}

const LocalThreshold kSauvola = withRange(LocalMethod::Sauvola, 0.5, 128);
const LocalThreshold kSauvolaRangeOffset = withRange(LocalMethod::Sauvola, 0.5, 64.37, 17);
const LocalThreshold kNiblackOffset = with(LocalMethod::Niblack, 0.35, 12);
const LocalThreshold kPhansalkarRange = withRange(LocalMethod::Phansalkar, 0.25, 0.37);

INSTANTIATE_TEST_SUITE_P(
    InteriorAndCorner, LocalNearTie,
    testing::Values(NearTie{kSauvola, {0, 119, 234}, {106, 191, 224}, 70, 1, 67, 3},
                    NearTie{kSauvola, {101, 50}, {189, 202}, 2, 0, 0, 1},
                    NearTie{kSauvolaRangeOffset, {66, 149, 226}, {202, 232, 185}, 70, 1, 67, 3},
                    NearTie{kSauvolaRangeOffset, {100, 95}, {138, 211}, 2, 0, 0, 1},
                    NearTie{kNiblackOffset, {167, 135, 94}, {232, 2, 104}, 70, 1, 67, 3},
                    NearTie{kPhansalkarRange, {114, 107}, {223, 41}, 2, 0, 0, 1}));

// Pictures much wider than tall, whose bands the engine cuts a few rows
// high (4 rows at r = 1: row 0 leaves the window as row 3 enters), and a
// small one: every pixel matches the direct loop, on one thread and split
// into bands, with bands of the engine's height and of one row.
struct WideCase {
    Size size;
    int radius;
};
void PrintTo(const WideCase& c, std::ostream* out) {
    *out << c.size.width << " x " << c.size.height << ", radius " << c.radius;
}

class LocalWidePictures : public testing::TestWithParam<WideCase> {};

TEST_P(LocalWidePictures, EveryPixelMatches) {
    const WideCase c = GetParam();
    const TBitmap source = randomPicture(c.size.width, c.size.height, false, 21);
    LocalThreshold parameters = LocalThreshold::defaults(LocalMethod::Sauvola);
    parameters.radius = c.radius;
    const TBitmap expected = referenceLocal(source, parameters, false);
    for (const imaging::ThreadPolicy policy :
         {imaging::ThreadPolicy{1, 0}, imaging::ThreadPolicy{3, 1}, imaging::ThreadPolicy{3, 1, 1}}) {
        TBitmap result;
        imaging::localThreshold(source, result, parameters, false, policy);
        EXPECT_EQ(firstDifference(result, expected), "")
            << policy.maxThreads << " threads, bands of " << policy.bandRows << " rows";
    }
}

INSTANTIATE_TEST_SUITE_P(WideAndSmall, LocalWidePictures,
                         testing::Values(WideCase{{524289, 4}, 1}, WideCase{{23, 17}, 5}));

// Windows whose sum of squared levels passes 2^32 (mostly white pictures,
// r above 128): every method at pixels across the picture (its corners,
// edges, centre, last row, some of its dark pixels, others at random)
// against the direct loop, which is too slow for every pixel of windows
// this large.
TEST(LocalThreshold, WindowsWithSumsOfSquaresPast32Bits) {
    constexpr int kSide = 300;
    std::mt19937 random(7);
    std::vector<std::pair<int, int>> dark;
    const TBitmap source = makeBitmap(kSide, kSide, [&](int x, int y) {
        if (random() % 64 != 0) return Pixel{255, 255, 255};
        if (dark.size() < 30) dark.emplace_back(x, y);
        const auto level = std::uint8_t(random() % 255);
        return Pixel{level, level, level};
    });
    const std::vector<int> gray = grayLevels(source);
    std::vector<std::pair<int, int>> spots = {{0, 0},   {kSide - 1, 0},         {0, kSide - 1},
                                              {kSide - 1, kSide - 1},           {kSide / 2, kSide / 2},
                                              {kSide / 2, 0}, {0, kSide / 2},   {kSide / 2, kSide - 1},
                                              {kSide - 1, kSide / 2},           {129, 129}};
    spots.insert(spots.end(), dark.begin(), dark.end());
    for (int i = 0; i < 30; ++i) spots.emplace_back(int(random() % kSide), int(random() % kSide));

    // The fixture's point: at r = 129 the centre's window (259 x 259) has a
    // sum of squares past 2^32.
    std::int64_t centreSquares = 0;
    for (int v = kSide / 2 - 129; v <= kSide / 2 + 129; ++v)
        for (int u = kSide / 2 - 129; u <= kSide / 2 + 129; ++u)
            centreSquares += std::int64_t(gray[std::size_t(v * kSide + u)]) * gray[std::size_t(v * kSide + u)];
    ASSERT_GT(centreSquares, std::int64_t(1) << 32);

    for (const imaging::LocalMethodRow& row : imaging::kLocalMethodRows)
        for (const int radius : {128, 129, 200, 1000}) {
            const LocalMethod method = row.method;
            LocalThreshold parameters = LocalThreshold::defaults(method);
            parameters.radius = radius;
            TBitmap result;
            imaging::localThreshold(source, result, parameters);
            const Picture picture = pictureOf(gray, kSide, kSide, radius);
            for (const auto& [x, y] : spots) {
                const int expected = referenceWhite(gray, kSide, kSide, parameters, picture, x, y) ? 255 : 0;
                ASSERT_EQ(int(result.ScanLine(y)[3 * x]), expected)
                    << nameOf(method) << ", radius " << radius << ", row " << y << ", column " << x;
            }
        }
}

// R is held to the nearest hundredth, so numbers that name the same
// hundredth (as a spin box's steps and a typed number may) give the same
// result; a product like 0.29 x 100 = 28.999... is 29, not 28.
struct HundredthCase {
    LocalMethod method;
    double given, same;  // two numbers of one hundredth
    int hundredths;
};

void PrintTo(const HundredthCase& c, std::ostream* out) {
    *out << nameOf(c.method) << " R " << c.given << " and " << c.same;
}

class LocalRangeHundredths : public testing::TestWithParam<HundredthCase> {};

TEST_P(LocalRangeHundredths, NumbersOfOneHundredthGiveOneResult) {
    const HundredthCase c = GetParam();
    const TBitmap source = randomPicture(23, 9, false, 17);
    TBitmap results[2];
    for (int i = 0; i < 2; ++i) {
        LocalThreshold p = LocalThreshold::defaults(c.method);
        p.radius = 2;
        p.setValue(imaging::LocalParameter::Range, i == 0 ? c.given : c.same);
        EXPECT_EQ(p.rangeHundredths, c.hundredths) << (i == 0 ? c.given : c.same);
        EXPECT_EQ(p.value(imaging::LocalParameter::Range), c.hundredths / 100.0);
        imaging::localThreshold(source, results[i], p);
    }
    EXPECT_EQ(firstDifference(results[0], results[1]), "");
}

INSTANTIATE_TEST_SUITE_P(Numbers, LocalRangeHundredths,
                         testing::Values(HundredthCase{LocalMethod::Phansalkar, 0.1 + 0.2, 0.3, 30},
                                         HundredthCase{LocalMethod::Phansalkar, 0.29, 0.2900001, 29},
                                         HundredthCase{LocalMethod::Sauvola, 127.5, 127.504, 12750},
                                         HundredthCase{LocalMethod::Sauvola, 64.37, 64.3651, 6437}));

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
    LocalThreshold tooSmall;
    tooSmall.radius = int(imaging::kRadiusRow.minimum) - 1;
    EXPECT_THROW(imaging::localThreshold(randomPicture(4, 4, false, 1), result, tooSmall), std::invalid_argument);
}

// R outside its row's range (0 would divide by zero) is refused, at each
// end, for each method that takes it.
TEST(LocalThreshold, RangeOutsideItsRowIsRefused) {
    for (const LocalMethod method : {LocalMethod::Sauvola, LocalMethod::Phansalkar}) {
        const imaging::ParameterRow& row = *imaging::parameterOf(method, imaging::LocalParameter::Range);
        for (const double range : {row.minimum, row.maximum, row.minimum - 0.01, row.maximum + 0.01, 0.0}) {
            LocalThreshold p = LocalThreshold::defaults(method);
            p.setValue(imaging::LocalParameter::Range, range);
            TBitmap result;
            const bool inside = range >= row.minimum && range <= row.maximum;
            if (inside)
                EXPECT_NO_THROW(imaging::localThreshold(randomPicture(4, 4, false, 1), result, p)) << range;
            else
                EXPECT_THROW(imaging::localThreshold(randomPicture(4, 4, false, 1), result, p), std::invalid_argument)
                    << nameOf(method) << " R " << range;
        }
    }
}

// Split over threads (bands of rows, each setting up its own window), the
// result is the same as on one thread, bit for bit, whatever the radius:
// bands shorter than the window, and more threads than the machine has.
TEST(LocalThreshold, RowsSplitOverThreadsGiveTheSameResult) {
    const TBitmap source = randomPicture(57, 61, false, 11);
    for (const imaging::LocalMethodRow& row : imaging::kLocalMethodRows)
        for (const int radius : {1, 3, 40}) {
            const LocalMethod method = row.method;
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
    for (const imaging::LocalMethodRow& row : imaging::kLocalMethodRows)
        EXPECT_EQ(imaging::localMethodNamed(row.name), row.method);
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

// Tests of the automatic global thresholds: each method on generated
// pictures against the levels scikit-image 0.19 gives (MaxEntropy against a
// direct implementation of its definition), made and printed by
// make_threshold_table.py from the same recipes; and the method names.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "bitmap/TBitmap.h"
#include "imaging/operations.h"
#include "imaging/thresholds.h"

namespace {

using imaging::GlobalMethod;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// The generator the table script uses (xorshift32).
struct Random {
    std::uint32_t state;
    std::uint32_t operator()() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// The level of the next pixel (rows top to bottom, each left to right) of
// the picture `name`: the recipes of make_threshold_table.py, drawing the
// random numbers in the same order.
int pictureLevel(const std::string& name, int x, int y, Random& next) {
    if (name == "bimodal") {
        const bool dark = next() % 3 == 0;
        const int a = int(next() % 41);
        const int b = int(next() % 41);
        return (dark ? 70 : 170) + a - 20 + b - 20;
    }
    if (name == "skewed") {
        const int a = int(next() % 16);
        return a * int(next() % 16);
    }
    if (name == "few-level") return std::array{30, 30, 90, 200, 200}[next() % 5];
    if (name == "two-level") return 100 + int(next() % 2);
    if (name == "uniform") return int(next() % 256);
    if (name == "gradient") return (4 * x + y) % 256;
    if (name == "page") return next() % 10 == 0 ? 40 + int(next() % 31) : 200 + int(next() % 41);
    if (name == "narrow") {
        const int a = int(next() % 3);
        return 120 + a + int(next() % 3);
    }
    return 77;  // one-level
}

std::uint32_t seedOf(const std::string& name) {
    const char* names[] = {"bimodal", "skewed", "few-level", "two-level", "uniform",
                           "gradient", "page", "narrow", "one-level"};
    for (std::uint32_t i = 0; i < 9; ++i)
        if (name == names[i]) return i + 1;
    return 0;
}

// A pf24bit picture of gray pixels (three equal bytes, so grayLevel gives
// the level back).
TBitmap makePicture(const std::string& name) {
    TBitmap bitmap;
    bitmap.SetSize(kWidth, kHeight);
    bitmap.SetPixelFormat(pf24bit);
    Random next{seedOf(name)};
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            const auto level = std::uint8_t(pictureLevel(name, x, y, next));
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = level;
        }
    }
    return bitmap;
}

struct Expected {
    const char* picture;
    std::array<int, 8> levels;  // in the order of kGlobalMethodRows; -1: no threshold
};

void PrintTo(const Expected& row, std::ostream* out) { *out << row.picture; }

class GlobalThresholdTable : public testing::TestWithParam<Expected> {};

TEST_P(GlobalThresholdTable, AgreesWithScikitImage) {
    const Expected& row = GetParam();
    const imaging::GrayHistogram histogram = imaging::grayHistogram(makePicture(row.picture));
    for (std::size_t i = 0; i < 8; ++i) {
        const GlobalMethod method = imaging::kGlobalMethodRows[i].method;
        const std::optional<int> expected =
            row.levels[i] < 0 ? std::nullopt : std::optional<int>(row.levels[i]);
        EXPECT_EQ(imaging::globalThreshold(method, histogram), expected) << imaging::rowOf(method).title;
    }
}

// Made by tests/imaging/make_threshold_table.py with scikit-image 0.19.3.
// Columns: Otsu, Triangle, Li, Yen, IsoData, Mean, Minimum, MaxEntropy; -1: no threshold.
INSTANTIATE_TEST_SUITE_P(Pictures, GlobalThresholdTable, testing::Values(
    Expected{"bimodal", { 109,  129,  109,  145,  120,  136,  120,  139}},
    Expected{"skewed", {  72,    1,   48,   90,   74,   55,  205,   72}},
    Expected{"few-level", {  90,  199,  101,   90,  125,  110,   32,   90}},
    Expected{"two-level", { 100,  100,  100,  100,  100,  100,   -1,  100}},
    Expected{"uniform", { 128,  147,  103,  128,  127,  128,  122,  127}},
    Expected{"gradient", { 127,    1,  101,  127,  127,  127,   -1,  127}},
    Expected{"page", {  70,  199,  105,   70,  137,  205,  100,   70}},
    Expected{"narrow", { 122,  121,  122,  122,  121,  122,   -1,  122}},
    Expected{"one-level", {  -1,   -1,   -1,   -1,   -1,   -1,   -1,   -1}}),
    [](const testing::TestParamInfo<Expected>& info) {
        std::string name = info.param.picture;
        std::erase(name, '-');
        return name;
    });

TEST(GlobalThreshold, EmptyHistogramHasNoThreshold) {
    for (const imaging::GlobalMethodRow& row : imaging::kGlobalMethodRows)
        EXPECT_EQ(imaging::globalThreshold(row.method, imaging::GrayHistogram{}), std::nullopt) << row.title;
}

TEST(GlobalMethodNames, LookupByLowerCaseNameFindsEachMethodAndNothingElse) {
    for (const imaging::GlobalMethodRow& row : imaging::kGlobalMethodRows) {
        EXPECT_EQ(imaging::globalMethodNamed(row.name), row.method) << row.title;
        std::string lower(row.title);
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lower, row.name);
    }
    EXPECT_EQ(imaging::globalMethodNamed("Otsu"), std::nullopt);
    EXPECT_EQ(imaging::globalMethodNamed(""), std::nullopt);
    EXPECT_EQ(imaging::globalMethodNamed("max"), std::nullopt);
}

}  // namespace

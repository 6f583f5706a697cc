// Flattening the light before a binary rule: the flattened levels against
// their definition (methods.h, kFlattenRow) computed step by step over the
// whole picture, whatever areas the light is gathered from; on a page whose
// light is known, the paper comes out white and the ink stays dark; and a
// global method that cannot read a vignetted page reads it flattened.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"
#include "imaging/operations.h"
#include "imaging/recipe.h"
#include "imaging/stages.h"
#include "imaging/thresholds.h"
#include "pictures.h"

namespace {

using Plane = std::vector<std::vector<std::uint8_t>>;  // [y][x]

int widthOf(const Plane& plane) { return plane.empty() ? 0 : int(plane[0].size()); }
int heightOf(const Plane& plane) { return int(plane.size()); }

// ---- the definition, over the whole picture ----------------------------------

// One axis of `length` pixels in blocks of `block`: block i's pixels and its
// centre in half pixels.
struct Axis {
    int length, block;
    int blocks() const { return (length + block - 1) / block; }
    int size(int i) const { return std::min(block, length - i * block); }
    int centre(int i) const { return 2 * i * block + size(i) - 1; }
    // [1 2 1], or the block alone at either end of the line.
    std::array<int, 3> smoothing(int i) const {
        if (i == 0 || i == blocks() - 1) return {0, 4, 0};
        return {1, 2, 1};
    }
    // Block k and the weights of k and k + 1 at pixel x, and their sum: the
    // centres on either side of x, the outer two beyond the outer centres.
    struct Weights {
        int k, before, after;
    };
    Weights at(int x) const {
        if (blocks() == 1) return {0, 1, 0};
        int k = 0;
        while (k + 1 < blocks() - 1 && centre(k + 1) <= 2 * x) ++k;
        return {k, centre(k + 1) - 2 * x, 2 * x - centre(k)};
    }
};

Plane flattenedByDefinition(const Plane& gray, int reach) {
    const int width = widthOf(gray), height = heightOf(gray);
    const Axis across{width, (reach + 1) / 2}, down{height, (reach + 1) / 2};
    const int nx = across.blocks(), ny = down.blocks();
    using Grid = std::vector<std::vector<std::int64_t>>;  // [block row][block column]
    Grid lightest(std::size_t(ny), std::vector<std::int64_t>(std::size_t(nx), 0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto& block = lightest[std::size_t(y / down.block)][std::size_t(x / across.block)];
            block = std::max<std::int64_t>(block, gray[std::size_t(y)][std::size_t(x)]);
        }
    // The closing: the largest level of the 3 x 3 blocks of the grid around
    // each block of the grid and of the ring outside it, then the smallest of
    // those around each block of the grid.
    const auto largestAround = [&](int i, int j) {
        std::int64_t largest = 0;
        for (int b = j - 1; b <= j + 1; ++b)
            for (int a = i - 1; a <= i + 1; ++a)
                if (a >= 0 && a < nx && b >= 0 && b < ny)
                    largest = std::max(largest, lightest[std::size_t(b)][std::size_t(a)]);
        return largest;
    };
    Grid closed = lightest;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            std::int64_t smallest = 255;
            for (int b = j - 1; b <= j + 1; ++b)
                for (int a = i - 1; a <= i + 1; ++a) smallest = std::min(smallest, largestAround(a, b));
            closed[std::size_t(j)][std::size_t(i)] = smallest;
        }
    Grid smooth = closed;  // sixteenths of a level
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            std::int64_t sum = 0;
            for (int b = -1; b <= 1; ++b)
                for (int a = -1; a <= 1; ++a) {
                    const std::int64_t weight =
                        across.smoothing(i)[std::size_t(a + 1)] * down.smoothing(j)[std::size_t(b + 1)];
                    if (weight != 0) sum += weight * closed[std::size_t(j + b)][std::size_t(i + a)];
                }
            smooth[std::size_t(j)][std::size_t(i)] = sum;
        }
    // Each block's lightest level lies |change across it| x (size - 1) / 2
    // above its centre's; the change per pixel from the blocks either side.
    const auto excess = [](std::int64_t change, int size, int apart) {
        return std::llround(double(std::abs(change)) * (size - 1) / apart);
    };
    Grid light = smooth;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            std::int64_t level = smooth[std::size_t(j)][std::size_t(i)];
            if (nx > 1) {
                const int l = std::max(i - 1, 0), r = std::min(i + 1, nx - 1);
                level -= excess(smooth[std::size_t(j)][std::size_t(r)] - smooth[std::size_t(j)][std::size_t(l)],
                                across.size(i), across.centre(r) - across.centre(l));
            }
            if (ny > 1) {
                const int t = std::max(j - 1, 0), b = std::min(j + 1, ny - 1);
                level -= excess(smooth[std::size_t(b)][std::size_t(i)] - smooth[std::size_t(t)][std::size_t(i)],
                                down.size(j), down.centre(b) - down.centre(t));
            }
            light[std::size_t(j)][std::size_t(i)] = std::max<std::int64_t>(level, 0);
        }
    Plane result = gray;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Axis::Weights wx = across.at(x), wy = down.at(y);
            std::int64_t sum = 0;
            for (const auto& [b, weightY] : {std::pair{wy.k, wy.before}, std::pair{wy.k + 1, wy.after}})
                for (const auto& [a, weightX] : {std::pair{wx.k, wx.before}, std::pair{wx.k + 1, wx.after}})
                    if (weightX != 0 && weightY != 0)
                        sum += std::int64_t(weightX) * weightY * light[std::size_t(b)][std::size_t(a)];
            // The light is sum / unit levels, taken as at least 1; the level
            // 255 g / light rounded, half up.
            const std::int64_t unit = 16 * std::int64_t(wx.before + wx.after) * (wy.before + wy.after);
            const std::int64_t lightSum = std::max(sum, unit);
            const std::int64_t level =
                (2 * 255 * gray[std::size_t(y)][std::size_t(x)] * unit + lightSum) / (2 * lightSum);
            result[std::size_t(y)][std::size_t(x)] = std::uint8_t(std::min<std::int64_t>(255, level));
        }
    return result;
}

// ---- the stage and the recipe ------------------------------------------------

imaging::LevelRows rowsOf(const Plane& plane, const imaging::Area& area, std::vector<const std::uint8_t*>& pointers) {
    pointers.clear();
    for (int y = area.top; y < area.bottom; ++y) pointers.push_back(plane[std::size_t(y)].data() + area.left);
    return {area, pointers.data()};
}

// The stage's levels, its light gathered from bands of `bandRows` rows, each
// cut into a left and a right part, tallied apart and merged from the
// bottom band up.
Plane throughStage(const Plane& gray, int reach, int bandRows) {
    const int width = widthOf(gray), height = heightOf(gray);
    auto stage = imaging::flattenStage(reach, width, height);
    std::vector<const std::uint8_t*> pointers;
    auto total = stage->newTally();
    for (int top = (height - 1) / bandRows * bandRows; top >= 0; top -= bandRows) {
        const int bottom = std::min(height, top + bandRows);
        for (const auto& [left, right] : {std::pair{0, width / 3}, std::pair{width / 3, width}}) {
            const imaging::Area area{left, top, right, bottom};
            auto part = stage->newTally();
            stage->tally(rowsOf(gray, area, pointers), area, *part, nullptr);
            stage->merge(*total, *part);
        }
    }
    stage->gathered(*total);
    EXPECT_FALSE(stage->gathers());
    Plane result(std::size_t(height), std::vector<std::uint8_t>(std::size_t(width), 7));
    std::vector<std::uint8_t*> out;
    for (auto& row : result) out.push_back(row.data());
    const auto scratch = stage->newScratch();
    const imaging::Area whole{0, 0, width, height};
    stage->make(rowsOf(gray, whole, pointers), {whole, out.data()}, scratch.get());
    return result;
}

TBitmap bitmapOf(const Plane& plane) {
    return makeBitmap(widthOf(plane), heightOf(plane), [&](int x, int y) {
        const std::uint8_t level = plane[std::size_t(y)][std::size_t(x)];
        return Pixel{level, level, level};
    });
}

Plane levelsOf(const TBitmap& bitmap) {
    Plane plane(std::size_t(bitmap.Height()), std::vector<std::uint8_t>(std::size_t(bitmap.Width())));
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) plane[std::size_t(y)][std::size_t(x)] = bitmap.ScanLine(y)[3 * x];
    return plane;
}

Plane binaryOf(const Plane& plane, int threshold) {
    Plane result = plane;
    for (auto& row : result)
        for (auto& level : row) level = level > threshold ? 255 : 0;
    return result;
}

imaging::Recipe flattening(int reach) {
    imaging::Recipe recipe;
    recipe.operation = imaging::Operation::Binary;
    recipe.flatten = reach;
    return recipe;
}

std::string firstDifferenceOf(const Plane& actual, const Plane& expected) {
    for (std::size_t y = 0; y < expected.size(); ++y)
        for (std::size_t x = 0; x < expected[y].size(); ++x)
            if (actual[y][x] != expected[y][x])
                return "row " + std::to_string(y) + ", column " + std::to_string(x) + ": " +
                       std::to_string(actual[y][x]) + ", expected " + std::to_string(expected[y][x]);
    return "";
}

// A light that changes smoothly (brightest off centre, dimmer towards the
// corners), times paper, with random dark ink and noise.
Plane randomPage(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    Plane plane(std::size_t(height), std::vector<std::uint8_t>(std::size_t(width), 0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = (x - 0.3 * width) / (width + 1.0), v = (y - 0.6 * height) / (height + 1.0);
            const double light = 250 - 150 * (u * u + v * v);
            const double ink = random() % 5 == 0 ? 0.2 : 1.0;
            const double noise = double(int(random() % 21) - 10);
            plane[std::size_t(y)][std::size_t(x)] = std::uint8_t(std::clamp(light * ink + noise, 0.0, 255.0));
        }
    return plane;
}

// ---- the definition, every size ----------------------------------------------

struct Case {
    int width, height, reach;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.width << " x " << c.height << ", reach " << c.reach; }

class Flatten : public testing::TestWithParam<Case> {};

// One pixel, one row, one column, one block, a grid of two blocks and of
// many with a partial last block each way, reach beyond the picture; the
// light gathered in bands of 1, 3 and more rows, and the binary recipe at
// levels across the range agreeing with the flattened levels.
TEST_P(Flatten, IsItsDefinitionWhateverTheCut) {
    const Case& c = GetParam();
    const Plane gray = randomPage(c.width, c.height, unsigned(c.width * 31 + c.height + c.reach));
    const Plane expected = flattenedByDefinition(gray, c.reach);
    for (const int bandRows : {1, 3, 17})
        ASSERT_EQ(firstDifferenceOf(throughStage(gray, c.reach, bandRows), expected), "") << "bands of " << bandRows;
    TBitmap result;
    for (const int threshold : {0, 128, 200, 254}) {
        imaging::Recipe recipe = flattening(c.reach);
        recipe.threshold = threshold;
        imaging::runRecipe(recipe, bitmapOf(gray), result, imaging::ThreadPolicy{3, 1, 2});
        EXPECT_EQ(firstDifferenceOf(levelsOf(result), binaryOf(expected, threshold)), "") << "at " << threshold;
    }
    // Gray gives the flattened levels themselves, and ruleHistogram their
    // histogram.
    imaging::Recipe flattenedGray = flattening(c.reach);
    flattenedGray.operation = imaging::Operation::Gray;
    imaging::runRecipe(flattenedGray, bitmapOf(gray), result, imaging::ThreadPolicy{3, 1, 2});
    EXPECT_EQ(firstDifferenceOf(levelsOf(result), expected), "") << "gray";
    // A global method finds its level in the flattened levels' histogram,
    // even when the window hands in the gray levels'.
    imaging::GrayHistogram flattenedHistogram{};
    for (const auto& row : expected)
        for (const std::uint8_t level : row) ++flattenedHistogram[level];
    EXPECT_EQ(imaging::ruleHistogram(flattening(c.reach), bitmapOf(gray), imaging::ThreadPolicy{3, 1}),
              flattenedHistogram);
    const std::optional<int> level = imaging::globalThreshold(imaging::GlobalMethod::Otsu, flattenedHistogram);
    imaging::Recipe otsu = flattening(c.reach);
    otsu.method = imaging::GlobalMethod::Otsu;
    const imaging::GrayHistogram grayHistogram = imaging::grayHistogram(bitmapOf(gray));
    for (const imaging::GrayHistogram* given : {static_cast<const imaging::GrayHistogram*>(nullptr), &grayHistogram}) {
        const imaging::RecipeOutcome outcome = imaging::runRecipe(otsu, bitmapOf(gray), result, {}, given);
        EXPECT_EQ(outcome.found, level) << (given ? "gray histogram given" : "");
        EXPECT_EQ(firstDifferenceOf(levelsOf(result), binaryOf(expected, level.value_or(otsu.threshold))), "")
            << (given ? "gray histogram given" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Flatten,
                         testing::Values(Case{1, 1, 8}, Case{1, 9, 8}, Case{9, 1, 8}, Case{4, 4, 8}, Case{8, 5, 8},
                                         Case{37, 23, 8}, Case{37, 23, 13}, Case{64, 48, 20}, Case{30, 50, 1000}));

// A picture of one level: every pixel its own light, so all white, but for
// black, which no light makes lighter.
TEST(FlattenUniform, BecomesWhiteUnlessBlack) {
    for (const int level : {0, 1, 100, 255}) {
        const Plane gray(20, std::vector<std::uint8_t>(30, std::uint8_t(level)));
        const Plane flat = throughStage(gray, 8, 5);
        const Plane white(20, std::vector<std::uint8_t>(30, std::uint8_t(level == 0 ? 0 : 255)));
        EXPECT_EQ(firstDifferenceOf(flat, white), "") << "level " << level;
    }
}

// ---- a page whose light is known ---------------------------------------------

// White paper and ink reflecting `ink` of the light, under a light that falls
// from 255 at the middle to `corner` at the corners; lines of letters (3
// pixel strokes, 14 x 18 pixel cells) and a rule 12 pixels tall.
struct Page {
    Plane gray;
    std::vector<std::vector<bool>> inked;
};

Page vignettedPage(int width, int height, double corner, double ink) {
    Page page;
    page.gray.assign(std::size_t(height), std::vector<std::uint8_t>(std::size_t(width)));
    page.inked.assign(std::size_t(height), std::vector<bool>(std::size_t(width), false));
    std::mt19937 random(17);
    for (int line = 20; line + 18 < height - 60; line += 28)
        for (int cell = 16; cell + 14 < width - 16; cell += 16) {
            const unsigned shape = random();
            for (int y = 0; y < 18; ++y)
                for (int x = 0; x < 12; ++x) {
                    const bool stem = (shape & 1) && x < 3, bar = (shape & 2) && y >= 8 && y < 11,
                               top = (shape & 4) && y < 3, right = (shape & 8) && x >= 9;
                    if (stem || bar || top || right) page.inked[std::size_t(line + y)][std::size_t(cell + x)] = true;
                }
        }
    for (int y = height - 40; y < height - 28; ++y)
        for (int x = 30; x < width - 30; ++x) page.inked[std::size_t(y)][std::size_t(x)] = true;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = 2.0 * x / (width - 1) - 1, v = 2.0 * y / (height - 1) - 1;
            const double light = 255 - (255 - corner) * (u * u + v * v) / 2;
            const bool inked = page.inked[std::size_t(y)][std::size_t(x)];
            page.gray[std::size_t(y)][std::size_t(x)] = std::uint8_t(std::lround(light * (inked ? ink : 1.0)));
        }
    return page;
}

// The light falls to 150 at the corners, ink reflects 10 %: every paper
// pixel flattens to within 2 levels of white, beside the letters and the
// rule too, and the ink stays below 40. A reach of 12 or 16 on this small page is
// one of 75 or 100 on a page of 2500 x 1900 pixels under the same light (the
// default is 40).
TEST(FlattenPage, PaperBecomesWhiteAndInkStaysDark) {
    for (const int reach : {12, 16}) {
        const Page page = vignettedPage(400, 300, 150, 0.1);
        const Plane flat = throughStage(page.gray, reach, 64);
        int lowestPaper = 255, highestInk = 0;
        for (std::size_t y = 0; y < flat.size(); ++y)
            for (std::size_t x = 0; x < flat[y].size(); ++x) {
                int& extreme = page.inked[y][x] ? highestInk : lowestPaper;
                extreme = page.inked[y][x] ? std::max(extreme, int(flat[y][x])) : std::min(extreme, int(flat[y][x]));
            }
        EXPECT_GE(lowestPaper, 253) << "reach " << reach;
        EXPECT_LT(highestInk, 40) << "reach " << reach;
    }
}

// Pencil reflecting 60 % and a light falling to 60 at the corners: the
// paper in the corners is darker than the pencil in the middle, so no one
// level reads the page; Otsu's level on the flattened levels (not on the
// gray levels, whose level lies below the flattened pencil) reads every
// pixel, and so does the slider's.
TEST(FlattenPage, LetsAGlobalMethodReadAVignettedPage) {
    const Page page = vignettedPage(400, 300, 60, 0.6);
    const TBitmap source = bitmapOf(page.gray);
    const imaging::GrayHistogram grayHistogram = imaging::grayHistogram(source);
    const auto wrongPixels = [&](const imaging::Recipe& recipe, const imaging::GrayHistogram* histogram = nullptr) {
        TBitmap result;
        imaging::runRecipe(recipe, source, result, {}, histogram);
        const Plane levels = levelsOf(result);
        int wrong = 0;
        for (std::size_t y = 0; y < levels.size(); ++y)
            for (std::size_t x = 0; x < levels[y].size(); ++x) wrong += (levels[y][x] == 0) != page.inked[y][x];
        return wrong;
    };
    imaging::Recipe otsu = flattening(0);
    otsu.method = imaging::GlobalMethod::Otsu;
    EXPECT_GT(wrongPixels(otsu), 400 * 300 / 20) << "Otsu reads the page without flattening";
    otsu.flatten = int(imaging::kFlattenRow.defaultValue);
    EXPECT_EQ(wrongPixels(otsu), 0);
    EXPECT_EQ(wrongPixels(otsu, &grayHistogram), 0) << "the gray levels' histogram handed in, as the window does";
    imaging::Recipe slider = flattening(int(imaging::kFlattenRow.defaultValue));
    slider.threshold = 200;
    EXPECT_EQ(wrongPixels(slider), 0);
}

TEST(Flatten, RefusesWhatItCannotDo) {
    const TBitmap source = bitmapOf(Plane(3, std::vector<std::uint8_t>(3, 90)));
    TBitmap result;
    for (const int reach : {-1, int(imaging::kFlattenRow.minimum) - 1, int(imaging::kFlattenRow.maximum) + 1})
        EXPECT_THROW(imaging::runRecipe(flattening(reach), source, result), std::invalid_argument) << reach;
    for (const imaging::Operation operation : {imaging::Operation::Sobel, imaging::Operation::Convert}) {
        imaging::Recipe recipe = flattening(8);
        recipe.operation = operation;
        EXPECT_THROW(imaging::runRecipe(recipe, source, result), std::invalid_argument);
    }
}

}  // namespace

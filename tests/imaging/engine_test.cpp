// Tests of the band engine's drivers: for every recipe (gray; binary at
// fixed levels and by each global method; Sobel at several thresholds; each
// local method at several radii; flattened before a level, a method or a
// local method; despeckled; each inverted) on pictures of awkward sizes,
// the streaming driver (band heights, thread counts, 24-bit and gray rows)
// and the region driver (rectangles at every border and corner and inside)
// give the bytes of runRecipe's whole-picture result, and runRecipe gives
// them in place and split into bands. Then what a driver must refuse: a
// source that cannot be read twice for a recipe that gathers, an unready
// recipe; and what it must pass on: the errors of sources and sinks, the
// source rows' fill bytes, Convert's pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bitmap/gray_level.h"
#include "imaging/engine.h"
#include "imaging/local_threshold.h"
#include "imaging/thresholds.h"
#include "pictures.h"

namespace {

using imaging::Area;
using imaging::GlobalMethod;
using imaging::LocalMethod;
using imaging::Operation;
using imaging::Recipe;
using imaging::ThreadPolicy;

// ---- the recipes ------------------------------------------------------------

Recipe recipeOf(Operation operation) {
    Recipe recipe;
    recipe.operation = operation;
    return recipe;
}

struct NamedRecipe {
    std::string name;
    Recipe recipe;
};
void PrintTo(const NamedRecipe& named, std::ostream* out) { *out << named.name; }

std::vector<NamedRecipe> everyRecipe() {
    std::vector<NamedRecipe> recipes;
    const auto add = [&](std::string name, Recipe recipe) {
        for (const bool invert : {false, true}) {
            recipe.invert = invert;
            recipes.push_back({name + (invert ? "_inverted" : ""), recipe});
        }
    };
    add("gray", recipeOf(Operation::Gray));
    for (const int level : {-1, 0, 127, 128, 255}) {
        Recipe recipe = recipeOf(Operation::Binary);
        recipe.threshold = level;
        add("binary" + std::to_string(level + 1), recipe);
    }
    for (const imaging::GlobalMethodRow& row : imaging::kGlobalMethodRows) {
        Recipe recipe = recipeOf(Operation::Binary);
        recipe.method = row.method;
        recipe.threshold = 77;  // where the method finds no level
        add(std::string(row.name), recipe);
    }
    for (const int level : {-1, 0, 60, 255, 300, 2000}) {
        Recipe recipe = recipeOf(Operation::Sobel);
        recipe.threshold = level;
        add("sobel" + std::to_string(level + 1), recipe);
    }
    for (const imaging::LocalMethodRow& row : imaging::kLocalMethodRows)
        for (const int radius : {1, 7, 40}) {  // 40: larger than every picture below
            Recipe recipe = recipeOf(Operation::Binary);
            recipe.local = imaging::LocalThreshold::defaults(row.method);
            recipe.local->radius = radius;
            add(std::string(row.name) + "_r" + std::to_string(radius), recipe);
        }
    for (const int below : {2, 5, 40}) {  // 40: larger than every picture below
        Recipe recipe = recipeOf(Operation::Binary);
        recipe.threshold = 100;
        recipe.despeckle = below;
        add("despeckle" + std::to_string(below), recipe);
        recipe.local = imaging::LocalThreshold::defaults(LocalMethod::Sauvola);
        recipe.local->radius = 3;
        add("sauvola_r3_despeckle" + std::to_string(below), recipe);
    }
    for (const int reach : {8, 13, 1000}) {  // blocks of 4 and 7 pixels, and one block larger than every picture
        Recipe recipe = recipeOf(Operation::Binary);
        recipe.threshold = 230;
        recipe.flatten = reach;
        add("flatten" + std::to_string(reach), recipe);
        Recipe gray = recipeOf(Operation::Gray);
        gray.flatten = reach;
        recipes.push_back({"gray_flatten" + std::to_string(reach), gray});
        recipe.method = GlobalMethod::Otsu;
        add("flatten" + std::to_string(reach) + "_otsu", recipe);
        recipe.method.reset();
        recipe.local = imaging::LocalThreshold::defaults(LocalMethod::Sauvola);
        recipe.local->radius = 3;
        recipe.despeckle = 5;
        add("flatten" + std::to_string(reach) + "_sauvola_r3_despeckle5", recipe);
    }
    return recipes;
}

std::string recipeName(const testing::TestParamInfo<NamedRecipe>& info) { return info.param.name; }

// ---- pictures, sources and sinks ---------------------------------------------

struct Size {
    int width, height;
};

// Widths 1 to 5, one row, one column, and heights no band height divides.
const Size kSizes[] = {{1, 1}, {1, 7}, {7, 1},  {2, 3},   {3, 2},   {1, 6},
                       {2, 6}, {3, 6}, {4, 6},  {5, 6},   {13, 37}, {31, 19}};

// Random colours whose gray levels cluster on a few values when `fewLevels`
// (so that local means fall on a pixel's own level and methods find
// levels), or spread over every level; fill bytes patterned (makeBitmap).
TBitmap randomPicture(Size size, unsigned seed, bool fewLevels) {
    std::mt19937 random(seed);
    return makeBitmap(size.width, size.height, [&](int, int) {
        if (fewLevels) {
            const auto level = std::uint8_t(40 * (random() % 4) + 50);
            return Pixel{level, std::uint8_t(level + random() % 3), level};
        }
        return Pixel{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
    });
}

std::size_t fillOf(const TBitmap& bitmap) { return bitmap.RowStride() - 3 * std::size_t(bitmap.Width()); }

// A TBitmap's rows, 24-bit or as their gray levels; counts the rows read.
class PictureSource : public imaging::RowSource {
public:
    PictureSource(const TBitmap& picture, bool gray, bool restartable)
        : picture_(picture), gray_(gray), restartable_(restartable) {
        if (gray_)
            for (int y = 0; y < picture.Height(); ++y) {
                std::vector<std::uint8_t> row;
                for (int x = 0; x < picture.Width(); ++x) {
                    const std::uint8_t* p = picture.ScanLine(y) + 3 * x;
                    row.push_back(grayLevel(p[0], p[1], p[2]));
                }
                grayRows_.push_back(row);
            }
    }
    int width() const override { return picture_.Width(); }
    int height() const override { return picture_.Height(); }
    bool grayRows() const override { return gray_; }
    std::size_t fillBytes() const override { return fillOf(picture_); }
    const std::uint8_t* next() override {
        if (row_ >= picture_.Height()) throw std::logic_error("read past the last row");
        ++rowsRead;
        const int y = row_++;
        return gray_ ? grayRows_[std::size_t(y)].data() : picture_.ScanLine(y);
    }
    bool restartable() const override { return restartable_; }
    void restart() override {
        if (!restartable_) throw std::logic_error("restarted a source that cannot be");
        row_ = 0;
    }

    std::atomic<int> rowsRead{0};  // read by a sink on another thread

private:
    const TBitmap& picture_;
    bool gray_;
    bool restartable_;
    std::vector<std::vector<std::uint8_t>> grayRows_;
    int row_ = 0;
};

// Keeps every row it is given, and checks they come in order.
class KeepingSink : public imaging::RowSink {
public:
    explicit KeepingSink(int width) : width_(width) {}
    void levels(int y, const std::uint8_t* levels, std::span<const std::uint8_t> fill) override {
        take(y, std::vector<std::uint8_t>(levels, levels + width_), fill);
    }
    void pixels(int y, const std::uint8_t* pixels, std::span<const std::uint8_t> fill) override {
        take(y, std::vector<std::uint8_t>(pixels, pixels + 3 * width_), fill);
    }

    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<std::vector<std::uint8_t>> fills;
    std::string disorder;

private:
    void take(int y, std::vector<std::uint8_t> row, std::span<const std::uint8_t> fill) {
        if (y != int(rows.size()) && disorder.empty())
            disorder = "row " + std::to_string(y) + " came after " + std::to_string(rows.size()) + " rows";
        rows.push_back(std::move(row));
        fills.emplace_back(fill.begin(), fill.end());
    }
    int width_;
};

// The first difference between result levels (rows of `width` bytes) and a
// whole-picture result, whose three channels must hold the level; "" when
// none.
std::string levelDifference(const std::vector<std::vector<std::uint8_t>>& levels, const TBitmap& expected,
                            const Area& area) {
    if (int(levels.size()) != area.height())
        return std::to_string(levels.size()) + " rows, expected " + std::to_string(area.height());
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) {
            const std::uint8_t* pixel = expected.ScanLine(y) + 3 * x;
            const int level = levels[std::size_t(y - area.top)][std::size_t(x - area.left)];
            if (pixel[0] != pixel[1] || pixel[0] != pixel[2])
                return "row " + std::to_string(y) + ", column " + std::to_string(x) + ": the whole picture's channels differ";
            if (level != pixel[0])
                return "row " + std::to_string(y) + ", column " + std::to_string(x) + ": " + std::to_string(level) +
                       ", expected " + std::to_string(pixel[0]);
        }
    return "";
}

// The whole-picture result, on one thread in the engine's own bands.
TBitmap wholePicture(const Recipe& recipe, const TBitmap& source, imaging::RecipeOutcome* outcome = nullptr) {
    TBitmap result;
    const imaging::RecipeOutcome found = imaging::runRecipe(recipe, source, result, ThreadPolicy{1, 0});
    if (outcome) *outcome = found;
    return result;
}

void expectSameOutcome(const imaging::RecipeOutcome& actual, const imaging::RecipeOutcome& expected,
                       const std::string& where) {
    EXPECT_EQ(actual.threshold, expected.threshold) << where;
    EXPECT_EQ(actual.found, expected.found) << where;
    EXPECT_EQ(actual.noThreshold, expected.noThreshold) << where;
}

std::string sizeName(Size size) { return std::to_string(size.width) + " x " + std::to_string(size.height); }

// ---- every recipe, every driver ----------------------------------------------

class EveryDriver : public testing::TestWithParam<NamedRecipe> {};

// Band heights of one row, a few rows, and the engine's own; one thread and
// more threads than the machine has; 24-bit and gray rows.
TEST_P(EveryDriver, StreamingGivesTheWholePictureBytes) {
    const Recipe& recipe = GetParam().recipe;
    for (const Size size : kSizes)
        for (const bool fewLevels : {true, false}) {
            const TBitmap source = randomPicture(size, unsigned(size.width * 100 + size.height), fewLevels);
            imaging::RecipeOutcome outcome;
            const TBitmap expected = wholePicture(recipe, source, &outcome);
            for (const int bandRows : {1, 2, 5, 0})
                for (const int threads : {1, 3})
                    for (const bool gray : {false, true}) {
                        const std::string where = sizeName(size) + ", bands of " + std::to_string(bandRows) +
                                                  " rows, " + std::to_string(threads) + " threads" +
                                                  (gray ? ", gray rows" : "");
                        PictureSource rows(source, gray, true);
                        KeepingSink sink(size.width);
                        const imaging::RecipeOutcome streamed =
                            imaging::streamRecipe(recipe, rows, sink, ThreadPolicy{threads, 1, bandRows});
                        ASSERT_EQ(sink.disorder, "") << where;
                        ASSERT_EQ(levelDifference(sink.rows, expected, {0, 0, size.width, size.height}), "") << where;
                        expectSameOutcome(streamed, outcome, where);
                    }
        }
}

// Rectangles of one column or row at each border, the corners, the middle
// and the whole picture, from the whole picture's gray plane; the
// gatherings over the plane, and a histogram handed in.
TEST_P(EveryDriver, RegionGivesTheWholePictureBytes) {
    const Recipe& recipe = GetParam().recipe;
    for (const Size size : kSizes)
        for (const bool fewLevels : {true, false}) {
            const TBitmap source = randomPicture(size, unsigned(size.width * 7 + size.height), fewLevels);
            imaging::RecipeOutcome outcome;
            const TBitmap expected = wholePicture(recipe, source, &outcome);
            const imaging::GrayPlane plane = imaging::makeGrayPlane(source, ThreadPolicy{3, 1});
            imaging::PreparedRecipe prepared(recipe, size.width, size.height);
            imaging::gather(prepared, plane.view(), ThreadPolicy{3, 1});
            ASSERT_TRUE(prepared.ready());
            expectSameOutcome(prepared.outcome(), outcome, sizeName(size));
            const imaging::GrayHistogram histogram = imaging::grayHistogram(source);
            const imaging::PreparedRecipe given(recipe, size.width, size.height, &histogram);
            // Flattening gathers the light, and its method the flattened levels'
            // histogram: neither is ready with the gray levels' histogram.
            if (!recipe.local && recipe.flatten == 0) {
                ASSERT_TRUE(given.ready());
                expectSameOutcome(given.outcome(), outcome, sizeName(size) + ", histogram given");
            }

            // Column (and row) ranges: the first, the last, the inside, the
            // middle third, all.
            const auto ranges = [](int n) {
                std::vector<std::pair<int, int>> list = {{0, 1}, {n - 1, n}, {n / 3, std::max(n / 3 + 1, 2 * n / 3)},
                                                         {0, n}};
                if (n > 2) list.push_back({1, n - 1});
                return list;
            };
            for (const auto& [left, right] : ranges(size.width))
                for (const auto& [top, bottom] : ranges(size.height)) {
                    const Area area{left, top, right, bottom};
                    for (const imaging::PreparedRecipe* ready : {static_cast<const imaging::PreparedRecipe*>(&prepared), &given}) {
                        if (!ready->ready()) continue;
                        std::vector<std::uint8_t> target(std::size_t(area.width()) * std::size_t(area.height()), 7);
                        imaging::makeRegion(*ready, plane.view(), area, target.data(), area.width(),
                                            ThreadPolicy{3, 1});
                        std::vector<std::vector<std::uint8_t>> rows;
                        for (int y = 0; y < area.height(); ++y)
                            rows.emplace_back(target.begin() + y * area.width(),
                                              target.begin() + (y + 1) * area.width());
                        ASSERT_EQ(levelDifference(rows, expected, area), "")
                            << sizeName(size) << ", columns " << left << ".." << right - 1 << ", rows " << top
                            << ".." << bottom - 1 << (ready == &given ? ", histogram given" : "");
                    }
                }
        }
}

// In place and into another bitmap, split into bands on threads (in place,
// each band's context then comes from the gray levels taken before any band
// starts), the same bytes.
TEST_P(EveryDriver, WholePictureInPlaceAndSplitGivesTheSameBytes) {
    const Recipe& recipe = GetParam().recipe;
    for (const Size size : kSizes) {
        const TBitmap source = randomPicture(size, unsigned(size.width + size.height), false);
        const TBitmap expected = wholePicture(recipe, source);
        for (const int bandRows : {1, 3, 0}) {
            const ThreadPolicy policy{3, 1, bandRows};
            TBitmap inPlace;
            inPlace.Assign(source);
            imaging::runRecipe(recipe, inPlace, inPlace, policy);
            EXPECT_EQ(firstDifference(inPlace, expected), "") << sizeName(size) << " in place, bands " << bandRows;
            TBitmap into;
            imaging::runRecipe(recipe, source, into, policy);
            EXPECT_EQ(firstDifference(into, expected), "") << sizeName(size) << ", bands " << bandRows;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Recipes, EveryDriver, testing::ValuesIn(everyRecipe()), recipeName);

// ---- the whole-picture result against other ways of making it ----------------

// Inverting is the stage after the rule: runRecipe's inverted binary and
// Sobel results are invertResult of the plain ones (Sobel's frame kept).
TEST(WholePicture, InvertedIsThePlainResultInverted) {
    for (const Size size : kSizes) {
        const TBitmap source = randomPicture(size, 5, false);
        for (const Operation operation : {Operation::Binary, Operation::Sobel}) {
            Recipe recipe = recipeOf(operation);
            recipe.threshold = 90;
            TBitmap expected = wholePicture(recipe, source);
            imaging::invertResult(expected, operation == Operation::Sobel);
            recipe.invert = true;
            EXPECT_EQ(firstDifference(wholePicture(recipe, source), expected), "")
                << sizeName(size) << (operation == Operation::Sobel ? " Sobel" : " binary");
        }
    }
}

// A global method's result is binary at the level the method finds in the
// picture's histogram (counted by grayHistogram, apart from the engine).
TEST(WholePicture, GlobalMethodIsBinaryAtItsLevel) {
    const TBitmap source = randomPicture({31, 19}, 3, true);
    for (const imaging::GlobalMethodRow& row : imaging::kGlobalMethodRows) {
        Recipe recipe = recipeOf(Operation::Binary);
        recipe.method = row.method;
        imaging::RecipeOutcome outcome;
        const TBitmap result = wholePicture(recipe, source, &outcome);
        const std::optional<int> level = imaging::globalThreshold(row.method, imaging::grayHistogram(source));
        ASSERT_EQ(outcome.found, level) << row.name;
        Recipe fixed = recipeOf(Operation::Binary);
        fixed.threshold = level.value_or(recipe.threshold);
        EXPECT_EQ(firstDifference(result, wholePicture(fixed, source)), "") << row.name;
    }
}

// ---- what the streaming driver refuses and passes on ---------------------------

// A recipe that gathers needs the picture twice: from a source read only
// once the driver says so before reading a row; a recipe that does not
// gather streams from it.
TEST(Streaming, ASourceReadOnlyOnceServesOnlyRecipesThatDoNotGather) {
    const TBitmap source = randomPicture({13, 37}, 9, true);
    struct Case {
        std::string name;
        Recipe recipe;
        const char* gathering;  // what the error names, or null where nothing is gathered
    };
    Recipe otsu = recipeOf(Operation::Binary);
    otsu.method = GlobalMethod::Otsu;
    Recipe wolf = recipeOf(Operation::Binary);
    wolf.local = imaging::LocalThreshold::defaults(LocalMethod::WolfJolion);
    Recipe sauvola = recipeOf(Operation::Binary);
    sauvola.local = imaging::LocalThreshold::defaults(LocalMethod::Sauvola);
    Recipe flattened = recipeOf(Operation::Binary);
    flattened.flatten = 8;
    for (const Case& c : {Case{"otsu", otsu, "Otsu"}, Case{"wolfjolion", wolf, "Wolf-Jolion"},
                          Case{"flatten", flattened, "light for flattening"}, Case{"sauvola", sauvola, nullptr},
                          Case{"sobel", recipeOf(Operation::Sobel), nullptr}}) {
        PictureSource once(source, false, false);
        KeepingSink sink(source.Width());
        if (c.gathering) {
            try {
                imaging::streamRecipe(c.recipe, once, sink);
                ADD_FAILURE() << c.name << " streamed from a source read once";
            } catch (const imaging::SourceReadOnce& error) {
                EXPECT_NE(std::string(error.what()).find("read twice"), std::string::npos) << error.what();
                EXPECT_NE(std::string(error.what()).find(c.gathering), std::string::npos)
                    << error.what();
            }
            EXPECT_EQ(once.rowsRead, 0) << c.name;
            EXPECT_TRUE(sink.rows.empty()) << c.name;
        } else {
            imaging::streamRecipe(c.recipe, once, sink, ThreadPolicy{3, 1, 4});
            EXPECT_EQ(levelDifference(sink.rows, wholePicture(c.recipe, source), {0, 0, 13, 37}), "") << c.name;
            EXPECT_EQ(once.rowsRead, 37) << c.name;
        }
    }
}

// The reader stays a bounded distance ahead of the rows handed on: the
// bands in flight and the context, whatever the picture's height, even when
// the sink is slow and the other threads have nothing to do but read.
TEST(Streaming, ReadsStayABoundedDistanceAheadOfTheRowsHandedOn) {
    const TBitmap source = randomPicture({5, 600}, 4, false);
    class AheadSink : public imaging::RowSink {
    public:
        explicit AheadSink(const PictureSource& source) : source_(source) {}
        void levels(int y, const std::uint8_t*, std::span<const std::uint8_t>) override {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            farthest = std::max(farthest, source_.rowsRead - y);
        }
        void pixels(int, const std::uint8_t*, std::span<const std::uint8_t>) override {}
        int farthest = 0;

    private:
        const PictureSource& source_;
    };
    Recipe recipe = recipeOf(Operation::Binary);
    recipe.local = imaging::LocalThreshold::defaults(LocalMethod::Sauvola);
    recipe.local->radius = 3;
    for (const int threads : {1, 3}) {
        PictureSource rows(source, false, true);
        AheadSink sink(rows);
        imaging::streamRecipe(recipe, rows, sink, ThreadPolicy{threads, 1, 8});
        // At most: the band in flight on each thread, one being handed on,
        // the context, and the band's own rows.
        const int bound = (threads + 1) * 8 + 3 + 8;
        EXPECT_LE(sink.farthest, bound) << threads << " threads";
        EXPECT_GT(sink.farthest, 3) << threads << " threads";
    }
}

// Each row handed on comes with its source row's fill bytes; Convert hands
// on the source's pixels as read.
TEST(Streaming, PassesOnTheFillBytesAndConvertsPixels) {
    const TBitmap source = randomPicture({5, 9}, 8, false);  // 15 bytes of pixels, 1 fill byte
    ASSERT_EQ(fillOf(source), 1u);
    for (const Operation operation : {Operation::Convert, Operation::Sobel}) {
        PictureSource rows(source, false, true);
        KeepingSink sink(5);
        imaging::streamRecipe(recipeOf(operation), rows, sink, ThreadPolicy{3, 1, 2});
        ASSERT_EQ(sink.rows.size(), 9u);
        for (int y = 0; y < 9; ++y) {
            const std::uint8_t* row = source.ScanLine(y);
            EXPECT_EQ(sink.fills[std::size_t(y)], std::vector<std::uint8_t>(row + 15, row + 16)) << "row " << y;
            if (operation == Operation::Convert) {
                EXPECT_EQ(sink.rows[std::size_t(y)], std::vector<std::uint8_t>(row, row + 15)) << "row " << y;
            }
        }
    }
}

// A source or sink that fails stops the pipeline; its error comes out of
// streamRecipe on the calling thread, whichever thread met it.
TEST(Streaming, ErrorsOfTheSourceAndTheSinkComeOut) {
    const TBitmap source = randomPicture({7, 200}, 2, false);
    class FailingSource : public PictureSource {
    public:
        using PictureSource::PictureSource;
        const std::uint8_t* next() override {
            if (rowsRead == 120) throw EReadError();
            return PictureSource::next();
        }
    };
    class FailingSink : public KeepingSink {
    public:
        using KeepingSink::KeepingSink;
        void levels(int y, const std::uint8_t* levels, std::span<const std::uint8_t> fill) override {
            if (y == 50) throw EWriteError();
            KeepingSink::levels(y, levels, fill);
        }
    };
    for (const int threads : {1, 3}) {
        const ThreadPolicy policy{threads, 1, 4};
        FailingSource failing(source, false, true);
        KeepingSink sink(7);
        EXPECT_THROW(imaging::streamRecipe(recipeOf(Operation::Sobel), failing, sink, policy), EReadError);
        PictureSource rows(source, false, true);
        FailingSink failingSink(7);
        EXPECT_THROW(imaging::streamRecipe(recipeOf(Operation::Sobel), rows, failingSink, policy), EWriteError);
        EXPECT_EQ(failingSink.rows.size(), 50u);
    }
}

// A picture without rows streams nothing, and a method finds in it what it
// finds in runRecipe's empty picture: no level.
TEST(Streaming, AnEmptyPictureGivesNoRowsAndNoLevel) {
    const TBitmap empty;
    Recipe otsu = recipeOf(Operation::Binary);
    otsu.method = GlobalMethod::Otsu;
    imaging::RecipeOutcome expected;
    TBitmap result;
    expected = imaging::runRecipe(otsu, empty, result);
    for (const Recipe& recipe : {otsu, recipeOf(Operation::Sobel), recipeOf(Operation::Convert)}) {
        PictureSource rows(empty, false, true);
        KeepingSink sink(0);
        const imaging::RecipeOutcome outcome = imaging::streamRecipe(recipe, rows, sink, ThreadPolicy{3, 1});
        EXPECT_TRUE(sink.rows.empty());
        if (recipe.method) {
            EXPECT_FALSE(outcome.found);
            EXPECT_EQ(outcome.noThreshold, expected.noThreshold);
        }
    }
}

// ---- what the recipe and the region driver refuse ----------------------------

TEST(PreparedRecipe, RefusesWhatCannotBeMade) {
    Recipe sobelByMethod = recipeOf(Operation::Sobel);
    sobelByMethod.method = GlobalMethod::Otsu;
    EXPECT_THROW(imaging::PreparedRecipe(sobelByMethod, 4, 4), std::invalid_argument);
    Recipe noRadius = recipeOf(Operation::Binary);
    noRadius.local = imaging::LocalThreshold::defaults(LocalMethod::Mean);
    noRadius.local->radius = 0;
    EXPECT_THROW(imaging::PreparedRecipe(noRadius, 4, 4), std::invalid_argument);

    const TBitmap source = randomPicture({4, 4}, 1, false);
    const imaging::GrayPlane plane = imaging::makeGrayPlane(source);
    std::vector<std::uint8_t> target(16);
    Recipe otsu = recipeOf(Operation::Binary);
    otsu.method = GlobalMethod::Otsu;
    const imaging::PreparedRecipe unready(otsu, 4, 4);
    EXPECT_FALSE(unready.ready());
    EXPECT_THROW(imaging::makeRegion(unready, plane.view(), {0, 0, 4, 4}, target.data(), 4), std::invalid_argument);
    const imaging::PreparedRecipe convert(recipeOf(Operation::Convert), 4, 4);
    EXPECT_THROW(imaging::makeRegion(convert, plane.view(), {0, 0, 4, 4}, target.data(), 4), std::invalid_argument);
    const imaging::PreparedRecipe sobel(recipeOf(Operation::Sobel), 4, 4);
    EXPECT_THROW(imaging::makeRegion(sobel, plane.view(), {0, 0, 5, 4}, target.data(), 4), std::invalid_argument);
    const imaging::PreparedRecipe otherSize(recipeOf(Operation::Sobel), 5, 4);
    EXPECT_THROW(imaging::makeRegion(otherSize, plane.view(), {0, 0, 4, 4}, target.data(), 4),
                 std::invalid_argument);
}

}  // namespace

// Despeckling after a binary rule, against a plain flood fill over the whole
// picture: black 8-connected components of fewer than N pixels turn white,
// then white 4-connected holes (touching no edge) of fewer than N pixels
// turn black.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <queue>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"
#include "imaging/recipe.h"
#include "pictures.h"

namespace {

using Plane = std::vector<std::vector<std::uint8_t>>;  // [y][x], 0 or 255

// Pixels of `colour` in components of fewer than `below` pixels take the
// other colour, with `enclosedOnly` only those of components that touch no
// edge; the components of the plane as it was before.
Plane fillSmallComponents(const Plane& plane, std::uint8_t colour, bool eightConnected, bool enclosedOnly, int below) {
    const int height = int(plane.size()), width = height ? int(plane[0].size()) : 0;
    Plane result = plane;
    std::vector<std::vector<bool>> seen(std::size_t(height), std::vector<bool>(std::size_t(width), false));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (seen[y][x] || plane[y][x] != colour) continue;
            std::vector<std::pair<int, int>> component;
            std::queue<std::pair<int, int>> waiting;
            waiting.push({x, y});
            seen[y][x] = true;
            while (!waiting.empty()) {
                const auto [px, py] = waiting.front();
                waiting.pop();
                component.push_back({px, py});
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (!eightConnected && dx != 0 && dy != 0) continue;
                        const int qx = px + dx, qy = py + dy;
                        if (qx < 0 || qy < 0 || qx >= width || qy >= height) continue;
                        if (seen[qy][qx] || plane[qy][qx] != colour) continue;
                        seen[qy][qx] = true;
                        waiting.push({qx, qy});
                    }
            }
            const bool onEdge = std::any_of(component.begin(), component.end(), [&](const auto& p) {
                return p.first == 0 || p.second == 0 || p.first == width - 1 || p.second == height - 1;
            });
            if (int(component.size()) < below && !(enclosedOnly && onEdge))
                for (const auto& [px, py] : component) result[py][px] = std::uint8_t(255 - colour);
        }
    return result;
}

Plane despeckled(const Plane& plane, int below) {
    return fillSmallComponents(fillSmallComponents(plane, 0, true, false, below), 255, false, true, below);
}

TBitmap bitmapOf(const Plane& plane) {
    return makeBitmap(int(plane[0].size()), int(plane.size()), [&](int x, int y) {
        const std::uint8_t level = plane[std::size_t(y)][std::size_t(x)];
        return Pixel{level, level, level};
    });
}

Plane planeOf(const TBitmap& bitmap) {
    Plane plane(std::size_t(bitmap.Height()), std::vector<std::uint8_t>(std::size_t(bitmap.Width())));
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]);
            plane[std::size_t(y)][std::size_t(x)] = p[0];
        }
    return plane;
}

// Binary at 128 and despeckled below `below`, bands of `bandRows` rows.
Plane throughRecipe(const Plane& plane, int below, int bandRows = 0, int threads = 1) {
    imaging::Recipe recipe;
    recipe.operation = imaging::Operation::Binary;
    recipe.despeckle = below;
    TBitmap result;
    imaging::ThreadPolicy policy;
    policy.maxThreads = threads;
    policy.minPixelsPerThread = 1;
    policy.bandRows = bandRows;
    imaging::runRecipe(recipe, bitmapOf(plane), result, policy);
    return planeOf(result);
}

Plane planeFrom(const std::vector<std::string>& rows) {  // '#' black, '.' white
    Plane plane;
    for (const std::string& row : rows) {
        plane.emplace_back();
        for (const char c : row) plane.back().push_back(c == '#' ? 0 : 255);
    }
    return plane;
}

// Fixtures whose answer is known by eye: sizes N - 1, N and N + 1; a
// diagonal pair that is one black component (8-connected) and a diagonal
// white pair that is two holes (4-connected); black specks on the edge go,
// white on the edge is no hole; a speck removed makes its hole larger.
struct Case {
    const char* name;
    int below;
    std::vector<std::string> before, after;
};

const Case kCases[] = {
    {"speck_of_n_minus_1_goes_n_stays", 3,
     {"##.....", ".....##", "......#", "......."},
     {".......", ".....##", "......#", "......."}},
    {"speck_of_n_plus_1_stays", 3,
     {"##.....", "#......", "#......", "......."},
     {"##.....", "#......", "#......", "......."}},
    {"diagonal_pair_is_one_black_component", 3,
     {"......", ".#....", "..#...", "......"},
     {"......", "......", "......", "......"}},
    {"diagonal_pair_joins_with_8_connection_to_size_n", 2,
     {"......", ".#....", "..#...", "......"},
     {"......", ".#....", "..#...", "......"}},
    {"diagonal_white_pair_is_two_holes", 2,
     {"####", "#.##", "##.#", "####"},
     {"####", "####", "####", "####"}},
    {"hole_of_n_stays", 2,
     {"####", "#..#", "####"},
     {"####", "#..#", "####"}},
    {"white_on_the_edge_is_no_hole", 3,
     {".###", "####", "##.#", "####", "###."},
     {".###", "####", "####", "####", "###."}},
    {"black_corner_speck_goes", 2,
     {"#...", "....", "...#"},
     {"....", "....", "...."}},
    {"one_pixel_picture_black", 2, {"#"}, {"."}},
    {"one_pixel_picture_white", 2, {"."}, {"."}},
    {"below_1_changes_nothing", 1, {"#.", ".#"}, {"#.", ".#"}},
    {"speck_in_a_hole_then_the_hole", 10,
     {"#####", "#...#", "#.#.#", "#...#", "#####"},
     {"#####", "#####", "#####", "#####", "#####"}},
    {"speck_removed_makes_its_hole_too_big", 9,
     {"#####", "#...#", "#.#.#", "#...#", "#####"},
     {"#####", "#...#", "#...#", "#...#", "#####"}},
};

class Fixture : public testing::TestWithParam<Case> {};

TEST_P(Fixture, GivesTheKnownAnswer) {
    const Case& c = GetParam();
    const Plane before = planeFrom(c.before), after = planeFrom(c.after);
    EXPECT_EQ(despeckled(before, c.below), after) << "the oracle";
    EXPECT_EQ(throughRecipe(before, c.below), after);
}

INSTANTIATE_TEST_SUITE_P(Despeckle, Fixture, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Random pictures whose black density makes components of every size around
// N, and long runs of paper or ink (5 and 95 %) that the runs are found
// across several words of levels, in bands of a few rows (each band reads
// N - 1 rows beyond it), on one and on several threads.
TEST(Despeckle, RandomPicturesMatchTheFloodFillInAnyBands) {
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{1, 40}, Size{40, 1}, Size{23, 31}, Size{64, 48}, Size{203, 13}})
        for (const int below : {2, 3, 4, 9, 30})
            for (const int percent : {5, 30, 45, 60, 95}) {
                std::mt19937 random(unsigned(size.width * 1000 + below * 10 + percent));
                Plane plane(std::size_t(size.height), std::vector<std::uint8_t>(std::size_t(size.width)));
                for (auto& row : plane)
                    for (auto& level : row) level = int(random() % 100) < percent ? 0 : 255;
                const Plane expected = despeckled(plane, below);
                const std::string at = std::to_string(size.width) + "x" + std::to_string(size.height) + " below " +
                                       std::to_string(below) + " at " + std::to_string(percent) + " %";
                EXPECT_EQ(throughRecipe(plane, below), expected) << at;
                EXPECT_EQ(throughRecipe(plane, below, 1, 1), expected) << at << ", bands of 1 row";
                EXPECT_EQ(throughRecipe(plane, below, 5, 3), expected) << at << ", bands of 5 rows on 3 threads";
            }
}

TEST(Despeckle, RefusesWhatItCannotDo) {
    imaging::Recipe recipe;
    recipe.operation = imaging::Operation::Binary;
    TBitmap result;
    const TBitmap source = bitmapOf(planeFrom({"#."}));
    for (const int below : {-1, 1001}) {
        recipe.despeckle = below;
        EXPECT_THROW(imaging::runRecipe(recipe, source, result), std::invalid_argument) << below;
    }
    recipe.despeckle = 3;
    recipe.operation = imaging::Operation::Sobel;
    EXPECT_THROW(imaging::runRecipe(recipe, source, result), std::invalid_argument);
}

}  // namespace

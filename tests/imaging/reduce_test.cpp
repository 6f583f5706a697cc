// The reduction for zoomed-out drawing against a plain loop: each target
// pixel is the rounded mean of its block, over every column of the block and
// the rows the reduction documents it reads (all rows for factors 2 and 4,
// rows spread evenly over the block for 8 and 16).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/operations.h"
#include "imaging/reduce.h"
#include "pictures.h"

namespace {

struct Picture {
    int width = 0, height = 0;
    std::ptrdiff_t stride = 0;  // with a few bytes past each row, as a real picture may have
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* at(int x, int y) const { return bytes.data() + y * stride + 3 * x; }
};

Picture randomPicture(int width, int height, std::mt19937& random) {
    Picture picture{width, height, 3 * width + 5, {}};
    picture.bytes.resize(std::size_t(picture.stride) * std::size_t(height));
    for (std::uint8_t& byte : picture.bytes) byte = std::uint8_t(random());
    return picture;
}

// The rows of a block of `rows` rows (at most `factor`) that the mean reads:
// all of them up to a factor of 4, else 4 of 8 or 2 of 16 (fewer when the
// block has fewer), each at the middle of an equal share of the block.
std::vector<int> sampledRows(int factor, int rows) {
    const int wanted = factor <= 4 ? factor : factor == 8 ? 4 : 2;
    const int taken = std::min(wanted, rows);
    std::vector<int> offsets;
    for (int r = 0; r < taken; ++r) offsets.push_back((2 * r + 1) * rows / (2 * taken));
    return offsets;
}

// One target pixel at a time: sums the block's bytes and rounds the mean,
// halves upwards.
std::vector<std::uint8_t> referenceReduce(const Picture& source, int factor, int targetWidth, int targetHeight) {
    std::vector<std::uint8_t> target(std::size_t(targetWidth) * std::size_t(targetHeight) * 4);
    for (int ty = 0; ty < targetHeight; ++ty) {
        const int top = ty * factor;
        const int rows = std::min(factor, source.height - top);
        for (int tx = 0; tx < targetWidth; ++tx) {
            const int left = tx * factor;
            const int columns = std::min(factor, source.width - left);
            for (int c = 0; c < 3; ++c) {
                unsigned sum = 0, count = 0;
                for (const int offset : sampledRows(factor, rows))
                    for (int x = left; x < left + columns; ++x, ++count) sum += source.at(x, top + offset)[c];
                target[(std::size_t(ty) * std::size_t(targetWidth) + std::size_t(tx)) * 4 + std::size_t(c)] =
                    std::uint8_t((2 * sum + count) / (2 * count));
            }
            target[(std::size_t(ty) * std::size_t(targetWidth) + std::size_t(tx)) * 4 + 3] = 255;
        }
    }
    return target;
}

struct ReduceCase {
    int factor;
    imaging::ThreadPolicy policy;
    friend void PrintTo(const ReduceCase& c, std::ostream* out) {
        *out << "factor " << c.factor << ", up to " << c.policy.maxThreads << " threads";
    }
};

class Reduction : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(Reduction, EveryPixelIsTheRoundedMeanOfItsBlock) {
    const int factor = GetParam().factor;
    std::mt19937 random(std::uint32_t(1234 + factor));
    // Widths 1..5, sizes that leave a partial right column and bottom row of
    // blocks, a 1-pixel-high picture, and whole blocks.
    std::vector<std::pair<int, int>> sizes;
    for (int width = 1; width <= 5; ++width) sizes.push_back({width, 2 * factor + 3});
    for (const int height : {1, 2, 3, factor - 1, factor + 1, 3 * factor - 3})
        sizes.push_back({2 * factor + 5, std::max(1, height)});
    sizes.push_back({4 * factor, 3 * factor});
    sizes.push_back({5 * factor + 3, 6 * factor + 7});
    for (const auto& [width, height] : sizes) {
        const Picture source = randomPicture(width, height, random);
        const int targetWidth = (width + factor - 1) / factor;
        const int targetHeight = (height + factor - 1) / factor;
        const std::vector<std::uint8_t> expected = referenceReduce(source, factor, targetWidth, targetHeight);
        std::vector<std::uint8_t> actual(expected.size(), 0);
        imaging::reduceForDrawing(source.bytes.data(), source.stride, width, height, factor, actual.data(),
                                  std::ptrdiff_t(targetWidth) * 4, GetParam().policy);
        const auto differs = std::mismatch(actual.begin(), actual.end(), expected.begin());
        if (differs.first == actual.end()) continue;
        const std::size_t at = std::size_t(differs.first - actual.begin());
        const std::size_t pixel = at / 4;
        ADD_FAILURE() << width << " x " << height << " reduced " << factor << " times: row "
                      << pixel / std::size_t(targetWidth) << ", column " << pixel % std::size_t(targetWidth)
                      << ", byte " << at % 4 << ": " << int(*differs.first) << ", expected " << int(*differs.second);
    }
}

// One target pixel at a time: the smallest byte of each channel over the
// whole block.
std::vector<std::uint8_t> referenceDarkest(const Picture& source, int factor, int targetWidth, int targetHeight) {
    std::vector<std::uint8_t> target(std::size_t(targetWidth) * std::size_t(targetHeight) * 4, 255);
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
            for (int c = 0; c < 3; ++c) {
                std::uint8_t& out =
                    target[(std::size_t(y / factor) * std::size_t(targetWidth) + std::size_t(x / factor)) * 4 +
                           std::size_t(c)];
                out = std::min(out, source.at(x, y)[c]);
            }
    return target;
}

TEST_P(Reduction, DarkestKeepsEveryBlackPixelOfItsBlock) {
    const int factor = GetParam().factor;
    std::mt19937 random(std::uint32_t(4321 + factor));
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{
             {1, 2 * factor + 3}, {5, 1}, {2 * factor + 5, factor - 1}, {5 * factor + 3, 6 * factor + 7}}) {
        Picture source = randomPicture(width, height, random);
        // A black-and-white picture with a one-pixel black line across it,
        // as a Sobel result has.
        for (std::uint8_t& byte : source.bytes) byte = byte < 250 ? 255 : 0;
        for (int x = 0; x < width; ++x) std::fill_n(source.bytes.data() + (height / 2) * source.stride + 3 * x, 3, 0);
        const int targetWidth = (width + factor - 1) / factor;
        const int targetHeight = (height + factor - 1) / factor;
        const std::vector<std::uint8_t> expected = referenceDarkest(source, factor, targetWidth, targetHeight);
        std::vector<std::uint8_t> actual(expected.size(), 0);
        imaging::reduceDarkestForDrawing(source.bytes.data(), source.stride, width, height, factor, actual.data(),
                                         std::ptrdiff_t(targetWidth) * 4, GetParam().policy);
        const auto differs = std::mismatch(actual.begin(), actual.end(), expected.begin());
        if (differs.first == actual.end()) continue;
        const std::size_t at = std::size_t(differs.first - actual.begin());
        const std::size_t pixel = at / 4;
        ADD_FAILURE() << width << " x " << height << " reduced " << factor << " times to the darkest: row "
                      << pixel / std::size_t(targetWidth) << ", column " << pixel % std::size_t(targetWidth)
                      << ", byte " << at % 4 << ": " << int(*differs.first) << ", expected " << int(*differs.second);
    }
}

INSTANTIATE_TEST_SUITE_P(Factors, Reduction,
                         ::testing::Values(ReduceCase{2, {}}, ReduceCase{4, {}}, ReduceCase{8, {}},
                                           ReduceCase{16, {}}, ReduceCase{2, {7, 1}}, ReduceCase{4, {7, 1}},
                                           ReduceCase{8, {7, 1}}, ReduceCase{16, {7, 1}}));

// Drawn from the source's blocks, the binary and Sobel results reduced are
// exactly the darkest reduction of the results themselves, at the threshold's
// ends and around the middle, for pictures with and without a frame.
TEST(SourceBlocks, DrawWhatTheDarkestReductionOfTheResultGives) {
    std::mt19937 random(99);
    for (const auto& [width, height] :
         std::vector<std::pair<int, int>>{{1, 1}, {2, 7}, {7, 2}, {3, 3}, {17, 13}, {33, 21}, {40, 35}}) {
        for (const bool stripes : {false, true}) {
            // Few gray levels, so that blocks often have their least level
            // exactly at a threshold tried; or stripes of levels 0 and 1, whose
            // edges have V*V + H*H = 16, exactly the limit at threshold 4.
            const TBitmap source = makeBitmap(width, height, [&](int x, int) {
                if (stripes) {
                    const auto level = std::uint8_t(x / 3 % 2);
                    return Pixel{level, level, level};
                }
                const auto level = std::uint8_t(std::array<int, 5>{0, 1, 127, 128, 255}[random() % 5]);
                return Pixel{level, std::uint8_t(random()), level};
            });
            // On one thread, and split over more threads than block rows.
            imaging::SourceBlocks oneThread(source), split(source, {7, 1});
            for (imaging::SourceBlocks* blocksOf : {&oneThread, &split})
            for (const int factor : {2, 4, 8, 16})
                for (const int threshold : {0, 1, 3, 4, 5, 60, 127, 128, 254, 255})
                    for (const auto operation : {imaging::Operation::Binary, imaging::Operation::Sobel}) {
                        TBitmap result;
                        imaging::applyOperation(operation, source, result, threshold);
                        const int targetWidth = (width + factor - 1) / factor;
                        const int targetHeight = (height + factor - 1) / factor;
                        std::vector<std::uint8_t> expected(std::size_t(targetWidth) * std::size_t(targetHeight) * 4);
                        imaging::reduceDarkestForDrawing(result.ScanLine(0), std::ptrdiff_t(result.RowStride()), width,
                                                         height, factor, expected.data(), targetWidth * 4);
                        std::vector<std::uint8_t> actual(expected.size(), 7);
                        if (operation == imaging::Operation::Binary)
                            blocksOf->drawBinary(factor, threshold, actual.data(), targetWidth * 4);
                        else
                            blocksOf->drawSobel(factor, threshold, actual.data(), targetWidth * 4);
                        const auto differs = std::mismatch(actual.begin(), actual.end(), expected.begin());
                        if (differs.first == actual.end()) continue;
                        const std::size_t pixel = std::size_t(differs.first - actual.begin()) / 4;
                        ADD_FAILURE() << (blocksOf == &split ? "split, " : "") << (operation == imaging::Operation::Binary ? "binary " : "Sobel ") << width
                                      << " x " << height << " at " << threshold << " reduced " << factor
                                      << " times: row " << pixel / std::size_t(targetWidth) << ", column "
                                      << pixel % std::size_t(targetWidth) << ": " << int(*differs.first)
                                      << ", expected " << int(*differs.second);
                    }
        }
    }
}

}  // namespace

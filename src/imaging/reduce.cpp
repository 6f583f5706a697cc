#include "imaging/reduce.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "imaging/bands.h"
#include "imaging/operations.h"
#include "imaging/row_kernels.h"

namespace imaging {

namespace {

// Target rows [first, end) of the picture reduced K times (see
// reduceForDrawing). `sums` holds 3 x width column sums, scratch space of
// the calling worker. Blocks cut by the right or bottom edge average the
// pixels they have (the border policy of bands.h).
template <int K>
void reduceRows(const std::uint8_t* source, std::ptrdiff_t sourceStride, int width, int height,
                std::uint8_t* target, std::ptrdiff_t targetStride, int targetWidth, int first, int end,
                std::uint16_t* sums) noexcept {
    constexpr int kSampledRows = K <= 4 ? K : K == 8 ? 4 : 2;
    const int whole = width / K;
    for (int y = first; y < end; ++y) {
        const int top = y * K, rows = std::min(K, height - top);
        const int taken = std::min(kSampledRows, rows);
        std::fill(sums, sums + std::size_t(width) * 3, std::uint16_t(0));
        std::uint16_t* __restrict column = sums;
        for (int r = 0; r < taken; ++r) {
            const std::uint8_t* __restrict row =
                source + std::ptrdiff_t(top + (2 * r + 1) * rows / (2 * taken)) * sourceStride;
            for (int i = 0; i < 3 * width; ++i) column[i] += row[i];
        }
        std::uint8_t* out = target + std::ptrdiff_t(y) * targetStride;
        // A sum times `scale`, shifted down 24 bits, is the mean rounded half
        // up. Rounding 2^24 / count up keeps a mean of exactly k + 1/2 at
        // k + 1 when count is not a power of two (12 or 24, a bottom block of
        // 3 rows); the excess stays under 1/2^11 of a level, far below the
        // 1/count step between means. The product stays under 2^32.
        const unsigned count = unsigned(K * taken);
        const unsigned scale = ((1u << 24) + count - 1) / count;
        for (int x = 0; x < whole; ++x) {
            const std::uint16_t* p = column + 3 * K * x;
            unsigned blue = 0, green = 0, red = 0;
            for (int j = 0; j < K; ++j) {
                blue += p[3 * j];
                green += p[3 * j + 1];
                red += p[3 * j + 2];
            }
            out[4 * x] = std::uint8_t((blue * scale + (1u << 23)) >> 24);
            out[4 * x + 1] = std::uint8_t((green * scale + (1u << 23)) >> 24);
            out[4 * x + 2] = std::uint8_t((red * scale + (1u << 23)) >> 24);
            out[4 * x + 3] = 255;
        }
        for (int x = whole; x < targetWidth; ++x) {
            const int cols = width - x * K;
            const unsigned count = unsigned(cols * taken);
            for (int c = 0; c < 3; ++c) {
                unsigned sum = 0;
                for (int j = 0; j < cols; ++j) sum += column[3 * (x * K + j) + c];
                out[4 * x + c] = std::uint8_t((sum + count / 2) / count);
            }
            out[4 * x + 3] = 255;
        }
    }
}

// Target rows [first, end) of the picture reduced K times to the darkest
// byte of each block (see reduceDarkestForDrawing). `mins` holds 3 x width
// column minima, scratch space of the calling worker.
template <int K>
void darkestRows(const std::uint8_t* source, std::ptrdiff_t sourceStride, int width, int height,
                 std::uint8_t* target, std::ptrdiff_t targetStride, int targetWidth, int first, int end,
                 std::uint8_t* mins) noexcept {
    const int whole = width / K;
    for (int y = first; y < end; ++y) {
        const int top = y * K, rows = std::min(K, height - top);
        std::uint8_t* __restrict column = mins;
        std::copy_n(source + std::ptrdiff_t(top) * sourceStride, std::size_t(width) * 3, column);
        for (int r = 1; r < rows; ++r) {
            const std::uint8_t* __restrict row = source + std::ptrdiff_t(top + r) * sourceStride;
            for (int i = 0; i < 3 * width; ++i) column[i] = std::min(column[i], row[i]);
        }
        std::uint8_t* out = target + std::ptrdiff_t(y) * targetStride;
        for (int x = 0; x < targetWidth; ++x) {
            const int cols = x < whole ? K : width - x * K;
            const std::uint8_t* p = column + 3 * K * x;
            std::uint8_t blue = p[0], green = p[1], red = p[2];
            for (int j = 1; j < cols; ++j) {
                blue = std::min(blue, p[3 * j]);
                green = std::min(green, p[3 * j + 1]);
                red = std::min(red, p[3 * j + 2]);
            }
            out[4 * x] = blue;
            out[4 * x + 1] = green;
            out[4 * x + 2] = red;
            out[4 * x + 3] = 255;
        }
    }
}

}  // namespace

void reduceDarkestForDrawing(const std::uint8_t* source, std::ptrdiff_t sourceStride, int width, int height,
                             int factor, std::uint8_t* target, std::ptrdiff_t targetStride, ThreadPolicy policy) {
    using Rows = void (*)(const std::uint8_t*, std::ptrdiff_t, int, int, std::uint8_t*, std::ptrdiff_t, int, int,
                          int, std::uint8_t*) noexcept;
    const Rows rows = factor == 2 ? darkestRows<2> : factor == 4 ? darkestRows<4> : factor == 8 ? darkestRows<8>
                                                                                               : darkestRows<16>;
    const int targetWidth = (width + factor - 1) / factor;
    const int targetHeight = (height + factor - 1) / factor;
    if (width <= 0 || targetHeight <= 0) return;
    const bands::Split split =
        bands::planSplit(std::size_t(width) * std::size_t(height), targetHeight, policy);
    std::vector<std::uint8_t> mins(std::size_t(split.threads) * std::size_t(width) * 3);
    bands::runBands(split, [&](int band, int worker) noexcept {
        rows(source, sourceStride, width, height, target, targetStride, targetWidth,
             bands::bandStart(band, split.bands, targetHeight), bands::bandStart(band + 1, split.bands, targetHeight),
             mins.data() + std::size_t(worker) * std::size_t(width) * 3);
    });
}

void reduceForDrawing(const std::uint8_t* source, std::ptrdiff_t sourceStride, int width, int height,
                      int factor, std::uint8_t* target, std::ptrdiff_t targetStride, ThreadPolicy policy) {
    using Rows = void (*)(const std::uint8_t*, std::ptrdiff_t, int, int, std::uint8_t*, std::ptrdiff_t, int, int,
                          int, std::uint16_t*) noexcept;
    const Rows rows = factor == 2 ? reduceRows<2> : factor == 4 ? reduceRows<4> : factor == 8 ? reduceRows<8>
                                                                                               : reduceRows<16>;
    const int targetWidth = (width + factor - 1) / factor;
    const int targetHeight = (height + factor - 1) / factor;
    if (width <= 0 || targetHeight <= 0) return;
    // The work is the source pixels read; the bands are of target rows.
    const bands::Split split =
        bands::planSplit(std::size_t(width) * std::size_t(height), targetHeight, policy);
    std::vector<std::uint16_t> sums(std::size_t(split.threads) * std::size_t(width) * 3);
    bands::runBands(split, [&](int band, int worker) noexcept {
        rows(source, sourceStride, width, height, target, targetStride, targetWidth,
             bands::bandStart(band, split.bands, targetHeight), bands::bandStart(band + 1, split.bands, targetHeight),
             sums.data() + std::size_t(worker) * std::size_t(width) * 3);
    });
}

namespace {

int factorIndex(int factor) {
    return factor == 2 ? 0 : factor == 4 ? 1 : factor == 8 ? 2 : 3;
}

// Each target pixel (blue, green, red, 255) of level `level`.
void writeLevel(std::uint8_t* out, std::uint8_t level) {
    out[0] = out[1] = out[2] = level;
    out[3] = 255;
}

}  // namespace

SourceBlocks::Blocks& SourceBlocks::blocks(int factor) {
    return blocks_[factorIndex(factor)];
}

namespace {

// Work out block values a band of block rows at a time, on the band
// driver: `work(firstBlockRow, endBlockRow, worker)` for every band.
template <class Work>
void forBlockRows(bands::Split split, int blockRows, const Work& work) {
    bands::runBands(split, [&](int band, int worker) noexcept {
        work(bands::bandStart(band, split.bands, blockRows), bands::bandStart(band + 1, split.bands, blockRows),
             worker);
    });
}

}  // namespace

void SourceBlocks::drawBinary(int factor, int threshold, std::uint8_t* target, std::ptrdiff_t targetStride) {
    const int width = source_.Width(), height = source_.Height();
    if (source_.Empty() || width <= 0 || height <= 0) return;
    const int columns = (width + factor - 1) / factor, rows = (height + factor - 1) / factor;
    Blocks& b = blocks(factor);
    if (!b.binaryDone) {
        // The least gray level of each column over a block's rows, then of
        // each block's columns.
        b.leastGray.assign(std::size_t(columns) * std::size_t(rows), 255);
        const bands::Split split = bands::planSplit(std::size_t(width) * std::size_t(height), rows, policy_);
        std::vector<std::uint8_t> scratch(std::size_t(split.threads) * std::size_t(width) * 2);
        forBlockRows(split, rows, [&](int first, int end, int worker) {
            std::uint8_t* levels = scratch.data() + std::size_t(worker) * std::size_t(width) * 2;
            std::uint8_t* least = levels + width;
            for (int row = first; row < end; ++row) {
                std::fill_n(least, width, std::uint8_t(255));
                for (int y = row * factor; y < std::min(height, (row + 1) * factor); ++y) {
                    rows::grayBytes(source_.ScanLine(y), levels, width);
                    for (int x = 0; x < width; ++x) least[x] = std::min(least[x], levels[x]);
                }
                std::uint8_t* out = b.leastGray.data() + std::size_t(row) * std::size_t(columns);
                for (int x = 0; x < width; ++x)
                    out[x / factor] = std::min(out[x / factor], std::uint8_t(least[x]));
            }
        });
        b.binaryDone = true;
    }
    // A block holds a black pixel of the binary result when its least level
    // is not above the threshold.
    for (int row = 0; row < rows; ++row) {
        const std::uint8_t* least = b.leastGray.data() + std::size_t(row) * std::size_t(columns);
        std::uint8_t* out = target + std::ptrdiff_t(row) * targetStride;
        for (int column = 0; column < columns; ++column)
            writeLevel(out + 4 * column, least[column] > threshold ? 255 : 0);
    }
}

void SourceBlocks::drawSobel(int factor, int threshold, std::uint8_t* target, std::ptrdiff_t targetStride) {
    const int width = source_.Width(), height = source_.Height();
    if (source_.Empty() || width <= 0 || height <= 0) return;
    const int columns = (width + factor - 1) / factor, rows = (height + factor - 1) / factor;
    Blocks& b = blocks(factor);
    if (!b.sobelDone) {
        const std::size_t count = std::size_t(columns) * std::size_t(rows);
        b.mostMagnitude.assign(count, -1);
        b.leastFrameGray.assign(count, 255);
        const bool framed = width >= 3 && height >= 3;  // else every pixel keeps its gray level
        const bands::Split split = bands::planSplit(std::size_t(width) * std::size_t(height), rows, policy_);
        // Per worker: the gray levels of three rows and the magnitudes of one.
        std::vector<std::uint8_t> levelRows(std::size_t(split.threads) * std::size_t(width) * 3);
        std::vector<std::int32_t> magnitudes(std::size_t(split.threads) * std::size_t(width));
        forBlockRows(split, rows, [&](int first, int end, int worker) {
            std::uint8_t* levels = levelRows.data() + std::size_t(worker) * std::size_t(width) * 3;
            std::int32_t* magnitude = magnitudes.data() + std::size_t(worker) * std::size_t(width);
            const auto levelsOf = [&](int y) { return levels + std::size_t(y % 3) * std::size_t(width); };
            const int top = first * factor, bottom = std::min(height, end * factor);  // rows [top, bottom)
            if (top > 0) rows::grayBytes(source_.ScanLine(top - 1), levelsOf(top - 1), width);
            rows::grayBytes(source_.ScanLine(top), levelsOf(top), width);
            for (int y = top; y < bottom; ++y) {
                if (y + 1 < height) rows::grayBytes(source_.ScanLine(y + 1), levelsOf(y + 1), width);
                const std::size_t blockRow = std::size_t(y / factor) * std::size_t(columns);
                std::uint8_t* frame = b.leastFrameGray.data() + blockRow;
                const std::uint8_t* middle = levelsOf(y);
                if (!framed || y == 0 || y == height - 1) {
                    for (int x = 0; x < width; ++x)
                        frame[x / factor] = std::min(frame[x / factor], std::uint8_t(middle[x]));
                    continue;
                }
                frame[0] = std::min(frame[0], std::uint8_t(middle[0]));
                frame[(width - 1) / factor] = std::min(frame[(width - 1) / factor], std::uint8_t(middle[width - 1]));
                const std::uint8_t* __restrict above = levelsOf(y - 1);
                const std::uint8_t* __restrict below = levelsOf(y + 1);
                for (int x = 1; x < width - 1; ++x) {
                    const int v = (below[x - 1] + 2 * below[x] + below[x + 1]) - (above[x - 1] + 2 * above[x] + above[x + 1]);
                    const int h = (above[x - 1] + 2 * middle[x - 1] + below[x - 1]) -
                                  (above[x + 1] + 2 * middle[x + 1] + below[x + 1]);
                    magnitude[x] = v * v + h * h;
                }
                std::int32_t* most = b.mostMagnitude.data() + blockRow;
                for (int x = 1; x < width - 1; ++x) most[x / factor] = std::max(most[x / factor], magnitude[x]);
            }
        });
        b.sobelDone = true;
    }
    // Inside the frame a pixel is black where V*V + H*H is above the limit
    // (none when the threshold is negative); frame pixels keep their gray.
    const std::int64_t limit = threshold < 0 ? -1 : std::int64_t(threshold) * threshold;
    for (int row = 0; row < rows; ++row) {
        const std::size_t at = std::size_t(row) * std::size_t(columns);
        std::uint8_t* out = target + std::ptrdiff_t(row) * targetStride;
        for (int column = 0; column < columns; ++column) {
            const std::int32_t most = b.mostMagnitude[at + std::size_t(column)];
            const std::uint8_t inside = most >= 0 && most > limit ? 0 : 255;
            writeLevel(out + 4 * column, std::min(inside, b.leastFrameGray[at + std::size_t(column)]));
        }
    }
}
}  // namespace imaging

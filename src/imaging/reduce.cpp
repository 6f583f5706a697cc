#include "imaging/reduce.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "imaging/bands.h"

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

}  // namespace imaging

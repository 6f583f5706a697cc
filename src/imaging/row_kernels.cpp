#include "imaging/row_kernels.h"

#include <cstddef>
#include <cstring>

#include "bitmap/gray_level.h"
#include "bitmap/kernel_clones.h"

// The weighted sum 28 b + 151 g + 77 r is at most 65280, so it fits 16-bit
// unsigned lanes; keeping it there lets one vector hold twice the pixels of
// 32-bit arithmetic. The results are the same as in int.
//
// The in-place loops read a pixel's three bytes before writing them and
// touch nothing else, which the vectoriser handles without alias checks; the
// copying loops promise (restrict) that source and target do not overlap.

#define QUARNEL_ROW_KERNEL QUARNEL_KERNEL_CLONES

namespace imaging::rows {

QUARNEL_ROW_KERNEL
void grayInPlace(std::uint8_t* row, int width) noexcept {
    for (int x = 0; x < width; ++x) {
        std::uint8_t* p = row + 3 * x;
        const auto level = std::uint8_t(grayWeightedSum(p[0], p[1], p[2]) >> 8);
        p[0] = level;
        p[1] = level;
        p[2] = level;
    }
}

QUARNEL_ROW_KERNEL
void grayCopy(const std::uint8_t* __restrict source, std::uint8_t* __restrict target, int width) noexcept {
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* s = source + 3 * x;
        const auto level = std::uint8_t(grayWeightedSum(s[0], s[1], s[2]) >> 8);
        std::uint8_t* t = target + 3 * x;
        t[0] = level;
        t[1] = level;
        t[2] = level;
    }
}

// Binary compares the weighted sum itself with lowestWhite x 256: the same
// test as level >= lowestWhite without the shift. A lowest white level of 256
// (nothing white) does not fit 16 bits and is handled before the loop.
QUARNEL_ROW_KERNEL
void binaryInPlace(std::uint8_t* row, int width, int lowestWhite) noexcept {
    if (lowestWhite > 255) {
        std::memset(row, 0, 3 * std::size_t(width));
        return;
    }
    const auto limit = std::uint16_t(lowestWhite << 8);
    for (int x = 0; x < width; ++x) {
        std::uint8_t* p = row + 3 * x;
        const std::uint8_t value = grayWeightedSum(p[0], p[1], p[2]) >= limit ? 255 : 0;
        p[0] = value;
        p[1] = value;
        p[2] = value;
    }
}

QUARNEL_ROW_KERNEL
void binaryCopy(const std::uint8_t* __restrict source, std::uint8_t* __restrict target, int width,
                int lowestWhite) noexcept {
    if (lowestWhite > 255) {
        std::memset(target, 0, 3 * std::size_t(width));
        return;
    }
    const auto limit = std::uint16_t(lowestWhite << 8);
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* s = source + 3 * x;
        const std::uint8_t value = grayWeightedSum(s[0], s[1], s[2]) >= limit ? 255 : 0;
        std::uint8_t* t = target + 3 * x;
        t[0] = value;
        t[1] = value;
        t[2] = value;
    }
}

// ---- one byte of level a pixel ----

QUARNEL_ROW_KERNEL
void grayBytes(const std::uint8_t* __restrict source, std::uint8_t* __restrict levels, int width) noexcept {
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* s = source + 3 * x;
        levels[x] = std::uint8_t(grayWeightedSum(s[0], s[1], s[2]) >> 8);
    }
}

QUARNEL_ROW_KERNEL
void expandLevels(const std::uint8_t* __restrict levels, std::uint8_t* __restrict target, int width) noexcept {
    for (int x = 0; x < width; ++x) {
        const std::uint8_t level = levels[x];
        std::uint8_t* t = target + 3 * x;
        t[0] = level;
        t[1] = level;
        t[2] = level;
    }
}

QUARNEL_ROW_KERNEL
void binaryLevels(const std::uint8_t* levels, std::uint8_t* out, int count, int lowestWhite) noexcept {
    if (lowestWhite > 255) {
        std::memset(out, 0, std::size_t(count));
        return;
    }
    const auto limit = std::uint8_t(lowestWhite);
    for (int x = 0; x < count; ++x) out[x] = levels[x] >= limit ? 255 : 0;
}

QUARNEL_ROW_KERNEL
void invertLevels(const std::uint8_t* levels, std::uint8_t* out, int count) noexcept {
    for (int x = 0; x < count; ++x) out[x] = std::uint8_t(255 - levels[x]);
}

void countLevels(const std::uint8_t* levels, int count, std::uint32_t (*counts)[256]) noexcept {
    int x = 0;
    for (; x + 4 <= count; x += 4) {
        ++counts[0][levels[x]];
        ++counts[1][levels[x + 1]];
        ++counts[2][levels[x + 2]];
        ++counts[3][levels[x + 3]];
    }
    for (; x < count; ++x) ++counts[x % 4][levels[x]];
}

// For thresholds 0..255 the test V*V + H*H <= t*t runs in 16-bit lanes:
// with |V| <= t and |H| <= t both squares are at most 65025, and then
// V*V <= t*t - H*H is the same test without a sum that could exceed 16 bits.
// Any |V| or |H| above t already puts the sum above t*t. (Checked for every
// V, H in -1020..1020 and every t in 0..255.)
QUARNEL_ROW_KERNEL
void sobelLevels(const std::uint8_t* __restrict above, const std::uint8_t* __restrict middle,
                 const std::uint8_t* __restrict below, std::uint8_t* __restrict out, int count,
                 int threshold) noexcept {
    const auto t = std::uint16_t(threshold);
    const auto tSquared = std::uint16_t(threshold * threshold);
    for (int x = 0; x < count; ++x) {
        const auto vertical = std::int16_t((below[x - 1] + 2 * below[x] + below[x + 1]) -
                                           (above[x - 1] + 2 * above[x] + above[x + 1]));
        const auto horizontal = std::int16_t((above[x - 1] + 2 * middle[x - 1] + below[x - 1]) -
                                             (above[x + 1] + 2 * middle[x + 1] + below[x + 1]));
        const auto v = std::uint16_t(vertical < 0 ? -vertical : vertical);
        const auto h = std::uint16_t(horizontal < 0 ? -horizontal : horizontal);
        const bool flat = v <= t && h <= t && std::uint16_t(v * v) <= std::uint16_t(tSquared - std::uint16_t(h * h));
        out[x] = flat ? 255 : 0;
    }
}

QUARNEL_ROW_KERNEL
void sobelLevelsWide(const std::uint8_t* __restrict above, const std::uint8_t* __restrict middle,
                     const std::uint8_t* __restrict below, std::uint8_t* __restrict out, int count,
                     int limit) noexcept {
    for (int x = 0; x < count; ++x) {
        const int vertical = (below[x - 1] + 2 * below[x] + below[x + 1]) -
                             (above[x - 1] + 2 * above[x] + above[x + 1]);
        const int horizontal = (above[x - 1] + 2 * middle[x - 1] + below[x - 1]) -
                               (above[x + 1] + 2 * middle[x + 1] + below[x + 1]);
        out[x] = vertical * vertical + horizontal * horizontal <= limit ? 255 : 0;
    }
}

}  // namespace imaging::rows

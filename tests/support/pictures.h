// Pictures for tests: made pixel by pixel, loaded from BMP bytes, read back
// a pixel at a time, and compared with a message naming the first
// difference.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"

struct Pixel {
    std::uint8_t blue, green, red;
};

// A pixel's blue, green and red bytes as ints, for comparing with a list.
using Bgr = std::array<int, 3>;

// A width x height pf24bit bitmap with pixel(x, y) from `at`, and its fill
// bytes set to a pattern no operation writes, so a stray write shows.
TBitmap makeBitmap(int width, int height, const std::function<Pixel(int, int)>& at);

// The bitmap the reader makes of a BMP file's bytes; throws what it throws.
TBitmap loadBmp(const std::vector<std::uint8_t>& bytes);

// The pixel at column x of row y.
Bgr pixelAt(const TBitmap& bitmap, int x, int y);

// The first difference of two bitmaps, or "" when every byte of every row
// (fill bytes included), the size, palette and format agree. A differing
// pixel reads "row 3, column 7: 0, expected 255 (green)"; a fill byte
// "row 3, fill byte 22: 1, expected 0".
std::string firstDifference(const TBitmap& actual, const TBitmap& expected);

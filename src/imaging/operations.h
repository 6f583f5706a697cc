// Pixel operations over 24-bit bitmaps: gray, binary threshold and Sobel
// edges. Each works in place on the rows of a pf24bit TBitmap, never touches
// the fill bytes at the end of a row, and gives results identical to the
// plain pixel-by-pixel rules stated beside each function.
#pragma once

#include <cstdint>
#include <string_view>

#include "bitmap/TBitmap.h"

namespace imaging {

// (28 x blue + 151 x green + 77 x red) >> 8, an integer 0..255.
constexpr int grayLevel(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    return (28 * int(blue) + 151 * int(green) + 77 * int(red)) >> 8;
}

// Sets every pixel's three bytes to its gray level.
void grayPass(TBitmap& bitmap);

// Every pixel becomes white (255, 255, 255) where its gray level is above
// `threshold`, black (0, 0, 0) otherwise.
void binaryPass(TBitmap& bitmap, int threshold);

// Grays the picture, then paints each interior pixel white where the Sobel
// differences V and H of the gray levels satisfy V*V + H*H <= threshold^2,
// black elsewhere. The one-pixel frame keeps its gray level; pictures under
// 3 pixels wide or high come out gray.
void sobelPass(TBitmap& bitmap, int threshold);

// True when the text after the path's last "." (with no "/" or "\" or ":"
// after it) is ".bmp" in any letter case.
bool hasBmpExtension(std::string_view path);

}  // namespace imaging

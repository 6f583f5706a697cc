// PNG and TIFF files of every kind the batch tool reads, made for the tests
// with libpng and libtiff themselves, each with the picture a reader must
// make of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"

struct SampleFile {
    std::string name;                // names the kind, usable as a test name
    std::vector<std::uint8_t> bytes;  // the file image
    TBitmap picture;                 // what reading it must give
};

// PNG: gray of 1, 2, 4, 8 and 16 bits, gray with alpha and with tRNS, RGB of
// 8 and 16 bits with and without tRNS, RGBA of 8 and 16 bits, palettes of
// 1, 2, 4 and 8 bits with and without tRNS, and interlaced forms. Alpha is
// 0 or full, so the picture is exact: transparent pixels are white.
std::vector<SampleFile> pngSamples();

// TIFF: 1-bit min-is-black and min-is-white (none, PackBits, Group 3 and 4),
// 8-bit gray both ways (LZW, Deflate), 16-bit gray, RGB of 8 and 16 bits,
// palettes of 4 and 8 bits, RGB with alpha, each in strips and some in
// tiles with partial tiles at the edges.
std::vector<SampleFile> tiffSamples();

// A TIFF of two pages, 8-bit gray, the second the first's negative; the
// picture is the first page.
SampleFile twoPageTiff();

// True when the two bitmaps have the same size and the same pixels (fill
// bytes are not compared); else false with the first difference in `why`.
bool samePixels(const TBitmap& actual, const TBitmap& expected, std::string& why);

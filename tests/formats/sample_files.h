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

// A PNG file of `width` x `height` pixels of colour type `colourType` at
// `bits` bits a sample, from `values`: the samples of every pixel in file
// order (gray or red, green, blue, then alpha), row by row; Adam7
// interlaced with `interlaced`.
std::vector<std::uint8_t> pngFile(int colourType, int bits, int width, int height, const std::vector<unsigned>& values,
                                  bool interlaced = false);

// The layout of a TIFF file made by tiffFile.
struct TiffLayout {
    int photometric;
    int bits;
    int colourSamples;          // 1 (gray, palette), 3 (RGB) or 4 (CMYK)
    int extra = -1;             // the EXTRASAMPLE_ type of one extra sample; -1: none
    bool tiled = false;         // tiles of tileSize x tileSize, else strips of rowsPerStrip rows
    bool separate = false;      // planar configuration 2
    int compression = 1;        // COMPRESSION_NONE; JPEG with YCbCr: RGB values, converted by libjpeg
    std::vector<std::uint16_t> colourMap = {};  // palette: the red, then green, then blue entries
    int rowsPerStrip = 7;
    int tileSize = 16;
    int orientation = 1;        // ORIENTATION_TOPLEFT
};

// A one-page TIFF file of `width` x `height` pixels in the layout `tiffLayout`, from
// `values` as pngFile takes them (colour samples, then the extra one),
// written by libtiff.
std::vector<std::uint8_t> tiffFile(const TiffLayout& tiffLayout, int width, int height, const std::vector<unsigned>& values);

// Edits of a little-endian TIFF file image's first directory, in place:
// its next-directory offset pointed back at itself (a chain that loops), and
// every entry of `tag` made a 32-bit `value` (LONG).
void loopTiffDirectoryChain(std::vector<std::uint8_t>& bytes);
void setTiffTag(std::vector<std::uint8_t>& bytes, std::uint16_t tag, std::uint32_t value);

// True when the two bitmaps have the same size and the same pixels (fill
// bytes are not compared); else false with the first difference in `why`.
bool samePixels(const TBitmap& actual, const TBitmap& expected, std::string& why);

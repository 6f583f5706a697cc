// Writing BMP files: 24 bits per pixel (the window's form), and the compact
// 8-bit gray and 1-bit black-and-white forms for results that fit them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"

// Bits per pixel of a written BMP file.
//  - Bits1: a two-entry colour table (black, white), rows of packed bits,
//    the leftmost pixel in the highest bit of its byte. A pixel is written
//    white where its gray level (below) is above 127, black otherwise.
//  - Bits8: a 256-entry gray table (entry i is i, i, i), one byte a pixel:
//    its gray level.
//  - Bits24: blue, green, red as the bitmap holds them, fill bytes included,
//    and the bitmap's own colour table (if any) in the header.
// The gray level of a pixel is (28 blue + 151 green + 77 red) / 256 rounded
// down, the level the imaging library's gray operation gives: a pixel with
// three equal bytes keeps its value. So Bits8 holds every picture whose
// pixels are all gray (red = green = blue) exactly, and Bits1 every picture
// whose pixels are all black (0, 0, 0) or white (255, 255, 255).
enum class BmpDepth { Bits1 = 1, Bits8 = 8, Bits24 = 24 };

// Which colours a picture uses, for choosing the smallest lossless form of
// a file (BMP here, PNG and TIFF in the formats library).
enum class Tones { BlackAndWhite, Gray, Colour };

// BlackAndWhite when every pixel is (0, 0, 0) or (255, 255, 255), Gray when
// every pixel has three equal bytes, Colour otherwise (fill bytes and the
// colour table are not looked at). BlackAndWhite for an empty bitmap. Reads
// every pixel, stopping at the first colour one.
Tones tonesOf(const TBitmap& bitmap);
// The same for one row of `width` 24-bit pixels, read whole.
Tones tonesOfRow(const std::uint8_t* pixels, int width);

// The fewest bits per pixel that hold `bitmap` exactly, from tonesOf:
// Bits1 for BlackAndWhite, Bits8 for Gray, Bits24 for Colour.
BmpDepth smallestLosslessDepth(const TBitmap& bitmap);

// Emits the BMP file image of `bitmap` at `depth` through `sink`, in order:
// file header, 40-byte info header, the colour table (if any), then the
// rows from the bottom row up, each a full row of the file with its fill
// bytes (zero at Bits1 and Bits8). Rows at Bits1 and Bits8 are packed one at
// a time into a buffer of one file row, never a converted copy of the
// picture. An empty bitmap emits nothing. Throws what `sink` throws,
// EOutOfResources when the row buffer cannot be had, and
// EInvalidGraphicOperation for a depth other than the three above.
void encodeBmp(const TBitmap& bitmap, BmpDepth depth,
               const std::function<void(const std::uint8_t*, std::size_t)>& sink);

// The same at 24 bits per pixel.
void encodeBmp(const TBitmap& bitmap,
               const std::function<void(const std::uint8_t*, std::size_t)>& sink);

// The whole file image in memory.
std::vector<std::uint8_t> encodeBmp(const TBitmap& bitmap, BmpDepth depth = BmpDepth::Bits24);

// Bytes in one file row of `width` pixels at `depth`: the bits rounded up to
// a multiple of 4 bytes.
constexpr std::uint64_t bmpRowStride(std::uint64_t width, BmpDepth depth) {
    return ((width * std::uint64_t(depth) + 31) / 32) * 4;
}

// The file header, the info header and the colour table of a file of
// width x height pixels at `depth`, as encodeBmp writes them: at Bits24 with
// `palette` (at most 256 entries kept), at Bits8 and Bits1 with the gray
// table (`palette` not read).
std::vector<std::uint8_t> bmpFileHead(int width, int height, BmpDepth depth, const std::vector<TColorEntry>& palette);

// One row of the file at `depth` (its pixels, not its fill bytes) from
// `width` 24-bit pixels, as encodeBmp packs it; `levels` holds `width`
// bytes of scratch at Bits1 (not read otherwise).
void packBmpPixels(const std::uint8_t* pixels, int width, BmpDepth depth, std::uint8_t* fileRow,
                   std::uint8_t* levels);
// The same from gray levels, the pixel (l, l, l) for each level l.
void packBmpLevels(const std::uint8_t* levels, int width, BmpDepth depth, std::uint8_t* fileRow);

// Writes the file image to `path` with SafeFileWriter: the target is replaced
// only once every byte is on disk. Throws EFCreateError or EWriteError.
void writeBmpFile(const TBitmap& bitmap, const std::string& path, BmpDepth depth = BmpDepth::Bits24);

// PNG files through libpng: any colour type and depth in, the smallest
// lossless gray or colour form out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bitmap/TBitmap.h"
#include "formats/byte_sink.h"
#include "formats/picture_size.h"

class ByteSource;

namespace formats {

// The width and height in a PNG file's header chunk (IHDR, which the format
// puts first, at a fixed place), read without libpng or the rest of the
// file; none when the file does not begin with the signature and IHDR. The
// probe of the format table's PNG row.
std::optional<PictureSize> readPngSize(ByteSource& source);

// Decodes a whole PNG file image into a 24-bit bitmap. Every colour type and
// depth is taken: 16-bit samples are scaled to 8 with rounding, palettes
// expanded, gray kept as pixels with three equal bytes, and alpha (an alpha
// channel or a tRNS chunk) composited on white and dropped. The width and
// height are checked against `maxPixelBytes` of 24-bit storage before
// anything is allocated. A file whose first chunk is not IHDR is refused, as
// the format asks. Throws EInvalidGraphic (damaged, cut short or not a PNG;
// Detail() has libpng's reason), EOSError (over the storage limit),
// EOutOfResources.
TBitmap readPng(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixelBytes = kMaxPixelBytes);

// Emits the PNG file image of `bitmap` through `sink` as it is encoded:
// 1-bit gray when every pixel is black or white, 8-bit gray when every
// pixel has three equal bytes, 8-bit RGB otherwise, so reading it back gives
// the same pixels. Throws EInvalidGraphicOperation for an empty bitmap,
// EOutOfResources, and what the sink throws.
void writePng(const TBitmap& bitmap, const ByteSink& sink);

// The same file image in memory.
std::vector<std::uint8_t> encodePng(const TBitmap& bitmap);

}  // namespace formats

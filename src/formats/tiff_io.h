// TIFF files through libtiff: strips and tiles of 1, 8 and 16 bits in,
// CCITT Group 4 or Deflate out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"
#include "formats/byte_sink.h"
#include "formats/picture_size.h"

class ByteSource;

namespace formats {

// The width and height of a TIFF file's first page, from its first
// directory alone (libtiff reads no strip or tile); none when libtiff cannot
// open the file or the directory lacks them. The probe of the format
// table's TIFF row.
std::optional<PictureSize> readTiffSize(ByteSource& source);

// Decodes the first page of a TIFF file image into a 24-bit bitmap: strips
// or tiles, 1, 2, 4, 8 or 16 bits a sample, gray (min-is-black or
// min-is-white), RGB, palette, and what else libtiff's RGBA reader takes;
// 16-bit samples become 8-bit, alpha is composited on white and dropped.
// The width and height are checked against `maxPixelBytes` of 24-bit storage
// before anything is allocated. When the file holds more pages, `note` (when
// not null) gets a sentence saying so. Throws EInvalidGraphic (damaged, cut
// short or not a TIFF; Detail() has libtiff's reason), EOSError (over the
// storage limit), EOutOfResources.
TBitmap readTiff(const std::uint8_t* data, std::size_t size, std::string* note = nullptr,
                 std::uint64_t maxPixelBytes = kMaxPixelBytes);

// Emits the TIFF file image of `bitmap`, one page, through `sink`: 1-bit
// min-is-white with CCITT Group 4 when every pixel is black or white, else
// 8-bit gray or 8-bit RGB with Deflate, so reading it back gives the same
// pixels. libtiff goes back to patch what it wrote, so the image is made in
// memory first (in blocks: no more than its size and one block), then
// emitted. Throws EInvalidGraphicOperation for an empty bitmap,
// EOutOfResources, and what the sink throws.
void writeTiff(const TBitmap& bitmap, const ByteSink& sink);

// The same file image in memory.
std::vector<std::uint8_t> encodeTiff(const TBitmap& bitmap);

}  // namespace formats

// Reading BMP files into 24-bit bitmaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bitmap/bmp_format.h"

class ByteSource;

// The fields of an info or core header that decoding depends on, after
// checkHeader has validated them.
struct BmpHeader {
    std::uint32_t headerSize = 0;
    bool core = false;           // 12-byte OS/2 header: 3-byte colour entries
    std::int64_t width = 0;
    std::int64_t height = 0;     // always 0 or more
    bool topDown = false;        // the file stored a negative height
    int bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t colours = 0;   // colour table entries in the file
    bool masksAfterHeader = false;      // 40-byte header with bit fields
    std::uint32_t masks[3] = {0, 0, 0}; // red, green, blue
};

// Validates an info or core header. `bytes` holds the whole header as read
// from the file (headerSize bytes, beginning with the length field). Throws
// EInvalidGraphic naming the fault: unknown header length, planes not 1, a
// bit depth the format does not define, a compression other than 0 to 3 or
// one that does not fit the bit depth, a negative width, a height of
// -2^31, or a top-down RLE picture. Sizes are not limited here.
BmpHeader checkHeader(const std::uint8_t* bytes, std::uint32_t headerSize);

// Reads the file header and the info or core header from `source`
// (positioned at its start) and validates them with checkHeader, allocating
// nothing for the picture: what decoding will need is known before it
// starts. Leaves `source` right after the info header; `pixelOffset`, when
// not null, gets the file header's pixel offset. Throws EReadError (file or
// info header cut short, a zero-byte source included) and EInvalidGraphic.
BmpHeader readBmpHeader(ByteSource& source, std::uint32_t* pixelOffset = nullptr);

// Bytes in one file row of an uncompressed picture: the bits rounded up to a
// multiple of 4 bytes.
constexpr std::uint64_t bmpFileRow(const BmpHeader& header) {
    return ((std::uint64_t(header.width) * std::uint64_t(header.bitCount) + 31) / 32) * 4;
}

// Whether the pixels are a run-length stream (RLE8, RLE4) rather than rows.
constexpr bool bmpCompressed(const BmpHeader& header) {
    return header.compression == bmp::kCompressionRle8 || header.compression == bmp::kCompressionRle4;
}

// Where a BMP file's pixels are and what decoding them needs.
struct BmpLayout {
    BmpHeader header;                   // bit field masks filled in, wherever the file kept them
    std::vector<TColorEntry> palette;   // the colour table, at most 256 entries
    std::uint64_t dataStart = 0;        // position of the pixel data in the source
    // Bytes of pixel data the file holds: rows x bmpFileRow for rows, the
    // stream's stated length for RLE, either cut at the end of the file.
    std::uint64_t dataLength = 0;
};

// Reads everything before the pixel data from `source` (positioned at its
// start, not empty): the headers (readBmpHeader), the bit field masks and
// the colour table, and finds the pixel data as readBmp does. Allocates
// nothing for the picture. Throws EReadError (headers, masks or colour table
// cut short) and EInvalidGraphic.
BmpLayout readBmpLayout(ByteSource& source);

// Converts pixels of an uncompressed file row (any bit depth the reader
// takes, bit fields and colour tables included) into 24-bit pixels (blue,
// green, red), as readBmp does.
class BmpRowConverter {
public:
    BmpRowConverter(const BmpHeader& header, const std::vector<TColorEntry>& palette);
    ~BmpRowConverter();
    BmpRowConverter(BmpRowConverter&&) noexcept;
    BmpRowConverter& operator=(BmpRowConverter&&) noexcept;
    // The first `count` pixels of the file bytes at `in` into 3 x count bytes
    // at `out`; `in` starts on a byte holding a pixel's first bit.
    void convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out) const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads a whole BMP file image from `source` (positioned at its start).
// A zero-byte source gives an empty bitmap. Throws EReadError (file header,
// info header or colour table cut short), EInvalidGraphic (not a bitmap this
// library reads), EOSError (pixel storage over kMaxPixelBytes, refused before
// allocating), EOutOfResources. Pixel data cut short reads as zero bytes;
// `report`, when not null, is filled with how much was missing.
TBitmap readBmp(ByteSource& source, TLoadReport* report = nullptr);

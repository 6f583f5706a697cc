#include "bitmap/bmp_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bitmap/bmp_format.h"
#include "bitmap/gray_level.h"
#include "bitmap/kernel_clones.h"
#include "bitmap/safe_files.h"

// Gathering a pixel's three bytes into vector lanes takes byte shuffles,
// which the x86-64 baseline lacks: the row loops are compiled for wider
// processors as well, the best chosen when the program starts.
#define QUARNEL_PACK_KERNEL QUARNEL_KERNEL_CLONES

namespace {

// Pixels per metre written into the header: 96 dots per inch.
constexpr std::uint32_t kPixelsPerMetre = 3780;

// The file header, the info header and the colour table of a file of
// width x height pixels with `bitCount` bits per pixel, rows of `fileStride`
// bytes and `palette`.
std::vector<std::uint8_t> fileHead(int width, int height, std::uint16_t bitCount, std::uint32_t fileStride,
                                   const std::vector<TColorEntry>& palette) {
    const std::uint32_t colours = std::uint32_t(std::min<std::size_t>(palette.size(), 256));
    const std::uint32_t imageSize = fileStride * std::uint32_t(height);
    const std::uint32_t pixelOffset = bmp::kFileHeaderSize + bmp::kInfoHeaderSize + 4 * colours;

    std::vector<std::uint8_t> head(pixelOffset, 0);
    std::uint8_t* p = head.data();
    p[0] = 'B';
    p[1] = 'M';
    bmp::put32(p + 2, pixelOffset + imageSize);
    bmp::put32(p + 10, pixelOffset);
    bmp::put32(p + 14, bmp::kInfoHeaderSize);
    bmp::put32(p + 18, std::uint32_t(width));
    bmp::put32(p + 22, std::uint32_t(height));
    bmp::put16(p + 26, 1);
    bmp::put16(p + 28, bitCount);
    bmp::put32(p + 30, bmp::kCompressionNone);
    bmp::put32(p + 34, imageSize);
    bmp::put32(p + 38, kPixelsPerMetre);
    bmp::put32(p + 42, kPixelsPerMetre);
    bmp::put32(p + 46, colours);
    bmp::put32(p + 50, 0);
    for (std::uint32_t i = 0; i < colours; ++i) {
        std::uint8_t* entry = p + bmp::kFileHeaderSize + bmp::kInfoHeaderSize + 4 * i;
        entry[0] = palette[i].Blue;
        entry[1] = palette[i].Green;
        entry[2] = palette[i].Red;
        entry[3] = 0;
    }
    return head;
}

std::vector<TColorEntry> grayPalette(int entries) {
    std::vector<TColorEntry> palette(static_cast<std::size_t>(entries));
    const int step = 255 / (entries - 1);
    for (int i = 0; i < entries; ++i) {
        const auto level = std::uint8_t(i * step);
        palette[std::size_t(i)] = {level, level, level, 0};
    }
    return palette;
}

// One row at 8 bits: a gray level a pixel.
QUARNEL_PACK_KERNEL
void packGray(const std::uint8_t* __restrict pixels, int width, std::uint8_t* __restrict out) {
    for (int x = 0; x < width; ++x) out[x] = grayLevel(pixels[3 * x], pixels[3 * x + 1], pixels[3 * x + 2]);
}

// One row at 1 bit from its gray levels: the leftmost pixel in the highest
// bit, a bit set where the level is above 127. The unused low bits of the
// last byte are zero.
void packBits(const std::uint8_t* __restrict levels, int width, std::uint8_t* __restrict out) {
    const int whole = width / 8;
    for (int i = 0; i < whole; ++i) {
        const std::uint8_t* l = levels + 8 * i;
        out[i] = std::uint8_t((l[0] & 0x80) | ((l[1] & 0x80) >> 1) | ((l[2] & 0x80) >> 2) | ((l[3] & 0x80) >> 3) |
                              ((l[4] & 0x80) >> 4) | ((l[5] & 0x80) >> 5) | ((l[6] & 0x80) >> 6) | (l[7] >> 7));
    }
    const int rest = width % 8;
    if (rest == 0) return;
    unsigned byte = 0;
    for (int bit = 0; bit < rest; ++bit) byte |= unsigned(levels[8 * whole + bit] & 0x80) >> bit;
    out[whole] = std::uint8_t(byte);
}

// What a row's pixels need: non-zero `notGray` when a pixel's three bytes
// differ, non-zero `notBlackOrWhite` when a byte is neither 0 nor 255 (the
// byte plus one, wrapped, is then 2 or more). A whole row at a time, without
// an early exit, so that the loop runs on vectors.
struct RowColours {
    unsigned notGray;
    unsigned notBlackOrWhite;
};

QUARNEL_PACK_KERNEL
RowColours rowColours(const std::uint8_t* __restrict pixels, int width) {
    unsigned notGray = 0, notBlackOrWhite = 0;
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = pixels + 3 * x;
        notGray |= unsigned(p[0] ^ p[1]) | unsigned(p[1] ^ p[2]);
        notBlackOrWhite |= unsigned(std::uint8_t(p[0] + 1) >> 1);
    }
    return {notGray, notBlackOrWhite};
}

}  // namespace

Tones tonesOfRow(const std::uint8_t* pixels, int width) {
    const RowColours colours = rowColours(pixels, width);
    return colours.notGray ? Tones::Colour : colours.notBlackOrWhite ? Tones::Gray : Tones::BlackAndWhite;
}

Tones tonesOf(const TBitmap& bitmap) {
    Tones tones = Tones::BlackAndWhite;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const RowColours colours = rowColours(bitmap.ScanLine(y), bitmap.Width());
        if (colours.notGray) return Tones::Colour;
        if (colours.notBlackOrWhite) tones = Tones::Gray;
    }
    return tones;
}

BmpDepth smallestLosslessDepth(const TBitmap& bitmap) {
    switch (tonesOf(bitmap)) {
    case Tones::BlackAndWhite: return BmpDepth::Bits1;
    case Tones::Gray: return BmpDepth::Bits8;
    case Tones::Colour: break;
    }
    return BmpDepth::Bits24;
}

std::vector<std::uint8_t> bmpFileHead(int width, int height, BmpDepth depth,
                                      const std::vector<TColorEntry>& palette) {
    const auto fileStride = std::uint32_t(bmpRowStride(std::uint64_t(width), depth));
    if (depth == BmpDepth::Bits24) return fileHead(width, height, 24, fileStride, palette);
    return fileHead(width, height, std::uint16_t(depth), fileStride, grayPalette(depth == BmpDepth::Bits1 ? 2 : 256));
}

void packBmpPixels(const std::uint8_t* pixels, int width, BmpDepth depth, std::uint8_t* fileRow,
                   std::uint8_t* levels) {
    switch (depth) {
    case BmpDepth::Bits24: std::memcpy(fileRow, pixels, 3 * std::size_t(width)); break;
    case BmpDepth::Bits8: packGray(pixels, width, fileRow); break;
    case BmpDepth::Bits1:
        packGray(pixels, width, levels);
        packBits(levels, width, fileRow);
        break;
    }
}

void packBmpLevels(const std::uint8_t* levels, int width, BmpDepth depth, std::uint8_t* fileRow) {
    switch (depth) {
    case BmpDepth::Bits24:
        for (int x = 0; x < width; ++x) fileRow[3 * x] = fileRow[3 * x + 1] = fileRow[3 * x + 2] = levels[x];
        break;
    case BmpDepth::Bits8: std::memcpy(fileRow, levels, std::size_t(width)); break;
    case BmpDepth::Bits1: packBits(levels, width, fileRow); break;
    }
}

void encodeBmp(const TBitmap& bitmap, BmpDepth depth,
               const std::function<void(const std::uint8_t*, std::size_t)>& sink) {
    // A depth made from a number outside the three would size the rows wrongly.
    if (depth != BmpDepth::Bits1 && depth != BmpDepth::Bits8 && depth != BmpDepth::Bits24)
        throw EInvalidGraphicOperation("Unsupported pixel format",
                                       std::to_string(int(depth)) + " bits per pixel cannot be written");
    if (bitmap.Empty()) return;
    if (depth == BmpDepth::Bits24) {
        const std::vector<std::uint8_t> head = bmpFileHead(bitmap.Width(), bitmap.Height(), depth, bitmap.Palette());
        sink(head.data(), head.size());
        for (int row = bitmap.Height() - 1; row >= 0; --row) sink(bitmap.ScanLine(row), bitmap.RowStride());
        return;
    }
    const bool bits1 = depth == BmpDepth::Bits1;
    const int width = bitmap.Width();
    const auto fileStride = std::size_t(bmpRowStride(std::uint64_t(width), depth));
    // The file's row, its fill bytes zero; at 1 bit also the row's gray
    // levels, packed into bits from there.
    std::vector<std::uint8_t> row, levels;
    try {
        row.assign(fileStride, 0);
        if (bits1) levels.resize(std::size_t(width));
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("Out of system resources", "no memory for a row of the file");
    }
    const std::vector<std::uint8_t> head = bmpFileHead(width, bitmap.Height(), depth, {});
    sink(head.data(), head.size());
    for (int y = bitmap.Height() - 1; y >= 0; --y) {
        packBmpPixels(bitmap.ScanLine(y), width, depth, row.data(), levels.data());
        sink(row.data(), row.size());
    }
}

void encodeBmp(const TBitmap& bitmap,
               const std::function<void(const std::uint8_t*, std::size_t)>& sink) {
    encodeBmp(bitmap, BmpDepth::Bits24, sink);
}

std::vector<std::uint8_t> encodeBmp(const TBitmap& bitmap, BmpDepth depth) {
    std::vector<std::uint8_t> bytes;
    if (!bitmap.Empty()) {
        const std::size_t colours = depth == BmpDepth::Bits24 ? std::min<std::size_t>(bitmap.Palette().size(), 256)
                                                              : std::size_t(1) << int(depth);
        bytes.reserve(bmp::kFileHeaderSize + bmp::kInfoHeaderSize + 4 * colours +
                      bmpRowStride(std::uint64_t(bitmap.Width()), depth) * std::size_t(bitmap.Height()));
    }
    encodeBmp(bitmap, depth, [&](const std::uint8_t* data, std::size_t count) { bytes.insert(bytes.end(), data, data + count); });
    return bytes;
}

void writeBmpFile(const TBitmap& bitmap, const std::string& path, BmpDepth depth) {
    SafeFileWriter file(path);
    encodeBmp(bitmap, depth, [&](const std::uint8_t* data, std::size_t count) { file.write(data, count); });
    file.commit();
}

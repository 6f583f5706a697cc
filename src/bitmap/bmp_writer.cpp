#include "bitmap/bmp_writer.h"

#include <algorithm>

#include "bitmap/bmp_format.h"
#include "bitmap/file_io.h"

namespace {

// Pixels per metre written into the header: 96 dots per inch.
constexpr std::uint32_t kPixelsPerMetre = 3780;

}  // namespace

void encodeBmp(const TBitmap& bitmap,
               const std::function<void(const std::uint8_t*, std::size_t)>& sink) {
    if (bitmap.Empty()) return;
    const auto& palette = bitmap.Palette();
    const std::uint32_t colours = std::uint32_t(palette.size() > 256 ? 256 : palette.size());
    const std::uint32_t imageSize = std::uint32_t(bitmap.RowStride() * std::size_t(bitmap.Height()));
    const std::uint32_t pixelOffset = bmp::kFileHeaderSize + bmp::kInfoHeaderSize + 4 * colours;

    std::vector<std::uint8_t> head(pixelOffset, 0);
    std::uint8_t* p = head.data();
    p[0] = 'B';
    p[1] = 'M';
    bmp::put32(p + 2, pixelOffset + imageSize);
    bmp::put32(p + 10, pixelOffset);
    bmp::put32(p + 14, bmp::kInfoHeaderSize);
    bmp::put32(p + 18, std::uint32_t(bitmap.Width()));
    bmp::put32(p + 22, std::uint32_t(bitmap.Height()));
    bmp::put16(p + 26, 1);
    bmp::put16(p + 28, 24);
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
    sink(head.data(), head.size());
    for (int row = bitmap.Height() - 1; row >= 0; --row) sink(bitmap.ScanLine(row), bitmap.RowStride());
}

std::vector<std::uint8_t> encodeBmp(const TBitmap& bitmap) {
    std::vector<std::uint8_t> bytes;
    if (!bitmap.Empty())
        bytes.reserve(bmp::kFileHeaderSize + bmp::kInfoHeaderSize + 4 * std::min<std::size_t>(bitmap.Palette().size(), 256) +
                      bitmap.RowStride() * std::size_t(bitmap.Height()));
    encodeBmp(bitmap, [&](const std::uint8_t* data, std::size_t count) { bytes.insert(bytes.end(), data, data + count); });
    return bytes;
}

void writeBmpFile(const TBitmap& bitmap, const std::string& path) {
    SafeFileWriter file(path);
    encodeBmp(bitmap, [&](const std::uint8_t* data, std::size_t count) { file.write(data, count); });
    file.commit();
}

// The working bitmap.
//
// A TBitmap holds Width x Height pixels. Whatever format a file brings, the
// pixels are kept as 24-bit rows (blue, green, red), stride rounded up to a
// multiple of 4 bytes, in one block with row 0 (the top row) first: the
// layout a screen wants, so a picture can be shown without converting it.
// PixelFormat() reports the format the image came in until it is set to
// pf24bit, which then only changes the reported format.
//
// Copies share their pixel storage until one side asks for a writable row
// (ScanLine on a non-const bitmap), which gives that side a private copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/errors.h"

enum TPixelFormat {
    pfDevice,
    pf1bit,
    pf4bit,
    pf8bit,
    pf15bit,
    pf16bit,
    pf24bit,
    pf32bit,
    pfCustom
};

// One colour table entry as stored in a file: blue, green, red, reserved.
struct TColorEntry {
    std::uint8_t Blue = 0;
    std::uint8_t Green = 0;
    std::uint8_t Red = 0;
    std::uint8_t Reserved = 0;
    friend bool operator==(const TColorEntry&, const TColorEntry&) = default;
};

// The most pixel storage (24-bit rows, stride x height) a bitmap may have:
// 512 MiB, about 179 megapixels. Larger sizes are refused before anything is
// allocated.
inline constexpr std::uint64_t kMaxPixelBytes = 512ull * 1024 * 1024;

// Bytes in one 24-bit row of `width` pixels: 3 x width rounded up to 4.
constexpr std::uint64_t rowStride24(std::uint64_t width) {
    return ((width * 24 + 31) / 32) * 4;
}

// True when a picture of width x height pixels, both at least 1, has 24-bit
// rows (rowStride24(width) x height bytes) within `maxPixelBytes`; false for
// a side of 0. Never overflows, whatever the sizes.
constexpr bool fitsPixelStorage(std::uint64_t width, std::uint64_t height,
                                std::uint64_t maxPixelBytes = kMaxPixelBytes) {
    if (width == 0 || height == 0 || width > maxPixelBytes / 3) return false;
    const std::uint64_t stride = rowStride24(width);
    return stride <= maxPixelBytes && height <= maxPixelBytes / stride;
}

// The storage limit every reader applies before it allocates: unless
// fitsPixelStorage(width, height, maxPixelBytes), throws EOSError: EINVAL
// ("W x H pixels: a side of 0") or ENOMEM ("W x H pixels need N bytes, over
// the limit of L bytes").
void checkPixelStorage(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixelBytes = kMaxPixelBytes);

// What a load found missing. A file whose pixel data ends before the picture
// does still loads, the missing pixels reading as zero; this tells a caller
// that wants to warn about it how much was missing. Loading is the same with
// or without a report.
struct TLoadReport {
    std::uint64_t missingBytes = 0;  // pixel-data bytes the picture needed that the file lacks
                                     // (0 for run-length data, whose length is not known)
    std::int64_t missingRows = 0;    // picture rows not wholly decoded from the file
};

class TBitmap {
public:
    TBitmap() = default;
    TBitmap(const TBitmap& other) = default;  // shares storage until a write
    TBitmap& operator=(const TBitmap& other) = default;
    TBitmap(TBitmap&& other) noexcept;
    TBitmap& operator=(TBitmap&& other) noexcept;
    ~TBitmap() = default;

    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }
    // True exactly when the bitmap has no pixel storage.
    bool Empty() const noexcept { return !pixels_; }

    TPixelFormat PixelFormat() const noexcept { return format_; }
    // Setting pf24bit converts to the 24-bit layout (a no-op on storage, which
    // is always 24-bit). Any other format throws EInvalidGraphicOperation: the
    // program computes only in 24 bits.
    void SetPixelFormat(TPixelFormat format);

    // Gives the bitmap new zeroed 24-bit storage of width x height (an empty
    // bitmap when either is 0). Throws EOSError for sizes over kMaxPixelBytes
    // or negative, EOutOfResources when memory runs out. Keeps no palette.
    void SetSize(int width, int height);

    // Writable address of the first byte of `row` (0 = top). Gives the bitmap
    // a private copy of shared storage first. Throws EInvalidGraphicOperation
    // "Scan line index out of range" for rows outside 0..Height-1.
    std::uint8_t* ScanLine(int row);
    // Read-only row address; never copies.
    const std::uint8_t* ScanLine(int row) const;

    // Bytes per row (3 x Width rounded up to a multiple of 4); 0 when empty.
    std::size_t RowStride() const noexcept { return stride_; }
    // The whole pixel block, row 0 first, rows RowStride() apart; null when
    // empty. For display and file writing; pixel code uses ScanLine.
    const std::uint8_t* Bits() const noexcept { return pixels_ ? pixels_->data : nullptr; }

    // The colour table the image came with (at most 256 entries), or empty.
    const std::vector<TColorEntry>& Palette() const noexcept { return palette_; }
    void SetPalette(std::vector<TColorEntry> palette);

    // Takes the source's size, format, palette and pixels; the two stay
    // independent from then on. The previous contents are released.
    void Assign(const TBitmap& source);

    // Replaces the contents with the image in the file. Throws EFOpenError,
    // EReadError, EInvalidGraphic, EOSError or EOutOfResources; on any failure
    // the bitmap keeps what it held. A zero-byte file gives an empty bitmap.
    void LoadFromFile(const std::string& path);
    // The same, filling `report` (when not null) with what the file lacked.
    void LoadFromFile(const std::string& path, TLoadReport* report);
    // The same for a file image already in memory.
    void LoadFromMemory(const void* data, std::size_t size);

    // Writes the bitmap as a 24-bit BMP file (an empty bitmap writes a
    // zero-byte file). The file is replaced only when every byte has been
    // written; on failure the old file stays as it was. Throws EFCreateError
    // or EWriteError.
    void SaveToFile(const std::string& path) const;

private:
    struct Storage {
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::size_t mappedLength = 0;  // non-zero: data came from mmap
        Storage() = default;
        Storage(const Storage&) = delete;
        Storage& operator=(const Storage&) = delete;
        ~Storage();
    };

    friend class BitmapBuilder;
    // New pixel storage of `bytes` bytes, all zero unless `zeroed` is false
    // (for a caller that writes every byte itself).
    static std::shared_ptr<Storage> allocate(std::size_t bytes, bool zeroed = true);
    void detach();

    int width_ = 0;
    int height_ = 0;
    std::size_t stride_ = 0;
    TPixelFormat format_ = pfDevice;
    std::shared_ptr<Storage> pixels_;
    std::vector<TColorEntry> palette_;
};

// Builds a TBitmap for the file reader: allocates zeroed 24-bit storage up
// front so rows can be filled in any order, then hands the result over.
class BitmapBuilder {
public:
    // Throws EOSError when width x height exceeds kMaxPixelBytes (checked
    // before anything is allocated), EOutOfResources when memory runs out.
    BitmapBuilder(int width, int height, TPixelFormat sourceFormat);
    std::uint8_t* row(int y) noexcept { return bitmap_.pixels_->data + std::size_t(y) * bitmap_.stride_; }
    std::size_t stride() const noexcept { return bitmap_.stride_; }
    void setPalette(std::vector<TColorEntry> palette) { bitmap_.palette_ = std::move(palette); }
    TBitmap take() { return std::move(bitmap_); }

private:
    TBitmap bitmap_;
};

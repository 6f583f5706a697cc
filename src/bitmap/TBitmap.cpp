/*
 * Implements the bitmap's pixel storage. Every size passes checkedStorageBytes or
 * checkPixelStorage before anything is allocated. The pixels live in a Storage block held by
 * shared_ptr, which releasePixelStorage frees when the last holder goes. Copies share that block;
 * the writable ScanLine calls detach, which gives the writer a private copy while the block is
 * shared. Loading builds a whole new bitmap with readBmp and moves it in only on success, and
 * BitmapBuilder lets a reader fill rows of newly allocated storage before taking the result.
 */
#include "bitmap/TBitmap.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "bitmap/bmp_reader.h"
#include "bitmap/bmp_writer.h"
#include "bitmap/byte_source.h"
#include "bitmap/pixel_storage.h"

namespace {

// The bytes of 24-bit storage for width x height, 0 for an empty bitmap.
// Called before anything is allocated; throws EOSError for a negative size
// or one over the storage limit.
std::size_t checkedStorageBytes(std::int64_t width, std::int64_t height) {
    if (width < 0 || height < 0)
        throw EOSError(EINVAL, "negative bitmap size");
    // A zero side is not an error here: SetSize and BitmapBuilder then leave the bitmap empty.
    if (width == 0 || height == 0) return 0;
    checkPixelStorage(std::uint64_t(width), std::uint64_t(height));
    // Once checkPixelStorage has passed, stride x height is at most kMaxPixelBytes, so the product
    // fits.
    return std::size_t(rowStride24(std::uint64_t(width)) * std::uint64_t(height));
}

}  // namespace

void checkPixelStorage(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixelBytes) {
    if (fitsPixelStorage(width, height, maxPixelBytes)) return;
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (width == 0 || height == 0) throw EOSError(EINVAL, size + ": a side of 0");
    // Both figures, the picture's storage and the limit, in bytes; a
    // storage past 64 bits as the largest 64-bit figure.
    constexpr std::uint64_t kMost = ~std::uint64_t(0);
    std::string need = "more than " + std::to_string(kMost);
    // For example, 20000 x 30000 pixels gives a stride of 60000, so the message reads 1800000000
    // bytes, over the limit of 536870912 bytes.
    if (width <= kMost / 24)
        if (const std::uint64_t stride = rowStride24(width); height <= kMost / stride)
            need = std::to_string(stride * height);
    throw EOSError(ENOMEM, size + " need " + need + " bytes, over the limit of " + std::to_string(maxPixelBytes) +
                               " bytes");
}

// The mapping length goes with the pointer, so the release can undo an mmap.
TBitmap::Storage::~Storage() { releasePixelStorage(data, mappedLength); }

std::shared_ptr<TBitmap::Storage> TBitmap::allocate(std::size_t bytes, bool zeroed) {
    auto storage = std::make_shared<Storage>();
    storage->data = allocatePixelStorage(bytes, zeroed, storage->mappedLength);
    // A null block throws before size is set, and no bitmap has been touched yet.
    if (!storage->data) throw EOutOfResources("Out of system resources", "no memory for pixel storage");
    storage->size = bytes;
    return storage;
}

// The members start at their defaults, then take the source's values through move assignment.
TBitmap::TBitmap(TBitmap&& other) noexcept { *this = std::move(other); }

TBitmap& TBitmap::operator=(TBitmap&& other) noexcept {
    // The source is left with no storage, sizes and stride 0, and format pfDevice.
    if (this != &other) {
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        stride_ = std::exchange(other.stride_, 0);
        format_ = std::exchange(other.format_, pfDevice);
        pixels_ = std::move(other.pixels_);
        palette_ = std::move(other.palette_);
    }
    return *this;
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format != pf24bit)
        throw EInvalidGraphicOperation("Unsupported pixel format", "only pf24bit is supported");
    // Storage is always 24-bit rows already, so conversion only changes the
    // reported format; size, rows and palette stay as they are.
    format_ = pf24bit;
}

void TBitmap::SetSize(int width, int height) {
    // The size check and the allocation come first, so a throw leaves the bitmap as it was. Either
    // side 0 gives a 0 x 0 bitmap: SetSize(0, 10) reads back as 0 x 0.
    const std::size_t bytes = checkedStorageBytes(width, height);
    std::shared_ptr<Storage> storage = bytes ? allocate(bytes) : nullptr;
    width_ = bytes ? width : 0;
    height_ = bytes ? height : 0;
    stride_ = bytes ? std::size_t(rowStride24(std::uint64_t(width))) : 0;
    format_ = pf24bit;
    pixels_ = std::move(storage);
    palette_.clear();
}

void TBitmap::detach() {
    // A use count above 1 means another holder shares the block, so this bitmap copies it before
    // writing; a sole owner writes in place.
    if (pixels_ && pixels_.use_count() > 1) {
        auto copy = allocate(pixels_->size, false);  // every byte is copied over
        std::memcpy(copy->data, pixels_->data, pixels_->size);
        pixels_ = std::move(copy);
    }
}

std::uint8_t* TBitmap::ScanLine(int row) {
    if (row < 0 || row >= height_ || !pixels_)
        throw EInvalidGraphicOperation(errors::kScanLineRange, "row " + std::to_string(row));
    detach();
    // With width 10 the stride is 32, so row 2 starts 64 bytes in.
    return pixels_->data + std::size_t(row) * stride_;
}

const std::uint8_t* TBitmap::ScanLine(int row) const {
    if (row < 0 || row >= height_ || !pixels_)
        throw EInvalidGraphicOperation(errors::kScanLineRange, "row " + std::to_string(row));
    return pixels_->data + std::size_t(row) * stride_;
}

void TBitmap::SetPalette(std::vector<TColorEntry> palette) {
    if (palette.size() > 256) palette.resize(256);
    palette_ = std::move(palette);
}

void TBitmap::Assign(const TBitmap& source) {
    if (this != &source) *this = source;  // storage is shared until either side writes
}

void TBitmap::LoadFromFile(const std::string& path) { LoadFromFile(path, nullptr); }

void TBitmap::LoadFromFile(const std::string& path, TLoadReport* report) {
    FileSource file(path);          // throws EFOpenError
    *this = readBmp(file, report);  // on failure nothing here has changed
}

void TBitmap::LoadFromMemory(const void* data, std::size_t size) {
    MemorySource memory(static_cast<const std::uint8_t*>(data), size);
    *this = readBmp(memory);
}

void TBitmap::SaveToFile(const std::string& path) const { writeBmpFile(*this, path); }

BitmapBuilder::BitmapBuilder(int width, int height, TPixelFormat sourceFormat) {
    const std::size_t bytes = checkedStorageBytes(width, height);
    // With a zero side no storage is allocated and the bitmap stays empty.
    if (bytes) {
        bitmap_.pixels_ = TBitmap::allocate(bytes);
        bitmap_.width_ = width;
        bitmap_.height_ = height;
        bitmap_.stride_ = std::size_t(rowStride24(std::uint64_t(width)));
    }
    // The file's format is kept even for an empty bitmap, so PixelFormat reports it.
    bitmap_.format_ = sourceFormat;
}

#include "bitmap/TBitmap.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <sys/mman.h>

#include "bitmap/bmp_reader.h"
#include "bitmap/bmp_writer.h"
#include "bitmap/file_io.h"

namespace {

// Refuses sizes whose 24-bit storage would exceed kMaxPixelBytes. Called
// before anything is allocated; a negative size is refused the same way.
std::size_t checkedStorageBytes(std::int64_t width, std::int64_t height) {
    if (width < 0 || height < 0)
        throw EOSError(EINVAL, "negative bitmap size");
    if (width == 0 || height == 0) return 0;
    const std::uint64_t stride = rowStride24(std::uint64_t(width));
    if (stride > kMaxPixelBytes || std::uint64_t(height) > kMaxPixelBytes / stride)
        throw EOSError(ENOMEM, std::to_string(width) + " x " + std::to_string(height) +
                                   " pixels exceed the pixel storage limit");
    return std::size_t(stride * std::uint64_t(height));
}

}  // namespace

namespace {

// Large blocks released by one picture and wanted again by the next: a user
// browsing a folder of photos frees two blocks of one size (the loaded rows
// and the gray result) and at once asks for two more. Mapping fresh memory
// makes the kernel zero every page on first touch, which costs more than
// loading the file; a released block kept here is handed out again and
// zeroed with memset (or not at all where the caller overwrites every byte).
// Only storage is kept, never contents anyone can see.
class ReleasedBlocks {
public:
    static ReleasedBlocks& instance() {
        // Never destroyed: bitmaps may be released during static destruction.
        static ReleasedBlocks* blocks = new ReleasedBlocks;
        return *blocks;
    }

    // Keeps the block, or unmaps it when the cache is full.
    void release(std::uint8_t* data, std::size_t length) {
        {
            std::lock_guard lock(mutex_);
            if (count_ < kMaxBlocks && length <= kMaxBytes - bytes_) {
                blocks_[count_++] = {data, length};
                bytes_ += length;
                return;
            }
        }
        ::munmap(data, length);
    }

    // A kept block of at least `length` bytes, and no more than a quarter
    // larger, or null. The most recently released fitting block comes first.
    // When none fits, every kept block is unmapped before the caller maps a
    // new one, so kept storage never adds to the memory a new picture size
    // needs: the most a process holds stays what its live bitmaps hold.
    std::uint8_t* take(std::size_t length, std::size_t& mappedLength) {
        std::unique_lock lock(mutex_);
        for (std::size_t i = count_; i-- > 0;) {
            const Block block = blocks_[i];
            if (block.length >= length && block.length - length <= length / 4) {
                blocks_[i] = blocks_[--count_];
                bytes_ -= block.length;
                mappedLength = block.length;
                return block.data;
            }
        }
        Block unfit[kMaxBlocks];
        const std::size_t count = count_;
        std::copy(blocks_, blocks_ + count, unfit);
        count_ = 0;
        bytes_ = 0;
        lock.unlock();
        for (std::size_t i = 0; i < count; ++i) ::munmap(unfit[i].data, unfit[i].length);
        return nullptr;
    }

private:
    struct Block {
        std::uint8_t* data;
        std::size_t length;
    };
    static constexpr std::size_t kMaxBlocks = 4;
    static constexpr std::size_t kMaxBytes = std::size_t(640) << 20;
    std::mutex mutex_;
    Block blocks_[kMaxBlocks] = {};
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace

TBitmap::Storage::~Storage() {
    if (mappedLength)
        ReleasedBlocks::instance().release(data, mappedLength);
    else
        std::free(data);
}

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Under AddressSanitizer every block comes from the heap, where the
// sanitizer guards both ends; mapped blocks would escape its checks.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

// Maps `bytes` of zeroed memory starting on a 2 MiB boundary and asks for
// transparent huge pages: a large picture then costs a few dozen page
// faults instead of tens of thousands, which dominate the time to load,
// copy or first write it. Returns null when the system refuses.
std::uint8_t* mapHuge(std::size_t bytes, std::size_t& mappedLength) {
    const std::size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (base + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    if (aligned > base) ::munmap(raw, aligned - base);
    const std::uintptr_t end = base + length + kHugePage;
    if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
    mappedLength = length;
    return reinterpret_cast<std::uint8_t*>(aligned);
}

}  // namespace

std::shared_ptr<TBitmap::Storage> TBitmap::allocate(std::size_t bytes, bool zeroed) {
    auto storage = std::make_shared<Storage>();
    // Every path gives zeroed memory unless the caller overwrites it all, so
    // rows a file never fills read as zero.
    if (bytes >= kHugePage && !kSanitizedBuild) {
        const std::size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        storage->data = ReleasedBlocks::instance().take(length, storage->mappedLength);
        if (storage->data) {
            if (zeroed) std::memset(storage->data, 0, bytes);
        } else {
            storage->data = mapHuge(bytes, storage->mappedLength);
        }
    } else {
        storage->data = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
    }
    if (!storage->data) throw EOutOfResources("Out of system resources", "no memory for pixel storage");
    storage->size = bytes;
    return storage;
}

TBitmap::TBitmap(TBitmap&& other) noexcept { *this = std::move(other); }

TBitmap& TBitmap::operator=(TBitmap&& other) noexcept {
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
    if (bytes) {
        bitmap_.pixels_ = TBitmap::allocate(bytes);
        bitmap_.width_ = width;
        bitmap_.height_ = height;
        bitmap_.stride_ = std::size_t(rowStride24(std::uint64_t(width)));
    }
    bitmap_.format_ = sourceFormat;
}

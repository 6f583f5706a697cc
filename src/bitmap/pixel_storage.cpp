#include "bitmap/pixel_storage.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/mman.h>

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

std::uint8_t* allocatePixelStorage(std::size_t bytes, bool zeroed, std::size_t& mappedLength) {
    mappedLength = 0;
    // Every path gives zeroed memory unless the caller overwrites it all, so
    // rows a file never fills read as zero.
    if (bytes < kHugePage || kSanitizedBuild) return static_cast<std::uint8_t*>(std::calloc(bytes, 1));
    const std::size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    if (std::uint8_t* data = ReleasedBlocks::instance().take(length, mappedLength)) {
        if (zeroed) std::memset(data, 0, bytes);
        return data;
    }
    return mapHuge(bytes, mappedLength);
}

void releasePixelStorage(std::uint8_t* data, std::size_t mappedLength) noexcept {
    if (mappedLength)
        ReleasedBlocks::instance().release(data, mappedLength);
    else
        std::free(data);
}

#include "memory_budget.h"

#include <unistd.h>

#include <algorithm>

#include "bitmap/TBitmap.h"
#include "bitmap/bmp_reader.h"
#include "bitmap/file_io.h"

namespace cli {

std::uint64_t pictureClaim(ByteSource& source) {
    BmpHeader header;
    try {
        header = readBmpHeader(source);
    } catch (const Exception&) {
        return 0;  // the load says why
    }
    // The reader keeps at most INT32_MAX columns and rows.
    const std::uint64_t width = std::uint64_t(std::min<std::int64_t>(header.width, INT32_MAX));
    const std::uint64_t height = std::uint64_t(std::min<std::int64_t>(header.height, INT32_MAX));
    const std::uint64_t stride = rowStride24(width);
    if (stride == 0 || height == 0) return 0;
    if (height > kMaxPixelBytes / stride) return 0;  // refused before allocating
    return 2 * stride * height;
}

std::uint64_t defaultMemoryBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return std::uint64_t(1) << 30;  // not known: 1 GiB
    return std::uint64_t(pages) / 4 * std::uint64_t(pageSize);
}

bool MemoryBudget::acquire(std::uint64_t claim) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    changed_.wait(lock, [&] {
        return ticket == serving_ && (inFlight_ == 0 || (claim <= budget_ && inFlight_ <= budget_ - claim));
    });
    ++serving_;
    inFlight_ += claim;
    lock.unlock();
    changed_.notify_all();  // the next ticket may fit too
    return claim > budget_;
}

void MemoryBudget::release(std::uint64_t claim) {
    {
        std::lock_guard lock(mutex_);
        inFlight_ -= claim;
    }
    changed_.notify_all();
}

}  // namespace cli

#include "memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "bitmap/TBitmap.h"
#include "bitmap/byte_source.h"
#include "formats/format_table.h"
#include "imaging/bmp_rows.h"

namespace cli {

std::uint64_t pictureClaim(ByteSource& source) {
    // Twice the picture's 24-bit rows, its decoded picture and its result,
    // and what its reader holds beside them; 0 for a header that cannot be
    // read or a picture over the limit, whose load fails before anything is
    // allocated.
    const std::optional<formats::PictureSize> size = formats::readPictureSize(source);
    if (!size || !fitsPixelStorage(size->width, size->height)) return 0;
    const std::uint64_t claim = 2 * rowStride24(size->width) * size->height + size->readerBytes;
    // A file decoded from memory is held whole beside it.
    return formats::formatRow(formats::formatOfSource(source)).decodedFromMemory ? claim + source.size() : claim;
}

std::uint64_t streamedClaim(const imaging::PreparedRecipe& prepared, std::size_t fillBytes,
                            imaging::ThreadPolicy policy) {
    // Each of the reader and the writer holds a block of rows (at least one
    // row) and a row or two of pixels beside it.
    const std::uint64_t row = rowStride24(std::max(prepared.width(), 1));
    return imaging::streamingBytes(prepared, fillBytes, policy) + 2 * (imaging::kBmpBlockBytes + 2 * row);
}

namespace {

// The smallest limit in `file` under `root` + `path` and the folders above
// it, up to `root`; 0 where none is set.
std::uint64_t smallestLimitAbove(const std::string& root, std::string path, const char* file) {
    std::uint64_t smallest = 0;
    for (;;) {
        std::ifstream limit(root + (path == "/" ? "" : path) + "/" + file);
        std::uint64_t bytes = 0;
        if (limit >> bytes && bytes > 0 && (smallest == 0 || bytes < smallest)) smallest = bytes;  // "max": no limit
        if (path == "/") return smallest;
        const auto slash = path.find_last_of('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

}  // namespace

std::uint64_t controlGroupLimit(std::string_view membership, const std::string& root) {
    std::uint64_t smallest = 0;
    const auto take = [&](std::uint64_t bytes) {
        if (bytes != 0 && (smallest == 0 || bytes < smallest)) smallest = bytes;
    };
    // Lines of /proc/self/cgroup: "ID:CONTROLLERS:PATH"; "0::PATH" is the
    // unified (version 2) hierarchy, "N:...memory...:PATH" version 1's
    // memory controller.
    while (!membership.empty()) {
        const auto end = membership.find('\n');
        const std::string_view line = membership.substr(0, end);
        membership = end == std::string_view::npos ? std::string_view() : membership.substr(end + 1);
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string path(line.substr(second + 1));
        if (path.empty() || path.front() != '/') continue;
        if (line.substr(0, first) == "0" && controllers.empty()) {
            take(smallestLimitAbove(root, path, "memory.max"));
        } else {
            for (std::string_view rest = controllers; !rest.empty();) {
                const auto comma = rest.find(',');
                if (rest.substr(0, comma) == "memory") take(smallestLimitAbove(root + "/memory", path, "memory.limit_in_bytes"));
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
    }
    return smallest;
}

std::uint64_t defaultMemoryBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    std::uint64_t memory = pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
    std::ifstream file("/proc/self/cgroup");
    const std::string membership((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::uint64_t limit = controlGroupLimit(membership, "/sys/fs/cgroup");
    if (limit != 0 && (memory == 0 || limit < memory)) memory = limit;
    if (memory == 0) return std::uint64_t(1) << 30;  // not known: 1 GiB
    return memory / 4;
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

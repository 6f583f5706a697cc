/*
 * Reads a list of input paths, each ended by a newline or by a NUL byte, from a file or from
 * standard input, and hands each path to a callback. The constructor opens the source. A regular
 * file is later read with pread from the offset it had on opening. A pipe or a terminal that must
 * be rereadable is first copied whole into an unnamed temporary file, which is then read with
 * pread from offset zero. read() scans the list in fixed blocks, building one entry at a time and
 * checking its length, its NUL bytes and its line end.
 */
#include "file_list.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bitmap/errors.h"
#include "bitmap/safe_files.h"
#include "usage_error.h"

namespace cli {

namespace {

// The longest path the system takes, in bytes (PATH_MAX counts the final NUL).
constexpr std::size_t kLongestPath = PATH_MAX - 1;

constexpr std::size_t kBlock = 1 << 16;

// An unnamed file for a copy of a list: gone when closed, whatever happens.
int unnamedTemporaryFile() {
    const char* folder = std::getenv("TMPDIR");
    if (!folder || !*folder) folder = "/tmp";
    const int fd = ::open(folder, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    // Only the three errors meaning "no O_TMPFILE here" lead to the fallback; success, or any
    // other error, returns as it is.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // A file system without O_TMPFILE: a named file, unlinked at once.
    std::string pattern = std::string(folder) + "/quarnel-list-XXXXXX";
    // mkostemp replaces the XXXXXX with a unique name; unlinking at once leaves an unnamed file,
    // as O_TMPFILE would.
    const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(pattern.c_str());
    return named;
}

}  // namespace

FileList::FileList(const std::string& source, bool nullSeparated, bool rereadable)
    : source_(source), nullSeparated_(nullSeparated) {
    const auto fail = [&](const char* what) {
        throw UsageError(std::string("cannot ") + what + " the file list '" + source_ + "': " + std::strerror(errno));
    };
    fd_ = source == "-" ? STDIN_FILENO : ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail("read");
    ownsDescriptor_ = fd_ != STDIN_FILENO;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail("read");
    if (S_ISREG(st.st_mode)) {
        // A regular standard input may have been read in part already, so the list begins at its
        // current offset, or at 0 when that offset is unknown.
        start_ = ::lseek(fd_, 0, SEEK_CUR);  // the standard input may be a file read in part
        if (start_ < 0) start_ = 0;
        return;
    }
    // A stream that need not be reread keeps start_ at -1, so read() consumes it once with plain
    // reads.
    if (!rereadable) return;
    const int copy = unnamedTemporaryFile();
    if (copy < 0) fail("copy");
    // A 64 KiB buffer on the stack; the same size serves read() below.
    char block[kBlock];
    for (;;) {
        const ssize_t got = ::read(fd_, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // errno is saved because close may change it, and fail() reports it with strerror.
            const int error = errno;
            ::close(copy);
            errno = error;
            fail("read");
        }
        if (got == 0) break;
        try {
            writeAllTo(copy, reinterpret_cast<const std::uint8_t*>(block), std::size_t(got));
        } catch (const EWriteError& error) {
            ::close(copy);
            throw UsageError("cannot copy the file list '" + source_ + "': " + error.Detail());
        }
    }
    if (ownsDescriptor_) ::close(fd_);
    fd_ = copy;
    ownsDescriptor_ = true;
    start_ = 0;
}

FileList::~FileList() {
    if (ownsDescriptor_) ::close(fd_);
}

std::string FileList::describeEntry(std::size_t number) const {
    return (nullSeparated_ ? "name " : "line ") + std::to_string(number) + " of the file list '" + source_ + "'";
}

void FileList::read(const std::function<bool(std::string&&, std::size_t)>& add) const {
    const char separator = nullSeparated_ ? '\0' : '\n';
    const auto fail = [&](std::size_t number, const std::string& what) {
        throw UsageError(describeEntry(number) + " " + what);
    };
    std::string line;
    std::size_t number = 1;
    // False when `add` asked to stop.
    const auto endEntry = [&] {
        if (!nullSeparated_ && !line.empty() && line.back() == '\r')
            fail(number, "ends in a carriage return, as in a list with Windows line ends: '" + line + "'");
        const bool more = line.empty() || add(std::move(line), number);
        line.clear();
        return more;
    };
    char block[kBlock];
    off_t offset = start_;
    for (;;) {
        // pread keeps its offset in a local variable and leaves the descriptor's position alone,
        // so nested read() calls on one list do not disturb each other.
        const ssize_t got = start_ >= 0 ? ::pread(fd_, block, sizeof block, offset) : ::read(fd_, block, sizeof block);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw UsageError("cannot read the file list '" + source_ + "': " + std::strerror(errno));
        }
        offset += got;
        for (ssize_t i = 0; i < got; ++i) {
            const char c = block[i];
            if (c == separator) {
                if (!endEntry()) return;
                ++number;
                continue;
            }
            // Only reachable with newline separators; with -0, a NUL ends the entry above instead.
            if (c == '\0') fail(number, "holds a NUL byte, which no path holds");
            // Checked before appending, so an entry of exactly kLongestPath bytes passes. With a
            // PATH_MAX of 4096, the 4096th byte fails.
            if (line.size() == kLongestPath)
                fail(number, "is longer than " + std::to_string(kLongestPath) + " bytes, the longest path");
            line += c;
        }
        // The end of the list; a last block was already scanned by the loop above.
        if (got == 0) break;
    }
    // Hands over a last entry that had no separator after it; an empty one is skipped, and its
    // stop request needs no check, as nothing follows.
    endEntry();
}

}  // namespace cli

/*
 * Sequential reads sit on two random-access backends. ByteSource::read clamps each request to the
 * bytes left, asks the subclass's readAt for them at the current position and advances by what
 * came back. FileSource opens a regular file once, takes its size from fstat and reads with pread
 * at explicit offsets. MemorySource copies from its block.
 */
#include "bitmap/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bitmap/errors.h"

std::size_t ByteSource::read(std::uint8_t* destination, std::size_t count) {
    // Clamping keeps every readAt call inside the size, e.g. size 100, position 90, count 20 asks
    // for 10.
    if (count > remaining()) count = std::size_t(remaining());
    const std::size_t got = count ? readAt(position_, destination, count) : 0;
    position_ += got;
    return got;
}

FileSource::FileSource(const std::string& path) {
    // O_NONBLOCK so that opening a FIFO does not wait for a writer; it is
    // refused below as not a regular file.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw EFOpenError(path, std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw EFOpenError(path, "not a regular file");
    }
    size_ = std::uint64_t(st.st_size);
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t FileSource::readAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd_, destination + done, count - done, off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw EReadError(std::strerror(errno));
        }
        // A zero from pread is end of file, so the shorter count is returned instead of an error.
        if (got == 0) break;  // the file shrank since it was opened
        done += std::size_t(got);
    }
    return done;
}

std::size_t MemorySource::readAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) {
    std::memcpy(destination, data_ + offset, count);
    return count;
}

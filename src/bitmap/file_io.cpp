#include "bitmap/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "bitmap/errors.h"

std::size_t ByteSource::read(std::uint8_t* destination, std::size_t count) {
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
        if (got == 0) break;  // the file shrank since it was opened
        done += std::size_t(got);
    }
    return done;
}

std::size_t MemorySource::readAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) {
    std::memcpy(destination, data_ + offset, count);
    return count;
}

namespace {

constexpr std::size_t kWriteBuffer = 1 << 20;
constexpr std::uint64_t kWritebackChunk = 8 << 20;

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Follows symbolic links so that saving through a link replaces the file it
// points to instead of the link itself.
std::string followLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(std::size_t(PATH_MAX), '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return path;
        target.resize(std::size_t(length));
        path = target.front() == '/' ? target : folderOf(path) + "/" + target;
    }
    return path;
}

}  // namespace

SafeFileWriter::SafeFileWriter(const std::string& path) : displayPath_(path) {
    targetPath_ = followLinks(path);
    struct stat st {};
    if (::stat(targetPath_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw EFCreateError(path, "is a folder");
        // A file the user may not write stays as it is, as if it had been
        // opened for writing in place.
        if (::access(targetPath_.c_str(), W_OK) != 0) throw EFCreateError(path, std::strerror(errno));
        replacing_ = true;
        mode_ = st.st_mode & 07777;
        owner_ = st.st_uid;
        group_ = st.st_gid;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode_ = 0666 & ~mask;
    }
    const std::string folder = folderOf(targetPath_);
    const auto slash = targetPath_.find_last_of('/');
    const std::string name = slash == std::string::npos ? targetPath_ : targetPath_.substr(slash + 1);
    std::string pattern = folder + "/." + name + ".XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) throw EFCreateError(path, std::strerror(errno));
    tempPath_ = pattern;
    buffer_.reserve(kWriteBuffer);
}

SafeFileWriter::~SafeFileWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void SafeFileWriter::writeAll(const std::uint8_t* data, std::size_t count) {
    startWriteback(count);
    while (count > 0) {
        const ssize_t put = ::write(fd_, data, count);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw EWriteError(std::strerror(errno));
        }
        if (put == 0) throw EWriteError("the disk took no bytes");
        data += put;
        count -= std::size_t(put);
    }
}

// Starts writing out what is already written while more follows, so that the
// final flush in commit() has little left to wait for.
void SafeFileWriter::startWriteback(std::size_t comingBytes) {
#ifdef SYNC_FILE_RANGE_WRITE
    written_ += comingBytes;
    if (written_ - startedUpTo_ >= kWritebackChunk) {
        ::sync_file_range(fd_, off_t(startedUpTo_), off_t(written_ - comingBytes - startedUpTo_), SYNC_FILE_RANGE_WRITE);
        startedUpTo_ = written_ - comingBytes;
    }
#else
    (void)comingBytes;
#endif
}

void SafeFileWriter::flushBuffer() {
    if (!buffer_.empty()) {
        writeAll(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
}

void SafeFileWriter::write(const std::uint8_t* data, std::size_t count) {
    if (buffer_.size() + count > kWriteBuffer) flushBuffer();
    if (count >= kWriteBuffer) {
        writeAll(data, count);
    } else {
        buffer_.insert(buffer_.end(), data, data + count);
    }
}

void SafeFileWriter::commit() {
    flushBuffer();
    if (replacing_ && (owner_ != ::geteuid() || group_ != ::getegid())) {
        // Best effort: only a privileged process may give a file away.
        if (::fchown(fd_, owner_, group_) != 0) { /* keep our own ownership */ }
    }
    if (::fchmod(fd_, mode_) != 0) throw EWriteError(std::strerror(errno));
    if (::fsync(fd_) != 0) throw EWriteError(std::strerror(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw EWriteError(std::strerror(errno));
    if (::rename(tempPath_.c_str(), targetPath_.c_str()) != 0)
        throw EFCreateError(displayPath_, std::strerror(errno));
    tempPath_.clear();
    // Make the new directory entry itself durable.
    const int folder = ::open(folderOf(targetPath_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

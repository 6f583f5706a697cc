#include "result_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "bitmap/bmp_writer.h"
#include "bitmap/errors.h"
#include "bitmap/safe_files.h"

namespace cli {

// Files waiting for the writeback thread at most; more would only hold
// descriptors open while the disk is the bottleneck anyway.
constexpr std::size_t kWritebackQueue = 64;

NewFileWriter::NewFileWriter() {
    mode_ = 0666 & ~mode_t(fileCreationMask());
    try {
        writeback_ = std::thread([this] { writeBack(); });
    } catch (const std::system_error&) {
        // Without the thread, files are closed at once and written out by
        // the flush at the end.
    }
}

NewFileWriter::~NewFileWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_one();
    if (writeback_.joinable()) writeback_.join();
    for (const int fd : finished_) ::close(fd);
}

void NewFileWriter::handOver(int fd) {
    {
        std::lock_guard lock(mutex_);
        if (writeback_.joinable() && !stopping_ && finished_.size() < kWritebackQueue) {
            finished_.push_back(fd);
            queued_.notify_one();
            return;
        }
    }
    ::close(fd);
}

void NewFileWriter::writeBack() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !finished_.empty(); });
        if (finished_.empty()) return;
        const int fd = finished_.front();
        finished_.pop_front();
        lock.unlock();
#ifdef SYNC_FILE_RANGE_WRITE
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
        ::close(fd);  // a write error would show in the flush at the end
        lock.lock();
    }
}

bool NewFileWriter::write(const TBitmap& bitmap, const std::string& path, formats::PictureFormat format,
                          BmpDepth depth) {
    return write(path, [&](int fd) {
        BufferedWriter out(fd, BufferedWriter::Writeback::byCaller);
        formats::encodePicture(
            bitmap, format, [&](const std::uint8_t* data, std::size_t count) { out.write(data, count); }, depth);
        out.flush();
    });
}

bool NewFileWriter::write(const std::string& path, const std::function<void(int fd)>& fill) {
    TemporaryFile file(path, path);
    const int fd = file.descriptor();
    fill(fd);
    if (::fchmod(fd, mode_) != 0) throw EWriteError(std::strerror(errno));

    if (!file.linkAs(path)) {
        if (errno == EEXIST) return false;
        throw EFCreateError(path, std::strerror(errno));
    }
    {
        std::lock_guard lock(mutex_);
        folders_.insert(folderOf(path));
    }
    // Writing the bytes out starts now, on the writeback thread, so that the
    // flush at the end of the run has little left to wait for.
    handOver(file.releaseDescriptor());
    return true;
}

void NewFileWriter::flush() {
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_one();
    if (writeback_.joinable()) writeback_.join();
    std::set<dev_t> flushed;
    for (const std::string& folder : folders_) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && flushed.count(st.st_dev)) continue;
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throw EWriteError(std::strerror(errno));
        const int synced = ::syncfs(fd);
        const int error = errno;
        ::close(fd);
        if (synced != 0) throw EWriteError(std::strerror(error));
        flushed.insert(st.st_dev);
    }
}

}  // namespace cli

#include "bitmap/safe_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "bitmap/errors.h"
#include "bitmap/safe_files_testing.h"

unsigned fileCreationMask() {
    // The system reports the mask in /proc/self/status (Linux 4.7 and
    // later). umask() can only be read by setting it, and setting it to read
    // it would, for that moment, change the mode of files other threads
    // create, or leave the mask at 0 when two threads do it at once.
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return mask & 0777;
    }
    // No /proc: read it by setting it, one thread of this library at a time.
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return unsigned(mask);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {

constexpr std::size_t kWriteBuffer = 1 << 20;
constexpr std::uint64_t kWritebackChunk = 8 << 20;

}  // namespace

namespace {

// Writes all `count` bytes at `offset`, or at the descriptor's own position
// when `offset` is negative, retrying short writes and interruptions.
void writeEvery(int fd, const std::uint8_t* data, std::size_t count, std::int64_t offset) {
    while (count > 0) {
        const ssize_t put = offset < 0 ? ::write(fd, data, count) : ::pwrite(fd, data, count, off_t(offset));
        if (put < 0) {
            if (errno == EINTR) continue;
            throw EWriteError(std::strerror(errno));
        }
        if (put == 0) throw EWriteError("the disk took no bytes");
        data += put;
        count -= std::size_t(put);
        if (offset >= 0) offset += put;
    }
}

}  // namespace

void writeAllTo(int fd, const std::uint8_t* data, std::size_t count) { writeEvery(fd, data, count, -1); }

void writeAllAt(int fd, std::uint64_t offset, const std::uint8_t* data, std::size_t count) {
    writeEvery(fd, data, count, std::int64_t(offset));
}

BufferedWriter::BufferedWriter(int fd, Writeback writeback) : fd_(fd), writeback_(writeback) {
    buffer_.reserve(kWriteBuffer);
}

void BufferedWriter::writeThrough(const std::uint8_t* data, std::size_t count) {
    if (writeback_ == Writeback::whileWriting) startWriteback(count);
    writeAllTo(fd_, data, count);
}

// Starts writing out what is already written while more follows, so that the
// caller's final fsync has little left to wait for.
void BufferedWriter::startWriteback(std::size_t comingBytes) {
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

void BufferedWriter::flush() {
    if (!buffer_.empty()) {
        writeThrough(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
}

void BufferedWriter::write(const std::uint8_t* data, std::size_t count) {
    if (buffer_.size() + count > kWriteBuffer) flush();
    if (count >= kWriteBuffer) {
        writeThrough(data, count);
    } else {
        buffer_.insert(buffer_.end(), data, data + count);
    }
}

namespace {

constexpr std::string_view kTemporaryMark = ".quarnel-";
constexpr std::size_t kRandomLetters = 6;
// Room for the mark and the dot in a name of at most NAME_MAX (255) bytes.
constexpr std::size_t kLongestNamePart = 200;
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::atomic<void (*)(TemporaryFileStep)> temporaryFileObserver{nullptr};
std::atomic<bool> unnamedFilesAllowed{true};

void reach(TemporaryFileStep step) {
    if (const auto observer = temporaryFileObserver.load()) observer(step);
}

// Takes the file's lock, waiting while a cleaner holds it for a moment.
// Returns false with errno set when the file system has no locks.
bool lockExclusively(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes `name` in the folder `folder` (a descriptor) when it is a regular
// file nobody holds locked and the name still refers to it once locked.
bool removeIfStale(int folder, const char* name) {
    const int openFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(folder, name, O_RDONLY | openFlags);
    if (fd < 0) return false;
    struct stat held {};
    bool removed = false;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode)) {
        int locked = ::flock(fd, LOCK_EX | LOCK_NB);
        if (locked != 0 && errno == EBADF) {
            // NFS implements flock with byte-range locks, which take an
            // exclusive lock only on a descriptor open for writing.
            const int writable = ::openat(folder, name, O_WRONLY | openFlags);
            struct stat same {};
            if (writable >= 0 && ::fstat(writable, &same) == 0 && sameFile(same, held)) {
                ::close(fd);
                fd = writable;
                locked = ::flock(fd, LOCK_EX | LOCK_NB);
            } else if (writable >= 0) {
                ::close(writable);
            }
        }
        // Locked by us now, so no writer uses it; the name must still be the
        // file's, not one a writer gave a new file meanwhile.
        struct stat named {};
        if (locked == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, held))
            removed = ::unlinkat(folder, name, 0) == 0;
    }
    ::close(fd);
    return removed;
}

// Runs removeStaleTemporaryFiles once per folder in this process: the batch
// tool writes many files to one folder, and reading a large folder again for
// each would cost more than the writes. Writers into a folder being cleaned
// wait for the cleaning, so it never sees their files half made. Folders are
// remembered by a hash of the path, 8 bytes each however long the path.
void removeStaleTemporaryFilesOnce(const std::string& folder) {
    static std::mutex mutex;
    static std::condition_variable cleaned;
    static std::unordered_map<std::size_t, bool> folders;  // done or still running
    const std::size_t key = std::hash<std::string>{}(folder);
    std::unique_lock lock(mutex);
    if (const auto known = folders.find(key); known != folders.end()) {
        cleaned.wait(lock, [&] { return folders[key]; });
        return;
    }
    folders.emplace(key, false);
    lock.unlock();
    removeStaleTemporaryFiles(folder);
    lock.lock();
    folders[key] = true;
    cleaned.notify_all();
}

}  // namespace

bool isTemporaryFileName(std::string_view name) noexcept {
    const std::size_t tail = kTemporaryMark.size() + kRandomLetters;
    if (name.size() < 2 + tail || name.front() != '.') return false;
    if (name.substr(name.size() - tail, kTemporaryMark.size()) != kTemporaryMark) return false;
    return name.find_first_not_of(kLetters, name.size() - kRandomLetters) == std::string_view::npos;
}

std::size_t removeStaleTemporaryFiles(const std::string& folder) noexcept {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return 0;
    }
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryFileName(entry->d_name)) continue;
        if (entry->d_type != DT_REG) {
            // Opening a device can have effects of its own: only regular
            // files are opened, also where the listing gives no type.
            struct stat st {};
            if (entry->d_type != DT_UNKNOWN || ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode))
                continue;
        }
        if (removeIfStale(fd, entry->d_name)) ++removed;
    }
    ::closedir(listing);
    return removed;
}

void setTemporaryFileObserver(void (*observer)(TemporaryFileStep)) { temporaryFileObserver = observer; }

void allowUnnamedTemporaryFiles(bool allowed) { unnamedFilesAllowed = allowed; }

TemporaryFile::TemporaryFile(const std::string& targetPath, const std::string& displayPath)
    : displayPath_(displayPath) {
    const std::string folder = folderOf(targetPath);
    const auto slash = targetPath.find_last_of('/');
    const std::string name = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
    hiddenPattern_ = folder + "/." + name.substr(0, kLongestNamePart) + std::string(kTemporaryMark) + "XXXXXX";
    removeStaleTemporaryFilesOnce(folder);
#ifdef O_TMPFILE
    // Preferably a file without a name: if the process dies before the file
    // is named (killed, power lost), the system reclaims it and nothing is
    // left behind. Naming it goes through /proc, so without /proc, or on a
    // file system without unnamed files, a hidden named file is used instead.
    if (unnamedFilesAllowed && ::access("/proc/self/fd", X_OK) == 0)
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // Nobody else can reach an unnamed file, so the lock is free; it matters
    // once the file gets its hidden name for the rename.
    if (fd_ >= 0) lockExclusively(fd_);
#endif
    if (fd_ < 0) createHidden();
    reach(TemporaryFileStep::created);
}

// The fallback: a file with a hidden name for its whole life, locked at once.
// Between its creation and the lock, a cleaner in another process may have
// taken it for a dead writer's and removed the name; then it is dropped and
// another one made.
void TemporaryFile::createHidden() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = hiddenPattern_;
        const int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0) throw EFCreateError(displayPath_, std::strerror(errno));
        reach(TemporaryFileStep::madeUnlocked);
        // Without locks on this file system no cleaner can lock it either.
        lockExclusively(fd);
        struct stat opened {}, named {};
        if (::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(opened, named)) {
            fd_ = fd;
            hiddenPath_ = path;
            return;
        }
        ::close(fd);
    }
    throw EFCreateError(displayPath_, "its temporary files keep being removed");
}

TemporaryFile::~TemporaryFile() {
    // The name goes first, while the lock still marks the file as in use.
    if (!hiddenPath_.empty()) ::unlink(hiddenPath_.c_str());
    if (fd_ >= 0) ::close(fd_);
}

bool TemporaryFile::linkAs(const std::string& path) {
    if (!hiddenPath_.empty()) return ::link(hiddenPath_.c_str(), path.c_str()) == 0;
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Gives the unnamed file a hidden name beside the target (a fresh one, as
// mkostemp would pick). Returns false with errno set when it cannot.
bool TemporaryFile::nameHidden() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = hiddenPattern_;
        const std::size_t x = name.size() - kRandomLetters;
        std::uint64_t seed = std::uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull ^
                             std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                             std::uint64_t(attempt) << 40;
        for (std::size_t i = 0; i < kRandomLetters; ++i, seed /= kLetters.size())
            name[x + i] = kLetters[seed % kLetters.size()];
        if (linkAs(name)) {
            hiddenPath_ = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

void TemporaryFile::renameOver(const std::string& targetPath) {
    // The hidden name exists from here to the rename, two system calls apart;
    // the file stays open, and locked, until the name is gone.
    if (hiddenPath_.empty() && !nameHidden()) throw EFCreateError(displayPath_, std::strerror(errno));
    reach(TemporaryFileStep::named);
    if (::rename(hiddenPath_.c_str(), targetPath.c_str()) != 0)
        throw EFCreateError(displayPath_, std::strerror(errno));
    hiddenPath_.clear();
    reach(TemporaryFileStep::renamed);
    if (::close(releaseDescriptor()) != 0) throw EWriteError(std::strerror(errno));
}

int TemporaryFile::releaseDescriptor() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// Saving through a link replaces the file it points to, not the link.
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

SafeFileWriter::SafeFileWriter(const std::string& path) : displayPath_(path) {
    targetPath_ = followLinks(path);
    struct stat link {};
    if (::lstat(targetPath_.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        throw EFCreateError(path, "too many levels of symbolic links");
    struct stat st {};
    if (::stat(targetPath_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw EFCreateError(path, "is a folder");
        // Renaming over a device, FIFO or socket would replace the node
        // itself (saving to /dev/null as root would delete the device).
        if (!S_ISREG(st.st_mode)) throw EFCreateError(path, "not a regular file");
        // A file the user may not write stays as it is, as if it had been
        // opened for writing in place.
        if (::access(targetPath_.c_str(), W_OK) != 0) throw EFCreateError(path, std::strerror(errno));
        replacing_ = true;
        mode_ = st.st_mode & 07777;
        owner_ = st.st_uid;
        group_ = st.st_gid;
    } else {
        mode_ = 0666 & ~mode_t(fileCreationMask());
    }
    file_.emplace(targetPath_, path);
    out_.emplace(file_->descriptor(), BufferedWriter::Writeback::whileWriting);
}

void SafeFileWriter::write(const std::uint8_t* data, std::size_t count) { out_->write(data, count); }

void SafeFileWriter::writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t count) {
    out_->flush();
    writeEvery(file_->descriptor(), data, count, std::int64_t(offset));
}

void SafeFileWriter::commit() {
    out_->flush();
    const int fd = file_->descriptor();
    if (replacing_ && (owner_ != ::geteuid() || group_ != ::getegid())) {
        // Best effort: only a privileged process may give a file away.
        if (::fchown(fd, owner_, group_) != 0) { /* keep our own ownership */ }
    }
    if (::fchmod(fd, mode_) != 0) throw EWriteError(std::strerror(errno));
    if (::fsync(fd) != 0) throw EWriteError(std::strerror(errno));
    file_->renameOver(targetPath_);
    // Make the new directory entry itself durable.
    const int folder = ::open(folderOf(targetPath_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

// Byte sources for the reader and the safe file writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Sequential reads from a file or a memory block of known size. Reads past
// the end return fewer bytes; they never fail.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `count` bytes at the current position; returns how many.
    std::size_t read(std::uint8_t* destination, std::size_t count);
    // Moves to `position` (at most size()).
    void seek(std::uint64_t position) { position_ = position < size_ ? position : size_; }
    std::uint64_t size() const noexcept { return size_; }
    std::uint64_t position() const noexcept { return position_; }
    std::uint64_t remaining() const noexcept { return size_ - position_; }

protected:
    virtual std::size_t readAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) = 0;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};

// An open regular file. Throws EFOpenError when the path cannot be opened or
// is not a regular file (a FIFO or device would block or never end).
class FileSource : public ByteSource {
public:
    explicit FileSource(const std::string& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

protected:
    std::size_t readAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) override;

private:
    int fd_ = -1;
};

class MemorySource : public ByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data) { size_ = size; }

protected:
    std::size_t readAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) override;

private:
    const std::uint8_t* data_;
};

// The process's file-creation mask (umask), read without changing it: a new
// file made with mode 0666 gets 0666 & ~fileCreationMask(). Safe to call from
// any thread while others create files.
unsigned fileCreationMask();

// Writes all `count` bytes to the descriptor, retrying short writes and
// interruptions. Throws EWriteError when the system refuses or takes nothing.
void writeAllTo(int fd, const std::uint8_t* data, std::size_t count);

// Writes a file so that it either appears whole or not at all.
//
// The bytes go to a new temporary file in the target's folder, unnamed where
// the system allows (so a process killed mid-write leaves nothing behind),
// hidden otherwise; commit() flushes it to disk and renames it over the
// target. Until then, and on any failure, the old file is untouched; an
// uncommitted writer removes its temporary file.
// A symbolic link as target replaces the file it points to. A replaced file
// keeps its permission bits (and its owner, where the process may set it).
class SafeFileWriter {
public:
    // Throws EFCreateError (with `path` in the message) when the file cannot
    // be created: folder missing or not writable, target read-only, or the
    // target not a regular file (a folder, device, FIFO or socket).
    explicit SafeFileWriter(const std::string& path);
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Throws EWriteError when the disk does not take the bytes in full.
    void write(const std::uint8_t* data, std::size_t count);
    // Throws EWriteError (flush failed) or EFCreateError (rename failed).
    void commit();

private:
    bool nameTemporaryFile();
    void flushBuffer();
    void writeAll(const std::uint8_t* data, std::size_t count);
    void startWriteback(std::size_t comingBytes);
    std::string displayPath_;  // as the caller named it, for messages
    std::string targetPath_;   // after following symbolic links
    std::string tempPattern_;  // hidden name beside the target, ending in XXXXXX
    std::string tempPath_;     // the temporary file's name; empty while it has none
    int fd_ = -1;
    bool replacing_ = false;
    unsigned mode_ = 0;
    unsigned owner_ = 0, group_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t written_ = 0;      // bytes handed to write() so far
    std::uint64_t startedUpTo_ = 0;  // bytes whose write-out has been started
};

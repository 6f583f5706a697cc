// Byte sources: what the readers read from, a file or a block of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

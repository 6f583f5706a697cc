// Safe files: new files made beside their target under a hidden or no name,
// the removal of those a killed process left, the buffered writing into
// them, and the safe writer that replaces a file whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The process's file-creation mask (umask), read without changing it: a new
// file made with mode 0666 gets 0666 & ~fileCreationMask(). Safe to call from
// any thread while others create files.
unsigned fileCreationMask();

// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string folderOf(const std::string& path);

// Writes all `count` bytes to the descriptor, retrying short writes and
// interruptions. Throws EWriteError when the system refuses or takes nothing.
void writeAllTo(int fd, const std::uint8_t* data, std::size_t count);
// The same at `offset` of the file (pwrite), the descriptor's position kept.
void writeAllAt(int fd, std::uint64_t offset, const std::uint8_t* data, std::size_t count);

// Writes to an open descriptor in blocks of 1 MiB: small writes are
// gathered, and a write of a block or more goes to the system at once, after
// what was gathered before it. Short writes and interruptions are retried.
// The descriptor stays the caller's, who calls flush() after the last
// write; bytes still gathered when the writer is destroyed are dropped.
class BufferedWriter {
public:
    // When the system is asked to start writing the bytes out to disk.
    enum class Writeback {
        byCaller,      // left to the caller, or to the system's own schedule
        whileWriting,  // every 8 MiB, for the bytes already handed over, so that
                       // the caller's final fsync has little left to wait for
    };

    BufferedWriter(int fd, Writeback writeback);
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;

    // Throws EWriteError when the system refuses the bytes or takes none.
    void write(const std::uint8_t* data, std::size_t count);
    // Hands the gathered bytes to the system (not yet durable: the caller
    // syncs). Throws EWriteError as write() does.
    void flush();

private:
    void writeThrough(const std::uint8_t* data, std::size_t count);
    void startWriteback(std::size_t comingBytes);
    int fd_;
    Writeback writeback_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t written_ = 0;      // with whileWriting: bytes handed to the system so far
    std::uint64_t startedUpTo_ = 0;  // bytes whose write-out has been started
};

// A new file in the folder of `targetPath` that gets a name only when asked:
// unnamed where the system allows (so a process killed meanwhile leaves
// nothing behind; naming it then goes through /proc), a hidden
// ".NAME.quarnel-XXXXXX" beside the target otherwise (NAME the target's name,
// cut to 200 bytes so the whole stays within a name's 255). The one way the
// safe save and the batch tool's new files make their files.
//
// The file is locked (flock, LOCK_EX) from its creation until it is closed,
// which marks it as in use: a file of that pattern that nobody holds locked
// was left by a process that died, and the first TemporaryFile made in a
// folder in each process removes such files there (removeStaleTemporaryFiles).
// The destructor removes the hidden name, if the file still has one, and
// then closes the file, if still open.
class TemporaryFile {
public:
    // Throws EFCreateError (with `displayPath` in the message) when the folder
    // takes no new file.
    TemporaryFile(const std::string& targetPath, const std::string& displayPath);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // The open file, for writing; -1 once closed or released.
    int descriptor() const noexcept { return fd_; }

    // Gives the file the name `path` too, which must not exist yet: the link
    // fails rather than replace anything. Returns false with errno set
    // (EEXIST when the name is taken). The file stays open.
    bool linkAs(const std::string& path);

    // Gives the file a hidden name (if it has none), renames it over
    // `targetPath`, replacing whatever is there in one step, and closes it:
    // the hidden name exists only for the rename. The caller flushes the file
    // (fsync) first, so that closing it afterwards has nothing left to report.
    // Throws EFCreateError (with the display path) when the file cannot be
    // named or renamed, EWriteError when closing reports an error.
    void renameOver(const std::string& targetPath);

    // Hands the open descriptor, and with it the lock, to the caller, who
    // closes it.
    int releaseDescriptor() noexcept;

private:
    void createHidden();
    bool nameHidden();
    std::string displayPath_;
    std::string hiddenPattern_;  // beside the target, ending in XXXXXX
    std::string hiddenPath_;     // the file's hidden name; empty while it has none
    int fd_ = -1;
};

// Whether `name`, a name in a folder, has the pattern of TemporaryFile's
// hidden names: ".NAME.quarnel-" and six letters or digits.
bool isTemporaryFileName(std::string_view name) noexcept;

// Removes, in `folder` only, the regular files whose names have
// TemporaryFile's pattern and that no process holds locked: left by writers
// that died before renaming or removing them. A file is removed only when its
// lock can be taken without waiting and its name still refers to the file
// locked; symbolic links, folders and other nodes stay, and so does anything
// that cannot be opened. Returns how many were removed; never throws.
std::size_t removeStaleTemporaryFiles(const std::string& folder) noexcept;

// `path` with the symbolic links of its last part followed (each relative to
// the link's folder, up to 40 of them): the file a save to `path` writes,
// which may not exist yet.
std::string followLinks(std::string path);

// Writes a file so that it either appears whole or not at all.
//
// The bytes go to a TemporaryFile in the target's folder; commit() flushes
// it to disk and renames it over the target. Until then, and on any failure,
// the old file is untouched; an uncommitted writer removes its temporary
// file, and what a killed one leaves is removed by the next save in that
// folder.
// A symbolic link as target replaces the file it points to. A replaced file
// keeps its permission bits (and its owner, where the process may set it).
class SafeFileWriter {
public:
    // Throws EFCreateError (with `path` in the message) when the file cannot
    // be created: folder missing or not writable, target read-only, or the
    // target not a regular file (a folder, device, FIFO or socket).
    explicit SafeFileWriter(const std::string& path);
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Throws EWriteError when the disk does not take the bytes in full.
    void write(const std::uint8_t* data, std::size_t count);
    // Writes `count` bytes at `offset` of the new file, after what write()
    // gathered so far; the file grows to hold them (a gap left reads as
    // zeros). write() goes on at its own place, not after these bytes.
    // Throws EWriteError as write() does.
    void writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t count);
    // Throws EWriteError (flush failed) or EFCreateError (rename failed).
    void commit();

private:
    std::string displayPath_;  // as the caller named it, for messages
    std::string targetPath_;   // after following symbolic links
    std::optional<TemporaryFile> file_;
    std::optional<BufferedWriter> out_;  // into file_
    bool replacing_ = false;
    unsigned mode_ = 0;
    unsigned owner_ = 0, group_ = 0;
};

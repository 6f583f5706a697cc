// The lists of input paths the batch tool reads (--files-from), as a stream.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace cli {

// A file list, one path a line, or each ended by a NUL byte with
// `nullSeparated` (-0), opened for reading in list order.
class FileList {
public:
    // Opens `source` ("-": the standard input). With `rereadable`, a list
    // that is not a regular file (a pipe, the terminal) is first copied whole
    // into an unnamed temporary file (in TMPDIR, else /tmp), so that it can
    // be read again; a regular file is read where it lies. Throws UsageError
    // when the list cannot be opened, read or copied.
    FileList(const std::string& source, bool nullSeparated, bool rereadable);
    ~FileList();
    FileList(const FileList&) = delete;
    FileList& operator=(const FileList&) = delete;

    // Hands each listed path to `add` with its number in the list (counting
    // the empty entries, which are skipped), in list order, until `add`
    // returns false; every other entry is a path exactly as written. Read in
    // blocks, never more than one path ahead, so what the list costs in
    // memory is what `add` keeps of it. A list opened rereadable is read
    // from its start at each call, and calls may nest; any other list can
    // be read once. Throws UsageError, at once whatever follows, naming the
    // entry: for an entry longer than the longest path, a NUL byte in a line
    // (which no path holds) or a carriage return before the line end (a
    // list with Windows line ends); and for a list that cannot be read.
    void read(const std::function<bool(std::string&&, std::size_t)>& add) const;

    // "line 3 of the file list 'list.txt'" ("name 3" with -0), for messages.
    std::string describeEntry(std::size_t number) const;

    const std::string& source() const { return source_; }
    bool nullSeparated() const { return nullSeparated_; }

private:
    std::string source_;
    bool nullSeparated_;
    int fd_ = -1;
    bool ownsDescriptor_ = false;
    off_t start_ = -1;  // a regular file read from this offset with pread; -1: a stream, read once
};

}  // namespace cli

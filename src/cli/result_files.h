// Writing the batch tool's results.
//
// A result whose name is free is written as a new file: its bytes go to a
// TemporaryFile in the target folder (bitmap/safe_files.h), which is linked
// under the target name once complete. The
// link fails when the name has been taken meanwhile, so a new file never
// replaces anything, and a killed run leaves no partial result behind. New
// files are not flushed one by one: NewFileWriter::flush() makes all of them
// durable at once (one syncfs per file system) at the end of the run.
// A result that replaces an existing file goes through formats::savePicture
// (writeBmpFile for BMP), the safe save, which flushes that file before
// renaming it over the old one.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>

#include "bitmap/TBitmap.h"
#include "formats/picture_format.h"
#include "bitmap/bmp_writer.h"

namespace cli {

class NewFileWriter {
public:
    NewFileWriter();
    ~NewFileWriter();
    NewFileWriter(const NewFileWriter&) = delete;
    NewFileWriter& operator=(const NewFileWriter&) = delete;

    // Writes `bitmap` in `format` (BMP at `depth` bits per pixel) as a new
    // file at `path`. Returns false, having written nothing, when `path`
    // already exists (the caller then uses the safe save). Throws
    // EFCreateError or EWriteError. Safe to call from several threads at once.
    bool write(const TBitmap& bitmap, const std::string& path, formats::PictureFormat format, BmpDepth depth);
    // The same for a file whose bytes `fill` writes into the descriptor it is
    // handed (sequential or positioned writes, all of them before it
    // returns). Throws what `fill` throws too.
    bool write(const std::string& path, const std::function<void(int fd)>& fill);

    // Flushes every file system that new files went to. Throws EWriteError
    // with the system's reason when a flush fails.
    void flush();

private:
    // Hands a finished file to the writeback thread, which starts writing it
    // out to disk and closes it, so the workers go on with the next picture
    // meanwhile; with the thread's queue full, the file is just closed.
    void handOver(int fd);
    void writeBack();

    mode_t mode_;  // 0666 less the umask, as a file made by open(2) would get
    std::mutex mutex_;
    std::set<std::string> folders_;  // folders that received new files
    std::condition_variable queued_;
    std::deque<int> finished_;  // descriptors waiting for the writeback thread
    bool stopping_ = false;
    std::thread writeback_;
};

}  // namespace cli

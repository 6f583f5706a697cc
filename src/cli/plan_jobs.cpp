#include "plan_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "bitmap/byte_source.h"
#include "bitmap/errors.h"
#include "bitmap/safe_files.h"
#include "call_batch.h"
#include "formats/format_table.h"
#include "inputs.h"
#include "report.h"
#include "run_jobs.h"
#include "usage_error.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// Files at least this large are processed alone, their passes spread over
// all cores; smaller ones side by side, one core each. 8 MiB is about a
// 1700 x 1600 picture at 24 bits: below that a single file's passes gain
// little from threads compared with running several files at once.
constexpr std::uint64_t kAloneFileBytes = 8u << 20;

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
    bool operator<(const FileId& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

std::optional<FileId> fileIdOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// Throws UsageError when `path`, a file the run writes for itself (`what`:
// "the report"), is an input, an output or a file list of the run, or the
// standard output that carries the result: as the same file when it exists,
// else as the file a symbolic link there leads to, by its path.
void refuseRunFile(const CommandLine& line, const std::string& what, const std::string& path,
                   const std::map<FileId, std::size_t>& inputs) {
    const int stream = standardStreamOf(path);
    if (stream == STDOUT_FILENO && line.standardOutput)
        throw UsageError(what + " '" + path + "' is the standard output, which carries the result");
    std::optional<FileId> id;
    if (stream >= 0) {
        struct stat st {};
        if (::fstat(stream, &st) == 0 && S_ISREG(st.st_mode)) id = FileId{st.st_dev, st.st_ino};
    } else {
        id = fileIdOf(path);
    }
    const auto named = [&](const std::string& other) { return id && fileIdOf(other) == id; };
    if (id && inputs.count(*id)) throw UsageError(what + " '" + path + "' is an input of this run");
    for (const std::string& list : line.lists)
        if (list != "-" && named(list)) throw UsageError(what + " '" + path + "' is the file list '" + list + "' of this run");
    if (line.standardOutput) return;

    // A file that does not exist yet is compared by its path, after the
    // links that lead to it (a report through a link to a result not yet
    // written would replace that result), with the links of the folders on
    // the way resolved on both sides.
    std::error_code error;
    const fs::path workingFolder = fs::current_path(error);
    std::optional<fs::path> target;
    if (stream < 0 && !id) target = fs::weakly_canonical(absolutePath(followLinks(path), workingFolder), error);
    const std::string name = target ? target->filename().string() : std::string();
    for (const Job& job : line.jobs) {
        // Only outputs with the same file name need resolving.
        const bool sameName = target && job.output.size() >= name.size() &&
                              job.output.compare(job.output.size() - name.size(), name.size(), name) == 0;
        if ((sameName && fs::weakly_canonical(absolutePath(job.output, workingFolder), error) == *target) ||
            named(job.output))
            throw UsageError(what + " '" + path + "' is the output of '" + job.input + "' in this run");
    }
}

// The report and the failed list are one file however they are named ("-"
// and /dev/stdout, a link and its file).
void refuseOneRunFile(const CommandLine& line) {
    if (line.reportPath.empty() || line.failedListPath.empty()) return;
    const int stream = standardStreamOf(line.reportPath);
    const bool same = stream >= 0 ? standardStreamOf(line.failedListPath) == stream
                                  : fileIdOf(line.reportPath) && fileIdOf(line.reportPath) == fileIdOf(line.failedListPath);
    if (same) throw UsageError("the report and the failed list are one file, '" + line.reportPath + "'");
}

struct PictureHeader {
    formats::PictureFormat format;
    formats::PictureSize size;
};

// Where a job's file is opened from: a folder's descriptor and the file's
// name in it, or the working folder (AT_FDCWD) and the path as given.
struct FileAt {
    int folder;
    const char* name;
};

// Locates files by their name in the folder of the file before when that is
// the same folder, so that the system looks up one name a file rather than
// every folder of its path again: the jobs of a walk come folder by folder,
// and a rerun over a finished set does little but look at its files. The
// folder is opened when a second file in a row lies in it, so a list that
// changes folder at every line costs no more than whole paths do. Resolving
// the folder once and the name in it later finds the file the whole path
// finds, links included; a path longer than the system takes is left whole,
// so that it is missed here as it is everywhere else in the run. A folder
// left behind stays open until release(), for the calls queued on it. Not
// for sharing between threads.
class FolderOfLastFile {
public:
    FolderOfLastFile() = default;
    FolderOfLastFile(const FolderOfLastFile&) = delete;
    FolderOfLastFile& operator=(const FolderOfLastFile&) = delete;
    ~FolderOfLastFile() {
        release();
        if (fd_ >= 0) ::close(fd_);
    }

    // `path` must outlive the result.
    FileAt locate(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash + 1 == path.size() || path.size() >= PATH_MAX)
            return {AT_FDCWD, path.c_str()};
        const std::string_view folder(path.data(), slash + 1);  // "/" for the root
        if (folder != folder_) {
            if (fd_ >= 0) left_.push_back(fd_);
            fd_ = kNotOpened;
            folder_.assign(folder);
            return {AT_FDCWD, path.c_str()};
        }
        if (fd_ == kNotOpened) {
            fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd_ < 0) fd_ = kUnavailable;
        }
        if (fd_ == kUnavailable) return {AT_FDCWD, path.c_str()};
        return {fd_, path.c_str() + slash + 1};
    }

    // Closes the folders left behind.
    void release() {
        for (const int fd : left_) ::close(fd);
        left_.clear();
    }

private:
    static constexpr int kNotOpened = -1;
    static constexpr int kUnavailable = -2;  // whole paths say why, file by file

    std::string folder_;
    int fd_ = kNotOpened;
    std::vector<int> left_;
};

// An open regular file read through its first kBytes, read at once: every
// format's header probe finds its header there (a TIFF whose directory lies
// further on is read where it lies), so a header costs one read, not one a
// field.
class FileHead : public ByteSource {
public:
    static constexpr std::size_t kBytes = 512;

    // Where the first min(size, kBytes) bytes of the file go.
    std::uint8_t* block() { return block_; }
    // The file `fd` of `size` bytes, of whose first bytes `head` are in
    // block(); fewer than asked when it shrank or could not be read.
    void take(int fd, std::uint64_t size, std::size_t head) {
        fd_ = fd;
        size_ = size;
        head_ = head;
    }

protected:
    std::size_t readAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) override {
        if (offset < head_ && count <= head_ - offset) {
            std::memcpy(destination, block_ + offset, count);
            return count;
        }
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(fd_, destination + done, count - done, off_t(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;  // its header then fails the probe
            done += std::size_t(got);
        }
        return done;
    }

private:
    int fd_ = -1;
    std::uint8_t block_[kBytes];
    std::size_t head_ = 0;
};

// What planning learns of one file of a job: its identity and, for a
// regular file, its size; with its header read, the format and size the
// header states. Neither for a file that does not exist; no header for one
// that cannot be opened, is no regular file or whose header cannot be read.
struct FileLook {
    std::optional<FileId> id;
    std::uint64_t bytes = 0;  // a regular file's
    std::optional<PictureHeader> header;
};

// The file's identity and size, its header unread.
FileLook lookAt(FileAt file) {
    FileLook look;
    struct stat st {};
    if (::fstatat(file.folder, file.name, &st, 0) == 0) {
        look.id = FileId{st.st_dev, st.st_ino};
        if (S_ISREG(st.st_mode)) look.bytes = std::uint64_t(st.st_size);
    }
    return look;
}

// Files looked at with their headers, many at a time: each file opened, its
// identity taken from the open file, the head of a regular one read, its
// header probed, the file closed; the opens, the reads and the closes of
// every file of a round each made together (call_batch.h). Not for sharing
// between threads.
class HeadLooks {
public:
    static constexpr std::size_t kFiles = 128;  // a round's most

    // Adds a file to the round; look(i) gives what is learnt after run().
    std::size_t add(FileAt file) {
        files_[count_].at = file;
        return count_++;
    }
    std::size_t size() const { return count_; }
    bool full() const { return count_ == kFiles; }

    // Looks at the files added, then closes them (their closes go with the
    // next round's opens).
    void run() {
        // O_NONBLOCK: opening a FIFO waits for no writer; it is not read.
        for (std::size_t i = 0; i < count_; ++i)
            calls_.openAt(files_[i].at.folder, files_[i].at.name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          &files_[i].fd);
        calls_.run();
        for (std::size_t i = 0; i < count_; ++i) {
            Open& file = files_[i];
            file.look = FileLook{};
            if (file.fd < 0) {
                const int error = -file.fd;
                if (error != ENOENT && error != ENOTDIR) file.look = lookAt(file.at);  // there, but not readable
                continue;
            }
            struct stat st {};
            if (::fstat(file.fd, &st) != 0) continue;
            file.look.id = FileId{st.st_dev, st.st_ino};
            if (!S_ISREG(st.st_mode)) continue;
            file.look.bytes = std::uint64_t(st.st_size);
            calls_.read(file.fd, file.head.block(), unsigned(std::min<std::uint64_t>(file.look.bytes, FileHead::kBytes)), 0,
                        &file.got);
            file.reading = true;
        }
        calls_.run();
        for (std::size_t i = 0; i < count_; ++i) {
            Open& file = files_[i];
            if (file.fd < 0) continue;
            if (file.reading) {
                file.reading = false;
                file.head.take(file.fd, file.look.bytes, std::size_t(std::max(file.got, 0)));
                try {
                    const formats::PictureFormat format = formats::formatOfSource(file.head);
                    if (const std::optional<formats::PictureSize> size = formats::formatRow(format).readSize(file.head))
                        file.look.header = PictureHeader{format, *size};
                } catch (...) {  // out of memory: no header, and the job runs
                }
            }
            calls_.close(file.fd);
            file.fd = -1;
        }
    }

    const FileLook& look(std::size_t i) const { return files_[i].look; }

    // Makes ready for the next round.
    void clear() { count_ = 0; }

    // Closes what the last round opened.
    ~HeadLooks() { calls_.run(); }

private:
    struct Open {
        FileAt at;
        int fd = -1;
        int got = 0;
        bool reading = false;
        FileHead head;
        FileLook look;
    };

    CallBatch calls_{2 * kFiles};
    std::array<Open, kFiles> files_;
    std::size_t count_ = 0;
};

// Under --skip-existing, whether `output`, the header of the existing
// output of `job`, is its finished result, given `input`, its input's
// header: a picture in its name's format of the input's size. Any other
// file there is refused, naming it. A job whose input's header cannot be
// read is run, and its load says why.
void checkFinishedResult(const Job& job, const std::optional<PictureHeader>& input,
                         const std::optional<PictureHeader>& output, JobPlan& plan) {
    if (!input) return;
    const std::string advice = "; remove it, or run without --skip-existing to make it anew";
    if (!output || output->format != job.format) {
        plan.refusal = "The existing result '" + job.output + "' is not a " + formats::capitalName(job.format) +
                       " picture" + advice;
    } else if (output->size.width != input->size.width || output->size.height != input->size.height) {
        plan.refusal = "The existing result '" + job.output + "' is " + std::to_string(output->size.width) + " x " +
                       std::to_string(output->size.height) + " pixels, not " + std::to_string(input->size.width) +
                       " x " + std::to_string(input->size.height) + " as its input" + advice;
    } else {
        plan.finished = true;
    }
}

// Calls `work` on ranges [first, end) that together make 0 to count - 1, in
// order within each range, spread over the available cores when there are
// enough: the jobs' look at their files waits for the system more than it
// computes, and a rerun over a finished set does little else. `work` must
// not throw.
void inParallel(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work) {
    constexpr std::size_t kPerThread = 256;  // fewer are not worth a thread
    const std::size_t threads = std::clamp<std::size_t>(count / kPerThread, 1, std::size_t(availableCores()));
    std::vector<std::thread> helpers;
    std::size_t first = 0;
    for (std::size_t t = 1; t < threads; ++t) {
        const std::size_t end = count * t / threads;
        try {
            helpers.emplace_back(work, first, end);
        } catch (const std::system_error&) {
            break;  // the calling thread does the rest
        }
        first = end;
    }
    work(first, count);
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace

std::vector<JobPlan> planJobs(const CommandLine& line) {
    const std::size_t count = line.jobs.size();
    std::vector<JobPlan> plans(count);
    // Each job's files as they are, looked at side by side: its output's
    // identity and its input's identity and size; with --skip-existing and
    // an output there, both headers, which tell whether the output is the
    // input's finished result (unless it is an input, found below).
    std::vector<std::optional<FileId>> inputIds(count), outputIds(count);
    const auto lookAtJobs = [&](std::size_t first, std::size_t end) {
        FolderOfLastFile inputFolder, outputFolder;
        // The standard input is a pipe, no file of the run; a missing input
        // is said by its load.
        const auto lookAtInput = [&](std::size_t i, const FileLook& input) {
            inputIds[i] = input.id;
            plans[i].alone = input.bytes >= kAloneFileBytes;
        };
        if (!line.skipExisting || line.standardOutput) {
            for (std::size_t i = first; i < end; ++i) {
                const Job& job = line.jobs[i];
                if (!line.standardOutput) outputIds[i] = lookAt(outputFolder.locate(job.output)).id;
                if (!line.standardInput) lookAtInput(i, lookAt(inputFolder.locate(job.input)));
                outputFolder.release();
                inputFolder.release();
            }
            return;
        }
        // Both headers of a job whose output exists, in rounds: the outputs
        // of up to a round's worth of jobs, then the inputs of those whose
        // output is there.
        const auto outputs = std::make_unique<HeadLooks>();
        const auto inputs = std::make_unique<HeadLooks>();
        std::vector<std::size_t> round, existing;
        round.reserve(HeadLooks::kFiles);
        existing.reserve(HeadLooks::kFiles);
        for (std::size_t next = first; next < end;) {
            outputs->clear();
            inputs->clear();
            round.clear();
            existing.clear();
            for (; next < end && !outputs->full(); ++next) {
                outputs->add(outputFolder.locate(line.jobs[next].output));
                round.push_back(next);
            }
            outputs->run();
            for (std::size_t k = 0; k < round.size(); ++k) {
                const std::size_t i = round[k];
                outputIds[i] = outputs->look(k).id;
                if (line.standardInput) continue;
                if (!outputIds[i]) {
                    lookAtInput(i, lookAt(inputFolder.locate(line.jobs[i].input)));
                    continue;
                }
                inputs->add(inputFolder.locate(line.jobs[i].input));
                existing.push_back(k);
            }
            inputs->run();
            for (std::size_t e = 0; e < existing.size(); ++e) {
                const std::size_t k = existing[e];
                const std::size_t i = round[k];
                const FileLook& input = inputs->look(e);
                lookAtInput(i, input);
                try {
                    checkFinishedResult(line.jobs[i], input.header, outputs->look(k).header, plans[i]);
                } catch (...) {  // out of memory: the job runs, and says what fails
                    plans[i].refusal.clear();
                    plans[i].finished = false;
                }
            }
            // The round's names are looked up: their folders are needed no more.
            outputFolder.release();
            inputFolder.release();
        }
    };
    inParallel(count, [&](std::size_t first, std::size_t end) {
        try {
            lookAtJobs(first, end);
        } catch (...) {  // out of memory: the jobs not looked at run, and say what fails
        }
    });

    std::map<FileId, std::size_t> inputs;
    for (std::size_t i = 0; i < count; ++i)
        if (inputIds[i]) inputs.emplace(*inputIds[i], i);
    for (std::size_t i = 0; i < count; ++i) {
        if (!outputIds[i]) continue;
        plans[i].outputExists = true;
        const auto input = inputs.find(*outputIds[i]);
        if (input == inputs.end()) continue;
        // An input is no result, finished or not. The first job that reads
        // a file may replace it (with --in-place); a later job with the same
        // file would read or write it meanwhile.
        plans[i].finished = false;
        plans[i].refusal.clear();
        if (input->second == i) {
            if (!line.inPlace) plans[i].refusal = "The result would be written over this input; use --in-place to replace it";
        } else {
            plans[i].refusal = "The result would be written over '" + line.jobs[input->second].input + "', an input of this run";
        }
    }

    refuseOneRunFile(line);
    if (!line.reportPath.empty()) refuseRunFile(line, "the report", line.reportPath, inputs);
    if (!line.failedListPath.empty()) refuseRunFile(line, "the failed list", line.failedListPath, inputs);
    return plans;
}

}  // namespace cli

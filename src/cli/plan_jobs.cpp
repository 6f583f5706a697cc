#include "plan_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "bitmap/byte_source.h"
#include "bitmap/errors.h"
#include "bitmap/safe_files.h"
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

// The format and size the header of the picture file `path` states; none
// for a file that cannot be opened or whose header cannot be read. With
// `id`, sets it to the file's when it exists, and reads regular files only.
// Its first 4 KiB are read at once, where every format's header probe finds
// its header (a TIFF whose directory lies further on is read where it
// lies): a rerun over a finished set reads two headers a file, and that
// costs a read each, not one a field.
std::optional<PictureHeader> readPictureHeader(const std::string& path, std::optional<FileId>* id = nullptr) {
    // O_NONBLOCK: opening a FIFO waits for no writer, reading it fails.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (id && errno != ENOENT && errno != ENOTDIR) *id = fileIdOf(path);  // there, but not readable
        return std::nullopt;
    }
    struct stat st {};
    bool readable = true;
    if (id && ::fstat(fd, &st) == 0) {
        *id = FileId{st.st_dev, st.st_ino};
        readable = S_ISREG(st.st_mode);
    }
    std::uint8_t head[4096];
    const ssize_t got = readable ? ::pread(fd, head, sizeof head, 0) : -1;
    ::close(fd);
    if (got < 0) return std::nullopt;
    MemorySource memory(head, std::size_t(got));
    const formats::PictureFormat format = formats::formatOfSource(memory);
    std::optional<formats::PictureSize> size = formats::formatRow(format).readSize(memory);
    if (!size && std::size_t(got) == sizeof head) {
        try {
            FileSource file(path);
            size = formats::formatRow(format).readSize(file);
        } catch (const Exception&) {  // gone meanwhile
        }
    }
    if (!size) return std::nullopt;
    return PictureHeader{format, *size};
}

// Under --skip-existing, whether `output`, the header of the existing
// output of `job`, is its finished result: a picture in its name's format
// of the input's size. Any other file there is refused, naming it. A job
// whose input's header cannot be read is run, and its load says why.
void checkFinishedResult(const Job& job, const std::optional<PictureHeader>& output, JobPlan& plan) {
    const std::optional<PictureHeader> input = readPictureHeader(job.input);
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

// Calls `work` for 0 to count - 1, spread over the available cores when
// there are enough: the jobs' look at their files waits for the system more
// than it computes, and a rerun over a finished set does little else.
// `work` must not throw.
void inParallel(std::size_t count, const std::function<void(std::size_t)>& work) {
    const auto share = [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) work(i);
    };
    constexpr std::size_t kPerThread = 256;  // fewer are not worth a thread
    const std::size_t threads = std::clamp<std::size_t>(count / kPerThread, 1, std::size_t(availableCores()));
    std::vector<std::thread> helpers;
    std::size_t first = 0;
    for (std::size_t t = 1; t < threads; ++t) {
        const std::size_t end = count * t / threads;
        try {
            helpers.emplace_back(share, first, end);
        } catch (const std::system_error&) {
            break;  // the calling thread does the rest
        }
        first = end;
    }
    share(first, count);
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace

std::vector<JobPlan> planJobs(const CommandLine& line) {
    const std::size_t count = line.jobs.size();
    std::vector<JobPlan> plans(count);
    // Each job's files as they are, looked at side by side: its input's
    // identity and size, its output's identity and, with --skip-existing,
    // the output's header.
    std::vector<std::optional<FileId>> inputIds(count), outputIds(count);
    std::vector<std::optional<PictureHeader>> outputHeaders(line.skipExisting ? count : 0);
    inParallel(count, [&](std::size_t i) {
        const Job& job = line.jobs[i];
        struct stat st {};
        // The standard input is a pipe, no file of the run; a missing input
        // is said by its load.
        if (!line.standardInput && ::stat(job.input.c_str(), &st) == 0) {
            inputIds[i] = FileId{st.st_dev, st.st_ino};
            plans[i].alone = S_ISREG(st.st_mode) && std::uint64_t(st.st_size) >= kAloneFileBytes;
        }
        if (line.standardOutput) return;
        try {
            if (line.skipExisting) outputHeaders[i] = readPictureHeader(job.output, &outputIds[i]);
            else outputIds[i] = fileIdOf(job.output);
        } catch (...) {  // out of memory: looked at as a missing output, the job says what fails
        }
    });

    std::map<FileId, std::size_t> inputs;
    for (std::size_t i = 0; i < count; ++i)
        if (inputIds[i]) inputs.emplace(*inputIds[i], i);
    std::vector<std::size_t> toCheck;  // existing outputs that may be finished results
    for (std::size_t i = 0; i < count; ++i) {
        if (!outputIds[i]) continue;
        plans[i].outputExists = true;
        const auto input = inputs.find(*outputIds[i]);
        if (input == inputs.end()) {
            if (line.skipExisting) toCheck.push_back(i);
            continue;
        }
        // The first job that reads a file may replace it (with --in-place);
        // a later job with the same file would read or write it meanwhile.
        if (input->second == i) {
            if (!line.inPlace) plans[i].refusal = "The result would be written over this input; use --in-place to replace it";
        } else {
            plans[i].refusal = "The result would be written over '" + line.jobs[input->second].input + "', an input of this run";
        }
    }
    inParallel(toCheck.size(), [&](std::size_t k) {
        const std::size_t i = toCheck[k];
        try {
            checkFinishedResult(line.jobs[i], outputHeaders[i], plans[i]);
        } catch (...) {  // out of memory: the job runs, and says so if it must
            plans[i].refusal.clear();
            plans[i].finished = false;
        }
    });

    refuseOneRunFile(line);
    if (!line.reportPath.empty()) refuseRunFile(line, "the report", line.reportPath, inputs);
    if (!line.failedListPath.empty()) refuseRunFile(line, "the failed list", line.failedListPath, inputs);
    return plans;
}

}  // namespace cli

// quarnel-cli: the batch tool. Each file is read with TBitmap::LoadFromFile,
// converted to 24 bits per pixel and processed by imaging::applyOperation, the
// entry the window uses too, then written out: the same steps and results as
// the window's operations.
//
// Many files are processed side by side, one per worker thread, each pass on
// its worker alone; a large file is processed by itself with the passes
// spread over every core. Messages come out in list order whatever
// the order in which files finish.

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bitmap/errors.h"
#include "quarnel/version.h"
#include "command_line.h"
#include "imaging/operations.h"
#include "ordered_runner.h"
#include "report.h"
#include "result_files.h"

namespace {

using Outcome = cli::ReportLine::Outcome;

// Files at least this large are processed alone, their passes spread over
// all cores; smaller ones side by side, one core each. 8 MiB is about a
// 1700 x 1600 picture at 24 bits: below that a single file's passes gain
// little from threads compared with running several files at once.
constexpr std::uint64_t kAloneFileBytes = 8u << 20;

int availableCores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// What is known about a job before any file is processed.
struct JobPlan {
    std::string refusal;         // non-empty: the job fails with this message
    bool outputExists = false;   // replace it with the safe save
    bool alone = false;          // large input: process it by itself
};

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator<(const FileId& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

// Finds the results that would land on an input of the run, whichever way
// either path is spelled (same device and inode), and the large inputs.
std::vector<JobPlan> planJobs(const cli::CommandLine& line) {
    std::vector<JobPlan> plans(line.jobs.size());
    std::map<FileId, std::size_t> inputs;
    for (std::size_t i = 0; i < line.jobs.size(); ++i) {
        struct stat st {};
        if (::stat(line.jobs[i].input.c_str(), &st) != 0) continue;  // the load will say why
        const FileId id{st.st_dev, st.st_ino};
        inputs.emplace(id, i);
        plans[i].alone = S_ISREG(st.st_mode) && std::uint64_t(st.st_size) >= kAloneFileBytes;
    }
    for (std::size_t i = 0; i < line.jobs.size(); ++i) {
        struct stat st {};
        if (::stat(line.jobs[i].output.c_str(), &st) != 0) continue;
        plans[i].outputExists = true;
        const FileId id{st.st_dev, st.st_ino};
        const auto input = inputs.find(id);
        if (input == inputs.end()) continue;
        // The first job that reads a file may replace it (with --in-place);
        // a later job with the same file would read or write it meanwhile.
        if (input->second == i) {
            if (!line.inPlace) plans[i].refusal = "The result would be written over this input; use --in-place to replace it";
        } else {
            plans[i].refusal = "The result would be written over '" + line.jobs[input->second].input + "', an input of this run";
        }
    }
    if (!line.reportPath.empty()) {
        struct stat st {};
        if (::stat(line.reportPath.c_str(), &st) == 0 && inputs.count(FileId{st.st_dev, st.st_ino}))
            throw cli::UsageError("the report '" + line.reportPath + "' is an input of this run");
    }
    return plans;
}

// A one-line progress display on stderr, only when stderr is a terminal.
class Progress {
public:
    explicit Progress(std::size_t total) : total_(total), shown_(::isatty(STDERR_FILENO) == 1) {}
    void show(std::size_t index, const std::string& what) {
        if (!shown_) return;
        std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", index + 1, total_, what.c_str());
        std::fflush(stderr);
    }
    // Clears the line so that an error or the summary starts on a clean one.
    void clear() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

private:
    std::size_t total_;
    bool shown_;
};

// The message of a load that found the pixel data cut short, or "".
std::string cutShortWarning(const TLoadReport& report, const TBitmap& bitmap) {
    if (report.missingRows > 0)
        return "the pixel data is cut short: " + std::to_string(report.missingRows) + " of " +
               std::to_string(bitmap.Height()) + " rows missing (read as zeros)";
    if (report.missingBytes > 0)
        return "the pixel data is cut short: " + std::to_string(report.missingBytes) + " bytes missing (read as zeros)";
    return "";
}

struct JobResult {
    cli::ReportLine line;
    bool wroteNewFile = false;
    std::optional<int> otsuThreshold;  // the threshold --threshold otsu chose
};

JobResult runJob(const cli::CommandLine& line, const cli::Job& job, const JobPlan& plan, cli::NewFileWriter& writer,
                 imaging::ThreadPolicy policy) {
    const auto start = std::chrono::steady_clock::now();
    JobResult result;
    result.line.path = job.input;
    try {
        if (!plan.refusal.empty()) throw Exception(plan.refusal);
        TBitmap bitmap;
        TLoadReport report;
        bitmap.LoadFromFile(job.input, &report);
        // An empty picture would give an empty file, which no reader could
        // tell from a result.
        if (bitmap.Empty() || bitmap.Width() == 0 || bitmap.Height() == 0) throw Exception("The picture is empty");
        int threshold = line.threshold;
        std::string notice;
        if (line.otsu) {
            // One histogram a file; a picture of one gray level has no split
            // and keeps the default threshold.
            if (const std::optional<int> otsu = imaging::otsuThreshold(imaging::grayHistogram(bitmap, policy))) {
                threshold = *otsu;
                result.otsuThreshold = threshold;
            } else {
                notice = "the picture has one gray level, which no Otsu threshold splits: threshold " +
                         std::to_string(threshold) + " used";
            }
        }
        imaging::applyOperation(line.operation, bitmap, bitmap, threshold, policy);
        if (plan.outputExists || !writer.write(bitmap, job.output)) bitmap.SaveToFile(job.output);
        else result.wroteNewFile = true;
        result.line.message = cutShortWarning(report, bitmap);
        if (!notice.empty()) result.line.message += (result.line.message.empty() ? "" : "; ") + notice;
        if (!result.line.message.empty()) result.line.outcome = Outcome::Warning;
    } catch (...) {
        result.line.outcome = Outcome::Failed;
        result.line.message = errors::userMessage(std::current_exception(), line.verbose);
    }
    result.line.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    cli::CommandLine line;
    std::vector<JobPlan> plans;
    try {
        line = cli::parseCommandLine(arguments);
        if (line.action == cli::CommandLine::Action::Run) plans = planJobs(line);
    } catch (const cli::UsageError& e) {
        std::cerr << "quarnel-cli: " << e.what() << "\n" << cli::usageText();
        return 2;
    }
    if (line.action == cli::CommandLine::Action::Help) {
        std::cout << cli::helpText();
        return 0;
    }
    if (line.action == cli::CommandLine::Action::Version) {
        std::cout << "quarnel-cli " << QUARNEL_VERSION << "\n";
        return 0;
    }

    // Twice as many files in flight as cores: while one worker waits for the
    // disk (reading a file not in the page cache, or the kernel holding back
    // a writer while it writes dirty pages out), another one computes.
    const int cores = availableCores();
    const int workers = line.workers > 0 ? line.workers : 2 * cores;
    const imaging::ThreadPolicy wholeMachine{std::min(workers, cores), imaging::ThreadPolicy{}.minPixelsPerThread};
    imaging::ThreadPolicy oneCore = wholeMachine;
    oneCore.maxThreads = 1;

    cli::NewFileWriter writer;
    std::vector<JobResult> results(line.jobs.size());
    std::vector<std::size_t> failed;
    Progress progress(line.jobs.size());
    cli::OrderedTasks tasks;
    tasks.alone = [&](std::size_t i) { return line.jobs.size() == 1 || plans[i].alone; };
    tasks.started = [&](std::size_t i) {
        progress.show(i, std::string(cli::operationName(line.operation)) + " " + line.jobs[i].input);
    };
    tasks.run = [&](std::size_t i, bool alone) {
        results[i] = runJob(line, line.jobs[i], plans[i], writer, alone ? wholeMachine : oneCore);
    };
    tasks.finished = [&](std::size_t i) {
        const cli::ReportLine& result = results[i].line;
        if (line.verbose && results[i].otsuThreshold) {
            progress.clear();
            std::cout << result.path << ": Otsu threshold " << *results[i].otsuThreshold << "\n" << std::flush;
        }
        if (result.outcome == Outcome::Ok) return;
        progress.clear();
        if (result.outcome == Outcome::Warning) {
            std::cerr << result.path << ": warning: " << result.message << "\n";
        } else {
            std::cerr << result.path << ": " << result.message << "\n";
            failed.push_back(i);
        }
    };
    cli::runOrdered(line.jobs.size(), workers, tasks);
    progress.clear();

    // New results become durable together, before the report says they are.
    try {
        writer.flush();
    } catch (...) {
        const std::string message = errors::userMessage(std::current_exception(), line.verbose);
        std::cerr << "quarnel-cli: the new results could not be flushed to disk: " << message << "\n";
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (!results[i].wroteNewFile) continue;
            results[i].line.outcome = Outcome::Failed;
            results[i].line.message = message;
            failed.push_back(i);
        }
        std::sort(failed.begin(), failed.end());
    }

    int status = failed.empty() ? 0 : 1;
    if (!line.reportPath.empty()) {
        std::vector<cli::ReportLine> lines;
        lines.reserve(results.size());
        for (JobResult& result : results) lines.push_back(std::move(result.line));
        try {
            cli::writeReport(line.reportPath, lines);
        } catch (...) {
            std::cerr << "quarnel-cli: the report was not written: "
                      << errors::userMessage(std::current_exception(), line.verbose) << "\n";
            status = 1;
        }
    }

    if (!failed.empty() && line.jobs.size() > 1) {
        std::cerr << "quarnel-cli: " << failed.size() << " of " << line.jobs.size() << " files failed:\n";
        for (const std::size_t i : failed) std::cerr << "  " << line.jobs[i].input << "\n";
    }
    return status;
}

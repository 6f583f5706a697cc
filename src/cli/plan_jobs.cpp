#include "plan_jobs.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "inputs.h"

namespace cli {

namespace {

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

// Throws UsageError when `path`, a file the run writes for itself (`what`:
// "the report"), is an input, an output or a file list of the run: as the
// same file when it exists, else as the same path.
void refuseRunFile(const CommandLine& line, const std::string& what, const std::string& path,
                   const std::map<FileId, std::size_t>& inputs) {
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    const FileId id{st.st_dev, st.st_ino};
    const auto named = [&](const std::string& other) {
        struct stat otherSt {};
        return exists && ::stat(other.c_str(), &otherSt) == 0 && FileId{otherSt.st_dev, otherSt.st_ino} == id;
    };
    if (exists && inputs.count(id)) throw UsageError(what + " '" + path + "' is an input of this run");
    for (const std::string& list : line.lists)
        if (list != "-" && named(list)) throw UsageError(what + " '" + path + "' is the file list '" + list + "' of this run");
    std::error_code error;
    const std::filesystem::path workingFolder = std::filesystem::current_path(error);
    const std::filesystem::path absolute = absolutePath(path, workingFolder);
    const std::string name = absolute.filename().string();  // only outputs ending so need normalising
    for (const Job& job : line.jobs) {
        if (line.standardOutput) break;
        // An output that exists is compared as a file, one that does not yet
        // by its path.
        const bool sameName = job.output.size() >= name.size() &&
                              job.output.compare(job.output.size() - name.size(), name.size(), name) == 0;
        if ((sameName && absolutePath(job.output, workingFolder) == absolute) || named(job.output))
            throw UsageError(what + " '" + path + "' is the output of '" + job.input + "' in this run");
    }
}

}  // namespace

std::vector<JobPlan> planJobs(const CommandLine& line) {
    std::vector<JobPlan> plans(line.jobs.size());
    std::map<FileId, std::size_t> inputs;
    for (std::size_t i = 0; i < line.jobs.size(); ++i) {
        struct stat st {};
        if (line.standardInput) continue;  // a pipe: no file of the run
        if (::stat(line.jobs[i].input.c_str(), &st) != 0) continue;  // the load will say why
        const FileId id{st.st_dev, st.st_ino};
        inputs.emplace(id, i);
        plans[i].alone = S_ISREG(st.st_mode) && std::uint64_t(st.st_size) >= kAloneFileBytes;
    }
    for (std::size_t i = 0; i < line.jobs.size(); ++i) {
        struct stat st {};
        if (line.standardOutput) continue;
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
    if (!line.reportPath.empty()) refuseRunFile(line, "the report", line.reportPath, inputs);
    if (!line.failedListPath.empty()) refuseRunFile(line, "the failed list", line.failedListPath, inputs);
    return plans;
}

}  // namespace cli

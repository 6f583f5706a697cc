#include "plan_jobs.h"

#include <sys/stat.h>

#include <cstdint>
#include <map>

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
    bool operator<(const FileId& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

}  // namespace

std::vector<JobPlan> planJobs(const CommandLine& line) {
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
            throw UsageError("the report '" + line.reportPath + "' is an input of this run");
    }
    return plans;
}

}  // namespace cli

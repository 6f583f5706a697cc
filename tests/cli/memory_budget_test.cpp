// The default memory budget's control-group limit, read from a made-up
// /sys/fs/cgroup tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "cli/memory_budget.h"

namespace {

namespace fs = std::filesystem;

// Each case pairs the text of /proc/self/cgroup with the files of a made-up cgroup tree; expected
// is the limit controlGroupLimit must return, 0 where the cases find none.
struct LimitCase {
    const char* name;
    const char* membership;                      // the text of /proc/self/cgroup
    std::map<std::string, std::string> files;    // under the cgroup root
    std::uint64_t expected;
};

class ControlGroupLimit : public ::testing::TestWithParam<LimitCase> {};

// Builds the case's tree under a fresh temporary root, then calls controlGroupLimit with that root
// in place of /sys/fs/cgroup.
TEST_P(ControlGroupLimit, IsTheSmallestLimitOnThePathUp) {
    const LimitCase& c = GetParam();
    std::string pattern = (fs::temp_directory_path() / "quarnel-cgroup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    for (const auto& [path, text] : c.files) {
        fs::create_directories((root / path).parent_path());
        // Each file gets a trailing newline, so the reader has to take the value that comes before
        // it.
        std::ofstream(root / path) << text << "\n";
    }
    EXPECT_EQ(cli::controlGroupLimit(c.membership, root.string()), c.expected);
    fs::remove_all(root);
}

// Set as the root's limit in the version 1 case, where the job's 2097152 is smaller and is the
// expected result.
constexpr const char* kUnlimitedV1 = "9223372036854771712";

// Worked cases: under the unified tree, "max" adds no limit, so step_0 max, job_7 314572800 and
// slurm max give 314572800. With both hierarchies, v1's 9000 against v2's 8000 gives 8000. A
// version 1 line that lacks the memory controller is not read even when its file exists, and
// unparsable membership gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlGroupLimit,
    ::testing::Values(
        LimitCase{"UnifiedJobLimit", "0::/slurm/job_7/step_0\n",
                  {{"slurm/job_7/step_0/memory.max", "max"}, {"slurm/job_7/memory.max", "314572800"},
                   {"slurm/memory.max", "max"}},
                  314572800},
        LimitCase{"UnifiedParentSmaller", "0::/a/b\n",
                  {{"a/b/memory.max", "2000000"}, {"a/memory.max", "1000000"}}, 1000000},
        LimitCase{"UnifiedNoLimit", "0::/a\n", {{"a/memory.max", "max"}}, 0},
        LimitCase{"UnifiedRoot", "0::/\n", {}, 0},
        LimitCase{"VersionOneMemory", "5:pids:/x\n4:memory:/job\n0::/\n",
                  {{"memory/job/memory.limit_in_bytes", "2097152"}, {"memory/memory.limit_in_bytes", kUnlimitedV1}},
                  2097152},
        LimitCase{"VersionOneSharedHierarchy", "3:cpu,memory,cpuacct:/j\n",
                  {{"memory/j/memory.limit_in_bytes", "4096"}}, 4096},
        LimitCase{"VersionOneOtherControllerOnly", "3:cpu,cpuacct:/j\n",
                  {{"memory/j/memory.limit_in_bytes", "4096"}}, 0},
        LimitCase{"HybridTakesTheSmaller", "4:memory:/v1\n0::/v2\n",
                  {{"memory/v1/memory.limit_in_bytes", "9000"}, {"v2/memory.max", "8000"}}, 8000},
        LimitCase{"Unreadable", "garbage\n\n0:\n", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The gathering of the batch tool's inputs, as a library: the walk of a
// large tree in bounded memory; the fingerprints that find two inputs with
// one output across the shards of a long list (and the confirmation by the
// names when fingerprints meet); and the escaping that keeps names from
// acting on a terminal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/name_fingerprints.h"
#include "cli/name_fingerprints_testing.h"
#include "cli/report.h"
#include "cli/usage_error.h"
#include "sanitized_build.h"

namespace fs = std::filesystem;

namespace {

// A line of /proc/self/status in KiB ("VmHWM:", "VmRSS:").
std::uint64_t statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()));
    return 0;
}

// The walk holds one folder's names at a time (and the sorted names of the
// folders above it), never the tree's: a task of a sharded run over 100,000
// files in 100 folders, which keeps 1 input of them, grows by a few MB at
// most, the fingerprints of the 100,000 outputs (2 MiB) included. Run in a
// child process, whose growth above its start is measured.
TEST(Walk, OfAHundredThousandFilesHoldsAFolderAtATime) {
    if (kSanitizedBuild) GTEST_SKIP() << "the sanitizer's own memory hides the walk's";
    std::string pattern = (fs::temp_directory_path() / "quarnel-walk-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    fs::create_directory(dir / "out");
    for (int f = 0; f < 100; ++f) {
        const fs::path folder = dir / "tree" / (std::to_string(100 + f) + "CANON");
        fs::create_directories(folder);
        for (int i = 0; i < 1000; ++i) {
            const std::string name = (folder / ("IMG_" + std::to_string(1000 + i) + ".BMP")).string();
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << name;
            ::close(fd);
        }
    }
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::uint64_t start = statusKiB("VmRSS:");
        std::size_t jobs = 0, listed = 0;
        try {
            const cli::CommandLine line = cli::parseCommandLine(
                {"gray", "-r", "-o", (dir / "out").string(), "--shard", "0/100000", (dir / "tree").string()});
            jobs = line.jobs.size();
            listed = line.listed;
        } catch (...) {
        }
        const std::uint64_t figures[] = {start, statusKiB("VmHWM:"), jobs, listed};
        const bool sent = ::write(pipe[1], figures, sizeof figures) == ssize_t(sizeof figures);
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe[1]);
    std::uint64_t figures[4] = {};
    const bool received = ::read(pipe[0], figures, sizeof figures) == ssize_t(sizeof figures);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::remove_all(dir);
    ASSERT_TRUE(received && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(figures[2], 1u);
    EXPECT_EQ(figures[3], 100'000u);
    std::cout << "the walk over 100,000 files: " << figures[0] << " KiB resident at the start, peak " << figures[1]
              << " KiB\n";
    EXPECT_LT(figures[1], figures[0] + 6 * 1024);
}

// The reference vectors of SipHash-2-4 (Aumasson and Bernstein): key 00 01
// ... 0f, messages 00 01 ... of each length.
TEST(SipHash, GivesTheReferenceValues) {
    const std::array<std::uint64_t, 2> key = {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    const auto message = [](std::size_t length) {
        std::string bytes;
        for (std::size_t i = 0; i < length; ++i) bytes += char(i);
        return bytes;
    };
    EXPECT_EQ(cli::sipHash24(key, message(0)), 0x726fdb47dd0e0e31ull);
    EXPECT_EQ(cli::sipHash24(key, message(7)), 0xab0200f58b01d137ull);
    EXPECT_EQ(cli::sipHash24(key, message(8)), 0x93f5f5799a932462ull);
    EXPECT_EQ(cli::sipHash24(key, message(15)), 0xa129ca6149be45e5ull);
    EXPECT_EQ(cli::sipHash24(key, message(63)), 0x958a324ceb064572ull);
}

TEST(NameFingerprints, TellsANameSeenBeforeInBoundedMemory) {
    constexpr std::size_t kNames = 200'000;
    cli::NameFingerprints seen;
    std::size_t added = 0;
    for (std::size_t i = 0; i < kNames; ++i) added += seen.insert("archive/2024-05/IMG_" + std::to_string(i) + ".BMP");
    EXPECT_EQ(added, kNames);
    EXPECT_EQ(seen.size(), kNames);
    for (std::size_t i = 0; i < kNames; i += 997) EXPECT_FALSE(seen.insert("archive/2024-05/IMG_" + std::to_string(i) + ".BMP"));
    EXPECT_TRUE(seen.insert("archive/2024-05/IMG_" + std::to_string(kNames) + ".BMP"));
    // At most three quarters full once past the first table: 8 bytes a slot.
    EXPECT_LE(seen.bytes(), kNames * 8 * 8 / 3);
    EXPECT_GE(seen.bytes(), (kNames + 1) * 8 * 4 / 3);
}

// A sharded run over a list whose outputs' fingerprints meet all the time
// (3 bits kept): names that differ are confirmed to differ, and the list
// runs; a real pair of inputs with one output is still refused, naming both.
class CliConfirmedByNames : public ::testing::Test {
public:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quarnel-names-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "out");
        cli::keepFingerprintBits(3);
    }
    void TearDown() override {
        cli::keepFingerprintBits(64);
        fs::remove_all(dir_);
    }
    std::string writeList(const std::vector<std::string>& names) {
        const fs::path list = dir_ / "list";
        std::ofstream out(list);
        for (const std::string& name : names) out << name << "\n";
        return list.string();
    }
    std::size_t jobsOfShards(const std::string& list, int shards) {
        std::size_t jobs = 0;
        for (int k = 0; k < shards; ++k)
            jobs += cli::parseCommandLine({"gray", "-o", (dir_ / "out").string(), "--files-from", list, "--shard",
                                           std::to_string(k) + "/" + std::to_string(shards)})
                        .jobs.size();
        return jobs;
    }
    fs::path dir_;
};

TEST_F(CliConfirmedByNames, DifferentOutputsSharingFingerprintsRun) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("in/" + std::to_string(i) + "/p" + std::to_string(i) + ".bmp");
    EXPECT_EQ(jobsOfShards(writeList(names), 3), 300u);
}

TEST_F(CliConfirmedByNames, OneOutputOfTwoInputsIsStillFound) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("in/" + std::to_string(i) + "/p" + std::to_string(i) + ".bmp");
    names.push_back("elsewhere/p123.bmp");
    const std::string list = writeList(names);
    for (int k = 0; k < 3; ++k) {
        try {
            cli::parseCommandLine({"gray", "-o", (dir_ / "out").string(), "--files-from", list, "--shard",
                                   std::to_string(k) + "/3"});
            ADD_FAILURE() << "shard " << k << " ran";
        } catch (const cli::UsageError& e) {
            EXPECT_EQ(std::string(e.what()), "two inputs, 'in/123/p123.bmp' and 'elsewhere/p123.bmp', would both be "
                                             "written to '" + (dir_ / "out/p123.bmp").string() + "'")
                << "shard " << k;
        }
    }
}

// The escaping of names for the report and the terminal: control characters
// (C0, DEL, C1) and bytes outside valid UTF-8 as \xHH, any other character
// as it is.
struct EscapeCase {
    const char* name;
    std::string text;
    std::string escaped;
    friend void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }
};

class ReportEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(ReportEscape, ShowsEveryByteThatCouldActOrMislead) {
    EXPECT_EQ(cli::escapeReportField(GetParam().text), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReportEscape,
    ::testing::Values(
        EscapeCase{"Plain", "a b.bmp", "a b.bmp"},
        EscapeCase{"Named", "\\\t\n\r", "\\\\\\t\\n\\r"},
        EscapeCase{"C0AndDel", std::string("\x01\x1b\x1f\x7f", 4), "\\x01\\x1b\\x1f\\x7f"},
        EscapeCase{"C1Ends", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
        EscapeCase{"AfterC1", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},  // no-break space, é
        EscapeCase{"ThreeAndFourBytes", "\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", "\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
        EscapeCase{"Overlong", "\xc0\xaf\xc1\xbf\xe0\x9f\xbf\xf0\x8f\xbf\xbf",
                   "\\xc0\\xaf\\xc1\\xbf\\xe0\\x9f\\xbf\\xf0\\x8f\\xbf\\xbf"},
        EscapeCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        EscapeCase{"PastTheLastCodePoint", "\xf4\x90\x80\x80\xf5", "\\xf4\\x90\\x80\\x80\\xf5"},
        EscapeCase{"CutShort", "\xe2\x82", "\\xe2\\x82"},
        EscapeCase{"CutByAControl", "\xe2\x82\n", "\\xe2\\x82\\n"},
        EscapeCase{"StrayContinuation", "a\x80z\xbf", "a\\x80z\\xbf"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

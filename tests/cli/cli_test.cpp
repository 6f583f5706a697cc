// Runs the built quarnel-cli as a user would and checks its exit codes, its
// messages and the files it writes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bitmap/errors.h"
#include "imaging/operations.h"

namespace fs = std::filesystem;

namespace {

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string shellQuoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// A fresh folder per test, removed afterwards, with helpers to make inputs
// and run the tool inside it.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quarnel-cli-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path path(const std::string& name) const { return dir_ / name; }

    // A random colour picture saved as a 24-bit file; returns it.
    TBitmap writePicture(const std::string& name, int width, int height, unsigned seed) {
        std::mt19937 random(seed);
        TBitmap bitmap;
        bitmap.SetSize(width, height);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = bitmap.ScanLine(y);
            for (int i = 0; i < 3 * width; ++i) row[i] = std::uint8_t(random());
        }
        bitmap.SaveToFile(path(name).string());
        return bitmap;
    }

    void writeBytes(const std::string& name, const std::string& bytes) {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }

    CliRun run(const std::vector<std::string>& arguments) const {
        // Built with += only: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
        std::string command = "cd ";
        command += shellQuoted(dir_.string());
        command += " && ";
        command += shellQuoted(QUARNEL_CLI_PATH);
        for (const std::string& argument : arguments) {
            command += ' ';
            command += shellQuoted(argument);
        }
        command += " >";
        command += shellQuoted((dir_ / ".stdout").string());
        command += " 2>";
        command += shellQuoted((dir_ / ".stderr").string());
        const int status = std::system(command.c_str());
        CliRun result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readFile(dir_ / ".stdout");
        result.err = readFile(dir_ / ".stderr");
        fs::remove(dir_ / ".stdout");
        fs::remove(dir_ / ".stderr");
        return result;
    }

    // The files in the test folder, for "nothing was written" checks.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TBitmap load(const fs::path& path) {
    TBitmap bitmap;
    bitmap.LoadFromFile(path.string());
    return bitmap;
}

bool samePixels(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        if (!std::equal(a.ScanLine(y), a.ScanLine(y) + a.RowStride(), b.ScanLine(y))) return false;
    return true;
}

// ---------------------------------------------------------------------------

struct OperationCase {
    const char* name;
    std::vector<std::string> options;
    std::function<void(TBitmap&)> pass;
    friend void PrintTo(const OperationCase& c, std::ostream* out) { *out << c.name; }
};

class CliOperation : public CliTest, public ::testing::WithParamInterface<OperationCase> {};

TEST_P(CliOperation, WritesWhatTheLibraryPassMakes) {
    const OperationCase& c = GetParam();
    TBitmap expected = writePicture("in.bmp", 37, 23, 1);
    c.pass(expected);
    std::vector<std::string> arguments = {c.name};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), {"in.bmp", "out.bmp"});

    const CliRun result = run(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");  // no progress line: stderr is not a terminal
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(samePixels(load(path("out.bmp")), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Operations, CliOperation,
    ::testing::Values(OperationCase{"convert", {}, [](TBitmap&) {}},
                      OperationCase{"gray", {}, [](TBitmap& b) { imaging::grayPass(b); }},
                      OperationCase{"binary", {}, [](TBitmap& b) { imaging::binaryPass(b, 128); }},
                      OperationCase{"binary", {"-t", "77"}, [](TBitmap& b) { imaging::binaryPass(b, 77); }},
                      OperationCase{"sobel", {}, [](TBitmap& b) { imaging::sobelPass(b, 128); }},
                      OperationCase{"sobel", {"--threshold", "0"}, [](TBitmap& b) { imaging::sobelPass(b, 0); }},
                      OperationCase{"sobel", {"--threshold=255"}, [](TBitmap& b) { imaging::sobelPass(b, 255); }}),
    [](const auto& info) { return std::string(info.param.name) + std::to_string(info.index); });

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* complaint;  // part of the one-line message
    friend void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }
};

class CliUsage : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsage, IsRefusedWithExitCode2AndWritesNothing) {
    writePicture("a.bmp", 4, 4, 2);
    writePicture("b.bmp", 4, 4, 3);
    fs::create_directory(path("out"));
    fs::create_directory(path("other"));
    writePicture("other/a.bmp", 4, 4, 4);
    const std::vector<std::string> before = files();

    const CliRun result = run(GetParam().arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find(GetParam().complaint), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Usage: quarnel-cli"), std::string::npos) << result.err;
    EXPECT_EQ(files(), before);
}

INSTANTIATE_TEST_SUITE_P(
    BadCommandLines, CliUsage,
    ::testing::Values(
        UsageCase{"NoArguments", {}, "no command"},
        UsageCase{"UnknownCommand", {"blur", "a.bmp", "x.bmp"}, "unknown command"},
        UsageCase{"ThresholdAbove255", {"binary", "-t", "256", "a.bmp", "x.bmp"}, "from 0 to 255"},
        UsageCase{"NegativeThreshold", {"sobel", "-t", "-1", "a.bmp", "x.bmp"}, "from 0 to 255"},
        UsageCase{"ThresholdNotANumber", {"sobel", "--threshold", "12x", "a.bmp", "x.bmp"}, "from 0 to 255"},
        UsageCase{"ThresholdWithSign", {"sobel", "--threshold=+5", "a.bmp", "x.bmp"}, "from 0 to 255"},
        UsageCase{"EmptyThreshold", {"binary", "--threshold=", "a.bmp", "x.bmp"}, "from 0 to 255"},
        UsageCase{"ThresholdWithoutValue", {"binary", "a.bmp", "x.bmp", "-t"}, "needs a value"},
        UsageCase{"ThresholdForGray", {"gray", "-t", "5", "a.bmp", "x.bmp"}, "binary and sobel only"},
        UsageCase{"OnlyAnInput", {"gray", "a.bmp"}, "an input and an output"},
        UsageCase{"ThreeFilesWithoutOutputDir", {"gray", "a.bmp", "b.bmp", "x.bmp"}, "--output-dir"},
        UsageCase{"UnknownOption", {"gray", "--fast", "a.bmp", "x.bmp"}, "unknown option"},
        UsageCase{"MissingOutputDir", {"gray", "-o", "nowhere", "a.bmp"}, "does not exist"},
        UsageCase{"SameNameTwice", {"gray", "-o", "out", "a.bmp", "other/a.bmp"}, "both be written"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, HelpShowsCommandsAndExamples) {
    for (const char* option : {"--help", "-h"}) {
        const CliRun result = run({option});
        EXPECT_EQ(result.exitCode, 0);
        for (const char* part : {"convert", "gray", "binary", "sobel", "--threshold", "--output-dir", "Examples:"})
            EXPECT_NE(result.out.find(part), std::string::npos) << part;
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(run({"sobel", "--help"}).exitCode, 0);
}

TEST_F(CliTest, VersionIsTheProjectVersion) {
    const CliRun result = run({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, std::string("quarnel-cli ") + QUARNEL_PROJECT_VERSION + "\n");
}

TEST_F(CliTest, BadFilesAmongGoodOnesFailAloneAndAreNamedAtTheEnd) {
    const TBitmap first = writePicture("first.bmp", 9, 7, 5);
    const TBitmap last = writePicture("last.bmp", 3, 3, 6);
    writeBytes("notbmp.bmp", std::string(20, 'x'));  // no BM at the start
    writeBytes("short.bmp", "BM12");                // ends inside the file header
    fs::create_directory(path("edges"));

    const CliRun result =
        run({"sobel", "-t", "40", "-o", "edges", "first.bmp", "notbmp.bmp", "missing.bmp", "short.bmp", "last.bmp"});
    EXPECT_EQ(result.exitCode, 1);
    TBitmap expected;
    imaging::sobelPass(first, expected, 40);
    EXPECT_TRUE(samePixels(load(path("edges/first.bmp")), expected));
    imaging::sobelPass(last, expected, 40);
    EXPECT_TRUE(samePixels(load(path("edges/last.bmp")), expected));
    for (const char* name : {"notbmp.bmp", "missing.bmp", "short.bmp"}) EXPECT_FALSE(fs::exists(path("edges") / name));

    // The error box's words, with the final period.
    EXPECT_NE(result.err.find("notbmp.bmp: Bitmap image is not valid.\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("missing.bmp: Cannot open file missing.bmp.\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("short.bmp: Stream read error.\n"), std::string::npos) << result.err;
    const std::string summary = "quarnel-cli: 3 of 5 files failed:\n  notbmp.bmp\n  missing.bmp\n  short.bmp\n";
    EXPECT_NE(result.err.find(summary), std::string::npos) << result.err;
}

TEST_F(CliTest, UnwritableOutputFailsWithExitCode1) {
    writePicture("in.bmp", 2, 2, 7);
    const CliRun result = run({"gray", "in.bmp", "no-such-folder/out.bmp"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("in.bmp: Cannot create file no-such-folder/out.bmp."), std::string::npos) << result.err;
}

TEST_F(CliTest, ZeroByteFileGivesZeroByteResult) {
    writeBytes("empty.bmp", "");
    const CliRun result = run({"sobel", "empty.bmp", "out.bmp"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(fs::exists(path("out.bmp")));
    EXPECT_EQ(fs::file_size(path("out.bmp")), 0u);
}

TEST_F(CliTest, OutputDirKeepsFileNamesAndConvertsToTwentyFourBits) {
    fs::create_directory(path("in"));
    fs::create_directory(path("out"));
    const TBitmap a = writePicture("in/a.bmp", 5, 4, 8);
    const TBitmap b = writePicture("in/b.bmp", 6, 1, 9);
    const CliRun result = run({"gray", "--output-dir=out", "in/a.bmp", "in/b.bmp"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    TBitmap expected;
    imaging::grayPass(a, expected);
    EXPECT_TRUE(samePixels(load(path("out/a.bmp")), expected));
    imaging::grayPass(b, expected);
    EXPECT_TRUE(samePixels(load(path("out/b.bmp")), expected));
}

// True when a pseudo-terminal can be opened on both ends (a chroot without
// /dev/pts gives the master but no usable slave).
bool pseudoTerminalWorks() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return false;
    bool works = grantpt(master) == 0 && unlockpt(master) == 0;
    if (works) {
        const char* name = ptsname(master);
        const int slave = name ? open(name, O_RDWR | O_NOCTTY) : -1;
        works = slave >= 0;
        if (slave >= 0) close(slave);
    }
    close(master);
    return works;
}

TEST_F(CliTest, ShowsProgressOnlyWhenStderrIsATerminal) {
    writePicture("a.bmp", 3, 3, 10);
    writePicture("b.bmp", 3, 3, 11);
    fs::create_directory(path("out"));

    const CliRun redirected = run({"gray", "-o", "out", "a.bmp", "b.bmp"});
    EXPECT_EQ(redirected.exitCode, 0);
    EXPECT_EQ(redirected.err, "");

    // script(1) runs the tool on a pseudo-terminal and copies what it shows.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    if (!pseudoTerminalWorks()) GTEST_SKIP() << "this system gives no pseudo-terminal (no /dev/pts)";
    std::string inner = shellQuoted(QUARNEL_CLI_PATH);
    inner += " gray -o out a.bmp b.bmp";
    std::string command = "cd ";
    command += shellQuoted(dir_.string());
    command += " && script -qec ";
    command += shellQuoted(inner);
    command += " /dev/null >";
    command += shellQuoted(path("typescript").string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string shown = readFile(path("typescript"));
    EXPECT_NE(shown.find("[1/2] gray a.bmp"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[2/2] gray b.bmp"), std::string::npos) << shown;
}

}  // namespace

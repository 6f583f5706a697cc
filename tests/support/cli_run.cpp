/*
 * Runs the built tool for tests in two ways. run forks and execs it with its three standard
 * streams sent to hidden files in the test folder; shell gives a quoted command line to the shell
 * with the same redirection. Both end in collect, which reads those files back and deletes them.
 * SetUp must have made the folder before either is called. peakMemoryOfRun instead reads the first
 * number a measuring program prints through popen.
 */
#include "cli_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "files.h"

namespace fs = std::filesystem;

namespace {

// Collects the exit status and the captured streams, and removes the files
// that held them.
CliRun collect(int status, const fs::path& dir) {
    CliRun result;
    // Anything that did not end with a normal exit, such as a signal, reads as -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readText((dir / ".stdout").string());
    result.err = readText((dir / ".stderr").string());
    // Removed after reading, so a later run or a listing of the folder finds none of them.
    for (const char* name : {".stdin", ".stdout", ".stderr"}) fs::remove(dir / name);
    return result;
}

}  // namespace

const char* cliPath() { return QUARNEL_CLI_PATH; }

std::string shellQuoted(const std::string& text) {
    std::string result = "'";
    // Inside single quotes the shell expands nothing, so only the quote character itself needs
    // this treatment.
    for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

std::vector<std::vector<std::string>> readReport(const fs::path& file) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream text(readText(file.string()));
    for (std::string line; std::getline(text, line);) {
        // Starting with one empty field makes an empty line one empty field, and a line with n
        // tabs n + 1 fields.
        std::vector<std::string> fields(1);
        for (const char c : line) {
            if (c == '\t') fields.emplace_back();
            else fields.back() += c;
        }
        lines.push_back(fields);
    }
    return lines;
}

long long peakMemoryOfRun(const std::string& peakMemory, const fs::path& folder,
                          const std::vector<std::string>& arguments) {
    // Built with += only: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
    std::string command = "cd ";
    command += shellQuoted(folder.string());
    command += " && ";
    command += shellQuoted(peakMemory);
    command += " ";
    command += shellQuoted(cliPath());
    for (const std::string& argument : arguments) {
        command += " ";
        command += shellQuoted(argument);
    }
    // Standard error is dropped so that only the measurer's output reaches fscanf.
    FILE* output = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!output) return -1;
    long long kib = -1;
    if (std::fscanf(output, "%lld", &kib) != 1) kib = -1;
    // The exit status is checked after reading, so a number printed by a run that then fails is
    // not returned.
    const int status = ::pclose(output);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    // Scaled by 1024 into bytes: 2048 read gives 2097152.
    return kib * 1024;
}

TBitmap CliFolderTest::writePicture(const std::string& name, int width, int height, unsigned seed) const {
    std::mt19937 random(seed);
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        // Only the 3 * width pixel bytes of each row are drawn, so the same seed always gives the
        // same picture.
        for (int i = 0; i < 3 * width; ++i) row[i] = std::uint8_t(random());
    }
    bitmap.SaveToFile(path(name).string());
    return bitmap;
}

void CliFolderTest::writeBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
}

void CliFolderTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "quarnel-cli-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the new folder's name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
}

void CliFolderTest::TearDown() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ignored);
}

CliRun CliFolderTest::run(const std::vector<std::string>& arguments, const std::string& input) const {
    std::ofstream(dir_ / ".stdin", std::ios::binary) << input;
    const std::string in = (dir_ / ".stdin").string(), out = (dir_ / ".stdout").string(),
                      err = (dir_ / ".stderr").string();
    // execv takes non-const pointers and needs the program as argv[0] and a null at the end; the
    // strings belong to arguments, which outlives the exec.
    std::vector<char*> argv{const_cast<char*>(cliPath())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    // In the child: all three files are opened before the chdir, and any failure exits with 127,
    // which collect reports as that exit code. _exit skips the atexit handlers and stdio buffers
    // copied from the parent.
    if (child == 0) {
        const int i = ::open(in.c_str(), O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::chdir(dir_.c_str()) != 0 || i < 0 || o < 0 || e < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 ||
            ::dup2(e, 2) < 0)
            ::_exit(127);
        ::close(i);
        ::close(o);
        ::close(e);
        ::execv(cliPath(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A failed fork or wait leaves status -1, which collect turns into exit code -1.
    if (child < 0 || ::waitpid(child, &status, 0) != child) status = -1;
    return collect(status, dir_);
}

CliRun CliFolderTest::shell(const std::string& command) const {
    // Built with += only: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
    std::string line = "cd ";
    line += shellQuoted(dir_.string());
    // The braces group the whole command, so the redirections catch the output of every part of it
    // and not just the last.
    line += " && { ";
    line += command;
    line += "; } >";
    line += shellQuoted((dir_ / ".stdout").string());
    line += " 2>";
    line += shellQuoted((dir_ / ".stderr").string());
    // std::system returns a wait status, which collect decodes like waitpid's.
    return collect(std::system(line.c_str()), dir_);
}

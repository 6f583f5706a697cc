// Running the built quarnel-cli as a user would: a fresh folder per test,
// removed afterwards, the tool run inside it with its exit status, standard
// output and standard error captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"

struct CliRun {
    int exitCode = -1;  // -1: ended by a signal
    std::string out;
    std::string err;
};

// The path of the built quarnel-cli.
const char* cliPath();

// `text` quoted for the shell: 'it'\''s'.
std::string shellQuoted(const std::string& text);

// A report of the batch tool (--report): one vector of fields per line,
// heading line included.
std::vector<std::vector<std::string>> readReport(const std::filesystem::path& file);

// The peak resident memory in bytes of quarnel-cli with `arguments`, run in
// `folder` under `peakMemory` (tests/cli/peak_memory_main.cpp, which forks
// the tool, so that its peak is the tool's alone); -1 when it fails.
long long peakMemoryOfRun(const std::string& peakMemory, const std::filesystem::path& folder,
                          const std::vector<std::string>& arguments);

class CliFolderTest : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // A path in the test folder.
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }

    // A random colour picture saved as a 24-bit file at `name` in the test
    // folder; returns it.
    TBitmap writePicture(const std::string& name, int width, int height, unsigned seed) const;

    // Writes `bytes` to the file `name` in the test folder.
    void writeBytes(const std::string& name, const std::string& bytes) const;

    // Runs quarnel-cli with `arguments` in the test folder; `input` is its
    // standard input. The captured streams pass through hidden files of the
    // folder, which exist only while it runs.
    CliRun run(const std::vector<std::string>& arguments, const std::string& input = "") const;

    // Runs a shell command line in the test folder, its standard output and
    // standard error captured.
    CliRun shell(const std::string& command) const;

    std::filesystem::path dir_;
};

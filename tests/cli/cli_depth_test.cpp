// quarnel-cli --depth 1|8|24: each command at each depth is written or
// refused; what is written holds the 24-bit result's pixels, wherever the
// result goes (a new file, an existing one, a folder, the standard output).

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"
#include "cli_run.h"
#include "files.h"
#include "pictures.h"

namespace fs = std::filesystem;

namespace {

// The shared fixture (cli_run.h), with the pictures these tests make.
class CliDepth : public CliFolderTest {
protected:
    // A random colour picture of `width` x 4 saved as a 24-bit file.
    void writePicture(const std::string& name, int width, unsigned seed) const {
        std::mt19937 random(seed);
        makeBitmap(width, 4, [&](int, int) {
            const unsigned v = random();
            return Pixel{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16)};
        }).SaveToFile(path(name));
    }
};

// "w7.bmp": the input, and the output, of width 7.
std::string pictureName(int width) {
    std::string name = "w";  // built with += only: GCC 12 warns falsely (-Wrestrict) on "literal" + string
    name += std::to_string(width);
    name += ".bmp";
    return name;
}

TBitmap load(const std::string& path) {
    TBitmap bitmap;
    bitmap.LoadFromFile(path);
    return bitmap;
}

// The first pixel where `actual` differs from `expected` with `rule` applied
// to each of its pixels, or "". Only pixels count, not colour tables or fill.
std::string firstDifference(const TBitmap& actual, const TBitmap& expected, int (*rule)(int)) {
    if (actual.Width() != expected.Width() || actual.Height() != expected.Height()) return "sizes differ";
    for (int y = 0; y < actual.Height(); ++y)
        for (int x = 0; x < actual.Width(); ++x)
            for (int i = 0; i < 3; ++i) {
                const int a = actual.ScanLine(y)[3 * x + i];
                const int e = rule(expected.ScanLine(y)[3 * x + i]);
                if (a != e)
                    return "row " + std::to_string(y) + ", column " + std::to_string(x) + ": " + std::to_string(a) +
                           ", expected " + std::to_string(e);
            }
    return "";
}

int asIs(int level) { return level; }
// The 1-bit form of a gray pixel: a binary result's pixels stay; the gray
// frame of a Sobel result becomes white above 127, black elsewhere.
int blackOrWhite(int level) { return level > 127 ? 255 : 0; }

// One command at one depth: the message of its usage error, or nullptr when
// the result is written.
struct DepthCase {
    const char* command;
    int depth;
    const char* refusal;
};

void PrintTo(const DepthCase& c, std::ostream* out) { *out << c.command << " --depth " << c.depth; }

class DepthTable : public CliDepth, public testing::WithParamInterface<DepthCase> {};

TEST_P(DepthTable, IsWrittenWithTheResultsPixelsOrRefused) {
    const DepthCase c = GetParam();
    // Widths 1 to 9: every part byte of a 1-bit row, every fill length.
    std::vector<std::string> arguments = {c.command, "--depth", std::to_string(c.depth), "-o", "out"};
    std::vector<std::string> reference = {c.command, "-o", "ref"};
    for (int width = 1; width <= 9; ++width) {
        const std::string name = pictureName(width);
        writePicture(name, width, unsigned(width));
        arguments.push_back(name);
        reference.push_back(name);
    }
    fs::create_directory(dir_ / "out");
    fs::create_directory(dir_ / "ref");
    const CliRun result = run(arguments);
    if (c.refusal) {
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(std::string("quarnel-cli: ") + c.refusal + "\n"), std::string::npos) << result.err;
        EXPECT_TRUE(entries(path("out")).empty());
        return;
    }
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(run(reference).exitCode, 0);
    for (int width = 1; width <= 9; ++width) {
        const std::string name = pictureName(width);
        const std::vector<std::uint8_t> file = readFile(path("out/" + name));
        const std::vector<std::uint8_t> file24 = readFile(path("ref/" + name));
        if (c.depth == 24) {
            EXPECT_EQ(file, file24) << name;  // as without --depth, byte for byte
            continue;
        }
        const std::size_t stride = (std::size_t(width) * c.depth + 31) / 32 * 4;
        const std::size_t colours = std::size_t(1) << c.depth;
        ASSERT_EQ(file.size(), 14 + 40 + 4 * colours + 4 * stride) << name;
        EXPECT_EQ(file[28], c.depth) << name;
        EXPECT_EQ(firstDifference(load(path("out/" + name)), load(path("ref/" + name)),
                                  c.depth == 1 ? blackOrWhite : asIs),
                  "")
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommandsAndDepths, DepthTable,
    testing::Values(
        DepthCase{"convert", 24, nullptr},
        DepthCase{"convert", 8, "--depth 8 holds only gray levels: use it with gray, binary or sobel"},
        DepthCase{"convert", 1, "--depth 1 holds only black and white: use it with binary or sobel"},
        DepthCase{"gray", 24, nullptr},
        DepthCase{"gray", 8, nullptr},
        DepthCase{"gray", 1, "--depth 1 holds only black and white: use it with binary or sobel"},
        DepthCase{"binary", 24, nullptr},
        DepthCase{"binary", 8, nullptr},
        DepthCase{"binary", 1, nullptr},
        DepthCase{"sobel", 24, nullptr},
        DepthCase{"sobel", 8, nullptr},
        DepthCase{"sobel", 1, nullptr}),
    [](const testing::TestParamInfo<DepthCase>& info) {
        return std::string(info.param.command) + std::to_string(info.param.depth);
    });

TEST_F(CliDepth, EveryWayOfWritingAResultTakesTheDepth) {
    writePicture("in.bmp", 9, 1);
    ASSERT_EQ(run({"binary", "--depth", "1", "in.bmp", "new.bmp"}).exitCode, 0);
    const std::vector<std::uint8_t> expected = readFile(path("new.bmp"));
    ASSERT_EQ(expected[28], 1);

    // An existing output is replaced by the safe save.
    writeFile(path("old.bmp"), {1, 2, 3});
    ASSERT_EQ(run({"binary", "--depth", "1", "in.bmp", "old.bmp"}).exitCode, 0);
    EXPECT_EQ(readFile(path("old.bmp")), expected);
    // --in-place over a copy of the input.
    fs::copy_file(path("in.bmp"), path("copy.bmp"));
    ASSERT_EQ(run({"binary", "--depth=1", "--in-place", "copy.bmp"}).exitCode, 0);
    EXPECT_EQ(readFile(path("copy.bmp")), expected);
    // The standard output.
    const CliRun piped = run({"binary", "--depth", "1", "in.bmp", "-"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(std::vector<std::uint8_t>(piped.out.begin(), piped.out.end()), expected);
}

TEST_F(CliDepth, HelpNamesTheDepths) {
    const CliRun result = run({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.out.find("--depth BITS"), std::string::npos) << result.out;
}

struct BadDepth {
    const char* name;
    std::vector<std::string> arguments;
    const char* complaint;
};

void PrintTo(const BadDepth& c, std::ostream* out) { *out << c.name; }

class BadDepths : public CliDepth, public testing::WithParamInterface<BadDepth> {};

TEST_P(BadDepths, AreUsageErrors) {
    writePicture("in.bmp", 3, 1);
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.begin() + 1, {"in.bmp", "out.bmp"});
    const CliRun result = run(arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find(std::string("quarnel-cli: ") + GetParam().complaint + "\n"), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(path("out.bmp")));
}

INSTANTIATE_TEST_SUITE_P(
    Values, BadDepths,
    testing::Values(
        BadDepth{"Four", {"gray", "--depth", "4"}, "--depth takes 1, 8 or 24 bits per pixel, not '4'"},
        BadDepth{"LeadingZero", {"binary", "--depth", "01"}, "--depth takes 1, 8 or 24 bits per pixel, not '01'"},
        BadDepth{"Empty", {"binary", "--depth="}, "--depth takes 1, 8 or 24 bits per pixel, not ''"},
        BadDepth{"Twice", {"binary", "--depth", "1", "--depth", "1"}, "the depth is given twice"},
        BadDepth{"Missing", {"binary", "--depth"}, "option '--depth' needs a value"}),
    [](const testing::TestParamInfo<BadDepth>& info) { return std::string(info.param.name); });

}  // namespace

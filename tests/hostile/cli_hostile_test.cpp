// quarnel-cli convert on hostile files, end to end: each run ends, under a
// time limit, with exit code 1 and the error box's words for the file, or
// with exit code 0 and a picture (with a warning when the pixel data was cut
// short); a failed file leaves no output behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bmp_bytes.h"
#include "files.h"

namespace fs = std::filesystem;

namespace {

const std::string kSuite = QUARNEL_BMPSUITE_DIR;
const std::string kFixtures = QUARNEL_FIXTURES_DIR;

struct CliCase {
    const char* name;
    // Puts the input at the given path; returns false to skip (no suite).
    std::function<bool(const std::string&)> make;
    int exitCode;
    const char* message;  // what stderr says after "in.bmp: ": the error, the warning, or ""
    friend void PrintTo(const CliCase& c, std::ostream* out) { *out << c.name; }
};

bool bytes(const std::string& path, const std::vector<std::uint8_t>& content) {
    writeFile(path, content);
    return true;
}

bool copyOf(const std::string& from, const std::string& path) {
    if (!fs::exists(from)) return false;
    fs::copy_file(from, path, fs::copy_options::overwrite_existing);
    return true;
}

BmpBytes small24() {
    BmpBytes f;
    f.width = 2;
    f.height = 2;
    f.pixels.assign(16, 0x80);
    return f;
}

class CliHostile : public testing::TestWithParam<CliCase> {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "/quarnel-cli-hostile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path dir_;
};

TEST_P(CliHostile, EndsWithAPictureOrAClearError) {
    const CliCase& c = GetParam();
    if (!c.make((dir_ / "in.bmp").string())) GTEST_SKIP() << "input not found (BMP suite at " << kSuite << ")";
    // `timeout` turns a hang into exit code 124.
    const std::string command = "cd '" + dir_.string() + "' && timeout 120 '" + QUARNEL_CLI_PATH +
                                "' convert in.bmp out.bmp >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    const std::string err = readText(dir_ / "stderr.txt");
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << err;
    if (c.exitCode == 0) {
        EXPECT_EQ(err, *c.message ? std::string("in.bmp: ") + c.message + "\n" : std::string());
        TBitmap out;
        EXPECT_NO_THROW(out.LoadFromFile((dir_ / "out.bmp").string()));
    } else {
        EXPECT_EQ(err, std::string("in.bmp: ") + c.message + "\n");
        EXPECT_FALSE(fs::exists(dir_ / "out.bmp"));
    }
}

// The system's words for the refusal, then both figures: the picture's
// storage and the limit.
std::string refused(const char* size, const char* bytes) {
    return std::string("System Error.  Code: 12.\nCannot allocate memory. (") + size + " pixels need " + bytes +
           " bytes, over the limit of 536870912 bytes)";
}
const std::string kRefused3000000 = refused("3000000 x 2000000", "18000000000000");
const std::string kRefused16384 = refused("16384 x 16384", "805306368");

INSTANTIATE_TEST_SUITE_P(
    Hostile, CliHostile,
    testing::Values(
        CliCase{"Thirteen", [](const std::string& p) { return bytes(p, std::vector<std::uint8_t>(13, 'B')); }, 1, "Stream read error. (file header cut short)"},
        CliCase{"PngRenamed", [](const std::string& p) { std::vector<std::uint8_t> b{0x89, 'P', 'N', 'G', 13, 10, 26, 10}; b.resize(200); return bytes(p, b); }, 1, "Bitmap image is not valid. (PNG: the first chunk is not IHDR)"},
        CliCase{"HeaderLengthMax", [](const std::string& p) { BmpBytes f = small24(); f.headerSize = 0xFFFFFFFF; return bytes(p, f.build()); }, 1, "Bitmap image is not valid. (unknown info header length 4294967295)"},
        CliCase{"ColourTableCutShort", [](const std::string& p) { BmpBytes f = small24(); f.bitCount = 8; f.coloursUsed = 0x12341234; return bytes(p, f.build()); }, 1, "Stream read error. (colour table cut short)"},
        CliCase{"Claimed3000000x2000000", [](const std::string& p) { BmpBytes f = small24(); f.width = 3000000; f.height = 2000000; return bytes(p, f.build()); }, 1, kRefused3000000.c_str()},
        CliCase{"RleBomb16384Square", [](const std::string& p) { return copyOf(kFixtures + "/rle8-bomb-16384x16384.bmp", p); }, 1, kRefused16384.c_str()},
        CliCase{"SuiteReallyBig", [](const std::string& p) { return copyOf(kSuite + "/b/reallybig.bmp", p); }, 1, kRefused3000000.c_str()},
        CliCase{"SuiteBadRle4", [](const std::string& p) { return copyOf(kSuite + "/b/badrle4bis.bmp", p); }, 0, ""},
        CliCase{"SuiteShortFile", [](const std::string& p) { return copyOf(kSuite + "/b/shortfile.bmp", p); }, 0, "warning: the pixel data is cut short: 51 of 64 rows missing (read as zeros)"},
        CliCase{"OneBitCutShort", [](const std::string& p) { BmpBytes f; f.width = 16; f.height = 8; f.bitCount = 1; f.palette = {0, 0xFFFFFF}; f.pixels.assign(9, 0x5A); return bytes(p, f.build()); }, 0, "warning: the pixel data is cut short: 6 of 8 rows missing (read as zeros)"},
        CliCase{"Rle8StreamCutShort", [](const std::string& p) { BmpBytes f; f.width = 4; f.height = 4; f.bitCount = 8; f.compression = 1; f.palette.assign(256, 0x808080); f.pixels = {4, 1, 0, 0, 4, 2}; return bytes(p, f.build()); }, 0, "warning: the pixel data is cut short: 2 of 4 rows missing (read as zeros)"},
        CliCase{"EmptyFile", [](const std::string& p) { return bytes(p, {}); }, 1, "The picture is empty."},
        CliCase{"WidthZeroTallPicture", [](const std::string& p) { BmpBytes f = small24(); f.width = 0; f.height = 2000000; return bytes(p, f.build()); }, 1, "The picture is empty."},
        CliCase{"Fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, 1, "Cannot open file in.bmp. (not a regular file)"},
        CliCase{"LinkToDevZero", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }, 1, "Cannot open file in.bmp. (not a regular file)"}),
    [](const testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

// A run killed while replacing a file can leave a complete hidden temporary
// beside it; the next --in-place run in that folder removes the unlocked
// ones of the batch tool's own pattern and keeps anything else hidden.
TEST(CliInPlace, RunRemovesStaleTemporariesOfItsOwnPatternOnly) {
    std::string pattern = testing::TempDir() + "/quarnel-cli-stale-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    bytes((dir / "a.bmp").string(), small24().build());
    for (const char* name : {".a.bmp.quarnel-Xy12Zw", ".b.bmp.quarnel-000000", ".a.bmp.Xy12Zw"})
        bytes((dir / name).string(), std::vector<std::uint8_t>(100, 7));
    const std::string command = "cd '" + dir.string() + "' && '" + QUARNEL_CLI_PATH + "' gray --in-place a.bmp >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(entries(dir.string()), (std::vector<std::string>{".a.bmp.Xy12Zw", "a.bmp"}));
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace

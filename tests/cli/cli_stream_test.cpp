// BMP files made into BMP files a band of rows at a time: quarnel-cli streams
// a BMP file named on its command line into a BMP file (from 32 MiB of
// 24-bit rows, or any size with QUARNEL_STREAM_BYTES=0), and reads a picture
// from a pipe whole. The streamed results are held to the whole path's byte
// for byte (the same picture through the standard input and output), for
// each family of recipes, over pictures whose height is not a multiple of a
// band, of one row or one column, stored bottom-up or top-down. A child's
// peak memory stays within the claim the memory budget charges, far below
// the picture, for a picture over the size a picture held whole may have; a
// BMP result over 4 GiB is refused before anything is written.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bmp_bytes.h"
#include "cli/memory_budget.h"
#include "cli/run_jobs.h"
#include "cli_run.h"
#include "files.h"
#include "imaging/engine.h"
#include "imaging/local_threshold.h"
#include "sanitized_build.h"

namespace {

namespace fs = std::filesystem;

// A BMP file as another encoder may write it: random pixels, random fill
// bytes (which a 24-bit result keeps), a random colour table below 24 bits.
struct PictureCase {
    const char* name;
    int width, height;
    int bits = 24;
    bool topDown = false;
    std::size_t cutShort = 0;  // bytes of pixel data missing at the end of the file
};

std::string bmpFile(const PictureCase& c, unsigned seed) {
    std::mt19937 random(seed);
    BmpBytes bmp;
    bmp.width = c.width;
    bmp.height = c.topDown ? -c.height : c.height;
    bmp.bitCount = std::uint16_t(c.bits);
    if (c.bits <= 8)
        for (int i = 0; i < (1 << c.bits); ++i) bmp.palette.push_back(random() & 0xFFFFFF);
    const std::size_t stride = ((std::size_t(c.width) * std::size_t(c.bits) + 31) / 32) * 4;
    bmp.pixels.resize(stride * std::size_t(c.height));
    for (std::uint8_t& byte : bmp.pixels) byte = std::uint8_t(random());
    bmp.pixels.resize(bmp.pixels.size() - c.cutShort);
    const std::vector<std::uint8_t> bytes = bmp.build();
    return std::string(bytes.begin(), bytes.end());
}

// Pictures of several bands (a streamed band holds about 2^18 pixels, at
// least 16 rows: 131 rows at this width), their last band short, read and
// written in blocks of about 1 MiB (174 rows at 24 bits), and pictures of
// one band, one row, one column; and one whose pixel data is cut short.
const std::vector<PictureCase>& pictures() {
    static const std::vector<PictureCase> cases = {
        {"bottom_up_24", 2000, 300},
        {"top_down_24", 2000, 300, 24, true},
        {"palette_8", 1999, 170, 8},
        {"top_down_4", 777, 61, 4, true},
        {"one_row", 1500, 1},
        {"one_column", 1, 700},
        {"small", 5, 3},
        {"cut_short", 2000, 300, 24, false, 1000000},
    };
    return cases;
}

struct RecipeCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<const char*> depths;  // each result's depth
};

// `text` without the name of the file it is about at the start of each line.
std::string afterName(const std::string& text, const std::string& name) {
    std::string rest;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        rest += line.rfind(name + ": ", 0) == 0 ? line.substr(name.size()) : line;
        start = end;
    }
    return rest;
}

// Every BMP file streamed, however small (QUARNEL_STREAM_BYTES=0, which the
// tool run by the test inherits).
class StreamedResult : public CliFolderTest, public ::testing::WithParamInterface<RecipeCase> {
public:
    void SetUp() override {
        CliFolderTest::SetUp();
        ::setenv("QUARNEL_STREAM_BYTES", "0", 1);
    }
    void TearDown() override {
        ::unsetenv("QUARNEL_STREAM_BYTES");
        CliFolderTest::TearDown();
    }
};

TEST_P(StreamedResult, IsTheWholePathsBytes) {
    const RecipeCase& c = GetParam();
    unsigned seed = 11;
    for (const PictureCase& picture : pictures()) {
        const std::string input = bmpFile(picture, ++seed);
        writeBytes("in.bmp", input);
        for (const char* depth : c.depths) {
            SCOPED_TRACE(std::string(picture.name) + " --depth " + depth);
            std::vector<std::string> arguments = c.arguments;
            arguments.insert(arguments.end(), {"--depth", depth});
            std::vector<std::string> whole = arguments;
            whole.insert(whole.end(), {"-", "-"});
            const CliRun wholeRun = run(whole, input);
            ASSERT_EQ(wholeRun.exitCode, 0) << wholeRun.err;
            fs::remove(path("out.bmp"));
            arguments.insert(arguments.end(), {"in.bmp", "out.bmp"});
            const CliRun streamedRun = run(arguments);
            ASSERT_EQ(streamedRun.exitCode, 0) << streamedRun.err;
            // The same warnings, after the input's name.
            EXPECT_EQ(afterName(streamedRun.err, "in.bmp"), afterName(wholeRun.err, "-"));
            const std::vector<std::uint8_t> streamed = readFile(path("out.bmp").string());
            const std::vector<std::uint8_t> expected(wholeRun.out.begin(), wholeRun.out.end());
            ASSERT_EQ(streamed.size(), expected.size());
            const auto differ = std::mismatch(streamed.begin(), streamed.end(), expected.begin());
            EXPECT_TRUE(differ.first == streamed.end()) << "byte " << differ.first - streamed.begin() << ": "
                                                       << int(*differ.first) << ", expected " << int(*differ.second);
        }
    }
}

const std::vector<const char*> kAllDepths = {"24", "8", "1"};
const std::vector<const char*> kManyLevels = {"24", "8"};

INSTANTIATE_TEST_SUITE_P(
    Recipes, StreamedResult,
    ::testing::Values(RecipeCase{"convert", {"convert"}, {"24"}},
                      RecipeCase{"gray", {"gray"}, kManyLevels},
                      RecipeCase{"binary_fixed", {"binary", "-t", "100"}, kAllDepths},
                      RecipeCase{"binary_otsu", {"binary", "-t", "otsu"}, kAllDepths},
                      RecipeCase{"binary_flattened_triangle", {"binary", "--flatten", "9", "-t", "triangle"}, kAllDepths},
                      RecipeCase{"binary_sauvola", {"binary", "--local", "sauvola", "--radius", "40"}, kAllDepths},
                      RecipeCase{"binary_wolfjolion_inverted", {"binary", "--local", "wolfjolion", "--invert"}, kAllDepths},
                      RecipeCase{"binary_despeckled", {"binary", "-t", "128", "--despeckle", "30"}, kAllDepths},
                      RecipeCase{"sobel", {"sobel"}, kAllDepths},
                      RecipeCase{"sobel_inverted", {"sobel", "-t", "60", "--invert"}, kAllDepths}),
    [](const auto& info) { return std::string(info.param.name); });

// A 24-bit BMP file of width x height whose pixel data is a hole of the file
// system (header written, the file then truncated to its full length): all
// zeros, cheap to make and to read.
void writeSparseBmp(const fs::path& file, int width, int height) {
    BmpBytes bmp;
    bmp.width = width;
    bmp.height = height;
    const std::vector<std::uint8_t> head = bmp.build();
    writeFile(file.string(), head);
    fs::resize_file(file, head.size() + rowStride24(std::uint64_t(width)) * std::uint64_t(height));
}

// The peak resident memory in bytes of quarnel-cli with `arguments`, run in
// `folder`; -1 when it fails.
long long peakOfRun(const std::filesystem::path& folder, const std::vector<std::string>& arguments) {
    return peakMemoryOfRun(QUARNEL_PEAK_MEMORY, folder, arguments);
}

struct MemoryCase {
    const char* name;
    std::vector<std::string> arguments;
    imaging::Recipe recipe;  // the same recipe, for its claim
    int width, height;
};

class StreamedMemory : public CliFolderTest, public ::testing::WithParamInterface<MemoryCase> {};

// The run's peak, less that of the same run on a 1 x 1 picture, stays within
// the claim, and the claim is a small part of the picture: the memory is
// that of a few bands of rows, whatever the height. The results are 1-bit,
// small files quickly written.
TEST_P(StreamedMemory, PeakIsAFewBandsNotThePicture) {
    if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer's memory is not the program's";
    const MemoryCase& c = GetParam();
    writeSparseBmp(path("big.bmp"), c.width, c.height);
    writeSparseBmp(path("small.bmp"), 1, 1);
    const std::uint64_t picture = rowStride24(std::uint64_t(c.width)) * std::uint64_t(c.height);
    const imaging::PreparedRecipe prepared(c.recipe, c.width, c.height);
    const std::uint64_t claim =
        cli::streamedClaim(prepared, rowStride24(std::uint64_t(c.width)) - 3 * std::uint64_t(c.width),
                           {cli::availableCores(), imaging::ThreadPolicy{}.minPixelsPerThread});
    std::vector<std::string> big = c.arguments, small = c.arguments;
    big.insert(big.end(), {"--depth", "1", "big.bmp", "big-out.bmp"});
    small.insert(small.end(), {"--depth", "1", "small.bmp", "small-out.bmp"});
    const long long peak = peakOfRun(dir_, big);
    const long long base = peakOfRun(dir_, small);
    ASSERT_GT(peak, 0) << "the run failed";
    ASSERT_GT(base, 0);
    const long long used = peak - base;
    std::printf("%-22s picture %6.1f MiB  claim %5.1f MiB  peak above a 1x1 run %5.1f MiB\n", c.name,
                double(picture) / (1 << 20), double(claim) / (1 << 20), double(used) / (1 << 20));
    EXPECT_LE(used, static_cast<long long>(claim)) << "the run holds more than its claim";
    EXPECT_LE(claim, picture / 4) << "the claim grows with the picture";
    EXPECT_EQ(fs::file_size(path("big-out.bmp")), 62 + ((std::uint64_t(c.width) + 31) / 32) * 4 * std::uint64_t(c.height));
}

// A picture of less than 32 MiB of 24-bit rows is read whole (faster there),
// unless QUARNEL_STREAM_BYTES says to stream it: the peak of the run tells.
using StreamedChoice = CliFolderTest;

TEST_F(StreamedChoice, PictureSizeChoosesThePath) {
    if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer's memory is not the program's";
    writeSparseBmp(path("in.bmp"), 1000, 10000);  // 28.6 MiB of rows
    writeSparseBmp(path("small.bmp"), 1, 1);
    const long long picture = static_cast<long long>(rowStride24(1000) * 10000);
    const std::vector<std::string> arguments = {"sobel", "--depth", "1", "in.bmp", "out.bmp"};
    const long long base = peakOfRun(dir_, {"sobel", "--depth", "1", "small.bmp", "small-out.bmp"});
    const long long wholePeak = peakOfRun(dir_, arguments);
    fs::remove(path("out.bmp"));
    ::setenv("QUARNEL_STREAM_BYTES", "0", 1);
    const long long streamedPeak = peakOfRun(dir_, arguments);
    ::unsetenv("QUARNEL_STREAM_BYTES");
    ASSERT_GT(base, 0);
    ASSERT_GT(wholePeak, 0);
    ASSERT_GT(streamedPeak, 0);
    const long long whole = wholePeak - base, streamed = streamedPeak - base;
    std::printf("picture %.1f MiB  peak above a 1x1 run: whole %.1f MiB, streamed %.1f MiB\n",
                double(picture) / (1 << 20), double(whole) / (1 << 20), double(streamed) / (1 << 20));
    EXPECT_GE(whole, picture) << "not read whole";
    EXPECT_LE(streamed, picture / 4) << "not streamed";
}

imaging::Recipe recipeOf(imaging::Operation operation) {
    imaging::Recipe recipe;
    recipe.operation = operation;
    return recipe;
}

std::vector<MemoryCase> memoryCases() {
    imaging::Recipe otsu = recipeOf(imaging::Operation::Binary);
    otsu.method = imaging::GlobalMethod::Otsu;
    imaging::Recipe sauvola = recipeOf(imaging::Operation::Binary);
    sauvola.local = imaging::LocalThreshold::defaults(imaging::LocalMethod::Sauvola);
    sauvola.local->radius = 50;
    imaging::Recipe flattenedSpeckles = recipeOf(imaging::Operation::Binary);
    flattenedSpeckles.flatten = 40;
    flattenedSpeckles.despeckle = 10;
    // Tall pictures: the bands of a window or of despeckling are at least
    // four times its reach tall.
    return {
        // Over the pixel-storage limit of a picture held whole (512 MiB).
        {"sobel_546MiB", {"sobel"}, recipeOf(imaging::Operation::Sobel), 19100, 10000},
        {"binary_otsu", {"binary", "-t", "otsu"}, otsu, 1000, 60000},
        {"binary_sauvola", {"binary", "--local", "sauvola", "--radius", "50"}, sauvola, 1000, 60000},
        {"flattened_despeckled", {"binary", "--flatten", "40", "--despeckle", "10"}, flattenedSpeckles, 1500, 20000},
    };
}

INSTANTIATE_TEST_SUITE_P(Recipes, StreamedMemory, ::testing::ValuesIn(memoryCases()),
                         [](const auto& info) { return std::string(info.param.name); });

using StreamedLimit = CliFolderTest;

// 40,000 x 36,000 pixels at 24 bits are 4.3 GB of rows: no BMP file holds
// them. The same picture at one bit a pixel (180 MB) would be written.
TEST_F(StreamedLimit, BmpResultOver4GiBIsRefusedBeforeAnyOutput) {
    writeSparseBmp(path("huge.bmp"), 40000, 36000);
    fs::create_directory(path("out"));
    const CliRun result = run({"binary", "-o", "out", "huge.bmp"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("over the 4 GiB a BMP file can hold"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(".tif"), std::string::npos) << result.err;
    EXPECT_TRUE(entries(path("out").string()).empty()) << "something was written";
}

// A picture so wide that a few bands of its rows would be over the
// pixel-storage limit (512 MiB) is read whole: refused before anything is
// written, as any picture over the limit, or made when the whole fits.
TEST_F(StreamedLimit, PictureWhoseBandsAreOverTheLimitIsReadWhole) {
    writeSparseBmp(path("wide.bmp"), 5000000, 100);
    writeSparseBmp(path("row.bmp"), 5000000, 1);
    fs::create_directory(path("out"));
    const CliRun wide = run({"sobel", "--depth", "1", "-o", "out", "wide.bmp"});
    EXPECT_EQ(wide.exitCode, 1);
    EXPECT_NE(wide.err.find("(5000000 x 100 pixels need 1500000000 bytes, over the limit of 536870912 bytes)"),
              std::string::npos)
        << wide.err;
    EXPECT_TRUE(entries(path("out").string()).empty()) << "something was written";
    const CliRun row = run({"sobel", "--depth", "1", "-o", "out", "row.bmp"});
    EXPECT_EQ(row.exitCode, 0) << row.err;
    EXPECT_EQ(entries(path("out").string()), std::vector<std::string>{"row.bmp"});
}

}  // namespace

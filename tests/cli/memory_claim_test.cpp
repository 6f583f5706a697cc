// Each reader's real peak memory against the claim the batch tool charges
// its file (pictureClaim): quarnel-cli converts a picture of every reader and
// layout in a child process, and the child's peak resident memory, less
// that of the same run on a 1 x 1 picture of the same kind, stays within the
// claim. Prints the figures. Skipped in sanitizer builds, whose shadow
// memory and quarantine are not the program's.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bitmap/byte_source.h"
#include "cli/memory_budget.h"
#include "cli_run.h"
#include "files.h"
#include "sample_files.h"
#include "sanitized_build.h"

namespace {

enum class Kind { Bmp, Png, Tiff };

struct ClaimCase {
    const char* name;
    Kind kind;
    int colourType = 0;  // PNG
    int bits = 8;
    bool interlaced = false;
    TiffLayout tiff{PHOTOMETRIC_RGB, 8, 3, -1, false, false, COMPRESSION_NONE, {}};
    friend void PrintTo(const ClaimCase& c, std::ostream* out) { *out << c.name; }
};

// Random samples (the worst case for the encoders that write the result):
// `samples` a pixel, palette indices below 256.
std::vector<unsigned> randomValues(int width, int height, int samples, int bits) {
    std::mt19937 random(7);
    std::vector<unsigned> values(std::size_t(width) * std::size_t(height) * std::size_t(samples));
    for (unsigned& v : values) v = unsigned(random()) & ((1u << bits) - 1);
    return values;
}

int samplesOf(const ClaimCase& c) {
    if (c.kind == Kind::Png) return png_uint_32(c.colourType) == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : c.colourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    return c.tiff.colourSamples + (c.tiff.extra >= 0 ? 1 : 0);
}

// A PNG or TIFF file of the case's kind.
std::vector<std::uint8_t> fileOf(const ClaimCase& c, int width, int height) {
    const std::vector<unsigned> values = randomValues(width, height, samplesOf(c), c.bits);
    if (c.kind == Kind::Png) return pngFile(c.colourType, c.bits, width, height, values, c.interlaced);
    TiffLayout tiffLayout = c.tiff;
    if (width == 1 && height == 1) tiffLayout.tileSize = 16;  // the baseline holds no large tile
    if (tiffLayout.photometric == PHOTOMETRIC_PALETTE) {
        tiffLayout.colourMap.resize(3 * (std::size_t(1) << tiffLayout.bits));
        std::mt19937 random(8);
        for (std::uint16_t& entry : tiffLayout.colourMap) entry = std::uint16_t(random());
    }
    if (tiffLayout.rowsPerStrip == 0) tiffLayout.rowsPerStrip = height;  // one strip
    return tiffFile(tiffLayout, width, height, values);
}

// The peak resident memory in bytes of quarnel-cli with `arguments`, run in
// `folder`; -1 when it fails.
long long peakOfRun(const std::filesystem::path& folder, const std::vector<std::string>& arguments) {
    return peakMemoryOfRun(QUARNEL_PEAK_MEMORY, folder, arguments);
}

class MemoryClaim : public CliFolderTest, public ::testing::WithParamInterface<ClaimCase> {
public:
    // The picture of the case at `name` in the test folder.
    void writeInput(const std::string& name, int width, int height) const {
        if (GetParam().kind == Kind::Bmp) writePicture(name, width, height, 7);
        else writeFile(path(name), fileOf(GetParam(), width, height));
    }
};

TEST_P(MemoryClaim, PeakOfTheRunStaysWithinTheClaim) {
    if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer's memory is not the program's";
    const ClaimCase& c = GetParam();
    const std::string extension = c.kind == Kind::Bmp ? ".bmp" : c.kind == Kind::Png ? ".png" : ".tif";
    // 4.6 MB of 24-bit rows: large beside the tool's own few megabytes.
    constexpr int kWidth = 1601, kHeight = 953;
    writeInput("big" + extension, kWidth, kHeight);
    writeInput("small" + extension, 1, 1);
    FileSource file(path("big" + extension).string());
    const std::uint64_t claim = cli::pictureClaim(file);
    ASSERT_GT(claim, 0u);
    std::filesystem::create_directory(path("out"));
    // The result in the input's format, written as the tool writes any.
    const long long peak = peakOfRun(dir_, {"convert", "-j", "1", "-o", "out", "big" + extension});
    const long long base = peakOfRun(dir_, {"convert", "-j", "1", "-o", "out", "small" + extension});
    ASSERT_GT(peak, 0);
    ASSERT_GT(base, 0);
    const long long used = peak - base;
    std::printf("%-28s claim %7.1f MiB  peak above a 1x1 run %7.1f MiB  (%3.0f %% of the claim)\n", c.name,
                double(claim) / (1 << 20), double(used) / (1 << 20), 100.0 * double(used) / double(claim));
    EXPECT_LE(used, static_cast<long long>(claim)) << "the reader holds more than its claim";
}

ClaimCase tiffCase(const char* name, TiffLayout tiffLayout, int bits = 8) {
    ClaimCase c{name, Kind::Tiff};
    c.tiff = tiffLayout;
    c.bits = bits;
    return c;
}

TiffLayout layoutOf(int photometric, int bits, int colours, int rowsPerStrip, int compression = COMPRESSION_ADOBE_DEFLATE) {
    TiffLayout s{photometric, bits, colours, -1, false, false, COMPRESSION_NONE, {}};
    s.rowsPerStrip = rowsPerStrip;
    s.compression = compression;
    return s;
}

std::vector<ClaimCase> claimCases() {
    std::vector<ClaimCase> cases;
    cases.push_back({"bmp_24", Kind::Bmp});
    cases.push_back({"png_rgb8", Kind::Png, PNG_COLOR_TYPE_RGB, 8});
    cases.push_back({"png_rgb16", Kind::Png, PNG_COLOR_TYPE_RGB, 16});
    cases.push_back({"png_rgba8_interlaced", Kind::Png, PNG_COLOR_TYPE_RGB_ALPHA, 8, true});
    cases.push_back({"png_gray8_interlaced", Kind::Png, PNG_COLOR_TYPE_GRAY, 8, true});
    cases.push_back({"png_palette8", Kind::Png, PNG_COLOR_TYPE_PALETTE, 8});
    cases.push_back(tiffCase("tiff_rgb8_strips", layoutOf(PHOTOMETRIC_RGB, 8, 3, 16)));
    cases.push_back(tiffCase("tiff_rgb8_one_strip", layoutOf(PHOTOMETRIC_RGB, 8, 3, 0)));
    cases.push_back(tiffCase("tiff_rgb16_one_strip", layoutOf(PHOTOMETRIC_RGB, 16, 3, 0), 16));
    cases.push_back(tiffCase("tiff_gray16_one_strip", layoutOf(PHOTOMETRIC_MINISBLACK, 16, 1, 0), 16));
    cases.push_back(tiffCase("tiff_palette8_one_strip", layoutOf(PHOTOMETRIC_PALETTE, 8, 1, 0)));
    TiffLayout alpha = layoutOf(PHOTOMETRIC_RGB, 16, 3, 0);
    alpha.extra = EXTRASAMPLE_UNASSALPHA;
    cases.push_back(tiffCase("tiff_rgba16_one_strip", alpha, 16));
    TiffLayout planes = layoutOf(PHOTOMETRIC_RGB, 16, 3, 0);
    planes.separate = true;
    cases.push_back(tiffCase("tiff_rgb16_planes", planes, 16));
    TiffLayout tiles = layoutOf(PHOTOMETRIC_RGB, 8, 3, 0);
    tiles.tiled = true;
    tiles.tileSize = 256;
    cases.push_back(tiffCase("tiff_rgb8_tiles", tiles));
    TiffLayout bigTile = layoutOf(PHOTOMETRIC_RGB, 16, 3, 0);
    bigTile.tiled = true;
    bigTile.tileSize = 1616;  // one tile holds the whole picture
    cases.push_back(tiffCase("tiff_rgb16_one_tile", bigTile, 16));
    TiffLayout jpeg = layoutOf(PHOTOMETRIC_YCBCR, 8, 3, 16, COMPRESSION_JPEG);
    cases.push_back(tiffCase("tiff_jpeg_ycbcr_strips", jpeg));
    // Turned by 90 degrees: libtiff's RGBA reader, the whole picture at once.
    TiffLayout turned = layoutOf(PHOTOMETRIC_RGB, 8, 3, 0);
    turned.orientation = ORIENTATION_LEFTTOP;
    cases.push_back(tiffCase("tiff_rgb8_turned", turned));
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Readers, MemoryClaim, ::testing::ValuesIn(claimCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

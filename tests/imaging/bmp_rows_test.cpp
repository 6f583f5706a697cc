// BMP files streamed through the band engine: the rows a BmpRowSource gives
// and the file a BmpRowSink writes, held to the whole-picture path (readBmp,
// runRecipe, encodeBmp) byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "bitmap/bmp_format.h"
#include "bitmap/bmp_reader.h"
#include "bitmap/bmp_writer.h"
#include "bitmap/byte_source.h"
#include "bitmap/errors.h"
#include "files.h"
#include "imaging/bmp_rows.h"
#include "imaging/engine.h"
#include "imaging/recipe.h"

using imaging::BmpRowSink;
using imaging::BmpRowSource;
using imaging::Operation;
using imaging::Recipe;

namespace {

// A BMP file as other encoders write it: a 40-byte info header, bit field
// masks after it (16 and 32 bits, when `masks` is set), `colours` random
// table entries, and random pixel bytes, fill bytes included.
struct BmpKind {
    const char* name;
    int width, height, bits;
    bool topDown = false;
    std::uint32_t colours = 0;
    std::vector<std::uint32_t> masks = {};
};

void PrintTo(const BmpKind& kind, std::ostream* out) { *out << kind.name; }

std::vector<std::uint8_t> makeBmp(const BmpKind& kind, unsigned seed) {
    std::mt19937 random(seed);
    const std::uint32_t fileRow = ((std::uint32_t(kind.width) * std::uint32_t(kind.bits) + 31) / 32) * 4;
    const std::uint32_t maskBytes = kind.masks.empty() ? 0 : 12;
    const std::uint32_t offset = 14 + 40 + maskBytes + 4 * kind.colours;
    std::vector<std::uint8_t> file(offset + fileRow * std::uint32_t(kind.height));
    std::uint8_t* p = file.data();
    p[0] = 'B';
    p[1] = 'M';
    bmp::put32(p + 2, std::uint32_t(file.size()));
    bmp::put32(p + 10, offset);
    bmp::put32(p + 14, 40);
    bmp::put32(p + 18, std::uint32_t(kind.width));
    bmp::put32(p + 22, std::uint32_t(kind.topDown ? -kind.height : kind.height));
    bmp::put16(p + 26, 1);
    bmp::put16(p + 28, std::uint16_t(kind.bits));
    bmp::put32(p + 30, kind.masks.empty() ? bmp::kCompressionNone : bmp::kCompressionBitFields);
    bmp::put32(p + 46, kind.colours);
    for (std::size_t i = 0; i < kind.masks.size(); ++i) bmp::put32(p + 54 + 4 * i, kind.masks[i]);
    for (std::size_t i = 54 + maskBytes; i < file.size(); ++i) file[i] = std::uint8_t(random());
    for (std::uint32_t i = 0; i < kind.colours; ++i) file[54 + maskBytes + 4 * i + 3] = 0;
    return file;
}

class Folder {
public:
    Folder() {
        char name[] = "/tmp/bmp_rows_test.XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~Folder() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<std::uint8_t> wholeResult(const std::string& path, const Recipe& recipe, BmpDepth depth) {
    FileSource file(path);
    const TBitmap picture = readBmp(file);
    TBitmap result;
    imaging::runRecipe(recipe, picture, result);
    return encodeBmp(result, depth);
}

// Small bands on two threads and small blocks, so that every boundary is met.
std::vector<std::uint8_t> streamedResult(const std::string& path, const std::string& out, const Recipe& recipe,
                                         BmpDepth depth, bool gray, std::size_t blockBytes) {
    BmpRowSource source(path, gray, blockBytes);
    const auto sink = BmpRowSink::forResult(out, recipe, source, depth, blockBytes);
    imaging::streamRecipe(recipe, source, *sink, {.maxThreads = 2, .minPixelsPerThread = 1, .bandRows = 5});
    sink->commit();
    return readFile(out);
}

struct NamedRecipe {
    const char* name;
    Recipe recipe;
};

Recipe recipeOf(Operation operation) {
    Recipe recipe;
    recipe.operation = operation;
    return recipe;
}

std::vector<NamedRecipe> recipes() {
    std::vector<NamedRecipe> all = {{"convert", recipeOf(Operation::Convert)},
                                    {"gray", recipeOf(Operation::Gray)},
                                    {"binary 100", recipeOf(Operation::Binary)},
                                    {"binary otsu inverted", recipeOf(Operation::Binary)},
                                    {"sobel", recipeOf(Operation::Sobel)},
                                    {"sauvola r2", recipeOf(Operation::Binary)}};
    all[2].recipe.threshold = 100;
    all[3].recipe.method = imaging::GlobalMethod::Otsu;
    all[3].recipe.invert = true;
    all[5].recipe.local = imaging::LocalThreshold::defaults(imaging::LocalMethod::Sauvola);
    all[5].recipe.local->radius = 2;
    return all;
}

// The first difference of two files, "" when they are the same.
std::string difference(const std::vector<std::uint8_t>& streamed, const std::vector<std::uint8_t>& whole) {
    if (streamed.size() != whole.size())
        return std::to_string(streamed.size()) + " bytes, not " + std::to_string(whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i)
        if (streamed[i] != whole[i])
            return "byte " + std::to_string(i) + " is " + std::to_string(streamed[i]) + ", not " +
                   std::to_string(whole[i]);
    return "";
}

// Every recipe at 24 bits, and the compact depths from levels and from
// pixels (Convert); from pixel rows a row and a few rows at a time, and
// (where the file's rows carry no fill bytes to keep) from gray rows.
void expectSameAsWhole(const std::string& path, const Folder& folder) {
    FileSource file(path);
    const bool twentyFour = readBmpLayout(file).header.bitCount == 24;
    for (const auto& [name, recipe] : recipes())
        for (const BmpDepth depth : {BmpDepth::Bits24, BmpDepth::Bits8, BmpDepth::Bits1}) {
            const bool compact = recipe.operation == Operation::Convert ||
                                 (depth == BmpDepth::Bits8 && recipe.operation == Operation::Gray) ||
                                 (depth == BmpDepth::Bits1 && recipe.operation == Operation::Binary && !recipe.local);
            if (depth != BmpDepth::Bits24 && !compact) continue;
            const std::vector<std::uint8_t> whole = wholeResult(path, recipe, depth);
            for (const auto& [gray, block] : {std::pair{false, std::size_t(1)}, std::pair{false, std::size_t(200)},
                                              std::pair{true, std::size_t(200)}}) {
                if (gray && (twentyFour || recipe.operation == Operation::Convert)) continue;
                EXPECT_EQ(difference(streamedResult(path, folder.file("out.bmp"), recipe, depth, gray, block), whole),
                          "")
                    << name << " at " << int(depth) << " bits" << (gray ? " from gray rows" : "") << ", blocks of "
                    << block << " bytes";
            }
        }
}

class StreamedBmp : public testing::TestWithParam<BmpKind> {};

TEST_P(StreamedBmp, GivesTheWholePictureResult) {
    const Folder folder;
    const std::string in = folder.file("in.bmp");
    writeFile(in, makeBmp(GetParam(), 7));
    expectSameAsWhole(in, folder);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, StreamedBmp,
    testing::Values(BmpKind{"bits1", 37, 23, 1, false, 2}, BmpKind{"bits2_top_down", 13, 11, 2, true, 4},
                    BmpKind{"bits4_short_table", 21, 17, 4, false, 5},
                    BmpKind{"bits8_top_down", 19, 23, 8, true, 256},
                    BmpKind{"bits16_555", 15, 12, 16}, BmpKind{"bits16_565_fields", 15, 12, 16, true, 0,
                                                                 {0xF800, 0x07E0, 0x001F}},
                    BmpKind{"bits24_fill_and_table", 22, 23, 24, false, 3},
                    BmpKind{"bits24_top_down", 21, 9, 24, true}, BmpKind{"bits32", 11, 14, 32},
                    BmpKind{"bits32_odd_fields", 11, 14, 32, false, 0, {0x3FF00000, 0x000FFC00, 0x000003FF}},
                    BmpKind{"one_row", 29, 1, 24}, BmpKind{"one_column", 1, 31, 24},
                    BmpKind{"one_column_top_down", 1, 12, 8, true, 256}),
    [](const testing::TestParamInfo<BmpKind>& info) { return info.param.name; });

// Pixel data cut short reads as zeros, as readBmp reads it (the rows of a
// bottom-up file lost from the end are its top rows), and report() says what
// readBmp's report says.
TEST(StreamedBmpCutShort, ReadsTheMissingBytesAsZerosAsReadBmpDoes) {
    const Folder folder;
    for (const bool topDown : {false, true}) {
        std::vector<std::uint8_t> bytes = makeBmp({"cut", 10, 9, 24, topDown}, 3);
        bytes.resize(bytes.size() - 2 * 32 - 5);  // two rows and 5 bytes of the next
        const std::string in = folder.file("cut.bmp");
        writeFile(in, bytes);
        FileSource file(in);
        TLoadReport expected;
        readBmp(file, &expected);
        const BmpRowSource source(in, false);
        EXPECT_EQ(source.report().missingBytes, expected.missingBytes);
        EXPECT_EQ(source.report().missingRows, expected.missingRows);
        EXPECT_EQ(expected.missingRows, 3);
        expectSameAsWhole(in, folder);
    }
}

TEST(StreamedBmpRefused, RunLengthFilesAreReadWholeInstead) {
    const Folder folder;
    std::vector<std::uint8_t> bytes = makeBmp({"rle", 4, 2, 8, false, 2}, 1);
    bmp::put32(bytes.data() + 30, bmp::kCompressionRle8);
    writeFile(folder.file("rle.bmp"), bytes);
    EXPECT_THROW(BmpRowSource(folder.file("rle.bmp"), false), imaging::BmpNotStreamed);
}

// The target changes only on commit, after the last row: a run that stops
// early leaves the old file, and a commit with rows missing is refused.
TEST(StreamedBmpSink, ReplacesTheTargetOnlyWhenComplete) {
    const Folder folder;
    const std::string out = folder.file("out.bmp");
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    writeFile(out, old);
    const std::vector<std::uint8_t> row(8, 200);
    {
        BmpRowSink sink(out, 8, 3, BmpDepth::Bits8, {}, false, 1);
        sink.levels(0, row.data(), {});
        sink.levels(1, row.data(), {});
        EXPECT_THROW(sink.commit(), std::logic_error);
        EXPECT_THROW(sink.levels(0, row.data(), {}), std::logic_error);
    }
    EXPECT_EQ(readFile(out), old);
}

// Files Pillow wrote: its 1-bit, 8-bit gray and palette, and 24-bit forms.
TEST(StreamedBmpPillow, GivesTheWholePictureResult) {
    const Folder folder;
    const std::string script =
        "import random, sys\n"
        "from PIL import Image\n"
        "random.seed(5)\n"
        "for mode, w, h in (('1', 33, 7), ('L', 9, 13), ('P', 17, 11), ('RGB', 15, 6)):\n"
        "    im = Image.new('RGB', (w, h))\n"
        "    im.putdata([tuple(random.randrange(256) for _ in range(3)) for _ in range(w * h)])\n"
        "    im = im.convert(mode) if mode != 'P' else im.quantize(40)\n"
        "    im.save(sys.argv[1] + '/' + mode + '.bmp')\n";
    writeFile(folder.file("make.py"), std::vector<std::uint8_t>(script.begin(), script.end()));
    const std::string folderPath = folder.file("");
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + folder.file("make.py") + "' '" + folderPath + "'").c_str()), 0);
    for (const char* mode : {"1", "L", "P", "RGB"}) {
        SCOPED_TRACE(mode);
        expectSameAsWhole(folder.file(std::string(mode) + ".bmp"), folder);
    }
}

}  // namespace

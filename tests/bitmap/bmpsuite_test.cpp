// Reads every file of the BMP conformance suite. Good files must load and
// match their reference picture; questionable files may load or fail with
// one of our errors; bad files end as the table below states.
#include <gtest/gtest.h>

#include <QImage>

#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "bitmap/TBitmap.h"

namespace {

const std::string kSuite = QUARNEL_BMPSUITE_DIR;

struct Row {
    std::string file;
    std::vector<std::string> references;  // the reference, then acceptable alternatives
};

std::vector<Row> manifest() {
    std::vector<Row> rows;
    std::ifstream in(kSuite + "/manifest.tsv");
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Row row;
        std::string reference, alternatives;
        std::getline(fields, row.file, '\t');
        std::getline(fields, reference, '\t');
        std::getline(fields, alternatives, '\t');
        if (reference != "-") row.references.push_back(reference);
        std::istringstream others(alternatives);
        for (std::string name; std::getline(others, name, ',');)
            if (name != "-") row.references.push_back(name);
        if (!row.file.empty()) rows.push_back(row);
    }
    return rows;
}

// The outcome of loading and converting a file: "ok" or the error's message
// (first line only).
std::string load(const std::string& path, TBitmap& b) {
    try {
        b.LoadFromFile(path);
        b.SetPixelFormat(pf24bit);
        return "ok";
    } catch (const Exception& e) {
        return e.Message().substr(0, e.Message().find('\n'));
    }
}

// Largest channel difference from the reference over opaque pixels, and
// where it is; "" when sizes differ.
std::string compare(const TBitmap& b, const std::string& referencePath, int tolerance) {
    QImage ref(QString::fromStdString(referencePath));
    if (ref.isNull()) return "reference unreadable";
    ref = ref.convertToFormat(QImage::Format_ARGB32);
    if (ref.width() != b.Width() || ref.height() != b.Height())
        return "size " + std::to_string(b.Width()) + "x" + std::to_string(b.Height()) + ", expected " +
               std::to_string(ref.width()) + "x" + std::to_string(ref.height());
    for (int y = 0; y < b.Height(); ++y) {
        const std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x) {
            const QRgb want = ref.pixel(x, y);
            if (qAlpha(want) != 255) continue;  // transparency is not part of a 24-bit picture
            const int got[3] = {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
            const int expected[3] = {qRed(want), qGreen(want), qBlue(want)};
            for (int c = 0; c < 3; ++c)
                if (std::abs(got[c] - expected[c]) > tolerance)
                    return "row " + std::to_string(y) + ", column " + std::to_string(x) + ", channel " +
                           "RGB"[c] + ": " + std::to_string(got[c]) + ", expected " + std::to_string(expected[c]);
        }
    }
    return "";
}

// Channels of other widths than 8 bits are scaled with rounding, as the
// references are; one questionable reference differs from that by one step.
int toleranceFor(const std::string& file) { return file == "q/rgb32-111110.bmp" ? 1 : 0; }

// What the questionable and bad files end with, where not simply "ok".
const std::map<std::string, std::string> kExpectedOutcome = {
    {"b/badbitcount.bmp", "Bitmap image is not valid"},
    {"b/badheadersize.bmp", "Bitmap image is not valid"},
    {"b/badpalettesize.bmp", "Stream read error"},
    {"b/badplanes.bmp", "Bitmap image is not valid"},
    {"b/badwidth.bmp", "Bitmap image is not valid"},
    {"b/reallybig.bmp", "System Error.  Code: 12."},
    {"b/rletopdown.bmp", "Bitmap image is not valid"},
    {"q/pal1huffmsb.bmp", "Bitmap image is not valid"},
    {"q/rgb24jpeg.bmp", "Bitmap image is not valid"},
    {"q/rgb24png.bmp", "Bitmap image is not valid"},
    {"q/rgb24rle24.bmp", "Bitmap image is not valid"},
    {"q/rgba32abf.bmp", "Bitmap image is not valid"},
    {"q/rgba64.bmp", "Bitmap image is not valid"},
    {"q/pal8os2v2-40sz.bmp", "ok"},
    {"x/ba-bm.bmp", "Bitmap image is not valid"},
};

// Questionable files we read, but differently from the reference picture,
// and why that is acceptable.
const std::map<std::string, std::string> kKnownDifferences = {
    {"q/rgb24prof2.bmp", "embedded colour profiles are not applied"},
};

class Suite : public testing::Test {
protected:
    void SetUp() override {
        if (!std::ifstream(kSuite + "/manifest.tsv")) GTEST_SKIP() << "BMP suite not found at " << kSuite;
    }
};

TEST_F(Suite, EveryFileEndsCleanlyAndGoodFilesMatchTheirReference) {
    int compared = 0;
    // Per folder: files, pictures, errors, pictures equal to a reference.
    std::map<char, std::array<int, 4>> counts;
    for (const Row& row : manifest()) {
        SCOPED_TRACE(row.file);
        TBitmap b;
        const std::string result = load(kSuite + "/" + row.file, b);
        auto& count = counts[row.file[0]];
        ++count[0];
        ++count[result == "ok" ? 1 : 2];
        const auto expected = kExpectedOutcome.find(row.file);
        if (expected != kExpectedOutcome.end()) {
            EXPECT_EQ(result, expected->second);
        } else if (row.file[0] == 'g') {
            EXPECT_EQ(result, "ok");
        } else if (row.file[0] == 'b') {
            // Bad files not listed above give a defined picture.
            EXPECT_EQ(result, "ok");
        }
        if (result != "ok" || row.references.empty() || kKnownDifferences.count(row.file)) continue;
        std::string difference;
        for (const std::string& reference : row.references) {
            difference = compare(b, kSuite + "/reference/" + reference, toleranceFor(row.file));
            if (difference.empty()) break;
        }
        if (row.file[0] == 'g' || row.file[0] == 'b')
            EXPECT_EQ(difference, "");
        else if (!difference.empty())
            ADD_FAILURE() << "questionable file read differently from its reference: " << difference;
        ++compared;
        if (difference.empty()) ++count[3];
    }
    EXPECT_GT(compared, 40);
    EXPECT_EQ(counts['g'][3], counts['g'][0]) << "every good file matches its reference exactly";

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long peakMiB = usage.ru_maxrss / 1024;
    EXPECT_LT(peakMiB, 1024);
    for (const auto& [folder, c] : counts)
        std::printf("%c/: %d files, %d pictures (%d equal to their reference), %d clear errors\n", folder, c[0], c[1],
                    c[3], c[2]);
    std::printf("peak memory of the whole run: %ld MiB\n", peakMiB);
}

TEST_F(Suite, GapBeforeThePixelsIsSkipped) {
    // The pixel offset points past unused bytes after the colour table.
    TBitmap withGap, plain;
    ASSERT_EQ(load(kSuite + "/q/pal8offs.bmp", withGap), "ok");
    ASSERT_EQ(load(kSuite + "/g/pal8.bmp", plain), "ok");
    for (int y = 0; y < plain.Height(); ++y)
        ASSERT_EQ(0, std::memcmp(withGap.ScanLine(y), plain.ScanLine(y), 3 * std::size_t(plain.Width()))) << "row " << y;
}

}  // namespace

// Runs the built quarnel-cli as a user would and checks its exit codes, its
// messages and the files it writes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bitmap/errors.h"
#include "bmp_bytes.h"
#include "cli_run.h"
#include "files.h"
#include "sanitized_build.h"
#include "imaging/local_threshold.h"
#include "imaging/operations.h"
#include "imaging/thresholds.h"
#include "pictures.h"
#include "quarnel/version.h"

namespace fs = std::filesystem;

namespace {

using imaging::applyOperation;
using imaging::Operation;

// The shared fixture (cli_run.h), with the inputs these tests make.
class CliTest : public CliFolderTest {
public:
    // The files in the test folder, for "nothing was written" checks.
    std::vector<std::string> files() const {
        // Each entry becomes its path and a colon, then the count of its last write time if it is
        // a regular file; a folder gets nothing after the colon. Comparing two such lists catches
        // a file made, removed, renamed or written again at a later time, and a folder made or
        // removed.
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            names.push_back(entry.path().string() + ":" +
                            (entry.is_regular_file() ? std::to_string(fs::last_write_time(entry).time_since_epoch().count()) : ""));
        // recursive_directory_iterator gives no fixed order, so the list is sorted before two
        // snapshots are compared.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Reads a picture the tool wrote through the library's own loader, so results are read the way a
// user of the library would read them.
TBitmap load(const fs::path& path) {
    TBitmap bitmap;
    bitmap.LoadFromFile(path.string());
    return bitmap;
}

// Pictures match when their sizes match and each row holds the same bytes over a's RowStride().
// The whole stride is compared, not only the pixels of the width, so any bytes a row holds past
// its pixels must match too.
bool samePixels(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        if (!std::equal(a.ScanLine(y), a.ScanLine(y) + a.RowStride(), b.ScanLine(y))) return false;
    return true;
}

// ---------------------------------------------------------------------------

struct OperationCase {
    // Both the command word given to the tool and the start of the test's name.
    const char* name;
    std::vector<std::string> options;
    // Turns the expected bitmap, in place, into what the command should write; the convert case
    // leaves it as it is.
    std::function<void(TBitmap&)> pass;
    // Lets GoogleTest print a failing case by its name rather than as raw bytes.
    friend void PrintTo(const OperationCase& c, std::ostream* out) { *out << c.name; }
};

// Joins the folder fixture with one OperationCase for each instantiation.
class CliOperation : public CliTest, public ::testing::WithParamInterface<OperationCase> {};

// Writes a 37 by 23 input and runs the tool as 'name options in.bmp out.bmp'. Its result must hold
// exactly the pixels the library's own pass gives for the same input and options.
TEST_P(CliOperation, WritesWhatTheLibraryPassMakes) {
    const OperationCase& c = GetParam();
    // The returned bitmap holds the input's pixels; the case's pass then turns this copy into the
    // expected result.
    TBitmap expected = writePicture("in.bmp", 37, 23, 1);
    c.pass(expected);
    std::vector<std::string> arguments = {c.name};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    // Here the options come before the two file names; CliOptionForm covers options placed
    // elsewhere.
    arguments.insert(arguments.end(), {"in.bmp", "out.bmp"});

    // run gives the exit code, stdout and stderr of one run of the tool in the test folder.
    const CliRun result = run(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");  // no progress line: stderr is not a terminal
    EXPECT_EQ(result.out, "");
    // Compares what the tool wrote with the library's result, pixel by pixel.
    EXPECT_TRUE(samePixels(load(path("out.bmp")), expected));
}

// Several cases share a command word, so each test name adds the case's index: convert0, gray1,
// binary2, binary3, sobel4, sobel5, sobel6, binary7 and sobel8. The sobel cases cover the default
// threshold 128 and both ends, 0 and 255. The end values are given once as a separate long-option
// value and once joined with '='.
INSTANTIATE_TEST_SUITE_P(
    Operations, CliOperation,
    ::testing::Values(OperationCase{"convert", {}, [](TBitmap&) {}},
                      OperationCase{"gray", {}, [](TBitmap& b) { applyOperation(Operation::Gray, b, b); }},
                      OperationCase{"binary", {}, [](TBitmap& b) { applyOperation(Operation::Binary, b, b, 128); }},
                      OperationCase{"binary", {"-t", "77"}, [](TBitmap& b) { applyOperation(Operation::Binary, b, b, 77); }},
                      OperationCase{"sobel", {}, [](TBitmap& b) { applyOperation(Operation::Sobel, b, b, 128); }},
                      OperationCase{"sobel", {"--threshold", "0"}, [](TBitmap& b) { applyOperation(Operation::Sobel, b, b, 0); }},
                      OperationCase{"sobel", {"--threshold=255"}, [](TBitmap& b) { applyOperation(Operation::Sobel, b, b, 255); }},
                      // --invert: black and white swapped after the rule; Sobel keeps its gray frame.
                      OperationCase{"binary", {"--invert", "-t", "90"}, [](TBitmap& b) {
                                        applyOperation(Operation::Binary, b, b, 90);
                                        imaging::invertResult(b, false);
                                    }},
                      OperationCase{"sobel", {"-t", "60", "--invert"}, [](TBitmap& b) {
                                        // Here the threshold comes before --invert on the command
                                        // line, the reverse of the binary case, so option order
                                        // must not change the result.
                                        applyOperation(Operation::Sobel, b, b, 60);
                                        imaging::invertResult(b, true);
                                    }}),
    [](const auto& info) { return std::string(info.param.name) + std::to_string(info.index); });

// A command line the tool must refuse before it touches any file.
struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* complaint;  // part of the one-line message
    std::string input = {};  // the standard input
    friend void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }
};

// Joins the folder fixture with one UsageCase for each instantiation.
class CliUsage : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

// Every refusal runs in the same folder. It holds a.bmp and b.bmp, an empty folder out, a folder
// other with other/a.bmp, whose file name is also a.bmp's, and a list naming b.bmp. A refused
// command line must exit with code 2, quote its complaint, show the usage line and leave that
// folder exactly as it was.
TEST_P(CliUsage, IsRefusedWithExitCode2AndWritesNothing) {
    writePicture("a.bmp", 4, 4, 2);
    writePicture("b.bmp", 4, 4, 3);
    fs::create_directory(path("out"));
    fs::create_directory(path("other"));
    writePicture("other/a.bmp", 4, 4, 4);
    writeBytes("list.txt", "b.bmp\n");
    // Taken after the setup, so only what the tool itself does can make the later listing differ.
    const std::vector<std::string> before = files();

    // A case's stdin is empty unless it feeds a file list through '-'.
    const CliRun result = run(GetParam().arguments, GetParam().input);
    EXPECT_EQ(result.exitCode, 2);
    // The complaint is searched as a substring, so a case may give only the distinctive part of
    // the message.
    EXPECT_NE(result.err.find(GetParam().complaint), std::string::npos) << result.err;
    // Every usage error also prints the usage line, whatever its complaint.
    EXPECT_NE(result.err.find("Usage: quarnel-cli"), std::string::npos) << result.err;
    // Equal listings, write times included, mean the refusal wrote, replaced and removed nothing.
    EXPECT_EQ(files(), before);
}

// Test names come from the cases alone, so each must be unique. Some cases show what is checked
// across a whole list before any file is read. With --shard 1/2 the shard owns the list's entries
// 1 and 3, b.bmp and other/b.bmp. It still refuses entries 0 and 2 of the other shard, a.bmp and
// other/a.bmp, which would both be written to out/a.bmp. The NUL-list case feeds 'a.bmp' and its
// NUL, six bytes, then a name of 4096 bytes, one more than the 4095 allowed.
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
        UsageCase{"OtsuForSobel", {"sobel", "--threshold", "otsu", "a.bmp", "x.bmp"}, "otsu applies to binary only"},
        UsageCase{"OtsuForGray", {"gray", "-totsu", "a.bmp", "x.bmp"}, "binary and sobel only"},
        UsageCase{"OnlyAnInput", {"gray", "a.bmp"}, "an input and an output"},
        UsageCase{"ThreeFilesWithoutOutputDir", {"gray", "a.bmp", "b.bmp", "x.bmp"}, "--output-dir"},
        UsageCase{"UnknownOption", {"gray", "--fast", "a.bmp", "x.bmp"}, "unknown option"},
        UsageCase{"MissingOutputDir", {"gray", "-o", "nowhere", "a.bmp"}, "does not exist"},
        UsageCase{"SameNameTwice", {"gray", "-o", "out", "a.bmp", "other/a.bmp"}, "both be written"},
        // Folders and trees: a collision names both inputs.
        UsageCase{"SameNameTwiceNamesBoth", {"gray", "-o", "out", "a.bmp", "other/a.bmp"},
                  "two inputs, 'a.bmp' and 'other/a.bmp', would both be written to 'out/a.bmp'"},
        UsageCase{"SamePathInTwoTrees", {"gray", "-r", "-o", "out", "other", "."},
                  "two inputs, 'other/a.bmp' and './a.bmp', would both be written to 'out/a.bmp'"},
        UsageCase{"FolderWithoutRecursive", {"gray", "-o", "out", "a.bmp", "other"},
                  "'other' is a folder: add -r to process the pictures in its tree"},
        UsageCase{"FolderInPlaceWithoutRecursive", {"gray", "--in-place", "other"}, "'other' is a folder: add -r"},
        UsageCase{"FolderAsTheInput", {"gray", "other", "x.bmp"}, "'other' is a folder: add -r"},
        UsageCase{"RecursiveWithoutOutputDir", {"gray", "-r", "other", "x.bmp"}, "--recursive needs --output-dir DIR or --in-place"},
        UsageCase{"TreeWithoutPictures", {"gray", "-r", "-o", "out", "out"}, "no input file given, nor found in the folders"},
        UsageCase{"BaseWithoutOutputDir", {"gray", "--base", "other", "--in-place", "a.bmp"}, "--base needs --output-dir DIR"},
        UsageCase{"MissingBase", {"gray", "--base", "nowhere", "-o", "out", "a.bmp"}, "the base folder 'nowhere' does not exist"},
        UsageCase{"InputOutsideBase", {"gray", "--base", "other", "-o", "out", "other/a.bmp", "b.bmp"},
                  "'b.bmp' is not in the base folder 'other'"},
        UsageCase{"BaseTwice", {"gray", "--base", "other", "--base=other", "-o", "out", "other/a.bmp"}, "the base folder is given twice"},
        // Options are named in the message as the user wrote them.
        UsageCase{"UnknownShortOption", {"gray", "-x", "a.bmp", "x.bmp"}, "unknown option '-x'"},
        UsageCase{"UnknownLetterInAGroup", {"gray", "-vx", "a.bmp", "x.bmp"}, "unknown option '-x'"},
        UsageCase{"UnknownLongOption", {"gray", "--fast=yes", "a.bmp", "x.bmp"}, "unknown option '--fast'"},
        UsageCase{"AmbiguousAbbreviation", {"gray", "--ver", "a.bmp", "x.bmp"}, "'--ver' is ambiguous: --verbose --version"},
        UsageCase{"ValueForAFlag", {"gray", "--verbose=1", "a.bmp", "x.bmp"}, "option '--verbose' takes no value"},
        UsageCase{"LongOptionWithoutValue", {"gray", "a.bmp", "x.bmp", "--output-dir"}, "option '--output-dir' needs a value"},
        UsageCase{"OptionAfterDoubleDashIsAFile", {"gray", "a.bmp", "--", "-v"}, "the output '-v' does not end in .bmp"},
        // Output names.
        UsageCase{"OutputNotAPictureName", {"gray", "a.bmp", "x.jpg"}, "the output 'x.jpg' does not end in .bmp, .png, .tif or .tiff"},
        UsageCase{"OutputWithoutExtension", {"gray", "a.bmp", "x"}, "does not end in .bmp"},
        UsageCase{"InputNotBmpIntoFolder", {"gray", "-o", "out", "a.bmp", "notes.txt"}, "the output 'out/notes.txt' (from 'notes.txt') does not end in .bmp"},
        UsageCase{"InPlaceOnNotBmp", {"gray", "--in-place", "notes.txt"}, "does not end in .bmp"},
        UsageCase{"InPlaceSameNameTwice", {"gray", "--in-place", "a.bmp", "a.bmp"}, "'a.bmp' is listed twice"},
        // Lists, shards, reports, workers.
        UsageCase{"MissingFileList", {"gray", "-o", "out", "--files-from", "nolist.txt"}, "cannot read the file list 'nolist.txt'"},
        UsageCase{"FileListWithoutOutputDir", {"gray", "--files-from", "-"}, "--files-from needs --output-dir DIR or --in-place"},
        UsageCase{"ShardIndexTooHigh", {"gray", "--shard", "3/3", "a.bmp", "x.bmp"}, "not '3/3'"},
        UsageCase{"ShardOfNone", {"gray", "--shard=0/0", "a.bmp", "x.bmp"}, "not '0/0'"},
        UsageCase{"ShardWithoutSlash", {"gray", "--shard", "1", "a.bmp", "x.bmp"}, "--shard takes K/N"},
        UsageCase{"ShardNegative", {"gray", "--shard", "-1/2", "a.bmp", "x.bmp"}, "--shard takes K/N"},
        // A shard reads the list as a stream: every entry's own checks hold
        // in every shard, and so does the check of the outputs across all
        // of them (cli_archive_test.cpp).
        UsageCase{"ShardRefusesABadNameOfAnotherShard", {"gray", "-o", "out", "--files-from", "-", "--shard", "0/2"},
                  "line 2 of the file list '-': the output 'out/notes.txt' (from 'notes.txt') does not end in .bmp, .png, "
                  ".tif or .tiff", "a.bmp\nnotes.txt\n"},
        UsageCase{"ShardFindsTwoInputsOfAnyShardWithOneOutput", {"gray", "-o", "out", "--files-from", "-", "--shard", "1/2"},
                  "two inputs, 'a.bmp' and 'other/a.bmp', would both be written to 'out/a.bmp'",
                  "a.bmp\nb.bmp\nother/a.bmp\nother/b.bmp\n"},
        UsageCase{"MemoryNotASize", {"gray", "--memory", "lots", "a.bmp", "x.bmp"},
                  "--memory takes a size such as 512M, 1G, 2048K or a number of bytes, not 'lots'"},
        UsageCase{"MemoryUnknownUnit", {"gray", "--memory=2GB", "a.bmp", "x.bmp"}, "not '2GB': the unit is K, M, G or T"},
        UsageCase{"MemoryZero", {"gray", "--memory", "0M", "a.bmp", "x.bmp"}, "not '0M': the budget must be more than 0"},
        UsageCase{"MemoryNegative", {"gray", "--memory", "-1G", "a.bmp", "x.bmp"}, "--memory takes a size"},
        UsageCase{"MemoryTooLarge", {"gray", "--memory", "17179869184G", "a.bmp", "x.bmp"}, "not '17179869184G': too large"},
        UsageCase{"ReportInMissingFolder", {"gray", "--report", "nowhere/r.tsv", "a.bmp", "x.bmp"}, "the report's folder 'nowhere' does not exist"},
        UsageCase{"ReportOverAnInput", {"gray", "--report", "a.bmp", "-o", "out", "a.bmp", "b.bmp"}, "is an input of this run"},
        UsageCase{"NoWorkers", {"gray", "-j0", "a.bmp", "x.bmp"}, "--jobs takes an integer from 1 to 9999, not '0'"},
        // The report never replaces a file of its own run.
        UsageCase{"ReportOverAnOutput", {"gray", "-o", "out", "--report", "out/a.bmp", "a.bmp"},
                  "the report 'out/a.bmp' is the output of 'a.bmp' in this run"},
        UsageCase{"ReportOverTheOutputSpelledOtherwise", {"gray", "a.bmp", "x.bmp", "--report", "./out/../x.bmp"},
                  "the report './out/../x.bmp' is the output of 'a.bmp' in this run"},
        UsageCase{"FailedListOverAnInput", {"gray", "-o", "out", "--failed-list", "b.bmp", "a.bmp", "b.bmp"},
                  "the failed list 'b.bmp' is an input of this run"},
        UsageCase{"FailedListIsTheReport", {"gray", "-o", "out", "--failed-list", "r.tsv", "--report", "./r.tsv", "a.bmp"},
                  "the report and the failed list are one file"},
        UsageCase{"SkipExistingInPlace", {"gray", "--skip-existing", "--in-place", "a.bmp"},
                  "--skip-existing and --in-place exclude each other"},
        UsageCase{"NulListNameLongerThanAPath", {"gray", "-0", "-o", "out", "--files-from", "-"},
                  "name 2 of the file list '-' is longer than 4095 bytes", std::string("a.bmp\0", 6) + std::string(4096, 'x')},
        UsageCase{"StandardInputIntoAFolder", {"gray", "-o", "out", "a.bmp", "-"}, "'-' (the standard input) is the input of the form 'COMMAND - OUT' only"},
        UsageCase{"StandardInputInPlace", {"gray", "--in-place", "-"}, "'-' (the standard input) is the input"},
        UsageCase{"StandardOutputOfTwoInputs", {"gray", "a.bmp", "b.bmp", "-"}, "more than one input needs --output-dir DIR"},
        UsageCase{"ReportOverTheList", {"gray", "-o", "out", "--files-from", "list.txt", "--report", "./list.txt"},
                  "the report './list.txt' is the file list 'list.txt' of this run"},
        // Lists read no further than one path, and show a bad name escaped.
        UsageCase{"ListWithWindowsLineEnds", {"gray", "-o", "out", "--files-from", "-"},
                  "line 2 of the file list '-' ends in a carriage return, as in a list with Windows line ends: 'b.bmp\\r'\n",
                  "a.bmp\nb.bmp\r\n"},
        UsageCase{"ListLineLongerThanAPath", {"gray", "-o", "out", "--files-from", "-"},
                  "line 1 of the file list '-' is longer than 4095 bytes, the longest path", std::string(5000, 'a')},
        UsageCase{"ListFromDevZero", {"gray", "-o", "out", "--files-from", "/dev/zero"},
                  "line 1 of the file list '/dev/zero' holds a NUL byte, which no path holds"},
        UsageCase{"ControlCharactersEscaped", {"gray", "-o", "out", "a.bmp", "x\x1b[31m\x7f.txt"},
                  "the output 'out/x\\x1b[31m\\x7f.txt' (from 'x\\x1b[31m\\x7f.txt') does not end in .bmp"},
        // Threshold methods, local thresholds and --invert.
        UsageCase{"UnknownGlobalMethod", {"binary", "-t", "otsus", "a.bmp", "x.bmp"},
                  "unknown threshold method 'otsus'; --threshold takes a level from 0 to 255 or one of otsu, triangle, li, yen, isodata, mean, minimum, maxentropy"},
        UsageCase{"GlobalMethodForSobel", {"sobel", "-t", "triangle", "a.bmp", "x.bmp"}, "--threshold triangle applies to binary only"},
        UsageCase{"LocalMethodAsThreshold", {"binary", "-t", "sauvola", "a.bmp", "x.bmp"}, "'sauvola' is a local method: use --local sauvola"},
        UsageCase{"LocalWithThreshold", {"binary", "--local", "niblack", "-t", "100", "a.bmp", "x.bmp"}, "--threshold and --local exclude each other"},
        UsageCase{"LocalWithGlobalMethod", {"binary", "-t", "otsu", "--local", "mean", "a.bmp", "x.bmp"}, "--threshold and --local exclude each other"},
        UsageCase{"UnknownLocalMethod", {"binary", "--local", "bernsen", "a.bmp", "x.bmp"},
                  "unknown local method 'bernsen'; --local takes one of auto, mean, gaussian, niblack, sauvola, "
                  "phansalkar"},
        UsageCase{"LocalForSobel", {"sobel", "--local", "mean", "a.bmp", "x.bmp"}, "--local applies to binary only"},
        UsageCase{"LocalForGray", {"gray", "--local", "sauvola", "a.bmp", "x.bmp"}, "--local applies to binary only"},
        UsageCase{"LocalTwice", {"binary", "--local", "mean", "--local", "sauvola", "a.bmp", "x.bmp"}, "the local method is given twice"},
        UsageCase{"KWithLocalMean", {"binary", "--local", "mean", "-k", "0.3", "a.bmp", "x.bmp"}, "-k does not apply to --local mean"},
        UsageCase{"CWithPhansalkar", {"binary", "--local", "phansalkar", "-C", "5", "a.bmp", "x.bmp"},
                  "-C does not apply to --local phansalkar, which takes --radius, -k and -R"},
        UsageCase{"RWithNiblack", {"binary", "--local", "niblack", "-R", "100", "a.bmp", "x.bmp"},
                  "-R does not apply to --local niblack, which takes --radius, -k and -C"},
        UsageCase{"RWithoutLocal", {"binary", "-R", "100", "a.bmp", "x.bmp"}, "-R sets a local threshold"},
        UsageCase{"RBelowSauvolasRange", {"binary", "--local", "sauvola", "-R", "0.5", "a.bmp", "x.bmp"},
                  "-R takes a number from 1 to 255, not '0.5'"},
        UsageCase{"RAbovePhansalkarsRange", {"binary", "--local", "phansalkar", "-R", "128", "a.bmp", "x.bmp"},
                  "-R takes a number from 0.01 to 1, not '128'"},
        UsageCase{"RadiusWithoutLocal", {"binary", "--radius", "9", "a.bmp", "x.bmp"}, "--radius sets a local threshold: it needs --local METHOD"},
        UsageCase{"KWithoutLocal", {"binary", "-k", "0.3", "a.bmp", "x.bmp"}, "-k sets a local threshold"},
        UsageCase{"CWithoutLocal", {"binary", "-C", "2", "a.bmp", "x.bmp"}, "-C sets a local threshold"},
        UsageCase{"RadiusZero", {"binary", "--local", "mean", "--radius", "0", "a.bmp", "x.bmp"}, "--radius takes an integer from 1 to 1000, not '0'"},
        UsageCase{"RadiusOverTheLimit", {"binary", "--local", "mean", "--radius=1001", "a.bmp", "x.bmp"}, "from 1 to 1000, not '1001'"},
        UsageCase{"RadiusNotANumber", {"binary", "--local", "mean", "--radius", "15px", "a.bmp", "x.bmp"}, "from 1 to 1000, not '15px'"},
        UsageCase{"KNotANumber", {"binary", "--local", "sauvola", "-k", "half", "a.bmp", "x.bmp"}, "-k takes a number from -5 to 5, not 'half'"},
        UsageCase{"KNotFinite", {"binary", "--local", "niblack", "-k", "1e999", "a.bmp", "x.bmp"}, "-k takes a number"},
        UsageCase{"CNotAnInteger", {"binary", "--local", "mean", "-C", "2.5", "a.bmp", "x.bmp"}, "-C takes an integer from -255 to 255, not '2.5'"},
        UsageCase{"COutOfRange", {"binary", "--local", "mean", "-C", "-256", "a.bmp", "x.bmp"}, "-C takes an integer from -255 to 255"},
        UsageCase{"KOverTheLimit", {"binary", "--local", "sauvola", "-k", "5.01", "a.bmp", "x.bmp"}, "-k takes a number from -5 to 5, not '5.01'"},
        UsageCase{"KUnderTheLimit", {"binary", "--local", "wolfjolion", "-k", "-5.5", "a.bmp", "x.bmp"}, "-k takes a number from -5 to 5, not '-5.5'"},
        UsageCase{"CWithWolfJolion", {"binary", "--local", "wolfjolion", "-C", "3", "a.bmp", "x.bmp"},
                  "-C does not apply to --local wolfjolion, which takes --radius and -k"},
        UsageCase{"InvertForGray", {"gray", "--invert", "a.bmp", "x.bmp"}, "--invert applies to binary and sobel only"},
        UsageCase{"InvertForConvert", {"convert", "--invert", "a.bmp", "x.bmp"}, "--invert applies to binary and sobel only"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both help spellings must exit 0, name every command and the main options on stdout, and write
// nothing on stderr.
TEST_F(CliTest, HelpShowsCommandsAndExamples) {
    // The same checks run once for the long spelling and once for the short one.
    for (const char* option : {"--help", "-h"}) {
        const CliRun result = run({option});
        EXPECT_EQ(result.exitCode, 0);
        for (const char* part : {"convert", "gray", "binary", "sobel", "--threshold", "--output-dir", "Examples:",
                                 "--local", "--radius", "--invert"})
            EXPECT_NE(result.out.find(part), std::string::npos) << part;
        EXPECT_EQ(result.err, "");
    }
    // Help asked for after a command is still help, not a usage error.
    EXPECT_EQ(run({"sobel", "--help"}).exitCode, 0);
}

TEST_F(CliTest, VersionIsTheProjectVersion) {
    const CliRun result = run({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    // The version line is the program name, a space, the QUARNEL_VERSION the tests were built with
    // and a newline, with nothing else.
    EXPECT_EQ(result.out, std::string("quarnel-cli ") + QUARNEL_VERSION + "\n");
}

// Five inputs, two good and three bad in different ways. The good ones get their sobel results and
// the bad ones none. Each bad one is named once with its reason and again in the closing summary.
TEST_F(CliTest, BadFilesAmongGoodOnesFailAloneAndAreNamedAtTheEnd) {
    // The returned bitmaps hold the inputs' pixels, from which the expected results are computed
    // below.
    const TBitmap first = writePicture("first.bmp", 9, 7, 5);
    const TBitmap last = writePicture("last.bmp", 3, 3, 6);
    writeBytes("notbmp.bmp", std::string(20, 'x'));  // no BM at the start
    writeBytes("short.bmp", "BM12");                // ends inside the file header
    fs::create_directory(path("edges"));

    // -o edges writes each result under its input's file name in edges. The bad files sit between
    // the good ones, so a failure must not stop the files after it.
    const CliRun result =
        run({"sobel", "-t", "40", "-o", "edges", "first.bmp", "notbmp.bmp", "missing.bmp", "short.bmp", "last.bmp"});
    // Exit code 1 marks a run in which some files failed; a refused command line gives 2.
    EXPECT_EQ(result.exitCode, 1);
    // expected is reused: applyOperation writes each pass into it, replacing the previous result.
    TBitmap expected;
    applyOperation(Operation::Sobel, first, expected, 40);
    EXPECT_TRUE(samePixels(load(path("edges/first.bmp")), expected));
    applyOperation(Operation::Sobel, last, expected, 40);
    EXPECT_TRUE(samePixels(load(path("edges/last.bmp")), expected));
    // A failed input leaves no partial result behind in the output folder.
    for (const char* name : {"notbmp.bmp", "missing.bmp", "short.bmp"}) EXPECT_FALSE(fs::exists(path("edges") / name));

    // The error box's words, with the final period, and the reader's reason.
    EXPECT_NE(result.err.find("notbmp.bmp: Bitmap image is not valid. (not a BMP, PNG or TIFF file)\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("missing.bmp: Cannot open file missing.bmp. (No such file or directory)\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("short.bmp: Stream read error. (file header cut short)\n"), std::string::npos) << result.err;
    // The summary counts the failures against all inputs, 3 of 5. It lists the failed names in the
    // order given, each indented by two spaces.
    const std::string summary = "quarnel-cli: 3 of 5 files failed:\n  notbmp.bmp\n  missing.bmp\n  short.bmp\n";
    EXPECT_NE(result.err.find(summary), std::string::npos) << result.err;
}

// The output's folder does not exist, so the file fails at run time with exit code 1. A missing
// --output-dir folder, in contrast, is a usage error with code 2.
TEST_F(CliTest, UnwritableOutputFailsWithExitCode1) {
    writePicture("in.bmp", 2, 2, 7);
    const CliRun result = run({"gray", "in.bmp", "no-such-folder/out.bmp"});
    EXPECT_EQ(result.exitCode, 1);
    // The message names the input first, then the output that could not be created.
    EXPECT_NE(result.err.find("in.bmp: Cannot create file no-such-folder/out.bmp."), std::string::npos) << result.err;
}

// The system's reason follows the message, without -v: the user can tell a
// missing file from a full disk.
struct ReasonCase {
    const char* name;
    bool fullDisk;  // "full" is a tmpfs of 64 KiB (root only), too small for big.bmp's result
    // Extra setup, run after the tmpfs is mounted, so it can place files inside the small disk.
    std::function<void(CliTest&)> make;
    // The tool's arguments; every case expects exit code 1.
    std::vector<std::string> arguments;
    const char* message;  // the first line on stderr
    friend void PrintTo(const ReasonCase& c, std::ostream* out) { *out << c.name; }
};

// Adds the small tmpfs to the shared fixture and undoes the mount when the test ends.
class CliReason : public CliTest, public ::testing::WithParamInterface<ReasonCase> {
public:
    void TearDown() override {
        // MNT_DETACH unmounts lazily, so the call succeeds even while something still refers to
        // the mount; it runs before the shared TearDown.
        if (mounted_) ::umount2(path("full").c_str(), MNT_DETACH);
        CliTest::TearDown();
    }
    // Set only when mount succeeded, so TearDown never unmounts what this test did not mount.
    bool mounted_ = false;
};

// Runs the case's command. It must exit with 1, and the case's message, with the system's reason
// in parentheses at its end, must be the very first stderr line.
TEST_P(CliReason, FollowsTheMessage) {
    const ReasonCase& c = GetParam();
    // 200 by 200 pixels at 3 bytes each is 120,000 bytes of pixel data, more than the 65,536 bytes
    // of a 64 KiB tmpfs, so writing its result there runs out of space.
    writePicture("big.bmp", 200, 200, 9);
    if (c.fullDisk) {
        fs::create_directory(path("full"));
        // Mounting needs root privileges; without them the full-disk cases are skipped rather than
        // failed.
        mounted_ = ::mount("none", path("full").c_str(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted_) GTEST_SKIP() << "cannot mount a small tmpfs (not root?): " << std::strerror(errno);
    }
    // In FullDiskReplacedResult this first writes a small file into the tmpfs, so the run replaces
    // an existing result on a full disk.
    c.make(*this);
    const CliRun result = run(c.arguments);
    EXPECT_EQ(result.exitCode, 1);
    // Only stderr's first line, newline included, is compared. If stderr holds no newline, find
    // gives npos, npos + 1 wraps to 0, substr gives an empty string and the comparison fails.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), std::string(c.message) + "\n") << result.err;
}

// FullDiskInATree moves big.bmp to tree/sub, so -r -o full must make full/sub on the small disk
// before the write that fails. The message names the input by its path in the tree.
INSTANTIATE_TEST_SUITE_P(
    Reasons, CliReason,
    ::testing::Values(
        ReasonCase{"MissingInput", false, [](CliTest&) {}, {"gray", "nosuch.bmp", "x.bmp"},
                   "nosuch.bmp: Cannot open file nosuch.bmp. (No such file or directory)"},
        ReasonCase{"MissingOutputFolder", false, [](CliTest&) {}, {"gray", "big.bmp", "nowhere/x.bmp"},
                   "big.bmp: Cannot create file nowhere/x.bmp. (No such file or directory)"},
        ReasonCase{"FullDiskNewResult", true, [](CliTest&) {}, {"gray", "big.bmp", "full/x.bmp"},
                   "big.bmp: Stream write error. (No space left on device)"},
        ReasonCase{"FullDiskReplacedResult", true, [](CliTest& t) { t.writeBytes("full/x.bmp", "old"); },
                   {"gray", "big.bmp", "full/x.bmp"}, "big.bmp: Stream write error. (No space left on device)"},
        ReasonCase{"FullDiskInATree", true, [](CliTest& t) { fs::create_directories(t.path("tree/sub")); fs::rename(t.path("big.bmp"), t.path("tree/sub/big.bmp")); },
                   {"gray", "-r", "-o", "full", "tree"}, "tree/sub/big.bmp: Stream write error. (No space left on device)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two inputs in one folder go to --output-dir under their own file names, each holding the
// library's gray result.
TEST_F(CliTest, OutputDirKeepsFileNamesAndConvertsToTwentyFourBits) {
    fs::create_directory(path("in"));
    fs::create_directory(path("out"));
    // The returned bitmaps are the inputs' pixels, from which the gray results are computed.
    const TBitmap a = writePicture("in/a.bmp", 5, 4, 8);
    const TBitmap b = writePicture("in/b.bmp", 6, 1, 9);
    // The joined --output-dir=out spelling.
    const CliRun result = run({"gray", "--output-dir=out", "in/a.bmp", "in/b.bmp"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    TBitmap expected;
    applyOperation(Operation::Gray, a, expected);
    EXPECT_TRUE(samePixels(load(path("out/a.bmp")), expected));
    applyOperation(Operation::Gray, b, expected);
    EXPECT_TRUE(samePixels(load(path("out/b.bmp")), expected));
}

// The same command written the ways other command-line tools accept.
struct OptionFormCase {
    const char* name;
    std::vector<std::string> arguments;  // reading in.bmp, writing out.bmp
    int threshold;                       // of the binary pass expected
    friend void PrintTo(const OptionFormCase& c, std::ostream* out) { *out << c.name; }
};

// Joins the folder fixture with one OptionFormCase for each instantiation.
class CliOptionForm : public CliTest, public ::testing::WithParamInterface<OptionFormCase> {};

// Every spelling must mean the same run: binary on in.bmp at the case's threshold, written to
// out.bmp.
TEST_P(CliOptionForm, IsUnderstood) {
    TBitmap expected = writePicture("in.bmp", 11, 7, 21);
    writePicture("-in.bmp", 3, 3, 22);
    // The expected result uses the case's threshold; OptionBeforeCommand gives none, so it checks
    // the default 128.
    applyOperation(Operation::Binary, expected, expected, GetParam().threshold);
    const CliRun result = run(GetParam().arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // A spelling read wrongly would change the threshold or the files, and so the pixels.
    EXPECT_TRUE(samePixels(load(path("out.bmp")), expected));
}

// GroupedShortOptions packs -v and -t with its joined value into -vt60. LongAbbreviated relies on
// --thr being a prefix of one option only; the usage case --ver, a prefix of two, is refused.
// OptionsBetweenFiles puts -t 60 between the input and the output.
INSTANTIATE_TEST_SUITE_P(
    Forms, CliOptionForm,
    ::testing::Values(
        OptionFormCase{"OptionBeforeCommand", {"-v", "binary", "in.bmp", "out.bmp"}, 128},
        OptionFormCase{"JoinedShortValue", {"binary", "-t60", "in.bmp", "out.bmp"}, 60},
        OptionFormCase{"SeparateShortValue", {"binary", "-t", "60", "in.bmp", "out.bmp"}, 60},
        OptionFormCase{"GroupedShortOptions", {"binary", "-vt60", "in.bmp", "out.bmp"}, 60},
        OptionFormCase{"LongWithEquals", {"binary", "--threshold=60", "in.bmp", "out.bmp"}, 60},
        OptionFormCase{"LongAbbreviated", {"binary", "--thr", "60", "in.bmp", "out.bmp"}, 60},
        OptionFormCase{"OptionsAfterFiles", {"binary", "in.bmp", "out.bmp", "-t", "60", "--verbose"}, 60},
        OptionFormCase{"OptionsBetweenFiles", {"binary", "in.bmp", "-t", "60", "out.bmp"}, 60},
        OptionFormCase{"DoubleDashEndsOptions", {"binary", "-t", "60", "--", "in.bmp", "out.bmp"}, 60}),
    [](const auto& info) { return std::string(info.param.name); });

// After --, names that begin with a dash are files, for the input and for the output alike.
TEST_F(CliTest, DoubleDashLetsAFileNameStartWithADash) {
    TBitmap expected = writePicture("-in.bmp", 5, 5, 23);
    // Gray applied in place to the written pixels gives the expected result.
    applyOperation(Operation::Gray, expected, expected);
    // Without the --, both names would be read as options.
    const CliRun result = run({"gray", "--", "-in.bmp", "-out.bmp"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(samePixels(load(path("-out.bmp")), expected));
}

// Inputs the batch tool refuses file by file: exit code 1, the file named
// with the reason, no result written and every input left as it was.
struct RefusalCase {
    const char* name;
    std::function<void(CliTest&)> make;  // besides a.bmp and b.bmp
    // The full command line, command word included.
    std::vector<std::string> arguments;
    const char* message;  // the whole line on stderr
    const char* target;   // the refused result's path: left as it was, or not made
    bool othersWritten = false;  // other jobs of the run write results
};

// Joins the folder fixture with one RefusalCase for each instantiation.
class CliRefusal : public CliTest, public ::testing::WithParamInterface<RefusalCase> {};

// Sets up a.bmp, b.bmp and an empty out folder and lets the case add its own files. It then
// records the whole folder and the target's bytes, so the refusal can be shown to have changed
// neither.
TEST_P(CliRefusal, FailsThatFileAndWritesNothing) {
    writePicture("a.bmp", 6, 5, 30);
    writePicture("b.bmp", 6, 5, 31);
    fs::create_directory(path("out"));
    // Runs before the snapshot, so the case's own files count as part of the state the run must
    // keep.
    GetParam().make(*this);
    const std::vector<std::string> before = files();
    // Whether the target existed decides the check: an existing target must keep its bytes, and a
    // target that did not exist must still not exist.
    const bool existed = fs::exists(path(GetParam().target));
    // The target's text is read, and compared later, only when it exists.
    const std::string target = existed ? readText(path(GetParam().target)) : "";

    const CliRun result = run(GetParam().arguments);
    // A refused file fails alone, with exit code 1, not the usage code 2.
    EXPECT_EQ(result.exitCode, 1);
    // Only the first stderr line counts, so the failure summary after it is not part of the case.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), std::string(GetParam().message) + "\n") << result.err;
    EXPECT_EQ(fs::exists(path(GetParam().target)), existed);
    if (existed) {
        EXPECT_EQ(readText(path(GetParam().target)), target);
    }
    // In cases where other jobs write results the folder changes, so only the target is checked
    // there.
    if (!GetParam().othersWritten) {
        EXPECT_EQ(files(), before);
    }
}

// Builds a BMP of a 14-byte file header and a 40-byte info header, 54 bytes in all, followed by 64
// filler bytes. Width and height are stored as given, with 24 bits a pixel and no compression. A
// width or height of 0 gives a file that has bytes yet describes an empty picture.
std::string bmpWithSize(int width, int height) {
    std::string bytes = "BM";
    // Appends the low `size` bytes of value, least significant first, as BMP's little-endian
    // fields need: put(54, 4) adds 54, 0, 0, 0.
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += char(value >> (8 * i));
    };
    // The commas run the calls left to right: file size 0, the reserved fields 0, and the pixel
    // data offset 54, where the filler bytes begin.
    put(0, 4), put(0, 4), put(54, 4);
    // Info header: its size 40, then width, height, one plane and 24 bits a pixel.
    put(40, 4), put(std::uint32_t(width), 4), put(std::uint32_t(height), 4), put(1, 2), put(24, 2);
    // Six zero fields close the info header: compression, image size, both resolutions and both
    // colour counts.
    for (int i = 0; i < 6; ++i) put(0, 4);
    return bytes + std::string(64, '\x40');
}

// The hard-link cases give out/a.bmp the same inode as a.bmp, so writing there would change the
// input although the paths differ. In OutputIsALinkToAnotherInput out/a.bmp is a symlink to b.bmp,
// another input of the run. There the refusal names b.bmp, and othersWritten limits the check to
// b.bmp's bytes.
INSTANTIATE_TEST_SUITE_P(
    Refusals, CliRefusal,
    ::testing::Values(
        RefusalCase{"ZeroByteFile", [](CliTest& t) { t.writeBytes("e.bmp", ""); },
                    {"sobel", "e.bmp", "x.bmp"}, "e.bmp: The picture is empty.", "x.bmp"},
        RefusalCase{"WidthZero", [](CliTest& t) { t.writeBytes("e.bmp", bmpWithSize(0, 4)); },
                    {"gray", "e.bmp", "x.bmp"}, "e.bmp: The picture is empty.", "x.bmp"},
        RefusalCase{"HeightZero", [](CliTest& t) { t.writeBytes("e.bmp", bmpWithSize(4, 0)); },
                    {"convert", "-o", "out", "e.bmp"}, "e.bmp: The picture is empty.", "out/e.bmp"},
        RefusalCase{"OutputIsTheInput", [](CliTest&) {}, {"binary", "a.bmp", "a.bmp"},
                    "a.bmp: The result would be written over this input; use --in-place to replace it.", "a.bmp"},
        RefusalCase{"OutputIsTheInputSpelledOtherwise", [](CliTest&) {}, {"binary", "a.bmp", "./a.bmp"},
                    "a.bmp: The result would be written over this input; use --in-place to replace it.", "a.bmp"},
        RefusalCase{"OutputFolderHoldsTheInputs", [](CliTest&) {}, {"gray", "-o", ".", "a.bmp"},
                    "a.bmp: The result would be written over this input; use --in-place to replace it.", "a.bmp"},
        RefusalCase{"OutputIsAHardLinkToTheInput",
                    [](CliTest& t) { fs::create_hard_link(t.path("a.bmp"), t.path("out/a.bmp")); },
                    {"gray", "-o", "out", "a.bmp"},
                    "a.bmp: The result would be written over this input; use --in-place to replace it.", "out/a.bmp"},
        // A result that is its input itself is no finished result.
        RefusalCase{"SkippingExistingOverTheInput", [](CliTest&) {}, {"gray", "--skip-existing", "-o", ".", "a.bmp"},
                    "a.bmp: The result would be written over this input; use --in-place to replace it.", "a.bmp"},
        RefusalCase{"SkippingExistingOverAHardLinkToTheInput",
                    [](CliTest& t) { fs::create_hard_link(t.path("a.bmp"), t.path("out/a.bmp")); },
                    {"gray", "--skip-existing", "-o", "out", "a.bmp"},
                    "a.bmp: The result would be written over this input; use --in-place to replace it.", "out/a.bmp"},
        RefusalCase{"OutputIsALinkToAnotherInput",
                    [](CliTest& t) { fs::create_symlink("../b.bmp", t.path("out/a.bmp")); },
                    {"gray", "--in-place", "-o", "out", "a.bmp", "b.bmp"},
                    "a.bmp: The result would be written over 'b.bmp', an input of this run.", "b.bmp", true},
        RefusalCase{"SameFileTwiceInPlace", [](CliTest&) {}, {"gray", "--in-place", "a.bmp", "./a.bmp"},
                    "./a.bmp: The result would be written over 'a.bmp', an input of this run.", "b.bmp", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each input is replaced by its own sobel result at threshold 30. b.bmp is first given mode 0640,
// so the check after the run can see whether the mode survives.
TEST_F(CliTest, InPlaceReplacesEachInputWithItsResult) {
    // a and b keep the pixels from before the run, since the files themselves are about to be
    // overwritten.
    TBitmap a = writePicture("a.bmp", 8, 3, 40);
    TBitmap b = writePicture("b.bmp", 3, 8, 41);
    fs::permissions(path("b.bmp"), fs::perms(0640));
    const CliRun result = run({"sobel", "-t", "30", "--in-place", "a.bmp", "b.bmp"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Expected results are computed from the pixels held before the run.
    applyOperation(Operation::Sobel, a, a, 30);
    applyOperation(Operation::Sobel, b, b, 30);
    EXPECT_TRUE(samePixels(load(path("a.bmp")), a));
    EXPECT_TRUE(samePixels(load(path("b.bmp")), b));
    EXPECT_EQ(fs::status(path("b.bmp")).permissions(), fs::perms(0640));  // the safe save keeps them

    writePicture("c.bmp", 4, 4, 42);
    EXPECT_EQ(run({"gray", "c.bmp", "c.bmp", "--in-place"}).exitCode, 2);  // no OUT: both are inputs
    // With -o . the output folder is the inputs' own. --in-place allows this, while
    // OutputFolderHoldsTheInputs refuses it without that option.
    EXPECT_EQ(run({"gray", "-o", ".", "--in-place", "c.bmp"}).exitCode, 0);
}

// A result already in the output folder is replaced, whatever it held, and a result not there yet
// is made.
TEST_F(CliTest, ExistingResultIsReplacedNewResultIsCreated) {
    fs::create_directory(path("out"));
    TBitmap a = writePicture("a.bmp", 5, 5, 43);
    TBitmap b = writePicture("b.bmp", 5, 5, 44);
    // The old result is not a picture, so only a full replacement can make it load as the gray
    // result.
    writeBytes("out/a.bmp", "an older result");
    // a.bmp's result replaces an existing file, while b.bmp's is new.
    const CliRun result = run({"gray", "-o", "out", "a.bmp", "b.bmp"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    applyOperation(Operation::Gray, a, a);
    applyOperation(Operation::Gray, b, b);
    EXPECT_TRUE(samePixels(load(path("out/a.bmp")), a));
    EXPECT_TRUE(samePixels(load(path("out/b.bmp")), b));
    for (const auto& entry : fs::directory_iterator(path("out")))  // no temporary file left
        EXPECT_TRUE(entry.path().filename() == "a.bmp" || entry.path().filename() == "b.bmp") << entry.path();
}

// A file whose pixel data is cut short: written, with a warning naming the
// file and the rows missing; the exit code is what it would be without.
TEST_F(CliTest, CutShortFileIsWrittenWithAWarning) {
    // 10 pixels of 3 bytes are 30 bytes, padded to 32 for a BMP row.
    writePicture("whole.bmp", 10, 10, 50);
    std::string bytes = readText(path("whole.bmp"));
    writeBytes("cut.bmp", bytes.substr(0, 54 + 4 * 32 + 5));  // 4 whole rows of 32 bytes and a bit
    fs::create_directory(path("out"));

    // One input, one output: the warning must not make the run fail.
    CliRun result = run({"gray", "cut.bmp", "out.bmp"});
    EXPECT_EQ(result.exitCode, 0);
    // The partly read fifth row counts as missing too: 4 whole rows read of 10 leaves 6 missing.
    EXPECT_EQ(result.err, "cut.bmp: warning: the pixel data is cut short: 6 of 10 rows missing (read as zeros)\n");
    // The expected pixels come from loading the cut file with the library itself, so they hold
    // whatever it reads in place of the absent bytes.
    TBitmap expected = load(path("cut.bmp"));
    applyOperation(Operation::Gray, expected, expected);
    EXPECT_TRUE(samePixels(load(path("out.bmp")), expected));

    writeBytes("empty.bmp", "");
    // The warning alone leaves exit code 0; the empty file makes it 1. The warning comes first and
    // the summary last, and it lists only the failure.
    result = run({"gray", "-o", "out", "cut.bmp", "whole.bmp", "empty.bmp"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "cut.bmp: warning: the pixel data is cut short: 6 of 10 rows missing (read as zeros)\n"
              "empty.bmp: The picture is empty.\n"
              "quarnel-cli: 1 of 3 files failed:\n  empty.bmp\n");
    // The warned file still gets its result in the output folder.
    EXPECT_TRUE(fs::exists(path("out/cut.bmp")));
}

// A name with control characters cannot reach the terminal or the report
// raw: it is shown escaped, in the message too.
TEST_F(CliTest, ControlCharactersInNamesAreShownEscaped) {
    fs::create_directory(path("out"));
    // This name holds an escape sequence. The second name in the run, with a bell byte, is never
    // created, so that input fails.
    writePicture("red\x1b[31m.bmp", 2, 2, 12);
    // The report and stderr both get the two names, so both must show them escaped.
    const CliRun result = run({"gray", "-o", "out", "--report", "r.tsv", "red\x1b[31m.bmp", "bell\x07.bmp"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "bell\\x07.bmp: Cannot open file bell\\x07.bmp. (No such file or directory)\n"
              "quarnel-cli: 1 of 2 files failed:\n  bell\\x07.bmp\n");
    // A header line and one line for each of the two inputs.
    const auto lines = readReport(path("r.tsv"));
    ASSERT_EQ(lines.size(), 3u);
    // The report shows a control byte as a backslash, x and two hex digits, the same as on stderr.
    EXPECT_EQ(lines[1][0], "red\\x1b[31m.bmp");
    EXPECT_EQ(lines[2][0], "bell\\x07.bmp");
    EXPECT_EQ(lines[2][2], "Cannot open file bell\\x07.bmp. (No such file or directory)");
    // Escaping only changes what is shown: the output file keeps the raw name.
    EXPECT_TRUE(fs::exists(path("out/red\x1b[31m.bmp")));
}

// Where the results of a folder tree go: each keeps its path below the folder
// it was found in (with -r) or below --base, folders made as needed.
struct TreeCase {
    const char* name;
    std::vector<std::string> arguments;             // after "gray -o out --report r.tsv"
    std::vector<std::pair<std::string, std::string>> jobs;  // input and output, in the report's order
    friend void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.name; }
};

// Joins the folder fixture with one TreeCase for each instantiation.
class CliTree : public CliTest, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(CliTree, KeepsThePathsBelowTheFolder) {
    // Pictures at several depths, the same name twice, a picture whose folder
    // sorts after a longer path ("sub1.b" after "sub1/..."), and what the
    // walk must skip: hidden files and folders, other extensions, a link to
    // a folder.
    std::map<std::string, TBitmap> pictures;
    // Each picture gets its own seed, counting up from 90.
    unsigned seed = 90;
    for (const char* name : {"scans/A.BMP", "scans/sub1/x.bmp", "scans/sub1/deep/y.bmp", "scans/sub1.b/q.bmp",
                             "scans/sub2/x.bmp", "scans/.hidden/h.bmp", "scans/.h.bmp", "elsewhere/z.bmp"}) {
        // Makes each picture's folders before it is written.
        fs::create_directories(path(name).parent_path());
        pictures[name] = writePicture(name, 3, 2, seed++);
    }
    writeBytes("scans/notes.txt", "not a picture");
    // scans/link points at a folder outside the tree; RecursiveInSortedOrder expects nothing from
    // it, so the walk must not follow it.
    fs::create_directory_symlink("../elsewhere", path("scans/link"));
    // The list names two pictures out of sorted order; BaseForAList expects its report in the
    // list's own order.
    writeBytes("list.txt", "scans/sub2/x.bmp\nscans/sub1/deep/y.bmp\n");
    fs::create_directory(path("out"));

    // A report is asked for in every case, since its first column lists the inputs in the order
    // the run took them.
    std::vector<std::string> arguments = {"gray", "-o", "out", "--report", "r.tsv"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const CliRun result = run(arguments);
    // ASSERT stops the test here on failure, since the report read next might not exist.
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const auto lines = readReport(path("r.tsv"));
    std::vector<std::string> reported, written, expected;
    // Row 0 is the report's header.
    for (std::size_t i = 1; i < lines.size(); ++i) reported.push_back(lines[i][0]);
    for (const auto& entry : fs::recursive_directory_iterator(path("out")))
        if (entry.is_regular_file()) written.push_back(entry.path().lexically_relative(dir_).string());
    std::sort(written.begin(), written.end());
    std::vector<std::string> inputs;
    // Each job's output must exist and hold the library's gray result for that job's input.
    // pictures.at throws for an input the setup did not write.
    for (const auto& [input, output] : GetParam().jobs) {
        inputs.push_back(input);
        expected.push_back(output);
        TBitmap gray;
        applyOperation(Operation::Gray, pictures.at(input), gray);
        EXPECT_TRUE(fs::exists(path(output)) && samePixels(load(path(output)), gray)) << input << " -> " << output;
    }
    // Only the set of written files is compared, so both lists are sorted; the reported inputs are
    // compared in order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reported, inputs);
    EXPECT_EQ(written, expected);
}

// RecursiveInSortedOrder fixes the walk's order. Folders compare component by component, so
// scans/sub1/deep/y.bmp and scans/sub1/x.bmp come before scans/sub1.b/q.bmp, although '.' sorts
// before '/' as a byte. A.BMP's capital extension is taken; hidden entries, notes.txt and the link
// are not. With a trailing slash, paths are kept below scans/sub1, and './scans/' as --base counts
// as scans.
INSTANTIATE_TEST_SUITE_P(
    Trees, CliTree,
    ::testing::Values(
        TreeCase{"RecursiveInSortedOrder", {"-r", "scans"},
                 {{"scans/A.BMP", "out/A.BMP"},
                  {"scans/sub1/deep/y.bmp", "out/sub1/deep/y.bmp"},
                  {"scans/sub1/x.bmp", "out/sub1/x.bmp"},
                  {"scans/sub1.b/q.bmp", "out/sub1.b/q.bmp"},
                  {"scans/sub2/x.bmp", "out/sub2/x.bmp"}}},
        TreeCase{"SubfolderAsTheFolderArgument", {"--recursive", "scans/sub1/", "elsewhere/z.bmp"},
                 {{"scans/sub1/deep/y.bmp", "out/deep/y.bmp"},
                  {"scans/sub1/x.bmp", "out/x.bmp"},
                  {"elsewhere/z.bmp", "out/z.bmp"}}},
        TreeCase{"BaseForNamedFiles", {"--base", "scans", "scans/sub2/x.bmp", "scans/sub1/x.bmp"},
                 {{"scans/sub2/x.bmp", "out/sub2/x.bmp"}, {"scans/sub1/x.bmp", "out/sub1/x.bmp"}}},
        TreeCase{"BaseForAList", {"--base=./scans/", "--files-from", "list.txt"},
                 {{"scans/sub2/x.bmp", "out/sub2/x.bmp"}, {"scans/sub1/deep/y.bmp", "out/sub1/deep/y.bmp"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// -r with --in-place replaces every picture of a tree one folder deep with its result, here binary
// at the default 128.
TEST_F(CliTest, RecursiveInPlaceReplacesEveryPictureOfTheTree) {
    fs::create_directories(path("scans/sub"));
    const TBitmap a = writePicture("scans/a.bmp", 2, 3, 97);
    const TBitmap b = writePicture("scans/sub/b.bmp", 3, 2, 98);
    // The folder is the only file argument; --in-place needs no output.
    const CliRun result = run({"binary", "-r", "--in-place", "scans"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    TBitmap expected;
    applyOperation(Operation::Binary, a, expected, 128);
    EXPECT_TRUE(samePixels(load(path("scans/a.bmp")), expected));
    applyOperation(Operation::Binary, b, expected, 128);
    EXPECT_TRUE(samePixels(load(path("scans/sub/b.bmp")), expected));
}

// --skip-existing keeps a result that exists (results are only ever put in
// place whole: one of the input's size is finished, whatever its pixels)
// and counts its input as skipped; anything else there fails
// (cli_archive_test.cpp).
TEST_F(CliTest, SkipExistingKeepsResultsAndReportsThemSkipped) {
    // out/a.bmp already exists with a.bmp's size but other pixels, so only a kept result can leave
    // its bytes unchanged.
    fs::create_directory(path("out"));
    writePicture("a.bmp", 3, 3, 110);
    const TBitmap b = writePicture("b.bmp", 4, 2, 111);
    writePicture("out/a.bmp", 3, 3, 112);
    const std::string earlier = readText(path("out/a.bmp"));
    // a.bmp has an earlier result and b.bmp none: one skipped input and one processed input.
    const CliRun result = run({"gray", "--skip-existing", "-o", "out", "--report", "r.tsv", "a.bmp", "b.bmp"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The note of skipped files goes to stderr and leaves the exit code at 0.
    EXPECT_EQ(result.err, "quarnel-cli: 1 of 2 files skipped: their results exist\n");
    EXPECT_EQ(readText(path("out/a.bmp")), earlier);
    TBitmap gray;
    applyOperation(Operation::Gray, b, gray);
    EXPECT_TRUE(samePixels(load(path("out/b.bmp")), gray));
    const auto lines = readReport(path("r.tsv"));
    ASSERT_EQ(lines.size(), 3u);
    // The report's second column is the outcome: skipped for the kept result, ok for the new one.
    EXPECT_EQ(lines[1][0] + " " + lines[1][1], "a.bmp skipped");
    EXPECT_EQ(lines[2][0] + " " + lines[2][1], "b.bmp ok");
}

// The failed list names the inputs that failed, unescaped, and works as the
// next run's --files-from: with lines, or with -0 for names a line cannot hold.
struct FailedListCase {
    const char* name;
    std::vector<std::string> options;  // -0 or nothing
    std::string missing;               // a name that fails first, then is made
    // The exact bytes the failed list must hold.
    std::string expectedList;
    friend void PrintTo(const FailedListCase& c, std::ostream* out) { *out << c.name; }
};

// Joins the folder fixture with one FailedListCase for each instantiation.
class CliFailedList : public CliTest, public ::testing::WithParamInterface<FailedListCase> {};

// In the first run good.bmp succeeds, bad.bmp is not a picture and c.missing does not exist yet,
// so the list gets the last two. Both are then repaired, and the list becomes the next run's
// input.
TEST_P(CliFailedList, FeedsTheRetry) {
    const FailedListCase& c = GetParam();
    fs::create_directory(path("out"));
    writePicture("good.bmp", 3, 3, 120);
    writeBytes("bad.bmp", "not a picture");
    // No options means newline-separated lists; the other cases pass -0 or --null and use NUL
    // bytes.
    const char separator = c.options.empty() ? '\n' : '\0';
    writeBytes("list", std::string("good.bmp") + separator + "bad.bmp" + separator + c.missing + separator);

    // --files-from and --failed-list use the same separator, which the case's options set for
    // both.
    std::vector<std::string> arguments = {"gray", "-o", "out", "--files-from", "list", "--failed-list", "retry"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    // Two failures of three inputs give exit code 1.
    EXPECT_EQ(run(arguments).exitCode, 1);
    EXPECT_EQ(readText(path("retry")), c.expectedList);

    // Repaired, the failed inputs alone run again from the list.
    writePicture("bad.bmp", 2, 2, 121);
    const TBitmap late = writePicture(c.missing, 2, 3, 122);
    // Removing good.bmp's result shows that the retry does not process it; otherwise the result
    // would be written again.
    fs::remove(path("out/good.bmp"));
    // The first run's failed list is now the input list.
    arguments = {"gray", "-o", "out", "--files-from", "retry", "--failed-list", "retry2"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const CliRun retry = run(arguments);
    EXPECT_EQ(retry.exitCode, 0) << retry.err;
    // The retry's own failed list names nothing.
    EXPECT_EQ(readText(path("retry2")), "");
    EXPECT_FALSE(fs::exists(path("out/good.bmp")));  // not in the retry
    EXPECT_TRUE(fs::exists(path("out/bad.bmp")));
    TBitmap gray;
    applyOperation(Operation::Gray, late, gray);
    // The name read back from the list, with its space, newline, or tab and carriage return, leads
    // to the right picture's result.
    EXPECT_TRUE(samePixels(load(path("out") / c.missing), gray));
}

// The expected NUL lists are std::string with explicit lengths, since a NUL would end a plain
// literal early. 'bad.bmp', NUL, 'new', newline, 'line.bmp', NUL is 7 + 1 + 12 + 1 = 21 bytes; the
// tab-and-carriage-return list is 7 + 1 + 15 + 1 = 24. The Lines case's name only holds a space,
// which a line can carry.
INSTANTIATE_TEST_SUITE_P(
    Separators, CliFailedList,
    ::testing::Values(FailedListCase{"Lines", {}, "gone here.bmp", "bad.bmp\ngone here.bmp\n"},
                      FailedListCase{"Nul", {"-0"}, "new\nline.bmp", std::string("bad.bmp\0new\nline.bmp\0", 21)},
                      FailedListCase{"NulLongForm", {"--null"}, "tab\tand cr\r.bmp", std::string("bad.bmp\0tab\tand cr\r.bmp\0", 24)}),
    [](const auto& info) { return std::string(info.param.name); });

// Without -0, a name holding a newline would split into two lines of the failed list. It is left
// out, with an error that suggests -0, while gone.bmp is still listed.
TEST_F(CliTest, NameALineCannotHoldIsLeftOutOfALineListWithAnError) {
    fs::create_directory(path("out"));
    // Both inputs fail, one because it does not exist and one whose name cannot go on a line.
    const CliRun result = run({"gray", "-o", "out", "--failed-list", "retry", "gone.bmp", "new\nline.bmp"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(readText(path("retry")), "gone.bmp\n");
    EXPECT_NE(result.err.find("quarnel-cli: 'new\\nline.bmp' cannot stand on a line of the failed list; use -0"),
              std::string::npos) << result.err;
}

// SIGTERM in the middle of a run (a Slurm time limit): the files in flight
// finish, no new one starts, the report marks the rest "not done" and the
// failed list names them; a rerun with --skip-existing finishes the set, and
// gather-reports.sh names the same inputs to retry across the shards.
TEST_F(CliTest, SigtermStopsTheRunAndTheRerunCompletesIt) {
    // 300 copies of one picture, split into two shards of 150, so the signal comes while work
    // remains.
    constexpr int kFiles = 300;
    fs::create_directories(path("in"));
    fs::create_directories(path("out"));
    fs::create_directories(path("reports"));
    std::string list;
    // The list names the inputs p1000.bmp to p1299.bmp in order.
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "in/p" + std::to_string(1000 + i) + ".bmp";
        // Every input is a copy of p1000.bmp, so one expected sobel result serves them all at the
        // end.
        if (i == 0) writePicture(name, 300, 200, 130);
        else fs::copy_file(path("in/p1000.bmp"), path(name));
        list += name + "\n";
    }
    writeBytes("list.txt", list);
    // Shard 0 runs with two workers and gets its own report and failed list; the report name
    // follows the shard-K-of-N pattern the array script also uses.
    const std::vector<std::string> shard0 = {"sobel", "-j2", "--files-from", "list.txt", "-o", "out", "--shard", "0/2",
                                             "--report", "reports/shard-0-of-2.tsv", "--failed-list", "retry0.txt"};
    // Shard 1, the list's odd positions, runs to completion first, so the gather step later only
    // finds shard 0's inputs left to do.
    ASSERT_EQ(run({"sobel", "--files-from", "list.txt", "-o", "out", "--shard", "1/2", "--report",
                   "reports/shard-1-of-2.tsv"}).exitCode, 0);

    // Shard 0 in the background; frozen as soon as its first result is
    // there, so that the signal surely finds files left to do.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child moves to the test folder so that the relative paths resolve, sends stdout and
    // stderr to /dev/null, then becomes the tool. _exit(127) runs only if chdir or execv fails.
    if (child == 0) {
        if (::chdir(dir_.c_str()) != 0) ::_exit(127);
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        // argv[0] is the tool's own path, followed by the shard's arguments.
        std::vector<char*> argv = {const_cast<char*>(cliPath())};
        for (const std::string& argument : shard0) argv.push_back(const_cast<char*>(argument.c_str()));
        // execv needs the argument vector to end in a null pointer.
        argv.push_back(nullptr);
        ::execv(cliPath(), argv.data());
        ::_exit(127);
    }
    while (!fs::exists(path("out/p1000.bmp"))) ::usleep(200);
    ::kill(child, SIGSTOP);
    ::kill(child, SIGTERM);
    ::kill(child, SIGCONT);
    // The child was stopped as soon as p1000.bmp existed, sent SIGTERM, then resumed. The signal
    // therefore arrives after at least one result is written.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // The tool ends by exiting normally, not by being killed, with 143, the code a shell gives for
    // SIGTERM: 128 + 15.
    EXPECT_EQ(WEXITSTATUS(status), 143);

    // The partial report: every input of the shard once, done or not done.
    const auto partial = readReport(path("reports/shard-0-of-2.tsv"));
    // One header and one line for each of shard 0's 150 inputs, done or not.
    ASSERT_EQ(partial.size(), 1u + kFiles / 2);
    std::string notDone;
    int done = 0;
    for (std::size_t i = 1; i < partial.size(); ++i) {
        EXPECT_EQ(partial[i][0], "in/p" + std::to_string(1000 + 2 * (i - 1)) + ".bmp");
        // Outputs sit directly in out under the input's file name.
        const bool exists = fs::exists(path("out") / fs::path(partial[i][0]).filename());
        if (partial[i][1] == "ok") {
            ++done;
            EXPECT_TRUE(exists) << partial[i][0];
        } else {
            // Any outcome other than ok must be 'not done', and such an input must have no result.
            EXPECT_EQ(partial[i][1], "not done") << partial[i][0];
            EXPECT_FALSE(exists) << partial[i][0];
            notDone += partial[i][0] + "\n";
        }
    }
    // p1000.bmp was done before the signal, so at least one line is ok.
    EXPECT_GE(done, 1);
    EXPECT_FALSE(notDone.empty()) << "the signal came after the last file";
    // The failed list holds exactly the inputs not done, in report order, one to a line.
    EXPECT_EQ(readText(path("retry0.txt")), notDone);

    // Across the shards: the same inputs to retry.
    const std::string gather = std::string("bash ") + QUARNEL_GATHER_REPORTS + " " + shellQuoted(path("list.txt").string()) +
                               " " + shellQuoted(path("reports").string()) + " /dev/null " +
                               shellQuoted(path("retry.txt").string()) + " 2>/dev/null";
    status = std::system(gather.c_str());
    // Exit 1 while inputs remain. retry.txt must name the same inputs as shard 0's failed list,
    // since shard 1 finished all of its own.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(readText(path("retry.txt")), notDone);

    // The rerun skips what was done and does the rest.
    std::vector<std::string> rerun = shard0;
    rerun.push_back("--skip-existing");
    // Going through run, the rerun is not interrupted.
    const CliRun second = run(rerun);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    const auto final = readReport(path("reports/shard-0-of-2.tsv"));
    ASSERT_EQ(final.size(), partial.size());
    for (std::size_t i = 1; i < final.size(); ++i)
        EXPECT_EQ(final[i][1], partial[i][1] == "ok" ? "skipped" : "ok") << final[i][0];
    status = std::system(gather.c_str());
    // With nothing left, the gather script exits 0 and retry.txt is empty.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readText(path("retry.txt")), "");
    TBitmap expected;
    // All inputs are copies of p1000.bmp, so one sobel result at the default 128 is the expected
    // output of both shards.
    applyOperation(Operation::Sobel, load(path("in/p1000.bmp")), expected, 128);
    for (int i = 0; i < kFiles; ++i) {
        const fs::path result = path("out/p" + std::to_string(1000 + i) + ".bmp");
        // Every one of the 300 results must exist, whichever run made it.
        ASSERT_TRUE(fs::exists(result)) << result;
        EXPECT_TRUE(samePixels(load(result), expected)) << result;
    }
}

// --threshold otsu: each file at its own threshold, named with -v; a
// picture of one gray level keeps the default threshold, with a warning.
TEST_F(CliTest, OtsuThresholdPerFile) {
    // Makes a one-row picture whose pixels have equal blue, green and red bytes at the given
    // levels, saves it under name and returns it.
    auto grayPicture = [&](const std::string& name, const std::vector<int>& levels) {
        TBitmap bitmap;
        bitmap.SetSize(int(levels.size()), 1);
        std::uint8_t* row = bitmap.ScanLine(0);
        for (std::size_t x = 0; x < levels.size(); ++x)
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = std::uint8_t(levels[x]);
        bitmap.SaveToFile(path(name).string());
        return bitmap;
    };
    // Two clusters each: dark at 10 to 14 and 90 to 100, light at 150 to 160 and 240 to 250, so
    // each file gets its own threshold.
    const TBitmap dark = grayPicture("dark.bmp", {10, 12, 14, 90, 95, 100});
    const TBitmap light = grayPicture("light.bmp", {150, 155, 160, 240, 245, 250});
    // A single gray level leaves Otsu nothing to split.
    grayPicture("flat.bmp", {100, 100, 100});
    fs::create_directory(path("out"));

    // One run for all three files; -v makes the tool name each threshold on stdout.
    const CliRun result = run({"binary", "-v", "--threshold", "otsu", "-o", "out", "dark.bmp", "light.bmp", "flat.bmp"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    for (const auto& [name, source] : {std::pair{"dark", &dark}, std::pair{"light", &light}}) {
        // The library's level for that file's histogram is the one -v must name and the binary
        // result must use.
        const int expected = *imaging::otsuThreshold(imaging::grayHistogram(*source));
        EXPECT_NE(result.out.find(std::string(name) + ".bmp: Otsu threshold " + std::to_string(expected)),
                  std::string::npos) << result.out;
        TBitmap reference;
        applyOperation(Operation::Binary, *source, reference, expected);
        EXPECT_TRUE(samePixels(load(path("out") / (std::string(name) + ".bmp")), reference)) << name;
    }
    EXPECT_EQ(*imaging::otsuThreshold(imaging::grayHistogram(dark)), 14);  // its two groups split
    // The flat file gets a warning on stderr instead of a threshold line.
    EXPECT_NE(result.err.find("flat.bmp: warning: the picture has one gray level"), std::string::npos) << result.err;
    // 100 is at or below the default 128: black.
    EXPECT_EQ(load(path("out") / "flat.bmp").ScanLine(0)[0], 0);
    // Without -v nothing is said of the thresholds.
    EXPECT_EQ(run({"binary", "-t", "otsu", "dark.bmp", "out/dark2.bmp"}).out, "");
}

// A scanned page in small: dark strokes on paper that gets lighter to the
// right, with some noise, so that every global method finds a level and the
// local methods have something to follow.
TBitmap scannedPage(int width, int height, unsigned seed) {
    // A fixed seed makes the page the same on every run.
    std::mt19937 random(seed);
    return makeBitmap(width, height, [&](int x, int y) {
        // Ink is where (x + 2y) mod 9 is below 2 or (3x + y) mod 13 is 0; at x = 0, y = 0 the
        // first term is 0, so that pixel is ink.
        const bool ink = (x + 2 * y) % 9 < 2 || (x * 3 + y) % 13 == 0;
        // Ink sits at 40; paper rises from 130 at x = 0 to 230 at x = width - 1. Noise from -10 to
        // 10 is added, and the result is clamped to 0..255. max(1, width - 1) avoids dividing by
        // zero on a page one pixel wide.
        const int level = (ink ? 40 : 130 + 100 * x / std::max(1, width - 1)) + int(random() % 21) - 10;
        const auto byte = std::uint8_t(std::clamp(level, 0, 255));
        return Pixel{byte, byte, byte};
    });
}

// A one-row picture of the given gray levels.
TBitmap grayRow(const std::vector<int>& levels) {
    return makeBitmap(int(levels.size()), 1, [&](int x, int) {
        const auto byte = std::uint8_t(levels[std::size_t(x)]);
        return Pixel{byte, byte, byte};
    });
}

// --threshold METHOD for every global method: each file binary at the level
// globalThreshold finds for it, named with -v; a picture of one gray level
// keeps the default threshold with a warning naming the file and the method.
class CliGlobalMethod : public CliTest, public ::testing::WithParamInterface<imaging::GlobalMethod> {};

// The expected level comes from the library's globalThreshold on the page's histogram. Given the
// method's command-line name, the tool must print that level with -v, write the same bytes as the
// library's binary pass and warn about the flat picture.
TEST_P(CliGlobalMethod, BinaryAtTheLevelTheLibraryFinds) {
    const imaging::GlobalMethod method = GetParam();
    // A 23 by 17 page from seed 3, so every global method finds a level.
    const TBitmap page = scannedPage(23, 17, 3);
    page.SaveToFile(path("page.bmp").string());
    grayRow({100, 100, 100}).SaveToFile(path("flat.bmp").string());
    fs::create_directory(path("out"));
    // The ASSERT makes sure the library finds a level before the tool is checked against it.
    const std::optional<int> level = imaging::globalThreshold(method, imaging::grayHistogram(page));
    ASSERT_TRUE(level.has_value());
    TBitmap expected;
    applyOperation(Operation::Binary, page, expected, *level);
    // The expected result is saved with the library, so whole files are compared, header bytes
    // included.
    expected.SaveToFile(path("expected.bmp").string());
    // The method's title as used in messages; rowOf(method).name is how the command line spells
    // the method.
    const std::string name(imaging::rowOf(method).title);

    const CliRun result =
        run({"binary", "-v", "--threshold", std::string(imaging::rowOf(method).name), "-o", "out", "page.bmp", "flat.bmp"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // With -v only the page gets a threshold line on stdout; the flat picture gets a warning on
    // stderr instead.
    EXPECT_EQ(result.out, "page.bmp: " + name + " threshold " + std::to_string(*level) + "\n");
    EXPECT_EQ(readText(path("out/page.bmp")), readText(path("expected.bmp")));
    EXPECT_EQ(result.err, "flat.bmp: warning: the picture has one gray level, which no " + name +
                              " threshold splits: threshold 128 used\n");
    EXPECT_EQ(pixelAt(load(path("out/flat.bmp")), 0, 0), (Bgr{0, 0, 0}));  // 100 is at or below 128
}

std::vector<imaging::GlobalMethod> everyGlobalMethod() {
    std::vector<imaging::GlobalMethod> methods;
    // One test case for each row of kGlobalMethodRows, so a method added to that table is tested
    // without a new case here.
    for (const imaging::GlobalMethodRow& row : imaging::kGlobalMethodRows) methods.push_back(row.method);
    return methods;
}

// Test names are the methods' titles, which GoogleTest requires to hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(EveryMethod, CliGlobalMethod, ::testing::ValuesIn(everyGlobalMethod()),
                         [](const auto& info) { return std::string(imaging::rowOf(info.param).title); });

// Minimum can also fail on a picture of several levels: the warning says why.
TEST_F(CliTest, MinimumWithoutTwoPeaksKeepsTheDefaultWithAWarning) {
    // Two lone levels, 10 and 200, give the Minimum method no two peaks after smoothing.
    const TBitmap two = grayRow({10, 200});
    // Makes sure the library also finds no level, before the tool is checked.
    ASSERT_FALSE(imaging::globalThreshold(imaging::GlobalMethod::Minimum, imaging::grayHistogram(two)));
    two.SaveToFile(path("two.bmp").string());
    const CliRun result = run({"binary", "-v", "-t", "minimum", "two.bmp", "out.bmp"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // With -v but no threshold found, nothing goes to stdout; the reason goes to stderr and 128 is
    // used.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "two.bmp: warning: the gray-level histogram does not smooth down to two peaks, so no "
                          "Minimum threshold is found: threshold 128 used\n");
    TBitmap expected;
    applyOperation(Operation::Binary, two, expected, 128);
    // firstDifference gives an empty string when the pictures match.
    EXPECT_EQ(firstDifference(load(path("out.bmp")), expected), "");
}

// --local METHOD with its options: the bytes the library's localThreshold
// writes for those parameters.
struct LocalCase {
    const char* name;
    std::vector<std::string> options;
    // The library parameters the options must come to.
    imaging::LocalThreshold parameters;
    // Passed to localThreshold as its invert argument.
    bool invert = false;
    friend void PrintTo(const LocalCase& c, std::ostream* out) { *out << c.name; }
};

// Starts from the method's defaults and sets the radius, then c for Mean, which takes no -k, or k
// for every other method.
imaging::LocalThreshold localParameters(imaging::LocalMethod method, int radius, double k, int c = 0) {
    imaging::LocalThreshold parameters = imaging::LocalThreshold::defaults(method);
    parameters.radius = radius;
    if (method == imaging::LocalMethod::Mean) parameters.c = c;
    else parameters.k = k;
    return parameters;
}

// The defaults of `method` with R and C set.
imaging::LocalThreshold rangeAndOffset(imaging::LocalMethod method, double range, int c) {
    imaging::LocalThreshold parameters = imaging::LocalThreshold::defaults(method);
    if (range > 0) parameters.setValue(imaging::LocalParameter::Range, range);
    parameters.c = c;
    return parameters;
}

// Joins the folder fixture with one LocalCase for each instantiation.
class CliLocal : public CliTest, public ::testing::WithParamInterface<LocalCase> {};

TEST_P(CliLocal, WritesWhatLocalThresholdMakes) {
    const LocalCase& c = GetParam();
    // A 29 by 19 page from seed 4.
    const TBitmap page = scannedPage(29, 19, 4);
    page.SaveToFile(path("page.bmp").string());
    TBitmap expected;
    // The library writes the expected bytes from the same page and parameters.
    imaging::localThreshold(page, expected, c.parameters, c.invert);
    expected.SaveToFile(path("expected.bmp").string());
    std::vector<std::string> arguments = {"binary", "-v"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), {"page.bmp", "out.bmp"});

    const CliRun result = run(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Even with -v, a local threshold run writes nothing on stdout or stderr.
    EXPECT_EQ(result.out + result.err, "");
    // Whole files are compared, header included.
    EXPECT_EQ(readText(path("out.bmp")), readText(path("expected.bmp")));
}

using imaging::LocalMethod;
// The options come in every form the parser takes: --local=mean, a joined -C12 and a joined
// negative -C-45, --radius=4, and separate values. SauvolaRAndC sets R to 40.25, inside Sauvola's
// range of 1 to 255; PhansalkarR sets 0.2, inside its range of 0.01 to 1.
INSTANTIATE_TEST_SUITE_P(
    Methods, CliLocal,
    ::testing::Values(
        LocalCase{"MeanDefaults", {"--local", "mean"}, imaging::LocalThreshold::defaults(LocalMethod::Mean)},
        LocalCase{"MeanNegativeC", {"--local=mean", "-C", "-7", "--radius", "2"}, localParameters(LocalMethod::Mean, 2, 0, -7)},
        LocalCase{"MeanPositiveC", {"--local", "mean", "-C12", "--radius=4"}, localParameters(LocalMethod::Mean, 4, 0, 12)},
        LocalCase{"NiblackDefaults", {"--local", "niblack"}, imaging::LocalThreshold::defaults(LocalMethod::Niblack)},
        LocalCase{"NiblackK", {"--local", "niblack", "-k", "-0.35", "--radius", "3"}, localParameters(LocalMethod::Niblack, 3, -0.35)},
        LocalCase{"SauvolaDefaults", {"--local", "sauvola"}, imaging::LocalThreshold::defaults(LocalMethod::Sauvola)},
        LocalCase{"SauvolaK", {"--local", "sauvola", "-k", "0.2", "--radius", "5"}, localParameters(LocalMethod::Sauvola, 5, 0.2)},
        LocalCase{"SauvolaRAndC", {"--local", "sauvola", "-R", "40.25", "-C", "-6"}, rangeAndOffset(LocalMethod::Sauvola, 40.25, -6)},
        LocalCase{"NiblackC", {"--local", "niblack", "-C-45"}, rangeAndOffset(LocalMethod::Niblack, 0, -45)},
        LocalCase{"PhansalkarR", {"--local", "phansalkar", "-R", "0.2"}, rangeAndOffset(LocalMethod::Phansalkar, 0.2, 0)},
        LocalCase{"PhansalkarDefaults", {"--local", "phansalkar"}, imaging::LocalThreshold::defaults(LocalMethod::Phansalkar)},
        LocalCase{"PhansalkarKInverted", {"--local", "phansalkar", "-k", "0.3", "--radius", "1", "--invert"},
                  localParameters(LocalMethod::Phansalkar, 1, 0.3), true},
        LocalCase{"WolfJolionDefaults", {"--local", "wolfjolion"}, imaging::LocalThreshold::defaults(LocalMethod::WolfJolion)},
        LocalCase{"WolfJolionK", {"--local", "wolfjolion", "-k", "0.2", "--radius", "3"},
                  localParameters(LocalMethod::WolfJolion, 3, 0.2)}),
    [](const auto& info) { return std::string(info.param.name); });

// A large file is processed alone, its local threshold's rows spread over
// the cores: the same bytes as the library's one pass.
TEST_F(CliTest, LocalThresholdOfALargeFileOverSeveralThreads) {
    const TBitmap page = scannedPage(1701, 1700, 5);  // over 8 MiB, one fill byte a row
    page.SaveToFile(path("page.bmp").string());
    // Sauvola at radius 7 with k 0.3, matching the command line below.
    const imaging::LocalThreshold parameters = localParameters(LocalMethod::Sauvola, 7, 0.3);
    TBitmap expected;
    // true matches --invert.
    imaging::localThreshold(page, expected, parameters, true);
    // -j 4 allows four workers; with one large file they can only share its rows.
    const CliRun result = run({"binary", "--local", "sauvola", "--radius", "7", "-k", "0.3", "--invert", "-j", "4",
                               "page.bmp", "out.bmp"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(firstDifference(load(path("out.bmp")), expected), "");
}

// Names come from a list file or from stdin, together with a name on the command line. Each result
// keeps its input's file name, leading space included.
TEST_F(CliTest, FilesFromAListOrStandardInput) {
    fs::create_directory(path("in"));
    fs::create_directory(path("out"));
    fs::create_directory(path("out2"));
    const TBitmap a = writePicture("in/a b.bmp", 4, 3, 60);
    const TBitmap b = writePicture("in/ c.bmp", 3, 4, 61);
    const TBitmap c = writePicture("d.bmp", 2, 2, 62);
    const std::string list = "in/a b.bmp\n\n\nin/ c.bmp\n";  // spaces kept, empty lines skipped
    writeBytes("list.txt", list);

    // d.bmp given directly and the list's two names run together, with outputs in out.
    CliRun result = run({"gray", "d.bmp", "--files-from", "list.txt", "-o", "out"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The same list through stdin as --files-from=-, with outputs in out2, so both runs can be
    // checked alike.
    result = run({"gray", "--files-from=-", "-o", "out2", "d.bmp"}, list);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    for (const char* folder : {"out", "out2"}) {
        TBitmap expected;
        applyOperation(Operation::Gray, a, expected);
        EXPECT_TRUE(samePixels(load(path(folder) / "a b.bmp"), expected)) << folder;
        applyOperation(Operation::Gray, b, expected);
        EXPECT_TRUE(samePixels(load(path(folder) / " c.bmp"), expected)) << folder;
        applyOperation(Operation::Gray, c, expected);
        EXPECT_TRUE(samePixels(load(path(folder) / "d.bmp"), expected)) << folder;
    }
}

// N shards of one list: each input in exactly one of them, and together the
// same results and report lines as one run over the whole list.
TEST_F(CliTest, ShardsCoverTheListOnceAndReportEveryInput) {
    // 23 inputs, p7.bmp among them empty, run once as a whole and then as four shards.
    fs::create_directory(path("in"));
    fs::create_directory(path("whole"));
    fs::create_directory(path("shards"));
    std::string list;
    for (int i = 0; i < 23; ++i) {
        const std::string name = std::string("in/p") + std::to_string(i) + ".bmp";
        if (i == 7) writeBytes(name, "");
        else writePicture(name, 1 + i % 5, 2 + i % 3, unsigned(70 + i));
        list += name + "\n";
    }
    writeBytes("list.txt", list);

    // The whole run fails only on p7.bmp, hence exit code 1.
    EXPECT_EQ(run({"binary", "--files-from", "list.txt", "-o", "whole", "--report", "whole.tsv"}).exitCode, 1);
    std::vector<std::string> reported;
    for (int k = 0; k < 4; ++k) {
        const std::string report = std::string("shard") + std::to_string(k) + ".tsv";
        const CliRun result = run({"binary", "--files-from", "list.txt", "-o", "shards", "--shard",
                                   std::to_string(k) + "/4", "--report", report});
        // p7.bmp is at position 7, in shard 7 mod 4 = 3, so only shard 3 exits with 1.
        EXPECT_EQ(result.exitCode, k == 7 % 4 ? 1 : 0) << result.err;
        const auto lines = readReport(path(report));
        ASSERT_FALSE(lines.empty());
        // Every report starts with this header of five columns.
        EXPECT_EQ(lines[0], (std::vector<std::string>{"path", "outcome", "message", "milliseconds", "output"}));
        for (std::size_t i = 1; i < lines.size(); ++i) {
            ASSERT_EQ(lines[i].size(), 5u);
            // Stable: shard k holds the inputs at positions k, k + 4, ...
            const std::string name = std::string("p") + std::to_string(k + 4 * int(i - 1)) + ".bmp";
            EXPECT_EQ(lines[i][0], "in/" + name);
            EXPECT_EQ(lines[i][4], "shards/" + name);
            // The milliseconds column is left out, since timings differ between runs.
            reported.push_back(lines[i][0] + "\t" + lines[i][1] + "\t" + lines[i][2]);
        }
    }
    std::vector<std::string> whole;
    const auto wholeLines = readReport(path("whole.tsv"));
    for (std::size_t i = 1; i < wholeLines.size(); ++i) {
        whole.push_back(wholeLines[i][0] + "\t" + wholeLines[i][1] + "\t" + wholeLines[i][2]);
        // The time is a number, zero or more.
        EXPECT_GE(std::stod(wholeLines[i][3]), 0.0);
    }
    std::sort(reported.begin(), reported.end());
    std::sort(whole.begin(), whole.end());
    // Sorted, the shards' lines equal the whole run's: every input reported once, with the same
    // outcome and message.
    EXPECT_EQ(reported, whole);
    EXPECT_EQ(whole.size(), 23u);
    EXPECT_NE(std::find(whole.begin(), whole.end(), "in/p7.bmp\tfailed\tThe picture is empty."), whole.end());
    for (int i = 0; i < 23; ++i) {
        const std::string name = std::string("p") + std::to_string(i) + ".bmp";
        // Only p7.bmp has no result; every other result is byte for byte the whole run's.
        EXPECT_EQ(fs::exists(path("shards") / name), i != 7) << name;
        if (i != 7) {
            EXPECT_EQ(readText(path("shards") / name), readText(path("whole") / name)) << name;
        }
    }
}

// Small files whose headers claim large pictures (the pixel data cut short:
// each is decoded and processed at full size) run within the memory
// budget: the peak resident memory of the run stays below the budget, or
// below one picture's claim when that is over the budget and each file runs
// alone. Side by side, as -j asks, they would take every picture at once.

struct BudgetCase {
    const char* name;
    const char* memory;
    std::uint64_t peakBound;  // bytes
    const char* extension;    // the inputs' format: a header alone (BMP) or a small compressed file
    friend void PrintTo(const BudgetCase& c, std::ostream* out) { *out << c.name; }
};

// Joins the folder fixture with one BudgetCase for each instantiation.
class CliMemoryBudget : public CliTest, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(CliMemoryBudget, FilesClaimingLargePicturesRunWithinIt) {
    // Six files with -j 6: side by side they would hold six claims at once.
    constexpr int kFiles = 6;
    BmpBytes header;
    header.width = 4000;  // 60,000,000 bytes of 24-bit rows, a claim of 120,000,000
    header.height = 5000;
    // Only 64 bytes of pixels, so the file is tiny while its header claims the whole picture.
    header.pixels.assign(64, 0x5A);
    fs::create_directory(path("out"));
    const std::string extension = GetParam().extension;
    std::vector<std::uint8_t> input = header.build();
    // For png and tiff the tool itself converts the small BMP. The converted file must stay under
    // 1,000,000 bytes while its header still states the whole picture.
    if (extension != "bmp") {
        // The same picture as a PNG or TIFF file of some kilobytes, whose
        // header states the whole picture.
        writeFile(path("source.bmp").string(), input);
        ASSERT_EQ(run({"convert", "-q", "source.bmp", "source." + extension}).exitCode, 0);
        input = readFile(path("source." + extension).string());
        ASSERT_LT(input.size(), 1'000'000u);
    }
    // The tool's path is argv[0]. -q keeps stderr quiet, and --format bmp makes every result a BMP
    // whatever the input's format.
    std::vector<std::string> arguments = {cliPath(), "gray", "-q", "-j", std::to_string(kFiles), "--memory",
                                          GetParam().memory, "--format", "bmp", "-o", path("out").string()};
    for (int i = 0; i < kFiles; ++i) {
        // Every input is the same small file under its own name.
        const std::string name = path("claim" + std::to_string(i) + "." + extension).string();
        writeFile(name, input);
        arguments.push_back(name);
    }
    std::vector<char*> argv;
    // std::string::data() gives the writable char* that execv's argument vector needs.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // fork and execv are used here instead of run, so that wait4 gives this child's own resource
    // use.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 fills usage with the child's figures, ru_maxrss among them.
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Under AddressSanitizer the tool's peak holds the sanitizer's shadow
    // memory and the freed blocks it keeps in quarantine besides the
    // pictures: there only the results are checked.
    if (!kSanitizedBuild) {
        EXPECT_LE(std::uint64_t(usage.ru_maxrss) * 1024, GetParam().peakBound);  // ru_maxrss is in KiB
    }
    for (int i = 0; i < kFiles; ++i) {
        const fs::path result = path("out") / ("claim" + std::to_string(i) + ".bmp");
        ASSERT_TRUE(fs::exists(result)) << result;
        // 4000 × 3 = 12,000 bytes a row, already a multiple of 4; 5000 rows make 60,000,000 bytes
        // of pixels after the 54-byte header.
        EXPECT_EQ(fs::file_size(result), 54u + 60'000'000u) << result;
    }
}

// 250M is 250 << 20 = 262,144,000 bytes, which holds two claims of 120,000,000. 50M holds none, so
// each file runs alone and the peak bound is one claim.
INSTANTIATE_TEST_SUITE_P(
    Budgets, CliMemoryBudget,
    ::testing::Values(BudgetCase{"TwoClaimsFit", "250M", 250ull << 20, "bmp"},
                      BudgetCase{"EachClaimOverItRunsAlone", "50M", 120'000'000, "bmp"},
                      BudgetCase{"TwoPngClaimsFit", "250M", 250ull << 20, "png"},
                      BudgetCase{"EachPngClaimOverItRunsAlone", "50M", 120'000'000, "png"},
                      BudgetCase{"TwoTiffClaimsFit", "250M", 250ull << 20, "tiff"},
                      BudgetCase{"EachTiffClaimOverItRunsAlone", "50M", 120'000'000, "tiff"}),
    [](const auto& info) { return std::string(info.param.name); });

// The report is tab-separated, so a tab, newline or backslash in a name is written escaped,
// keeping one line per input.
TEST_F(CliTest, ReportEscapesTabsNewlinesAndBackslashes) {
    fs::create_directory(path("out"));
    writePicture("tab\there.bmp", 2, 2, 80);
    // Only the two signature bytes, so the file header is cut short and this input fails.
    writeBytes("back\\slash\nnewline.bmp", "BM");
    const CliRun result = run({"gray", "-o", "out", "--report", "r.tsv", "tab\there.bmp", "back\\slash\nnewline.bmp"});
    EXPECT_EQ(result.exitCode, 1);
    const auto lines = readReport(path("r.tsv"));
    ASSERT_EQ(lines.size(), 3u) << readText(path("r.tsv"));
    // The tab shows as a backslash and t.
    EXPECT_EQ(lines[1][0], "tab\\there.bmp");
    EXPECT_EQ(lines[1][1], "ok");
    EXPECT_EQ(lines[1][2], "");
    // The backslash doubles and the newline becomes a backslash and n.
    EXPECT_EQ(lines[2][0], "back\\\\slash\\nnewline.bmp");
    EXPECT_EQ(lines[2][1], "failed");
    EXPECT_EQ(lines[2][2], "Stream read error. (file header cut short)");
}

// Many files side by side: the messages keep the order of the list, the
// results and exit code are those of one file after the other, also with a
// large file (processed alone, over every core) among small ones.
TEST_F(CliTest, FilesSideBySideKeepTheOrderOfMessages) {
    // The same 40 inputs, run one at a time and eight side by side, must give the same stderr,
    // exit code and bytes.
    fs::create_directory(path("one"));
    fs::create_directory(path("many"));
    std::vector<std::string> arguments = {"sobel", "-t", "50"};
    std::vector<std::string> badNames;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        const std::string name = std::string("p") + std::to_string(i) + ".bmp";
        // i mod 7 = 3 picks 3, 10, 17, 24, 31 and 38: six bad files, each 'BM' followed by i
        // filler bytes.
        if (i % 7 == 3) {
            writeBytes(name, std::string("BM") + std::string(std::size_t(i), 'x'));
            badNames.push_back(name);
        } else if (i == 20) {
            writePicture(name, 1800, 1700, 90);  // over 8 MiB
        } else {
            writePicture(name, 30 + i, 20 + i % 9, unsigned(91 + i));
        }
        arguments.push_back(name);
        names.push_back(name);
    }
    std::vector<std::string> one = arguments, many = arguments;
    // -j 1 runs one file after another; the other run asks for eight workers.
    one.insert(one.end(), {"-o", "one", "-j", "1"});
    many.insert(many.end(), {"-o", "many", "--jobs=8"});
    const CliRun first = run(one);
    const CliRun second = run(many);
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_EQ(second.exitCode, 1);
    // Equal stderr shows that the parallel run prints its messages in list order.
    EXPECT_EQ(first.err, second.err);
    std::size_t at = 0;
    for (const std::string& name : badNames) {  // named in list order, then in the summary
        // Each bad name must come at or after the place where the previous one was found.
        const std::size_t found = first.err.find(name + ": ", at);
        EXPECT_NE(found, std::string::npos) << name << " in\n" << first.err;
        if (found != std::string::npos) at = found;
    }
    // The summary follows the last bad name.
    EXPECT_NE(first.err.find("quarnel-cli: 6 of 40 files failed:\n", at), std::string::npos) << first.err;
    // The results match byte for byte between the two runs.
    for (const std::string& name : names) EXPECT_EQ(readText(path("one") / name), readText(path("many") / name)) << name;
}

// True when a pseudo-terminal can be opened on both ends (a chroot without
// /dev/pts gives the master but no usable slave).
bool pseudoTerminalWorks() {
    // Opens a pseudo-terminal master, grants and unlocks its slave, then opens the slave by name.
    // The result is true only if every step succeeds.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return false;
    bool works = grantpt(master) == 0 && unlockpt(master) == 0;
    if (works) {
        const char* name = ptsname(master);
        // ptsname can return null; the slave then counts as not opened.
        const int slave = name ? open(name, O_RDWR | O_NOCTTY) : -1;
        works = slave >= 0;
        // Both ends are closed, so the check leaves nothing open.
        if (slave >= 0) close(slave);
    }
    close(master);
    return works;
}

// Redirected stderr shows no progress. On a pseudo-terminal reached through script, a progress
// line appears for each file.
TEST_F(CliTest, ShowsProgressOnlyWhenStderrIsATerminal) {
    writePicture("a.bmp", 3, 3, 10);
    writePicture("b.bmp", 3, 3, 11);
    fs::create_directory(path("out"));

    // run captures stderr, so it is not a terminal.
    const CliRun redirected = run({"gray", "-o", "out", "a.bmp", "b.bmp"});
    EXPECT_EQ(redirected.exitCode, 0);
    EXPECT_EQ(redirected.err, "");

    // script(1) runs the tool on a pseudo-terminal and copies what it shows.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    // Without a usable pseudo-terminal, script cannot give the tool a terminal to write to.
    if (!pseudoTerminalWorks()) GTEST_SKIP() << "this system gives no pseudo-terminal (no /dev/pts)";
    // The tool's path is quoted inside the command, and the whole command is quoted again as
    // script's -c argument.
    std::string inner = shellQuoted(cliPath());
    inner += " gray -o out a.bmp b.bmp";
    std::string command = "cd ";
    command += shellQuoted(dir_.string());
    command += " && script -qec ";
    command += shellQuoted(inner);
    // script writes its own typescript to /dev/null; what it shows on stdout goes into the file
    // typescript.
    command += " /dev/null >";
    command += shellQuoted(path("typescript").string());
    // -e makes script return the tool's exit code, so 0 means the run succeeded.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string shown = readText(path("typescript"));
    EXPECT_NE(shown.find("[1/2] gray a.bmp"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[2/2] gray b.bmp"), std::string::npos) << shown;
}

// The figures on a terminal: done of all, percent, files per second and time
// left, the line cleared at the end; -q shows none of it.
TEST_F(CliTest, ProgressOnATerminalHasTheFiguresAndQuietHasNone) {
    writePicture("a.bmp", 3, 3, 140);
    writePicture("b.bmp", 3, 3, 141);
    fs::create_directory(path("out"));
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    if (!pseudoTerminalWorks()) GTEST_SKIP() << "this system gives no pseudo-terminal (no /dev/pts)";
    // Runs the tool with the given options on a pseudo-terminal through script and returns what it
    // showed.
    const auto shownFor = [&](const std::string& options) {
        std::string command = "cd " + shellQuoted(dir_.string()) + " && script -qec " +
                              shellQuoted(shellQuoted(cliPath()) + " gray " + options + " -o out a.bmp b.bmp") +
                              " /dev/null >" + shellQuoted(path("typescript").string());
        // Both runs write to the same out folder, so the second finds the first's results.
        EXPECT_EQ(std::system(command.c_str()), 0);
        return readText(path("typescript"));
    };
    const std::string shown = shownFor("");
    // A carriage return and ESC [K return to the line's start and clear it before each redraw; the
    // last redraw shows 2/2 at 100%.
    EXPECT_NE(shown.find("\r\033[K2/2 100% "), std::string::npos) << shown;
    // The rate, then 0:00 left, then the current file's line.
    EXPECT_NE(shown.find(" files/s 0:00 left  [2/2] gray b.bmp"), std::string::npos) << shown;
    // The last four bytes, a carriage return and ESC [ K, clear the progress line at the end.
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << shown;  // nothing left on the line
    // The second run finds both results from the first, so --skip-existing skips both files; -q
    // hides the progress and the skip note alike.
    EXPECT_EQ(shownFor("-q --skip-existing"), "");
}

// Not a terminal (a log, a Slurm .out file): a line of figures at each
// interval, here after every file, and none of it with -q.
TEST_F(CliTest, ProgressInALogComesAtItsInterval) {
    fs::create_directory(path("out"));
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) writePicture(name, 2, 2, 142);
    ::setenv("QUARNEL_PROGRESS_INTERVAL", "0", 1);
    // Both runs write to out; the second, with -q, finds the first one's results.
    const CliRun logged = run({"gray", "-o", "out", "a.bmp", "b.bmp", "c.bmp"});
    const CliRun quiet = run({"gray", "-q", "-o", "out", "a.bmp", "b.bmp", "c.bmp"});
    ::unsetenv("QUARNEL_PROGRESS_INTERVAL");
    EXPECT_EQ(logged.exitCode, 0);
    std::istringstream lines(logged.err);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // Line n reads 'n of 3 files done', with the percent rounded down: 33, 66 and 100.
        const std::string done = "quarnel-cli: " + std::to_string(count + 1) + " of 3 files done (" +
                                 std::to_string((count + 1) * 100 / 3) + "%), ";
        EXPECT_EQ(line.substr(0, done.size()), done) << logged.err;
        EXPECT_NE(line.find(" files/s, "), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - 5), " left") << line;
    }
    // Exactly one line for each file.
    EXPECT_EQ(count, 3) << logged.err;
    EXPECT_EQ(quiet.err, "");
}

// -q keeps the errors only: no warnings, no note of skipped files.
TEST_F(CliTest, QuietKeepsOnlyErrors) {
    fs::create_directory(path("out"));
    writePicture("whole.bmp", 10, 10, 143);
    // The first 100 bytes are the 54-byte header and 46 bytes of pixels, one whole row of 32 and
    // part of the next, so the file loads with a warning.
    writeBytes("cut.bmp", readText(path("whole.bmp")).substr(0, 100));
    writePicture("done.bmp", 2, 2, 144);
    writePicture("out/done.bmp", 2, 2, 145);  // an earlier result
    // Three outcomes: cut.bmp warned, done.bmp skipped and gone.bmp failed. Only the failure and
    // its summary reach stderr.
    const CliRun result = run({"gray", "-q", "--skip-existing", "-o", "out", "cut.bmp", "done.bmp", "gone.bmp"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "gone.bmp: Cannot open file gone.bmp. (No such file or directory)\n"
                          "quarnel-cli: 1 of 3 files failed:\n  gone.bmp\n");
    // The warned file still gets its result.
    EXPECT_TRUE(fs::exists(path("out/cut.bmp")));
}

// "-" for one picture in a pipe: the standard input as the input, the
// standard output as the output, or both.
struct PipeCase {
    const char* name;
    std::vector<std::string> arguments;  // after "sobel -t 70"
    bool fromStandardInput;              // in.bmp's bytes come on stdin
    const char* result;                  // the output file, or nullptr: stdout
    friend void PrintTo(const PipeCase& c, std::ostream* out) { *out << c.name; }
};

// Joins the folder fixture with one PipeCase for each instantiation.
class CliPipe : public CliTest, public ::testing::WithParamInterface<PipeCase> {};

// Writes in.bmp and runs sobel at 70 with the case's arguments and stdin. The picture is checked
// wherever it went, and the report must name the input.
TEST_P(CliPipe, CarriesOnePicture) {
    const PipeCase& c = GetParam();
    TBitmap expected = writePicture("in.bmp", 9, 5, 150);
    applyOperation(Operation::Sobel, expected, expected, 70);
    std::vector<std::string> arguments = {"sobel", "-t", "70", "--report", "r.tsv"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // in.bmp's bytes are piped in only when the input is '-'.
    const CliRun result = run(arguments, c.fromStandardInput ? readText(path("in.bmp")) : "");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    TBitmap written;
    if (c.result) {
        EXPECT_EQ(result.out, "");
        written = load(path(c.result));
    } else {
        // With '-' as the output, stdout holds all of the picture's bytes, loaded from memory.
        written.LoadFromMemory(result.out.data(), result.out.size());
    }
    EXPECT_TRUE(samePixels(written, expected));
    // The report names an input read from stdin '-'.
    EXPECT_EQ(readReport(path("r.tsv"))[1][0], c.fromStandardInput ? "-" : "in.bmp");
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, CliPipe,
    ::testing::Values(PipeCase{"StandardInput", {"-", "out.bmp"}, true, "out.bmp"},
                      PipeCase{"StandardOutput", {"in.bmp", "-"}, false, nullptr},
                      PipeCase{"Both", {"-", "-"}, true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// In a real pipeline, with -v naming the threshold on stderr, not in the
// picture's bytes, and a bad picture on stdin refused like a bad file.
TEST_F(CliTest, PipelineOfTwoRuns) {
    TBitmap expected = writePicture("in.bmp", 7, 6, 151);
    const std::string cli = shellQuoted(cliPath());
    // in.bmp goes through gray and then binary with Otsu, both reading and writing '-'. The last
    // cat keeps the second run's stdout a pipe rather than the file itself.
    const std::string command = "cd " + shellQuoted(dir_.string()) + " && cat in.bmp | " + cli + " gray - - | " + cli +
                                " binary -v -t otsu - - 2>err.txt | cat >out.bmp";
    ASSERT_EQ(std::system(command.c_str()), 0);
    applyOperation(Operation::Gray, expected, expected);
    // The second run sees the first run's gray result, so the Otsu level comes from the gray
    // picture.
    const int level = *imaging::globalThreshold(imaging::GlobalMethod::Otsu, imaging::grayHistogram(expected));
    applyOperation(Operation::Binary, expected, expected, level);
    EXPECT_TRUE(samePixels(load(path("out.bmp")), expected));
    // The threshold line names the input '-'.
    EXPECT_EQ(readText(path("err.txt")), "-: Otsu threshold " + std::to_string(level) + "\n");

    // Four bytes of stdin, too short for a file header: refused with exit code 1, the input named
    // '-'.
    const CliRun bad = run({"gray", "-", "x.bmp"}, "BM12");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "-: Stream read error. (file header cut short)\n");
    // No output file is made for the refused picture.
    EXPECT_FALSE(fs::exists(path("x.bmp")));
}

// The job-array script with the variables Slurm sets for a task: an array
// that is not 0-(N-1) with step 1 would leave shards unrun, so it is refused
// with the --array to use; a rerun of a shard keeps the results made.
struct ArrayCase {
    const char* name;
    const char* variables;  // as for env(1)
    int exitCode;
    const char* shown;      // in the arguments quarnel-cli got (one a line), or in the error
    // Checked only when not empty.
    const char* notShown = "";
    // When set, a report for shard 1 of 2 already exists before the script runs.
    bool reportExists = false;
    friend void PrintTo(const ArrayCase& c, std::ostream* out) { *out << c.name; }
};

// Joins the folder fixture with one ArrayCase for each instantiation.
class CliArrayScript : public CliTest, public ::testing::WithParamInterface<ArrayCase> {};

// The array script runs fake-cli, a shell script that prints each argument on a line of its own,
// so out.txt shows the command the script would run.
TEST_P(CliArrayScript, RunsEveryShardOrRefuses) {
    const ArrayCase& c = GetParam();
    writeBytes("fake-cli", "#!/bin/sh\nprintf '%s\\n' \"$@\"\n");
    // owner_all, mode 0700, makes fake-cli executable.
    fs::permissions(path("fake-cli"), fs::perms::owner_all);
    fs::create_directory(path("reports"));
    if (c.reportExists) writeBytes("reports/shard-1-of-2.tsv", "path\toutcome\tmessage\tmilliseconds\n");
    // env -u drops any of these variables the test inherited, so only the case's own count;
    // QUARNEL_CLI points the script at fake-cli.
    const std::string command = "cd " + shellQuoted(dir_.string()) +
                                " && env -u QUARNEL_SHARDS -u SLURM_RESTART_COUNT -u SLURM_ARRAY_TASK_ID -u SLURM_ARRAY_TASK_MIN "
                                "-u SLURM_ARRAY_TASK_MAX -u SLURM_ARRAY_TASK_STEP -u SLURM_ARRAY_TASK_COUNT " +
                                c.variables + " QUARNEL_CLI=./fake-cli bash " + QUARNEL_ARRAY_SCRIPT +
                                " list.txt out reports gray -t 60 >out.txt 2>err.txt";
    // The script's stdout and stderr go to files in the test folder.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    // The expected text may be in either stream: the arguments on stdout or the refusal on stderr.
    const std::string shown = readText(path("out.txt")) + readText(path("err.txt"));
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    if (*c.notShown) {
        EXPECT_EQ(shown.find(c.notShown), std::string::npos) << shown;
    }
}

// ZeroBased runs task 2 of 0-3 as --shard 2/4, with its report and without --skip-existing.
// Without count and step the count is max - min + 1 = 3. An array that starts at 1, steps or has
// gaps is refused with the --array to submit. With QUARNEL_SHARDS=8, a partial array may run shard
// 5 of 8. An existing report, or a restart count, adds --skip-existing right after the user's -t
// 60.
INSTANTIATE_TEST_SUITE_P(
    SlurmVariables, CliArrayScript,
    ::testing::Values(
        ArrayCase{"ZeroBased", "SLURM_ARRAY_TASK_ID=2 SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_MAX=3 SLURM_ARRAY_TASK_STEP=1 SLURM_ARRAY_TASK_COUNT=4",
                  0, "gray\n-t\n60\n--files-from\nlist.txt\n--output-dir\nout\n--shard\n2/4\n--report\nreports/shard-2-of-4.tsv\n", "--skip-existing"},
        ArrayCase{"WithoutCountAndStep", "SLURM_ARRAY_TASK_ID=0 SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_MAX=2", 0, "--shard\n0/3\n"},
        ArrayCase{"OneBased", "SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_MAX=4 SLURM_ARRAY_TASK_STEP=1 SLURM_ARRAY_TASK_COUNT=4",
                  2, "the array 1-4 (4 tasks) would leave shards unrun: submit it as --array=0-3 for 4 shards", "--shard"},
        ArrayCase{"Stepped", "SLURM_ARRAY_TASK_ID=0 SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_MAX=63 SLURM_ARRAY_TASK_STEP=2 SLURM_ARRAY_TASK_COUNT=32",
                  2, "the array 0-63:2 (32 tasks) would leave shards unrun: submit it as --array=0-31 for 32 shards", "--shard"},
        ArrayCase{"ListOfIndexes", "SLURM_ARRAY_TASK_ID=5 SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_MAX=5 SLURM_ARRAY_TASK_COUNT=3",
                  2, "the array 0-5 (3 tasks) would leave shards unrun: submit it as --array=0-2", "--shard"},
        ArrayCase{"ChosenShardsAgain", "QUARNEL_SHARDS=8 SLURM_ARRAY_TASK_ID=5 SLURM_ARRAY_TASK_MIN=3 SLURM_ARRAY_TASK_MAX=5 SLURM_ARRAY_TASK_COUNT=2",
                  0, "--shard\n5/8\n--report\nreports/shard-5-of-8.tsv\n"},
        ArrayCase{"IndexBeyondTheShards", "QUARNEL_SHARDS=4 SLURM_ARRAY_TASK_ID=5 SLURM_ARRAY_TASK_MIN=5 SLURM_ARRAY_TASK_MAX=5",
                  2, "array index 5 is not below the number of shards, 4", "--shard"},
        ArrayCase{"NotAnArrayTask", "SLURM_JOB_ID=7", 2, "not an array task", "--shard"},
        ArrayCase{"RerunKeepsTheResults", "SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_MAX=1 SLURM_ARRAY_TASK_COUNT=2",
                  0, "60\n--skip-existing\n--files-from\n", "", true},
        ArrayCase{"RequeuedKeepsTheResults", "SLURM_RESTART_COUNT=1 SLURM_ARRAY_TASK_ID=0 SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_MAX=1",
                  0, "60\n--skip-existing\n--files-from\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

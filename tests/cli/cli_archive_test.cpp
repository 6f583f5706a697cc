// The batch tool over archives as users have them: camera folders whose file
// names recur, run in shards; an output folder inside the input tree; a
// report sent into a log; names that no line can hold; files where a result
// should be that are no result; and the gatherer
// of a sharded run, which must account for every input and every result.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli_run.h"
#include "files.h"

namespace fs = std::filesystem;

namespace {

class CliArchive : public CliFolderTest {
public:
    // A small picture at `name`, the folders above it made.
    void picture(const std::string& name, int width = 3, int height = 2) {
        fs::create_directories(path(name).parent_path());
        writePicture(name, width, height, seed_++);
    }

    // The regular files below the folder `name`, relative to it, sorted.
    std::vector<std::string> filesBelow(const std::string& name) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(path(name)))
            if (entry.is_regular_file()) found.push_back(entry.path().lexically_relative(path(name)).string());
        std::sort(found.begin(), found.end());
        return found;
    }

    // cluster/gather-reports.sh with `arguments`, in the test folder.
    CliRun gather(const std::string& arguments) const {
        return shell("bash " + shellQuoted(QUARNEL_GATHER_REPORTS) + " " + arguments);
    }

    // cluster/quarnel-array.sh as task `task` of an array of `tasks`, with the
    // variables Slurm sets, running the built quarnel-cli.
    CliRun arrayTask(int task, int tasks, const std::string& arguments) const {
        return shell("env -u QUARNEL_SHARDS -u SLURM_RESTART_COUNT SLURM_ARRAY_TASK_ID=" + std::to_string(task) +
                     " SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_MAX=" + std::to_string(tasks - 1) +
                     " QUARNEL_CLI=" + shellQuoted(cliPath()) + " bash " + shellQuoted(QUARNEL_ARRAY_SCRIPT) + " " +
                     arguments);
    }

private:
    unsigned seed_ = 1;
};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The names, each ended by a NUL byte, as find -print0 lists them.
std::string nulSeparated(std::initializer_list<std::string> names) {
    std::string list;
    for (const std::string& name : names) list += name + '\0';
    return list;
}

// A report or log with the fourth field of every line of four or more
// fields (a report's milliseconds, which differ from run to run) emptied.
std::string withoutTimes(const std::string& text) {
    std::string kept;
    std::size_t field = 0;
    bool skipping = false;
    for (const char c : text) {
        if (c == '\n') {
            field = 0;
            skipping = false;
        } else if (c == '\t') {
            skipping = ++field == 3;
            if (field == 4) skipping = false;
        } else if (skipping) {
            continue;
        }
        kept += c;
    }
    return kept;
}

// ---------------------------------------------------------------------------
// Two inputs with one output: refused by every shard of the list, before
// anything is written, naming both, wherever in the list they stand and
// whichever shards they fall to; and alike without --shard.

struct SharedOutputCase {
    const char* name;
    std::vector<std::string> pictures;   // made before the runs
    std::vector<std::string> arguments;  // after "gray"
    std::string list;                    // the file "list", and the standard input
    int shards;
    std::string message;                 // after "quarnel-cli: "
    friend void PrintTo(const SharedOutputCase& c, std::ostream* out) { *out << c.name; }
};

class CliSharedOutput : public CliArchive, public ::testing::WithParamInterface<SharedOutputCase> {};

TEST_P(CliSharedOutput, EveryShardRefusesNamingBoth) {
    const SharedOutputCase& c = GetParam();
    for (const std::string& name : c.pictures) picture(name);
    fs::create_directory(path("out"));
    writeBytes("list", c.list);
    for (int k = 0; k <= c.shards; ++k) {
        std::vector<std::string> arguments = {"gray"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.insert(arguments.end(), {"--report", "r.tsv"});
        const bool whole = k == c.shards;  // last, the whole list at once
        if (!whole) arguments.insert(arguments.end(), {"--shard", std::to_string(k) + "/" + std::to_string(c.shards)});
        const CliRun result = run(arguments, c.list);
        EXPECT_EQ(result.exitCode, 2) << (whole ? "whole list" : "shard " + std::to_string(k)) << "\n" << result.err;
        EXPECT_EQ(firstLine(result.err), "quarnel-cli: " + c.message) << (whole ? "whole list" : "shard " + std::to_string(k));
    }
    EXPECT_EQ(filesBelow("out"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(path("r.tsv")));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CliSharedOutput,
    ::testing::Values(
        // Positions 0 and 2 of three shards: one shard holds neither input.
        SharedOutputCase{"CameraFoldersInAList",
                         {"100CANON/IMG_0001.BMP", "100CANON/IMG_0002.BMP", "101CANON/IMG_0001.BMP"},
                         {"-o", "out", "--files-from", "list"},
                         "100CANON/IMG_0001.BMP\n100CANON/IMG_0002.BMP\n101CANON/IMG_0001.BMP\n", 3,
                         "two inputs, '100CANON/IMG_0001.BMP' and '101CANON/IMG_0001.BMP', would both be written to "
                         "'out/IMG_0001.BMP'"},
        SharedOutputCase{"ListOnTheStandardInput", {"a/page-0001.bmp", "b/page-0001.bmp"},
                         {"-o", "out", "--files-from", "-"}, "a/page-0001.bmp\nb/page-0001.bmp\n", 2,
                         "two inputs, 'a/page-0001.bmp' and 'b/page-0001.bmp', would both be written to "
                         "'out/page-0001.bmp'"},
        SharedOutputCase{"NulListOfNamesWithNewlines", {"a/new\nline.bmp", "b/new\nline.bmp"},
                         {"-0", "-o", "out", "--files-from", "list"}, nulSeparated({"a/new\nline.bmp", "b/new\nline.bmp"}),
                         2,
                         "two inputs, 'a/new\\nline.bmp' and 'b/new\\nline.bmp', would both be written to "
                         "'out/new\\nline.bmp'"},
        SharedOutputCase{"TwoTrees", {"100CANON/IMG_0001.BMP", "101CANON/IMG_0001.BMP", "101CANON/IMG_0002.BMP"},
                         {"-r", "-o", "out", "100CANON", "101CANON"}, "", 2,
                         "two inputs, '100CANON/IMG_0001.BMP' and '101CANON/IMG_0001.BMP', would both be written to "
                         "'out/IMG_0001.BMP'"},
        SharedOutputCase{"OneFileSpelledTwiceBelowTheBase", {"scans/a/x.bmp", "scans/b/y.bmp"},
                         {"--base", "scans", "-o", "out", "--files-from", "list"},
                         "scans/a/x.bmp\nscans/b/y.bmp\n./scans/b/../a/x.bmp\n", 3,
                         "two inputs, 'scans/a/x.bmp' and './scans/b/../a/x.bmp', would both be written to "
                         "'out/a/x.bmp'"},
        SharedOutputCase{"FormatGivesTwoNamesOne", {"a.bmp", "a.tif"}, {"--format", "png", "-o", "out", "a.bmp", "a.tif"},
                         "", 2, "two inputs, 'a.bmp' and 'a.tif', would both be written to 'out/a.png'"},
        SharedOutputCase{"InPlaceListedTwice", {"a.bmp", "b.bmp"}, {"--in-place", "--files-from", "list"},
                         "a.bmp\nb.bmp\na.bmp\n", 2, "'a.bmp' is listed twice"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The gatherer accounts for every input of the list and every result: two
// inputs reported with one output are one result lost, a task that reported
// nothing is named, and a NUL-separated list comes back NUL-separated.

struct GatherCase {
    const char* name;
    bool nul;
    std::string list;
    std::vector<std::pair<std::string, std::string>> reports;  // name in reports/, lines after the heading
    int exitCode;
    std::vector<std::string> said;  // each in stderr
    std::string retry;
    friend void PrintTo(const GatherCase& c, std::ostream* out) { *out << c.name; }
};

class CliGather : public CliArchive, public ::testing::WithParamInterface<GatherCase> {};

TEST_P(CliGather, AccountsForEveryInputAndResult) {
    const GatherCase& c = GetParam();
    writeBytes("list", c.list);
    fs::create_directory(path("reports"));
    for (const auto& [name, lines] : c.reports)
        writeBytes("reports/" + name, "path\toutcome\tmessage\tmilliseconds\toutput\n" + lines);
    const CliRun result = gather(std::string(c.nul ? "-0 " : "") + "list reports gathered.tsv retry");
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    for (const std::string& words : c.said) EXPECT_NE(result.err.find(words), std::string::npos) << words << " in\n" << result.err;
    EXPECT_EQ(readText(path("retry")), c.retry);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, CliGather,
    ::testing::Values(
        // What shards that did not check the whole list reported: two inputs
        // ok, one result.
        GatherCase{"TwoInputsOneResult", false, "a/p.bmp\nb/p.bmp\nc.bmp\n",
                   {{"shard-0-of-2.tsv", "a/p.bmp\tok\t\t1.000\tout/p.bmp\nc.bmp\tok\t\t1.000\tout/c.bmp\n"},
                    {"shard-1-of-2.tsv", "b/p.bmp\tok\t\t1.000\tout/p.bmp\n"}},
                   3,
                   {"one output for two inputs: a/p.bmp and b/p.bmp both go to out/p.bmp",
                    "3 listed, 3 ok, 0 warning, 0 skipped, 0 failed, 0 not done, 2 results of 3 inputs done, 1 problems"},
                   ""},
        GatherCase{"EveryTaskRefused", false, "a/p.bmp\nb/p.bmp\n", {{"shard-0-of-2.tsv", ""}, {"shard-1-of-2.tsv", ""}}, 3,
                   {"missing: a/p.bmp", "missing: b/p.bmp",
                    "reports/shard-0-of-2.tsv: no input reported: its task was refused, ended before its report or is "
                    "still running (see its .out file)",
                    "reports/shard-1-of-2.tsv: no input reported", "2 listed, 0 ok", "2 problems, 2 to retry"},
                   "a/p.bmp\nb/p.bmp\n"},
        GatherCase{"MoreShardsThanInputs", false, "a.bmp\n",
                   {{"shard-0-of-2.tsv", "a.bmp\tok\t\t1.000\tout/a.bmp\n"}, {"shard-1-of-2.tsv", ""}}, 0,
                   {"1 listed, 1 ok, 0 warning, 0 skipped, 0 failed, 0 not done, 1 results of 1 inputs done, 0 problems"},
                   ""},
        GatherCase{"NulListWithNewlineNames", true, nulSeparated({"in/new\nline.bmp", "in/tab\there.bmp", "", "in/plain.bmp"}),
                   {{"shard-0-of-2.tsv", "in/new\\nline.bmp\tfailed\tStream read error.\t1.000\tout/new\\nline.bmp\n"
                                         "in/plain.bmp\tnot done\t\t0.000\tout/plain.bmp\n"},
                    {"shard-1-of-2.tsv", "in/tab\\there.bmp\tok\t\t1.000\tout/tab\\there.bmp\n"}},
                   1, {"3 listed, 1 ok, 0 warning, 0 skipped, 1 failed, 1 not done, 1 results of 1 inputs done, 0 problems, 2 to retry"},
                   nulSeparated({"in/new\nline.bmp", "in/plain.bmp"})},
        GatherCase{"ReportOfAnOlderToolWithoutOutputs", false, "a.bmp\n", {{"shard-0-of-1.tsv", "a.bmp\tok\t\t1.000\n"}},
                   3, {"a report line names no output"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The tool and the gatherer escape names alike (every control character,
// C1 controls and bytes outside valid UTF-8), or the gatherer would find the
// inputs "not in the list"; the terminal shows them in the same form.
TEST_F(CliArchive, GathererFindsEveryNameTheToolReports) {
    const std::vector<std::string> names = {
        "plain.bmp",          "tab\there.bmp",          "new\nline.bmp",           "back\\slash.bmp",
        "del\x7f.bmp",        "csi\xc2\x9b" "31m.bmp",  "nel\xc2\x85.bmp",         "nbsp\xc2\xa0.bmp",
        "latin1\xff.bmp",     "overlong\xc0\xaf.bmp",   "surrogate\xed\xa0\x80.bmp", "euro\xe2\x82\xac.bmp",
        "emoji\xf0\x9f\x98\x80.bmp", "cut\xe2\x82.bmp", "past\xf4\x90\x80\x80.bmp", "stray\x80.bmp"};
    fs::create_directories(path("in"));
    fs::create_directories(path("out"));
    std::string list;
    for (const std::string& name : names) {
        if (name != "stray\x80.bmp") picture("in/" + name);
        list += "in/" + name + '\0';
    }
    writeBytes("list", list);
    const CliRun task = arrayTask(0, 1, "list out reports gray -0");
    EXPECT_EQ(task.exitCode, 1) << task.err;  // the one missing input
    EXPECT_NE(task.err.find("in/stray\\x80.bmp: Cannot open file in/stray\\x80.bmp."), std::string::npos) << task.err;
    const auto lines = readReport(path("reports/shard-0-of-1.tsv"));
    ASSERT_EQ(lines.size(), names.size() + 1);
    EXPECT_EQ(lines[6][0], "in/csi\\xc2\\x9b31m.bmp");
    EXPECT_EQ(lines[8][0], "in/nbsp\xc2\xa0.bmp");  // printable: as it is
    EXPECT_EQ(lines[10][0], "in/overlong\\xc0\\xaf.bmp");
    EXPECT_EQ(lines[11][4], "out/surrogate\\xed\\xa0\\x80.bmp");
    EXPECT_EQ(lines[14][0], "in/cut\\xe2\\x82.bmp");

    const CliRun gathered = gather("-0 list reports gathered.tsv retry");
    EXPECT_EQ(gathered.exitCode, 1) << gathered.err;
    EXPECT_NE(gathered.err.find("16 listed, 15 ok, 0 warning, 0 skipped, 1 failed, 0 not done, 15 results of 15 inputs "
                                "done, 0 problems, 1 to retry"),
              std::string::npos)
        << gathered.err;
    EXPECT_EQ(readText(path("retry")), std::string("in/stray\x80.bmp") + '\0');

    const CliRun shown = run({"gray", "-o", "out", "gone\xc2\x9b[2J.bmp"});
    EXPECT_EQ(shown.err, "gone\\xc2\\x9b[2J.bmp: Cannot open file gone\\xc2\\x9b[2J.bmp. (No such file or directory)\n");
}

// A name with a newline splits into two lines of a line list: the list is
// refused at that line with the way out; as a NUL-separated list it runs
// through the array script, and the gatherer reads it alike.
TEST_F(CliArchive, NewlineNameNeedsANulListAllTheWay) {
    picture("in/new\nline.bmp");
    picture("in/plain.bmp");
    fs::create_directory(path("out"));
    writeBytes("lines", "in/plain.bmp\nin/new\nline.bmp\n");
    const CliRun refused = run({"gray", "-o", "out", "--files-from", "lines"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(firstLine(refused.err),
              "quarnel-cli: line 2 of the file list 'lines': the output 'out/new' (from 'in/new') does not end in .bmp, "
              ".png, .tif or .tiff; a name holding a newline spans lines: list such names ended by NUL bytes (find "
              "-print0) and read them with -0");

    writeBytes("names", nulSeparated({"in/plain.bmp", "in/new\nline.bmp"}));
    for (int task = 0; task < 2; ++task) EXPECT_EQ(arrayTask(task, 2, "names out reports gray -0").exitCode, 0);
    const CliRun gathered = gather("-0 names reports gathered.tsv retry");
    EXPECT_EQ(gathered.exitCode, 0) << gathered.err;
    EXPECT_NE(gathered.err.find("2 listed, 2 ok, 0 warning, 0 skipped, 0 failed, 0 not done, 2 results of 2 inputs done, "
                                "0 problems, 0 to retry"),
              std::string::npos)
        << gathered.err;
    EXPECT_EQ(filesBelow("out"), (std::vector<std::string>{"new\nline.bmp", "plain.bmp"}));
}

// ---------------------------------------------------------------------------
// The walk leaves out the output folder when it lies in the input tree, so
// a rerun does not take the results for inputs (results of results, deeper
// at each run, and every original failing against its older result).

struct OutputInTreeCase {
    const char* name;
    const char* outputDir;  // as given to -o; made beforehand (through "link" for a link)
    const char* results;    // the folder the results land in
    const char* seenAs;     // the output folder as the walk meets it
    friend void PrintTo(const OutputInTreeCase& c, std::ostream* out) { *out << c.name; }
};

class CliOutputInTree : public CliArchive, public ::testing::WithParamInterface<OutputInTreeCase> {};

TEST_P(CliOutputInTree, IsLeftOutOfTheWalk) {
    const OutputInTreeCase& c = GetParam();
    picture("t/p1.bmp");
    picture("t/x/p2.bmp");
    picture("t/x/y/p3.bmp");
    fs::create_directories(path(c.results));
    if (std::string(c.outputDir) == "link") fs::create_directory_symlink(c.results, path("link"));
    const std::string note = "quarnel-cli: the walk of 't' leaves out the output folder, '" + std::string(c.seenAs) +
                             "': its pictures are results, not inputs\n";
    const std::vector<std::string> expected = {"p1.bmp", "x/p2.bmp", "x/y/p3.bmp"};
    for (const bool rerun : {false, true}) {
        std::vector<std::string> arguments = {"gray", "-r", "-o", c.outputDir, "t", "--report", "r.tsv"};
        if (rerun) arguments.push_back("--skip-existing");
        const CliRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, note + (rerun ? "quarnel-cli: 3 of 3 files skipped: their results exist\n" : ""));
        EXPECT_EQ(readReport(path("r.tsv")).size(), 4u);
        std::vector<std::string> results = filesBelow(c.results);
        EXPECT_EQ(results, expected) << (rerun ? "rerun" : "first run");
    }
    EXPECT_EQ(run({"gray", "-q", "-r", "-o", c.outputDir, "t"}).err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, CliOutputInTree,
    ::testing::Values(OutputInTreeCase{"Subfolder", "t/gray", "t/gray", "t/gray"},
                      OutputInTreeCase{"DeeperAndSpelledOtherwise", "./t/x//out/", "t/x/out", "t/x/out"},
                      OutputInTreeCase{"ThroughALink", "link", "t/gray", "t/gray"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliArchive, OutputFolderThatIsTheTreeLeavesNoInput) {
    picture("t/p1.bmp");
    const CliRun result = run({"gray", "-r", "-o", "t", "t"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(firstLine(result.err), "quarnel-cli: no input file given, nor found in the folders; the walk of 't' leaves "
                                     "out the output folder, 't': its pictures are results, not inputs");
}

// ---------------------------------------------------------------------------
// --skip-existing keeps a finished result, and only that: a file where the
// result should be that is not a picture in its name's format of its input's
// size fails, naming it, and stays as it is.

struct ExistingCase {
    const char* name;
    std::vector<std::string> options;                    // after "gray --skip-existing -o out"
    const char* result;                                  // out/...
    std::function<void(CliArchive&)> make;               // puts something there
    const char* outcome;
    const char* message;
    friend void PrintTo(const ExistingCase& c, std::ostream* out) { *out << c.name; }
};

class CliExistingResult : public CliArchive, public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(CliExistingResult, IsKeptOnlyWhenFinished) {
    const ExistingCase& c = GetParam();
    writePicture("a.bmp", 64, 48, 7);
    fs::create_directory(path("out"));
    c.make(*this);
    const std::string before = readText(path("out") / c.result);
    std::vector<std::string> arguments = {"gray", "--skip-existing", "-o", "out", "--report", "r.tsv"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("a.bmp");
    const CliRun result = run(arguments);
    const bool kept = std::string(c.outcome) == "skipped";
    EXPECT_EQ(result.exitCode, kept ? 0 : 1) << result.err;
    const auto lines = readReport(path("r.tsv"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1][1], c.outcome);
    EXPECT_EQ(lines[1][2], c.message);
    EXPECT_EQ(readText(path("out") / c.result), before);
}

INSTANTIATE_TEST_SUITE_P(
    Results, CliExistingResult,
    ::testing::Values(
        ExistingCase{"Empty", {}, "a.bmp", [](CliArchive& t) { t.writeBytes("out/a.bmp", ""); }, "failed",
                     "The existing result 'out/a.bmp' is not a BMP picture; remove it, or run without --skip-existing "
                     "to make it anew."},
        ExistingCase{"Foreign", {}, "a.bmp", [](CliArchive& t) { t.writeBytes("out/a.bmp", "notes from elsewhere"); },
                     "failed", "The existing result 'out/a.bmp' is not a BMP picture; remove it, or run without "
                     "--skip-existing to make it anew."},
        ExistingCase{"HeaderCutShort", {}, "a.bmp",
                     [](CliArchive& t) { t.writeBytes("out/a.bmp", readText(t.path("a.bmp")).substr(0, 20)); }, "failed",
                     "The existing result 'out/a.bmp' is not a BMP picture; remove it, or run without --skip-existing "
                     "to make it anew."},
        ExistingCase{"AnotherPicturesSize", {}, "a.bmp", [](CliArchive& t) { t.writePicture("out/a.bmp", 48, 64, 8); },
                     "failed", "The existing result 'out/a.bmp' is 48 x 64 pixels, not 64 x 48 as its input; remove "
                     "it, or run without --skip-existing to make it anew."},
        ExistingCase{"PngUnderABmpName", {}, "a.bmp",
                     [](CliArchive& t) { ASSERT_EQ(t.run({"gray", "a.bmp", "x.png"}).exitCode, 0);
                                         fs::rename(t.path("x.png"), t.path("out/a.bmp")); },
                     "failed", "The existing result 'out/a.bmp' is not a BMP picture; remove it, or run without "
                     "--skip-existing to make it anew."},
        ExistingCase{"Finished", {}, "a.bmp", [](CliArchive& t) { t.writePicture("out/a.bmp", 64, 48, 9); }, "skipped", ""},
        ExistingCase{"FinishedPng", {"--format", "png"}, "a.png",
                     [](CliArchive& t) { ASSERT_EQ(t.run({"gray", "--format", "png", "-o", "out", "a.bmp"}).exitCode, 0); },
                     "skipped", ""},
        // Its directory lies after the pixels, beyond the first block read.
        ExistingCase{"FinishedTiffWithItsDirectoryAtTheEnd", {"--format", "tiff"}, "a.tif",
                     [](CliArchive& t) {
                         ASSERT_EQ(t.run({"convert", "--format", "tiff", "-o", "out", "a.bmp"}).exitCode, 0);
                         ASSERT_GT(fs::file_size(t.path("out/a.tif")), 4096u);
                     },
                     "skipped", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A result is named by the output folder as given, then the input's path
// below its folder argument or --base (else its file name), with one "/"
// between them unless the folder ends in one: the report and every message
// name it so.
struct OutputNameCase {
    const char* name;
    std::vector<std::string> arguments;  // after "gray --report r.tsv"
    const char* output;
    friend void PrintTo(const OutputNameCase& c, std::ostream* out) { *out << c.name; }
};

class CliOutputName : public CliArchive, public ::testing::WithParamInterface<OutputNameCase> {};

TEST_P(CliOutputName, JoinsTheFolderAsGiven) {
    const OutputNameCase& c = GetParam();
    picture("in/sub/b.bmp");
    fs::create_directories(path("out/sub"));
    std::vector<std::string> arguments = {"gray", "--report", "r.tsv"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CliRun result = run(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto lines = readReport(path("r.tsv"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1][4], c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, CliOutputName,
    ::testing::Values(OutputNameCase{"FileName", {"-o", "out", "in/sub/b.bmp"}, "out/b.bmp"},
                      OutputNameCase{"FolderEndingInASlash", {"-o", "out/", "in/sub/b.bmp"}, "out/b.bmp"},
                      OutputNameCase{"FolderSpelledOtherwise", {"-o", "./out//", "-r", "in"}, "./out//sub/b.bmp"},
                      OutputNameCase{"BelowTheBase", {"-o", "out", "--base", "in/", "in/sub/b.bmp"}, "out/sub/b.bmp"},
                      OutputNameCase{"OtherFormat", {"-o", "out", "--format", "png", "-r", "in"}, "out/sub/b.png"}),
    [](const auto& info) { return std::string(info.param.name); });

// Results are looked at by their names in folders whose file names recur,
// in whatever order the inputs come: each input is held against its own
// result, never one of the same name in the folder looked at before.
struct RecurringNamesCase {
    const char* name;
    std::vector<std::string> inputs;  // after "gray --skip-existing -o out --report r.tsv"
    const char* list;                 // for --files-from list, when not empty
    friend void PrintTo(const RecurringNamesCase& c, std::ostream* out) { *out << c.name; }
};

class CliRecurringNames : public CliArchive, public ::testing::WithParamInterface<RecurringNamesCase> {};

TEST_P(CliRecurringNames, EachInputMeetsItsOwnResult) {
    const RecurringNamesCase& c = GetParam();
    for (const char* name : {"IMG_0001.BMP", "IMG_0002.BMP"}) {
        picture(std::string("t/100CANON/") + name, 3, 2);
        picture(std::string("t/101CANON/") + name, 5, 4);
        picture(std::string("t/101CANONX/") + name, 7, 6);
    }
    fs::create_directory(path("out"));
    ASSERT_EQ(run({"gray", "-q", "-r", "-o", "out", "t"}).exitCode, 0);
    // Where a 5 x 4 result belongs, the 3 x 2 result of the same name in
    // the folder before; where a 7 x 6 one belongs, the 5 x 4 one.
    fs::copy_file(path("out/100CANON/IMG_0001.BMP"), path("out/101CANON/IMG_0001.BMP"),
                  fs::copy_options::overwrite_existing);
    fs::copy_file(path("out/101CANON/IMG_0002.BMP"), path("out/101CANONX/IMG_0002.BMP"),
                  fs::copy_options::overwrite_existing);
    if (*c.list) writeBytes("list", c.list);
    std::vector<std::string> arguments = {"gray", "--skip-existing", "-o", "out", "--report", "r.tsv"};
    arguments.insert(arguments.end(), c.inputs.begin(), c.inputs.end());
    const CliRun result = run(arguments);
    EXPECT_EQ(result.exitCode, 1) << result.err;

    std::map<std::string, std::string> outcomes;  // input -> outcome: message
    for (const std::vector<std::string>& line : readReport(path("r.tsv")))
        if (line.size() > 2 && line[1] != "outcome") outcomes[fs::path(line[0]).lexically_relative("t").string()] = line[1] + ": " + line[2];
    const std::string advice = "; remove it, or run without --skip-existing to make it anew.";
    const std::map<std::string, std::string> expected = {
        {"100CANON/IMG_0001.BMP", "skipped: "},
        {"100CANON/IMG_0002.BMP", "skipped: "},
        {"101CANON/IMG_0001.BMP",
         "failed: The existing result 'out/101CANON/IMG_0001.BMP' is 3 x 2 pixels, not 5 x 4 as its input" + advice},
        {"101CANON/IMG_0002.BMP", "skipped: "},
        {"101CANONX/IMG_0001.BMP", "skipped: "},
        {"101CANONX/IMG_0002.BMP",
         "failed: The existing result 'out/101CANONX/IMG_0002.BMP' is 5 x 4 pixels, not 7 x 6 as its input" + advice},
    };
    EXPECT_EQ(outcomes, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, CliRecurringNames,
    ::testing::Values(RecurringNamesCase{"WalkedFolderByFolder", {"-r", "t"}, ""},
                      RecurringNamesCase{"ListChangingFolderAtEachLine", {"--base", "t", "--files-from", "list"},
                                         "t/100CANON/IMG_0001.BMP\nt/101CANON/IMG_0001.BMP\nt/101CANONX/IMG_0001.BMP\n"
                                         "t/100CANON/IMG_0002.BMP\nt/101CANON/IMG_0002.BMP\nt/101CANONX/IMG_0002.BMP\n"},
                      RecurringNamesCase{"ListInPairs", {"--base", "t", "--files-from", "list"},
                                         "t/101CANONX/IMG_0002.BMP\nt/101CANONX/IMG_0001.BMP\n"
                                         "t/101CANON/IMG_0002.BMP\nt/101CANON/IMG_0001.BMP\n"
                                         "t/100CANON/IMG_0001.BMP\nt/100CANON/IMG_0002.BMP\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Many results are checked side by side; the one foreign file among them is
// found and named, the rest skipped.
TEST_F(CliArchive, ForeignFileAmongManyResultsIsFound) {
    constexpr int kFiles = 1200;
    fs::create_directories(path("in"));
    fs::create_directories(path("out"));
    writePicture("in/p0000.bmp", 4, 3, 11);
    std::string list;
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%04d.bmp", i);
        if (i > 0) fs::copy_file(path("in/p0000.bmp"), path(std::string("in/") + name));
        fs::copy_file(path("in/p0000.bmp"), path(std::string("out/") + name));
        list += std::string("in/") + name + "\n";
    }
    writeBytes("out/p0777.bmp", "");
    writeBytes("list", list);
    const CliRun result = run({"gray", "--skip-existing", "-o", "out", "--files-from", "list"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "in/p0777.bmp: The existing result 'out/p0777.bmp' is not a BMP picture; remove it, or run "
                          "without --skip-existing to make it anew.\n"
                          "quarnel-cli: 1199 of 1200 files skipped: their results exist\n"
                          "quarnel-cli: 1 of 1200 files failed:\n  in/p0777.bmp\n");
}

// The results of a rerun are looked at many at a time, their opens, reads
// and closes made together through io_uring where the system has it, else
// one by one (QUARNEL_IO_URING=0): either way every file where a result
// should be that is none is found and named, in list order, wherever it
// falls among the files looked at together (first, last, after a missing
// result, a folder or a FIFO that must not be waited on), and the other
// results are held against their own inputs. No result is written, as the
// flush at the end would wait for every file the test made.
class CliManyResults : public CliArchive, public ::testing::WithParamInterface<bool> {
public:
    void TearDown() override {
        ::unsetenv("QUARNEL_IO_URING");
        CliArchive::TearDown();
    }
};

TEST_P(CliManyResults, AreEachHeldAgainstTheirInput) {
    if (!GetParam()) ::setenv("QUARNEL_IO_URING", "0", 1);
    constexpr int kFiles = 600;  // several rounds of files for each of two threads
    fs::create_directories(path("in"));
    fs::create_directories(path("out"));
    // Neighbours differ in size, so that a result held against another
    // input than its own fails.
    constexpr int kSizes = 7;
    for (int k = 0; k < kSizes; ++k) writePicture("s" + std::to_string(k) + ".bmp", 2 + k, 3, unsigned(k));
    writePicture("other.bmp", 9, 9, 99);  // a result of another size
    const auto name = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "p%04d.bmp", i);
        return std::string(text);
    };
    for (int i = 0; i < kFiles; ++i) {
        const std::string source = "s" + std::to_string(i % kSizes) + ".bmp";
        fs::copy_file(path(source), path("in/" + name(i)));
        fs::copy_file(path(source), path("out/" + name(i)));
    }
    const std::string advice = "; remove it, or run without --skip-existing to make it anew.";
    const auto notBmp = [&](int i) { return "The existing result 'out/" + name(i) + "' is not a BMP picture" + advice; };
    const auto otherSize = [&](int i) {
        return "The existing result 'out/" + name(i) + "' is 9 x 9 pixels, not " + std::to_string(2 + i % kSizes) +
               " x 3 as its input" + advice;
    };
    std::map<int, std::string> failures;  // the files where a result should be that are none
    writeBytes("out/" + name(0), "");
    failures[0] = notBmp(0);
    writeBytes("out/" + name(127), "notes from elsewhere");
    failures[127] = notBmp(127);
    fs::remove(path("out/" + name(128)));  // no result, and an input that is no picture
    writeBytes("in/" + name(128), "");
    failures[128] = "The picture is empty.";
    fs::copy_file(path("other.bmp"), path("out/" + name(129)), fs::copy_options::overwrite_existing);
    failures[129] = otherSize(129);
    fs::remove(path("out/" + name(255)));
    fs::create_directory(path("out/" + name(255)));
    failures[255] = notBmp(255);
    fs::remove(path("out/" + name(300)));
    ASSERT_EQ(::mkfifo(path("out/" + name(300)).c_str(), 0644), 0);
    failures[300] = notBmp(300);
    fs::copy_file(path("other.bmp"), path("out/" + name(kFiles - 1)), fs::copy_options::overwrite_existing);
    failures[kFiles - 1] = otherSize(kFiles - 1);

    const CliRun result = run({"gray", "--skip-existing", "-o", "out", "--report", "r.tsv", "-r", "in"});
    EXPECT_EQ(result.exitCode, 1);
    std::string expected;
    for (const auto& [i, message] : failures) expected += "in/" + name(i) + ": " + message + "\n";
    expected += "quarnel-cli: " + std::to_string(kFiles - failures.size()) + " of " + std::to_string(kFiles) +
                " files skipped: their results exist\n";
    expected += "quarnel-cli: " + std::to_string(failures.size()) + " of " + std::to_string(kFiles) + " files failed:\n";
    for (const auto& [i, message] : failures) expected += "  in/" + name(i) + "\n";
    EXPECT_EQ(result.err, expected);
    const auto lines = readReport(path("r.tsv"));
    ASSERT_EQ(lines.size(), kFiles + 1u);
    for (int i = 0; i < kFiles; ++i) {
        const std::vector<std::string>& line = lines[1 + i];
        ASSERT_EQ(line[0], "in/" + name(i));
        const auto failure = failures.find(i);
        EXPECT_EQ(line[1] + ": " + line[2],
                  failure != failures.end() ? "failed: " + failure->second : "skipped: ");
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, CliManyResults, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Batched" : "OneByOne"; });

// ---------------------------------------------------------------------------
// The report and the failed list go where they are sent without wiping it:
// "-" and /dev/stdout are the standard output, written after what a log
// already holds (a Slurm .out file), and so is /dev/stderr; a device or FIFO
// is written, never replaced.

struct RunFileCase {
    const char* name;
    const char* command;  // a shell line; $cli is quarnel-cli; it leaves "log"
    const char* log;      // what "log" holds, every fourth field emptied (withoutTimes)
    friend void PrintTo(const RunFileCase& c, std::ostream* out) { *out << c.name; }
};

class CliRunFile : public CliArchive, public ::testing::WithParamInterface<RunFileCase> {};

TEST_P(CliRunFile, IsWrittenWhereItIsSentWithoutWipingIt) {
    picture("a.bmp");
    fs::create_directory(path("out"));
    const CliRun result = shell("cli=" + shellQuoted(cliPath()) + "; " + GetParam().command);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(withoutTimes(readText(path("log"))), GetParam().log);
    EXPECT_TRUE(fs::exists(path("out/a.bmp")));
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, CliRunFile,
    ::testing::Values(
        RunFileCase{"DashIntoALog", "{ echo earlier; \"$cli\" gray -o out a.bmp --report -; } >log",
                    "earlier\npath\toutcome\tmessage\t\toutput\na.bmp\tok\t\t\tout/a.bmp\n"},
        RunFileCase{"DevStdoutIntoALog", "{ echo earlier; \"$cli\" gray -o out a.bmp --report /dev/stdout; } >log",
                    "earlier\npath\toutcome\tmessage\t\toutput\na.bmp\tok\t\t\tout/a.bmp\n"},
        RunFileCase{"DevStdoutAppended", "echo earlier >log && \"$cli\" gray -o out a.bmp --report /dev/stdout >>log",
                    "earlier\npath\toutcome\tmessage\t\toutput\na.bmp\tok\t\t\tout/a.bmp\n"},
        RunFileCase{"DevStderrIntoTheLogOfBoth",
                    "{ echo earlier; \"$cli\" gray -o out a.bmp --report /dev/stderr; } >log 2>&1",
                    "earlier\npath\toutcome\tmessage\t\toutput\na.bmp\tok\t\t\tout/a.bmp\n"},
        RunFileCase{"FailedListToDevStdout",
                    "{ echo earlier; \"$cli\" gray -q -o out a.bmp gone.bmp --failed-list /dev/stdout; } >log 2>/dev/null; "
                    "test $? = 1",
                    "earlier\ngone.bmp\n"},
        RunFileCase{"DevNull", "\"$cli\" gray -o out a.bmp --report /dev/null && test -c /dev/null && : >log", ""},
        RunFileCase{"Fifo", "mkfifo fifo && { cat fifo >log & } && \"$cli\" gray -o out a.bmp --report fifo && wait && "
                            "test -p fifo",
                    "path\toutcome\tmessage\t\toutput\na.bmp\tok\t\t\tout/a.bmp\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A report or failed list through a symbolic link is refused when the link
// leads to an input or output of the run, even to a result not yet written
// (which the report would otherwise replace, the run ending with 0).

struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link -> what it names
    std::vector<std::string> arguments;                      // after "gray -o out a.bmp"
    const char* message;                                     // after "quarnel-cli: "
    friend void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }
};

class CliRunFileLink : public CliArchive, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(CliRunFileLink, ToAFileOfTheRunIsRefused) {
    const LinkCase& c = GetParam();
    picture("a.bmp");
    fs::create_directories(path("out"));
    fs::create_directories(path("reports"));
    for (const auto& [link, target] : c.links) fs::create_symlink(target, path(link));
    std::vector<std::string> arguments = {"gray", "-o", "out", "a.bmp"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CliRun result = run(arguments);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_EQ(firstLine(result.err), std::string("quarnel-cli: ") + c.message);
    EXPECT_EQ(filesBelow("out"), std::vector<std::string>{});
    for (const auto& [link, target] : c.links) EXPECT_TRUE(fs::is_symlink(path(link))) << link;
}

INSTANTIATE_TEST_SUITE_P(
    Links, CliRunFileLink,
    ::testing::Values(
        LinkCase{"ToAResultNotYetWritten", {{"r.tsv", "out/a.bmp"}}, {"--report", "r.tsv"},
                 "the report 'r.tsv' is the output of 'a.bmp' in this run"},
        LinkCase{"ChainToAResult", {{"r.tsv", "r2.tsv"}, {"r2.tsv", "./out/../out/a.bmp"}}, {"--report", "r.tsv"},
                 "the report 'r.tsv' is the output of 'a.bmp' in this run"},
        LinkCase{"RelativeToItsOwnFolder", {{"reports/r.tsv", "../out/a.bmp"}}, {"--report", "reports/r.tsv"},
                 "the report 'reports/r.tsv' is the output of 'a.bmp' in this run"},
        LinkCase{"ThroughALinkedFolder", {{"alias", "out"}, {"r.tsv", "alias/a.bmp"}}, {"--report", "r.tsv"},
                 "the report 'r.tsv' is the output of 'a.bmp' in this run"},
        LinkCase{"FailedListToAResult", {{"retry.txt", "out/a.bmp"}}, {"--failed-list", "retry.txt"},
                 "the failed list 'retry.txt' is the output of 'a.bmp' in this run"},
        LinkCase{"ToAnInput", {{"r.tsv", "a.bmp"}}, {"--report", "r.tsv"}, "the report 'r.tsv' is an input of this run"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliArchive, ReportThroughALinkElsewhereIsWrittenThere) {
    picture("a.bmp");
    fs::create_directories(path("out"));
    fs::create_directories(path("reports"));
    fs::create_symlink("reports/latest.tsv", path("r.tsv"));
    const CliRun result = run({"gray", "-o", "out", "a.bmp", "--report", "r.tsv"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(path("r.tsv")));
    EXPECT_EQ(readReport(path("reports/latest.tsv")).size(), 2u);
}

// Copies the file `name` of the test folder into the folder `folders` (its
// names, from the test folder down), made a folder at a time, so that its
// path may be longer than the system takes. Returns that path.
std::string copyIntoDeepFolder(CliArchive& test, const std::string& name, const std::vector<std::string>& folders) {
    std::string made;
    int folder = ::open(test.path("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& next : folders) {
        ::mkdirat(folder, next.c_str(), 0755);
        const int inside = ::openat(folder, next.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = inside;
        made += (made.empty() ? "" : "/") + next;
    }
    EXPECT_GE(folder, 0);
    const std::string bytes = readText(test.path(name));
    const int file = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(::write(file, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(file);
    ::close(folder);
    return made + "/" + name;
}

// A path the system cannot take says so without -v.
TEST_F(CliArchive, PathOverTheSystemsLimitSaysWhy) {
    // 4025 bytes below the test folder.
    std::vector<std::string> folders = {"tree"};
    folders.resize(21, std::string(200, 'd'));
    writePicture("p.bmp", 3, 2, 5);
    const std::string input = copyIntoDeepFolder(*this, "p.bmp", folders);
    const std::string tree = input.substr(0, input.size() - 6);
    const std::string output(250, 'o');  // below it, a result's folder is longer than PATH_MAX
    fs::create_directory(path(output));

    const CliRun result = run({"gray", "-r", "-o", output, "tree"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(firstLine(result.err),
              tree + "/p.bmp: Cannot create file " + output + tree.substr(4) + "/p.bmp. (File name too long)");
    shell("rm -rf tree " + output);  // deeper than the paths the folder's removal takes
}

// A result whose path is longer than the system takes, in a folder whose own
// path it takes, is no finished result even if a picture lies there: the run
// could neither have written it nor replace it, and says why.
TEST_F(CliArchive, ResultOverTheSystemsLimitIsNotKept) {
    std::vector<std::string> folders = {"out"};
    folders.resize(17, std::string(254, 'o'));
    folders.push_back(std::string(8, 'o'));  // 4092 bytes, "/a.bmp" making 4098
    // Two results, so that the second is looked at in the folder of the first.
    writePicture("a.bmp", 3, 2, 5);
    writePicture("b.bmp", 3, 2, 6);
    const std::string output = copyIntoDeepFolder(*this, "a.bmp", folders);
    copyIntoDeepFolder(*this, "b.bmp", folders);
    ASSERT_EQ(output.size(), std::size_t(PATH_MAX) + 2);
    const std::string outputDir = output.substr(0, output.size() - 6);

    const CliRun result = run({"gray", "--skip-existing", "-o", outputDir, "a.bmp", "b.bmp", "--report", "r.tsv"});
    EXPECT_EQ(result.exitCode, 1);
    const auto lines = readReport(path("r.tsv"));
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i][1], "failed") << lines[i][0];
        EXPECT_NE(lines[i][2].find("(File name too long)"), std::string::npos) << lines[i][2];
    }
    shell("rm -rf out");  // deeper than the paths the folder's removal takes
}

}  // namespace

// The batch tool's options read from the arguments alone, with the method
// tables as the one source of the local methods' names, numbers, ranges and
// defaults; the help and the document tables made from the same rows.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "cli/doc_tables.h"
#include "cli/help.h"
#include "cli/option_table.h"
#include "cli/options.h"
#include "imaging/methods.h"

namespace {

using imaging::LocalMethodRow;
using imaging::ParameterRow;

// The message of the UsageError that parsing `arguments` throws, or "".
std::string refusal(const std::vector<std::string>& arguments) {
    // Only cli::UsageError is caught, so any other exception escapes and fails the calling test;
    // an empty result means the arguments parsed without complaint.
    try {
        cli::parseOptions(arguments);
    } catch (const cli::UsageError& e) {
        return e.what();
    }
    return "";
}

// "binary --local METHOD [extra] in.bmp out.bmp".
std::vector<std::string> localLine(const LocalMethodRow& method, const std::vector<std::string>& extra = {}) {
    // The method is named by its row's own name, so every row of the table is reached the way a
    // user would type it.
    std::vector<std::string> arguments = {"binary", "--local", std::string(method.name)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // The extra options go between the method name and the two files, which always come last.
    arguments.insert(arguments.end(), {"in.bmp", "out.bmp"});
    return arguments;
}

// One number of one local method, for every pair the table has.
struct MethodNumber {
    // Points into imaging::kLocalMethodRows and into that row's parameters rather than holding
    // copies, so the test reads the very rows the parser uses.
    const LocalMethodRow* method;
    const ParameterRow* parameter;
};

// GoogleTest calls this to print a failing case as "method option" instead of raw bytes.
void PrintTo(const MethodNumber& c, std::ostream* out) { *out << c.method->name << " " << c.parameter->option; }

// Every method crossed with each of its own parameters; a method with no parameters adds no case,
// and no case pairs a method with a parameter it lacks.
std::vector<MethodNumber> everyMethodNumber() {
    std::vector<MethodNumber> cases;
    for (const LocalMethodRow& method : imaging::kLocalMethodRows)
        for (const ParameterRow& parameter : method.parameters) cases.push_back({&method, &parameter});
    return cases;
}

class LocalNumber : public testing::TestWithParam<MethodNumber> {};

TEST_P(LocalNumber, TakesItsRangesEndsAndRefusesJustBeyondThem) {
    const LocalMethodRow& method = *GetParam().method;
    const ParameterRow& row = *GetParam().parameter;
    // The option text, such as "--radius" or "-k", is found through the option table from the
    // parameter, so this also checks that the option table and the method table agree.
    const std::string option = cli::optionName(cli::optionRowOf(row.parameter));
    // The wording depends only on the row's decimals: 0 gives "integer", anything else gives
    // "number", the same split the parseNumber cases show.
    const std::string kind = row.decimals == 0 ? " takes an integer from " : " takes a number from ";
    const std::string range = cli::numberText(row.minimum) + " to " + cli::numberText(row.maximum);

    // Not given: the row's default.
    const cli::Options defaults = cli::parseOptions(localLine(method));
    ASSERT_TRUE(defaults.recipe.local);
    EXPECT_EQ(defaults.recipe.local->method, method.method);
    EXPECT_EQ(defaults.recipe.local->value(row.parameter), row.defaultValue);

    // Both ends of the range must be accepted and kept exactly.
    for (const double end : {row.minimum, row.maximum}) {
        const cli::Options options = cli::parseOptions(localLine(method, {option, cli::numberText(end)}));
        EXPECT_EQ(options.recipe.local->value(row.parameter), end) << cli::numberText(end);
    }
    // One step outside each end must be refused; with a range of 1 to 1000 and a step of 1, "0"
    // and "1001" are tried.
    for (const double beyond : {row.minimum - row.step, row.maximum + row.step}) {
        const std::string text = cli::numberText(beyond);
        EXPECT_EQ(refusal(localLine(method, {option, text})), option + kind + range + ", not '" + text + "'");
    }
    // An integer option must refuse a fraction even when it lies inside the range.
    if (row.decimals == 0) {
        EXPECT_EQ(refusal(localLine(method, {option, "1.5"})), option + kind + range + ", not '1.5'");
    } else {
        // R is held to the hundredth (128.125 is 128.13), k as given.
        const double inside = (row.minimum + row.maximum) / 2 + 0.125;
        const double held = row.parameter == imaging::LocalParameter::Range ? std::round(inside * 100) / 100 : inside;
        EXPECT_EQ(cli::parseOptions(localLine(method, {option, cli::numberText(inside)})).recipe.local->value(row.parameter),
                  held);
    }
    // Text that is not a number gets the same message as an out-of-range one.
    EXPECT_EQ(refusal(localLine(method, {option, "x"})), option + kind + range + ", not 'x'");
}

// One test instance for each method and number, named after the method and the option.
INSTANTIATE_TEST_SUITE_P(EveryMethod, LocalNumber, testing::ValuesIn(everyMethodNumber()),
                         [](const testing::TestParamInfo<MethodNumber>& info) {
                             return std::string(info.param.method->name) + "_" + std::string(info.param.parameter->option);
                         });

// --despeckle N after binary's rule, a global method's or a local one:
// kDespeckleRow's range ends taken, just beyond them refused; other
// commands refuse it.
struct DespeckleCase {
    std::vector<std::string> arguments;
    // Checked only when refusal is null.
    int despeckle;        // the recipe's, when taken
    const char* refusal;  // the usage error, or null
};
void PrintTo(const DespeckleCase& c, std::ostream* out) {
    for (const std::string& argument : c.arguments) *out << argument << " ";
}

class Despeckle : public testing::TestWithParam<DespeckleCase> {};

TEST_P(Despeckle, IsTakenInItsRangeForBinaryOnly) {
    const DespeckleCase& c = GetParam();
    // A refusal case checks only the message and never looks at the recipe.
    if (c.refusal) {
        EXPECT_EQ(refusal(c.arguments), c.refusal);
        return;
    }
    EXPECT_EQ(cli::parseOptions(c.arguments).recipe.despeckle, c.despeckle);
}

// The cases cover the default of 0, both range ends, the "--despeckle=12" form, the option given
// after a global (-t) or local rule, a repeat refused even when both values are valid, and a
// command other than binary.
INSTANTIATE_TEST_SUITE_P(
    Options, Despeckle,
    testing::Values(
        DespeckleCase{{"binary", "a.bmp", "b.bmp"}, 0, nullptr},
        DespeckleCase{{"binary", "--despeckle", "0", "a.bmp", "b.bmp"}, 0, nullptr},
        DespeckleCase{{"binary", "--despeckle", "1000", "a.bmp", "b.bmp"}, 1000, nullptr},
        DespeckleCase{{"binary", "-t", "otsu", "--despeckle", "9", "a.bmp", "b.bmp"}, 9, nullptr},
        DespeckleCase{{"binary", "--local", "sauvola", "--despeckle=12", "a.bmp", "b.bmp"}, 12, nullptr},
        DespeckleCase{{"binary", "--despeckle", "1001", "a.bmp", "b.bmp"}, 0,
                      "--despeckle takes an integer from 0 to 1000, not '1001'"},
        DespeckleCase{{"binary", "--despeckle", "-1", "a.bmp", "b.bmp"}, 0,
                      "--despeckle takes an integer from 0 to 1000, not '-1'"},
        DespeckleCase{{"binary", "--despeckle", "2.5", "a.bmp", "b.bmp"}, 0,
                      "--despeckle takes an integer from 0 to 1000, not '2.5'"},
        DespeckleCase{{"binary", "--despeckle", "3", "--despeckle", "4", "a.bmp", "b.bmp"}, 0,
                      "the despeckling size is given twice"},
        DespeckleCase{{"gray", "--despeckle", "3", "a.bmp", "b.bmp"}, 0, "--despeckle applies to binary only"}));

// --flatten [R] before binary's rule, a global method's or a local one: the
// default without R, R as the next argument only when it is a number (an
// input named as one follows as ./NAME), kFlattenRow's range ends taken and
// just beyond them refused; other commands refuse it.
struct FlattenCase {
    std::vector<std::string> arguments;
    // The default 16 appears whenever --flatten has no number after it.
    int flatten;                     // the recipe's, when taken
    // Checked so that a taken R is shown not to have swallowed an input name, and a name that
    // looks like a number is not taken as R.
    std::vector<std::string> files;  // the inputs and output, when taken
    const char* refusal;             // the usage error, or null
};
void PrintTo(const FlattenCase& c, std::ostream* out) {
    for (const std::string& argument : c.arguments) *out << argument << " ";
}

class Flatten : public testing::TestWithParam<FlattenCase> {};

TEST_P(Flatten, TakesItsReachWhenGivenForBinaryOnly) {
    const FlattenCase& c = GetParam();
    if (c.refusal) {
        EXPECT_EQ(refusal(c.arguments), c.refusal);
        return;
    }
    // The files are compared as well as the reach, because both depend on whether the argument
    // after --flatten was read as R.
    const cli::Options options = cli::parseOptions(c.arguments);
    EXPECT_EQ(options.recipe.flatten, c.flatten);
    EXPECT_EQ(options.files, c.files);
}

const std::vector<std::string> kInOut = {"a.bmp", "b.bmp"};

// "--flatten" at the very end or before another option takes the default; "./12" is not a number,
// so it stays an input; 7 lies below the minimum of 8; a repeat is refused even when only the
// second gives R; sobel's refusal adds the reason.
INSTANTIATE_TEST_SUITE_P(
    Options, Flatten,
    testing::Values(
        FlattenCase{{"binary", "a.bmp", "b.bmp"}, 0, kInOut, nullptr},
        FlattenCase{{"binary", "--flatten", "a.bmp", "b.bmp"}, 16, kInOut, nullptr},
        FlattenCase{{"binary", "a.bmp", "b.bmp", "--flatten"}, 16, kInOut, nullptr},
        FlattenCase{{"binary", "--flatten", "8", "a.bmp", "b.bmp"}, 8, kInOut, nullptr},
        FlattenCase{{"binary", "--flatten=1000", "a.bmp", "b.bmp"}, 1000, kInOut, nullptr},
        FlattenCase{{"binary", "-t", "otsu", "--flatten", "25", "a.bmp", "b.bmp"}, 25, kInOut, nullptr},
        FlattenCase{{"binary", "--flatten", "--local", "sauvola", "a.bmp", "b.bmp"}, 16, kInOut, nullptr},
        FlattenCase{{"binary", "--flatten", "./12", "b.bmp"}, 16, {"./12", "b.bmp"}, nullptr},
        FlattenCase{{"binary", "--flatten", "7", "a.bmp", "b.bmp"}, 0, {},
                    "--flatten takes an integer from 8 to 1000, not '7'"},
        FlattenCase{{"binary", "--flatten=1001", "a.bmp", "b.bmp"}, 0, {},
                    "--flatten takes an integer from 8 to 1000, not '1001'"},
        FlattenCase{{"binary", "--flatten", "-20", "a.bmp", "b.bmp"}, 0, {},
                    "--flatten takes an integer from 8 to 1000, not '-20'"},
        FlattenCase{{"binary", "--flatten", "12.5", "a.bmp", "b.bmp"}, 0, {},
                    "--flatten takes an integer from 8 to 1000, not '12.5'"},
        FlattenCase{{"binary", "--flatten", "--flatten", "9", "a.bmp", "b.bmp"}, 0, {},
                    "the light flattening is given twice"},
        FlattenCase{{"sobel", "--flatten", "a.bmp", "b.bmp"}, 0, {},
                    "--flatten applies to binary only: sobel compares gradient magnitudes, not gray levels"},
        FlattenCase{{"gray", "--flatten=9", "a.bmp", "b.bmp"}, 0, {}, "--flatten applies to binary only"}));

// auto brings its flattening and despeckling: each taken unless its option
// gives its own (--despeckle 0: none); the other methods bring neither.
TEST(LocalOptions, AutoBringsItsStepsUnlessTheOptionsGiveTheirOwn) {
    struct StepsCase {
        std::vector<std::string> arguments;
        int flatten;
        int despeckle;
    };
    // Auto's own steps come from its method row, so the expected values follow the table rather
    // than fixed numbers.
    const imaging::MethodSteps steps = imaging::rowOf(imaging::LocalMethod::Auto).steps;
    // These asserts make the cases below tell a taken step apart from an absent one; with a step
    // of 0 they would pass without checking anything.
    ASSERT_GT(steps.flatten, 0);
    ASSERT_GT(steps.despeckle, 1);
    for (const StepsCase& c : {
             // Options override auto's steps in either order: "--despeckle 0" given before
             // "--local auto" still switches despeckling off, and a bare --flatten gives
             // kFlattenRow's default, not auto's flatten step.
             StepsCase{{"binary", "--local", "auto", "a.bmp", "b.bmp"}, steps.flatten, steps.despeckle},
             StepsCase{{"binary", "--local", "auto", "--flatten", "30", "a.bmp", "b.bmp"}, 30, steps.despeckle},
             StepsCase{{"binary", "--despeckle", "0", "--local", "auto", "a.bmp", "b.bmp"}, steps.flatten, 0},
             StepsCase{{"binary", "--local", "auto", "--despeckle", "25", "--flatten", "a.bmp", "b.bmp"},
                       int(imaging::kFlattenRow.defaultValue), 25},
             StepsCase{{"binary", "--local", "gaussian", "a.bmp", "b.bmp"}, 0, 0},
         }) {
        const cli::Options options = cli::parseOptions(c.arguments);
        std::string line;
        // The arguments are joined only so that a failure shows which line failed.
        for (const std::string& argument : c.arguments) line += argument + " ";
        EXPECT_EQ(options.recipe.flatten, c.flatten) << line;
        EXPECT_EQ(options.recipe.despeckle, c.despeckle) << line;
    }
}

// For each method, every option row bound to a parameter the method does not take must be refused,
// and the message must list the options the method does take, joined by cli::joinedWithAnd.
TEST(LocalOptions, ANumberTheMethodDoesNotTakeIsRefusedNamingThoseItTakes) {
    int refused = 0;
    for (const LocalMethodRow& method : imaging::kLocalMethodRows) {
        std::vector<std::string> taken;
        for (const ParameterRow& parameter : method.parameters)
            taken.push_back(cli::optionName(cli::optionRowOf(parameter.parameter)));
        for (const cli::OptionRow& row : cli::optionRows()) {
            // Rows with no parameter belong to the tool itself and are skipped, as are the
            // parameters this method accepts.
            if (!row.parameter || imaging::parameterOf(method.method, *row.parameter)) continue;
            // The value "1" is never judged: the option is refused for not applying, not for its
            // range.
            EXPECT_EQ(refusal(localLine(method, {cli::optionName(row), "1"})),
                      cli::optionName(row) + " does not apply to --local " + std::string(method.name) +
                          ", which takes " + cli::joinedWithAnd(taken));
            ++refused;
        }
    }
    // Without this count the test would also pass if every method took every number.
    EXPECT_GT(refused, 0);  // some method lacks some number
}

TEST(LocalOptions, AnUnknownMethodIsRefusedListingEveryMethod) {
    std::string names;
    // The names are joined with ", " in table order, with no "and", to match the refusal text.
    for (const LocalMethodRow& method : imaging::kLocalMethodRows) names += (names.empty() ? "" : ", ") + std::string(method.name);
    EXPECT_EQ(refusal({"binary", "--local", "bernsen", "in.bmp", "out.bmp"}),
              "unknown local method 'bernsen'; --local takes one of " + names);
}

// Each option row must have a unique id, short name and long name; a short name of 0 or an empty
// long name means the row has none and is not compared.
TEST(Options, EveryNameIsOneOptionsAndEveryNumberOfAMethodHasOne) {
    std::set<char> shortNames;
    std::set<std::string> longNames;
    std::set<int> ids;
    for (const cli::OptionRow& row : cli::optionRows()) {
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
        if (row.shortName) {
            EXPECT_TRUE(shortNames.insert(row.shortName).second) << row.shortName;
        }
        if (!row.longName.empty()) {
            EXPECT_TRUE(longNames.insert(row.longName).second) << row.longName;
        }
        // Looking a row up by its id must return the very same row, not a copy that merely
        // matches.
        EXPECT_EQ(cli::optionRowOf(row.id), &row);
    }
    // Each number a local method takes must map to an option row bound to that same parameter.
    for (const MethodNumber& number : everyMethodNumber())
        EXPECT_EQ(cli::optionRowOf(number.parameter->parameter).parameter, number.parameter->parameter);
}

// The options are read from the arguments alone: folders and files that do
// not exist are the inputs' business.
TEST(Options, ReadNoFile) {
    // Every path given here is missing, yet parsing succeeds, which shows that parsing never opens
    // or checks them.
    const cli::Options options = cli::parseOptions(
        {"gray", "-r", "-o", "no/such/folder", "--files-from", "/no/such/list", "--report", "no/such/r.tsv", "nothing"});
    EXPECT_EQ(options.outputDir, "no/such/folder");
    EXPECT_EQ(options.lists, std::vector<std::string>{"/no/such/list"});
    EXPECT_EQ(options.files, std::vector<std::string>{"nothing"});
}

// The one ranged reader for the numbers of the tool's own options.
struct NumberCase {
    const char* text;
    // The third field picks the wording: 0 reads an integer, 2 reads a number with decimals.
    cli::NumberRange range;
    double value;           // when accepted
    const char* complaint;  // nullptr: accepted
};

class RangedNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(RangedNumber, IsReadOrRefused) {
    const NumberCase& c = GetParam();
    if (!c.complaint) {
        // "--n" stands as the option name that is put into the message.
        EXPECT_EQ(cli::parseNumber(c.text, "--n", c.range), c.value);
        return;
    }
    try {
        cli::parseNumber(c.text, "--n", c.range);
        // Reached only when no exception was thrown, so a refusal case that is accepted still
        // fails.
        ADD_FAILURE() << c.text << " was read";
    } catch (const cli::UsageError& e) {
        EXPECT_EQ(std::string(e.what()), c.complaint);
    }
}

// Leading zeros are accepted ("007" is 7), while a sign "+", empty text, a lone "-", an integer
// too long to hold, an overflowing "1e999", "nan" and trailing letters are all refused; with
// decimals, exponents and ".5" are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangedNumber,
    testing::Values(NumberCase{"0", {0, 255, 0}, 0, nullptr}, NumberCase{"255", {0, 255, 0}, 255, nullptr},
                    NumberCase{"007", {0, 255, 0}, 7, nullptr},
                    NumberCase{"256", {0, 255, 0}, 0, "--n takes an integer from 0 to 255, not '256'"},
                    NumberCase{"+5", {0, 255, 0}, 0, "--n takes an integer from 0 to 255, not '+5'"},
                    NumberCase{"-1", {0, 255, 0}, 0, "--n takes an integer from 0 to 255, not '-1'"},
                    NumberCase{"", {0, 255, 0}, 0, "--n takes an integer from 0 to 255, not ''"},
                    NumberCase{"-", {-9, 9, 0}, 0, "--n takes an integer from -9 to 9, not '-'"},
                    NumberCase{"99999999999999999999", {0, 255, 0}, 0,
                               "--n takes an integer from 0 to 255, not '99999999999999999999'"},
                    NumberCase{"-9", {-9, 9, 0}, -9, nullptr}, NumberCase{"2e-1", {-5, 5, 2}, 0.2, nullptr},
                    NumberCase{"-.5", {-5, 5, 2}, -0.5, nullptr},
                    NumberCase{"1e999", {-5, 5, 2}, 0, "--n takes a number from -5 to 5, not '1e999'"},
                    NumberCase{"nan", {-5, 5, 2}, 0, "--n takes a number from -5 to 5, not 'nan'"},
                    NumberCase{"0.5x", {-5, 5, 2}, 0, "--n takes a number from -5 to 5, not '0.5x'"}));

// Text with every run of spaces and line ends made one space: the help as
// words, whatever its line breaks.
std::string words(const std::string& text) {
    // Spaces and line ends count as blanks; leading blanks are dropped and each run becomes one
    // space, so "a \n  b" gives "a b". A single trailing space can remain, and tabs are left as
    // they are.
    std::string result;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n';
        if (space && (result.empty() || result.back() == ' ')) continue;
        result += space ? ' ' : c;
    }
    return result;
}

TEST(Help, ShowsEveryMethodWithItsRowsWords) {
    // The help is reduced to words so that the checks below do not depend on where wrapping breaks
    // lines.
    const std::string help = words(cli::helpText());
    for (const imaging::GlobalMethodRow& row : imaging::kGlobalMethodRows)
        EXPECT_NE(help.find(std::string(row.name) + " " + std::string(row.summary)), std::string::npos) << row.name;
    for (const LocalMethodRow& row : imaging::kLocalMethodRows)
        EXPECT_NE(help.find(std::string(row.name) + " " + std::string(row.formula) + ": " + std::string(row.summary) +
                            "; " + cli::parameterSummary(row)),
                  std::string::npos)
            << row.name;
    for (const cli::OptionRow& row : cli::optionRows())
        EXPECT_NE(help.find(words(cli::optionSynopsis(row) + " " + cli::optionHelp(row))), std::string::npos)
            << row.longName;
}

TEST(Help, ParameterSummaryGivesEachNumbersRangeAndDefault) {
    // Each number appears in the method's order as "option minimum to maximum (default d)",
    // separated by commas; auto adds its flatten and despeckle steps after a semicolon.
    EXPECT_EQ(cli::parameterSummary(imaging::rowOf(imaging::LocalMethod::Mean)),
              "--radius 1 to 1000 (default 10), -C -255 to 255 (default 20)");
    EXPECT_EQ(cli::parameterSummary(imaging::rowOf(imaging::LocalMethod::Niblack)),
              "--radius 1 to 1000 (default 20), -k -5 to 5 (default -0.4), -C -255 to 255 (default 16)");
    EXPECT_EQ(cli::parameterSummary(imaging::rowOf(imaging::LocalMethod::Auto)),
              "--radius 1 to 1000 (default 15), -C -255 to 255 (default 22); with --flatten 64 and --despeckle 4 "
              "unless given (--despeckle 0: none)");
    EXPECT_EQ(cli::parameterSummary(imaging::rowOf(imaging::LocalMethod::Sauvola)),
              "--radius 1 to 1000 (default 7), -k -5 to 5 (default 0.08), -R 1 to 255 (default 192), -C -255 to 255 "
              "(default 4)");
    EXPECT_EQ(cli::parameterSummary(imaging::rowOf(imaging::LocalMethod::Phansalkar)),
              "--radius 1 to 1000 (default 5), -k -5 to 5 (default 0.1), -R 0.01 to 1 (default 0.5)");
}

// A number whose unit is each method's own names the unit for each method;
// one unit for all is said once.
TEST(Help, ANumberInEachMethodsUnitNamesItForEach) {
    // R's range and default differ from method to method, so the help names the unit for each
    // method, and C, which uses one unit for all, names it once.
    EXPECT_EQ(cli::optionHelp(cli::optionRowOf(imaging::LocalParameter::Range)),
              "binary: the range of the spread s, where k moves T not at all, for --local sauvola in gray levels "
              "(Sauvola and Pietikainen's 128, scikit-image's 127.5) and for --local phansalkar with levels taken as "
              "0 to 1 (Phansalkar and others' 0.5) (its range and default: see each method)");
    EXPECT_EQ(cli::optionHelp(cli::optionRowOf(imaging::LocalParameter::C)),
              "binary: the offset in gray levels subtracted from the threshold T, for --local auto, mean, gaussian, "
              "niblack and sauvola (its range and default: see each method)");
}

TEST(Help, WrapsAtTheWidthAndIndentsToTheColumn) {
    // The option is padded to column 8, and words are added while the line stays within 16: "  -x
    // one two" is 15 long, and adding " three" would make 21, so "three" starts a new line
    // indented by 8.
    EXPECT_EQ(cli::wrapped("  -x", "one two three four", 8, 16), "  -x    one two\n        three\n        four\n");
    // An option longer than the column is followed by two spaces instead of padding.
    EXPECT_EQ(cli::wrapped("  --longer", "a b", 8, 79), "  --longer  a b\n");
    // A word longer than the width is kept whole on a line of its own.
    EXPECT_EQ(cli::wrapped("", "abcdefghij klm", 0, 5), "abcdefghij\nklm\n");
}

TEST(DocTables, MarkersAreFilledFromTheRows) {
    // A roff marker has no end marker: the whole marker line is replaced by the table.
    const std::string roff = cli::fillTables("before\n.\\\" table: global-methods\nafter\n");
    EXPECT_EQ(roff, "before\n" + cli::docTable("global-methods", cli::DocStyle::Roff) + "after\n");
    for (const imaging::GlobalMethodRow& row : imaging::kGlobalMethodRows)
        EXPECT_NE(roff.find(".B " + std::string(row.name) + "\n"), std::string::npos);

    // A Markdown table keeps its start and end comments; only what lies between them is replaced,
    // and text after the name in the start comment is kept.
    const std::string stale = "# x\n<!-- table: local-methods; note -->\n| old |\n<!-- end of table: local-methods -->\nend\n";
    const std::string markdown = cli::fillTables(stale);
    EXPECT_EQ(markdown, "# x\n<!-- table: local-methods; note -->\n" +
                            cli::docTable("local-methods", cli::DocStyle::Markdown) +
                            "<!-- end of table: local-methods -->\nend\n");
    // Filling an already filled document leaves it unchanged, so the tool can be run again on the
    // same file.
    EXPECT_EQ(cli::fillTables(markdown), markdown);  // filled once, it stays
    for (const LocalMethodRow& row : imaging::kLocalMethodRows)
        EXPECT_NE(markdown.find("| `" + std::string(row.name) + "` |"), std::string::npos);

    // A start comment with no end comment, or a table name that is not known, raises
    // std::invalid_argument instead of producing output.
    EXPECT_THROW(cli::fillTables("<!-- table: options -->\n| no end |\n"), std::invalid_argument);
    EXPECT_THROW(cli::fillTables(".\\\" table: colours\n"), std::invalid_argument);
}

TEST(DocTables, EscapeWhatTheirFormatsWouldRead) {
    const std::string roff = cli::docTable("local-parameters", cli::DocStyle::Roff);
    // Roff reads a plain "-" as a hyphen, so each dash is written as "\-", and the argument is set
    // in italics with \fI...\fP.
    EXPECT_NE(roff.find(".BR \\-\\-radius \" \" \\fIR\\fP\n"), std::string::npos) << roff;
    EXPECT_NE(roff.find(".BR \\-k \" \" \\fIK\\fP\n"), std::string::npos) << roff;
    const std::string options = cli::docTable("options", cli::DocStyle::Markdown);
    EXPECT_NE(options.find("`-t`, `--threshold N`"), std::string::npos) << options;
    // No help text breaks a row into more cells, or turns into emphasis.
    std::size_t start = 0;
    // Each line of the Markdown table is walked; a backslash skips the next character, so escaped
    // pipes, asterisks and underscores are not counted.
    for (std::size_t end; (end = options.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = options.substr(start, end - start);
        int cells = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\') {
                ++i;  // an escaped character
                continue;
            }
            cells += line[i] == '|';
            EXPECT_TRUE(line[i] != '*' && line[i] != '_') << line;
        }
        // Three unescaped pipes mean exactly two cells: the leading pipe, the one between the
        // cells and the trailing pipe.
        EXPECT_EQ(cells, 3) << line;
    }
    // No raw "<=" may appear anywhere in the options table.
    EXPECT_EQ(options.find("<="), std::string::npos) << options;
}

}  // namespace

/*
 * Builds the table of every option once, the fixed rows plus one row for each distinct number of
 * the local methods placed right after --local, and answers every question about options from it.
 * The help text, the getopt tables, option names in messages and the method summaries all read the
 * same rows, so a change to a row shows up in all of them. The rows sit in a function-local static
 * that is never changed afterwards, so pointers and C strings taken from them stay valid for the
 * life of the program.
 */
#include "option_table.h"

#include <algorithm>
#include <cctype>

#include "formats/format_table.h"
#include "imaging/recipe.h"

namespace cli {

namespace {

using imaging::LocalParameter;

// The options the batch tool has of its own; the local methods' numbers are
// inserted after --local.
std::vector<OptionRow> fixedRows() {
    // Written twice into the threshold help, once as the default and once as the level kept when a
    // method finds none.
    const std::string defaultThreshold = std::to_string(imaging::kDefaultThreshold);
    const Commands binary = commandBit(Operation::Binary);
    const Commands binaryAndSobel = binary | commandBit(Operation::Sobel);
    // Fields in OptionRow's order: id, short letter, long name, argument name, help, commands,
    // noun, local parameter. Only the --flatten row adds a ninth value, true for valueOptional,
    // which makes its synopsis "--flatten [R]" and its getopt entry take an optional argument.
    return {
        {kThreshold, 't', "threshold", "N",
         "the threshold, an integer from " + rangeText(kThresholdRange) + " (default " + defaultThreshold +
             "); for binary also a METHOD that finds each file's own level from its gray-level histogram (see "
             "Threshold methods; -v names the level; a picture where the method finds none keeps " +
             defaultThreshold + ", with a warning)",
         binaryAndSobel, "the threshold", {}},
        {kLocal, '\0', "local", "METHOD",
         "each pixel against a threshold T of its own, from the gray levels in the square window around it, for "
         "pages lit unevenly (see Local methods)",
         binary, "the local method", {}},
        {kFlatten, '\0', std::string(imaging::kFlattenRow.option), "R",
         "before the rule, " + std::string(imaging::kFlattenRow.help) +
             ", so that a page lit unevenly (a vignette, a shadow, a lamp's hot spot) turns evenly white and one "
             "level reads it (a METHOD's level then comes from the flattened levels); R an integer from " +
             rangeText(kFlattenRange) + " (default " + std::to_string(int(imaging::kFlattenRow.defaultValue)) +
             "), given as --flatten R or --flatten=R (an input named as a number right after it: write ./NAME)",
         binary, "the light flattening", {}, true},
        {kDespeckle, '\0', std::string(imaging::kDespeckleRow.option), "N",
         "after the rule, " + std::string(imaging::kDespeckleRow.help) + " (black specks 8-connected, "
         "white holes 4-connected and touching no edge), an integer from " + rangeText(kDespeckleRange) +
             "; 0 and 1 change nothing (default " + std::to_string(int(imaging::kDespeckleRow.defaultValue)) + ")",
         binary, "the despeckling size", {}},
        {kInvert, '\0', "invert", "",
         "black and white swapped after the rule, for light ink on a dark ground; sobel's one-pixel frame keeps its "
         "gray level",
         binaryAndSobel, "", {}},
        {kDepth, '\0', "depth", "BITS",
         "bits per pixel of the .bmp results: 24 (the default), 8 (a gray-level table; gray, binary and sobel) or 1 "
         "(black and white, an eighth of a byte a pixel; binary and sobel, whose one-pixel frame is then white where "
         "its gray level is above 127, black elsewhere)",
         kEveryCommand, "the depth", {}},
        {kOutputDir, 'o', "output-dir", "DIR",
         "write each result into the existing directory DIR under its input's file name; allows several inputs",
         kEveryCommand, "the output directory", {}},
        {kRecursive, 'r', "recursive", "",
         "a folder argument stands for every picture in it and its subfolders (every name ending in " +
             formats::pictureExtensions() + ", in any letter case), in sorted order; hidden files and folders are skipped, links to folders not followed, the output folder left out; "
         "with -o each result keeps its path below the folder, subfolders of DIR created as needed",
         kEveryCommand, "", {}},
        {kFormat, '\0', "format", "FMT",
         "with -o DIR (or the output \"-\"): write every result as " + formats::formatNames() +
             ", its name taking the extension " + formats::resultExtensions() + "; without it a result keeps its input's name and so its format",
         kEveryCommand, "the output format", {}},
        {kBase, '\0', "base", "DIR",
         "with -o: each input named or listed as a file keeps its path below DIR instead of its file name alone",
         kEveryCommand, "the base folder", {}},
        {kInPlace, '\0', "in-place", "",
         "let a result replace its own input (safe save); without -o, every file named is an input replaced by its "
         "result",
         kEveryCommand, "", {}},
        {kFilesFrom, '\0', "files-from", "FILE",
         "read more inputs from FILE, one path a line (\"-\": the standard input); empty lines are skipped; a line "
         "ending in a carriage return, longer than a path or with a NUL byte is an error",
         kEveryCommand, "", {}},
        {kShard, '\0', "shard", "K/N",
         "process only the inputs at positions K, K+N, K+2N, ... of the list (0 <= K < N): N runs with K = 0..N-1 "
         "cover every input exactly once; the list is read as a stream and only the shard's inputs kept",
         kEveryCommand, "the shard", {}},
        {kSkipExisting, '\0', "skip-existing", "",
         "keep a result that exists already (results are only ever put in place whole) and count its input skipped; a "
         "file there that is not a picture of the input's size in its name's format fails, named",
         kEveryCommand, "", {}},
        {kFailedList, '\0', "failed-list", "FILE",
         "write the inputs that failed or were not done, one per line as listed, for a later --files-from FILE",
         kEveryCommand, "the failed list", {}},
        {kNull, '0', "null", "",
         "the lists of --files-from and --failed-list hold names ended by NUL bytes (find -print0, xargs -0)",
         kEveryCommand, "", {}},
        {kReport, '\0', "report", "FILE",
         "write one line per input: path, outcome, message, milliseconds, output, tab-separated (see the manual); \"-\" is "
         "the standard output, a log or device is written after what it holds; never an input, output or list of the run",
         kEveryCommand, "the report", {}},
        {kJobs, 'j', "jobs", "N",
         "process up to N files side by side, " + rangeText(kJobsRange) + " (default: twice the available cores)",
         kEveryCommand, "", {}},
        {kMemory, '\0', "memory", "SIZE",
         "keep the pictures in flight within SIZE, as their headers state them (512M, 1G, 2048K or bytes; default a "
         "quarter of the memory the process may use: the machine's, or its control group's limit, such as a Slurm "
         "task's --mem); a file whose picture needs more runs alone",
         kEveryCommand, "", {}},
        {kVerbose, 'v', "verbose", "",
         "add the technical reason to error messages (the system's reason, such as \"No space left on device\", and "
         "why a file is no picture, such as \"PNG: IDAT: CRC error\", are always shown)",
         kEveryCommand, "", {}},
        {kQuiet, 'q', "quiet", "", "show errors only: no progress, warnings or notes", kEveryCommand, "", {}},
        {kHelp, 'h', "help", "", "show this help and exit", kEveryCommand, "", {}},
        {kVersion, 'V', "version", "", "show the version and exit", kEveryCommand, "", {}},
    };
}

// The row of a local methods' number: a one-letter name is a short option
// ("-k"), a longer one a long option ("--radius").
OptionRow parameterRow(const imaging::ParameterRow& parameter, int longOnlyId) {
    // One letter such as "k" becomes "-k" with the letter as its id; a longer name such as
    // "radius" is long-only and gets longOnlyId.
    const bool isShort = parameter.option.size() == 1;
    std::vector<std::string> methods;
    // A number in each method's own unit names the unit for each.
    std::vector<std::string> units;
    // The unit is looked up per method, since the same parameter may be counted in different units
    // by different methods.
    for (const imaging::LocalMethodRow* method : methodsTaking(parameter.parameter)) {
        methods.emplace_back(method->name);
        const std::string_view unit = imaging::parameterOf(method->method, parameter.parameter)->unit;
        if (!unit.empty()) units.push_back("for --local " + std::string(method->name) + " " + std::string(unit));
    }
    // Compared by count: the parameter is taken by every method when every row of the method table
    // was returned.
    const bool everyMethod = methods.size() == std::size(imaging::kLocalMethodRows);
    OptionRow row;
    row.id = isShort ? parameter.option[0] : longOnlyId;
    row.shortName = isShort ? parameter.option[0] : '\0';
    row.longName = isShort ? "" : std::string(parameter.option);
    // The help's value name is the option's first letter in upper case: "radius" gives "R", "k"
    // gives "K".
    row.argument = std::string(1, char(std::toupper(static_cast<unsigned char>(parameter.option[0]))));
    // Units take precedence: when any method names a unit, the help lists those per-method
    // phrases; otherwise it says "every local method" or names the methods taking it.
    const std::string forWhom =
        !units.empty() ? joinedWithAnd(units)
        : everyMethod  ? std::string("for every local method")
                       : "for --local " + joinedWithAnd(methods);
    row.help = std::string(parameter.help) + ", " + forWhom + " (its range and default: see each method)";
    row.commands = commandBit(Operation::Binary);
    // Non-empty in either case, so giving a local number twice is an error like the other numbered
    // options.
    row.noun = isShort ? std::string(parameter.option) : "the " + std::string(parameter.option);
    row.parameter = parameter.parameter;
    return row;
}

// A parameter shared by several methods gets one row, built from the first method in table order
// that takes it. Long-only ids count every row made so far, short ones included, so they stay
// distinct from each other, and from the letters because they start at 256 or above.
std::vector<OptionRow> makeRows() {
    std::vector<OptionRow> rows = fixedRows();
    std::vector<OptionRow> parameters;
    for (const imaging::LocalMethodRow& method : imaging::kLocalMethodRows)
        for (const imaging::ParameterRow& parameter : method.parameters) {
            const auto same = [&](const OptionRow& row) { return row.parameter == parameter.parameter; };
            if (std::none_of(parameters.begin(), parameters.end(), same))
                parameters.push_back(parameterRow(parameter, kFirstParameterId + int(parameters.size())));
        }
    // The numbers are inserted right after --local, so the help lists them under the method
    // option.
    const auto local = std::find_if(rows.begin(), rows.end(), [](const OptionRow& row) { return row.id == kLocal; });
    rows.insert(local + 1, parameters.begin(), parameters.end());
    return rows;
}

}  // namespace

// Gives "" for an operation that has no command row. The names come from string literals, so
// data() is NUL-terminated.
const char* operationName(Operation operation) {
    for (const CommandRow& command : kCommandRows)
        if (command.operation == operation) return command.name.data();
    return "";
}

// Names follow kCommandRows' order, not the order of the bits.
std::string commandNames(Commands commands) {
    std::vector<std::string> names;
    for (const CommandRow& command : kCommandRows)
        if (commands & commandBit(command.operation)) names.emplace_back(command.name);
    return joinedWithAnd(names);
}

// Built on the first call, and C++ makes that initialization run once even across threads.
const std::vector<OptionRow>& optionRows() {
    static const std::vector<OptionRow> rows = makeRows();
    return rows;
}

// A linear search over a few dozen rows. Gives null for an id with no row, such as getopt's '?' or
// ':'.
const OptionRow* optionRowOf(int id) {
    for (const OptionRow& row : optionRows())
        if (row.id == id) return &row;
    return nullptr;
}

const OptionRow& optionRowOf(imaging::LocalParameter parameter) {
    for (const OptionRow& row : optionRows())
        if (row.parameter == parameter) return row;
    // Falls back to the first row rather than returning a null reference.
    return optionRows().front();  // not reached: every parameter of a method has a row
}

// The long name is preferred: a row with both, such as the threshold, is named "--threshold".
std::string optionName(const OptionRow& row) {
    return row.longName.empty() ? std::string("-") + row.shortName : "--" + row.longName;
}

std::string optionSynopsis(const OptionRow& row) {
    // Two spaces stand in for a missing short option, so long names line up: "-t, --threshold"
    // over "    --local".
    std::string synopsis = row.shortName ? std::string("-") + row.shortName : "  ";
    if (!row.longName.empty()) synopsis += (row.shortName ? ", --" : "  --") + row.longName;
    if (!row.argument.empty()) synopsis += row.valueOptional ? " [" + row.argument + "]" : " " + row.argument;
    return synopsis;
}

std::string optionHelp(const OptionRow& row) {
    // Every-command options keep their bare help. Others are prefixed, for example "binary: " for
    // --local.
    return row.commands == kEveryCommand ? row.help : commandNames(row.commands) + ": " + row.help;
}

const GetoptTables& getoptTables() {
    static const GetoptTables tables = [] {
        GetoptTables made;
        // Each short letter is then followed by nothing, ":" for a required value or "::" for an
        // optional one, so "--flatten" may stand alone.
        made.shortOptions = "-:";
        for (const OptionRow& row : optionRows()) {
            const int argument = row.argument.empty() ? no_argument
                                 : row.valueOptional  ? optional_argument
                                                      : required_argument;
            if (row.shortName)
                made.shortOptions += std::string(1, row.shortName) + (argument == no_argument         ? ""
                                                                      : argument == optional_argument ? "::"
                                                                                                      : ":");
            // The rows live as long as the program: their names may be kept.
            if (!row.longName.empty()) made.longOptions.push_back({row.longName.c_str(), argument, nullptr, row.id});
        }
        // getopt_long finds the end of the long table by this all-zero entry.
        made.longOptions.push_back({nullptr, 0, nullptr, 0});
        return made;
    }();
    return tables;
}

std::string joinedWithAnd(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // For three items: "a", then ", b", then " and c". An empty list gives "" and one item
        // stands alone.
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

std::vector<const imaging::LocalMethodRow*> methodsTaking(imaging::LocalParameter parameter) {
    std::vector<const imaging::LocalMethodRow*> methods;
    for (const imaging::LocalMethodRow& method : imaging::kLocalMethodRows)
        if (imaging::parameterOf(method.method, parameter)) methods.push_back(&method);
    return methods;
}

std::string parameterSummary(const imaging::LocalMethodRow& method) {
    std::vector<std::string> parts;
    // Each part names the option as messages do, for example "--radius 1 to 1000 (default 15)",
    // with the range and default from this method's own row.
    for (const imaging::ParameterRow& parameter : method.parameters)
        parts.push_back(optionName(optionRowOf(parameter.parameter)) + " " +
                        rangeText({parameter.minimum, parameter.maximum, parameter.decimals}) + " (default " +
                        numberText(parameter.defaultValue) + ")");
    std::string summary;
    // Parts are joined with ", " only, without the final "and" that joinedWithAnd would add.
    for (const std::string& part : parts) summary.append(summary.empty() ? "" : ", ").append(part);
    // The steps it brings, each taken unless its option is given.
    std::vector<std::string> steps;
    // A step appears only when the method's value for it is non-zero, written as the option with
    // that value, such as "--despeckle 3".
    if (method.steps.flatten) steps.push_back(optionName(*optionRowOf(kFlatten)) + " " + std::to_string(method.steps.flatten));
    if (method.steps.despeckle)
        steps.push_back(optionName(*optionRowOf(kDespeckle)) + " " + std::to_string(method.steps.despeckle));
    if (!steps.empty()) summary += "; with " + joinedWithAnd(steps) + " unless given (--despeckle 0: none)";
    return summary;
}

}  // namespace cli

// The batch tool's commands and options, each described once: its names,
// the value it takes, what it does and which commands take it. getopt's
// tables, the help, the generated tables of the manual page and the README,
// and the usage errors that name an option all read these rows. The numbers
// of the local threshold methods (--radius, -k, -C) are rows made from the
// method table (imaging/methods.h): their names, ranges and defaults are
// written there only.
#pragma once

#include <getopt.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/methods.h"
#include "imaging/operations.h"
#include "option_values.h"

namespace cli {

using Operation = imaging::Operation;

// ---- commands ---------------------------------------------------------------

struct CommandRow {
    std::string_view name;  // on the command line: "gray"
    Operation operation;
    std::string_view help;
};

inline constexpr CommandRow kCommandRows[] = {
    {"convert", Operation::Convert, "the picture itself at 24 bits per pixel"},
    {"gray", Operation::Gray, "every pixel at its gray level: (28 blue + 151 green + 77 red) / 256, rounded down"},
    {"binary", Operation::Binary, "white where the gray level is above the threshold, black elsewhere"},
    {"sobel", Operation::Sobel,
     "Sobel edges: black where the gradient magnitude of the gray levels is above the threshold, white "
     "elsewhere; the one-pixel frame keeps its gray level"},
};

// The command's name on the command line ("gray" for Operation::Gray).
const char* operationName(Operation operation);

// A set of commands, one bit per operation.
using Commands = unsigned;
constexpr Commands commandBit(Operation operation) { return 1u << unsigned(operation); }
inline constexpr Commands kEveryCommand = commandBit(Operation::Convert) | commandBit(Operation::Gray) |
                                          commandBit(Operation::Binary) | commandBit(Operation::Sobel);

// "binary and sobel": the names of the commands in `commands`.
std::string commandNames(Commands commands);

// ---- options ----------------------------------------------------------------

// What getopt_long returns for each option: its letter, or from 256 on for
// an option that has a long name only.
enum OptionId : int {
    kThreshold = 't', kOutputDir = 'o', kJobs = 'j', kVerbose = 'v', kQuiet = 'q', kHelp = 'h', kVersion = 'V',
    kRecursive = 'r', kNull = '0',
    kInPlace = 256, kFilesFrom, kShard, kReport, kLocal, kInvert, kBase, kSkipExisting, kFailedList, kFormat,
    kDepth, kMemory, kDespeckle, kFlatten,
    kFirstParameterId  // the ids of the local methods' numbers that have a long name only
};

// The threshold of binary and sobel: a gray level. --jobs: files side by side.
inline constexpr NumberRange kThresholdRange{0, 255, 0};
inline constexpr NumberRange kJobsRange{1, 9999, 0};
// --despeckle: kDespeckleRow's range.
inline constexpr NumberRange kDespeckleRange{imaging::kDespeckleRow.minimum, imaging::kDespeckleRow.maximum,
                                             imaging::kDespeckleRow.decimals};

// --flatten: kFlattenRow's range.
inline constexpr NumberRange kFlattenRange{imaging::kFlattenRow.minimum, imaging::kFlattenRow.maximum,
                                           imaging::kFlattenRow.decimals};

struct OptionRow {
    int id = 0;               // an OptionId, or a parameter's id
    char shortName = '\0';    // '\0': none
    std::string longName;     // without "--"; empty: none
    std::string argument;     // the value's name in the help ("N"); empty: the option takes none
    std::string help;         // what it does, one paragraph
    Commands commands = kEveryCommand;  // the commands that take it
    std::string noun;         // "the threshold": given twice it is an error; empty: it may be repeated
    std::optional<imaging::LocalParameter> parameter;  // a number of the local methods
    bool valueOptional = false;  // the value may be left out: "--flatten [R]" (see parseOptions)
};

// Every option, in the order the help lists them.
const std::vector<OptionRow>& optionRows();

// The row of the option getopt returned as `id`; null for none.
const OptionRow* optionRowOf(int id);

// The row of a local methods' number.
const OptionRow& optionRowOf(imaging::LocalParameter parameter);

// The option as messages name it: "--radius", "-k".
std::string optionName(const OptionRow& row);

// "-t, --threshold N", "    --local METHOD", "    --flatten [R]": the
// option's left column in the help, without indentation.
std::string optionSynopsis(const OptionRow& row);

// The row's help with the commands that take it in front ("binary and
// sobel: ...") when not every command does.
std::string optionHelp(const OptionRow& row);

// getopt_long's tables, made from the rows: non-options come back in order
// as value 1 (a leading "-"), and a missing value is told apart from an
// unknown option (":"). The long table ends with a row of zeros.
struct GetoptTables {
    std::vector<option> longOptions;
    std::string shortOptions;
};
const GetoptTables& getoptTables();

// "a", "a and b", "a, b and c".
std::string joinedWithAnd(const std::vector<std::string>& items);

// The local methods that take `parameter`, in table order.
std::vector<const imaging::LocalMethodRow*> methodsTaking(imaging::LocalParameter parameter);

// "--radius 1 to 1000 (default 15), -C -255 to 255 (default 0)": the
// numbers a local method takes, with their ranges and defaults.
std::string parameterSummary(const imaging::LocalMethodRow& method);

}  // namespace cli

// What the batch tool's command line asks for, read from the arguments
// alone: the command and its recipe, the settings of the run, and the file
// arguments as written. Nothing here looks at the file system; the inputs
// the file arguments and lists stand for are gathered afterwards (inputs.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bitmap/bmp_writer.h"
#include "formats/picture_format.h"
#include "imaging/recipe.h"
#include "option_values.h"
#include "usage_error.h"

namespace cli {

struct Options {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    imaging::Recipe recipe;  // the command's operation and its threshold, method, local window and invert
    BmpDepth depth = BmpDepth::Bits24;  // bits per pixel of the BMP results
    bool verbose = false;   // add the error's technical reason to its message
    bool quiet = false;     // errors only on stderr: no progress, warnings or notes
    bool inPlace = false;   // a result may replace its own input
    bool recursive = false; // folder arguments stand for the pictures in their tree
    bool skipExisting = false;  // an existing output is kept, its input skipped
    bool nullSeparated = false; // lists in and out hold names ended by NUL, not lines
    int workers = 0;        // files processed side by side; 0: twice the available cores
    std::uint64_t memory = 0;  // bytes of pictures in flight at most; 0: defaultMemoryBudget()
    Shard shard;
    std::optional<formats::PictureFormat> outputFormat;  // --format: results renamed to its extension
    std::string reportPath;      // empty: no report
    std::string failedListPath;  // empty: no list of the inputs to run again
    std::vector<std::string> lists;  // the --files-from files ("-": standard input)
    std::optional<std::string> outputDir;  // -o DIR
    std::optional<std::string> base;       // --base DIR
    std::vector<std::string> files;        // the arguments after the command, in order
};

// Reads the arguments after the program name (options may stand anywhere;
// "--" ends them) and checks every rule between them: which options the
// command takes, the values' ranges, the options that need or exclude
// others. -h and -V end the reading at once. Throws UsageError.
Options parseOptions(const std::vector<std::string>& arguments);

}  // namespace cli

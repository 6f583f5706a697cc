// The command line of quarnel-cli: which operation, which threshold (a
// level, an automatic method per file, or a local threshold), and the list of
// input and output files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/picture_format.h"
#include "bitmap/bmp_writer.h"
#include "imaging/local_threshold.h"
#include "imaging/operations.h"
#include "imaging/thresholds.h"

namespace cli {

using Operation = imaging::Operation;

// One file to process: read `input`, write the result to `output`.
struct Job {
    std::string input;
    std::string output;
    bool nested = false;  // the output lies in a subfolder of -o DIR, created when missing
    formats::PictureFormat format = formats::PictureFormat::Bmp;  // of the output, from its name or --format
};

// Which part of the input list a run processes: the inputs whose position in
// the whole list (0-based), taken modulo `count`, is `index`.
struct Shard {
    std::size_t index = 0;
    std::size_t count = 1;
    bool contains(std::size_t position) const { return position % count == index; }
};

struct CommandLine {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    Operation operation = Operation::Convert;
    int threshold = 128;    // also the fallback when globalMethod finds none
    std::optional<imaging::GlobalMethod> globalMethod;  // binary: each file at its own threshold
    std::optional<imaging::LocalThreshold> local;       // binary: a threshold per pixel instead
    bool invert = false;    // binary and sobel: black and white swapped
    BmpDepth depth = BmpDepth::Bits24;  // bits per pixel of the BMP results
    bool verbose = false;   // add the error's technical reason to its message
    bool quiet = false;     // errors only on stderr: no progress, warnings or notes
    bool standardInput = false;   // the one input is the picture on stdin ("-")
    bool standardOutput = false;  // the one result goes to stdout ("-")
    bool inPlace = false;   // a result may replace its own input
    bool recursive = false; // folder arguments stand for the pictures in their tree
    bool skipExisting = false;  // an existing output is kept, its input skipped
    bool nullSeparated = false; // lists in and out hold names ended by NUL, not lines
    int workers = 0;        // files processed side by side; 0: twice the available cores
    std::uint64_t memory = 0;  // bytes of pictures in flight at most; 0: defaultMemoryBudget()
    Shard shard;
    std::optional<formats::PictureFormat> outputFormat;  // --format: results renamed to its extension
    std::string reportPath;  // empty: no report
    std::string failedListPath;  // empty: no list of the inputs to run again
    std::vector<std::string> lists;  // the --files-from files ("-": standard input)
    std::size_t listed = 0;  // inputs in the whole list, before the shard is taken
    std::vector<Job> jobs;   // the jobs of this run (of its shard), in list order: only
                             // these are kept, the rest of the list is read and passed
};

// Wrong usage: the message says what is wrong, for one line on stderr.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name (options may stand anywhere;
// "--" ends them). Reads the --files-from list, from standard input for "-",
// and with -r walks the folder arguments for their pictures. Throws
// UsageError.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The threshold argument: decimal digits only, value 0..255. Returns -1 for
// anything else.
int parseThreshold(const std::string& text);

// The command's name on the command line ("gray" for Operation::Gray).
const char* operationName(Operation operation);

// The short usage lines (shown after a usage error) and the full help.
std::string usageText();
std::string helpText();

}  // namespace cli

// The command line of quarnel-cli: which operation, which threshold, and the
// list of input and output files.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/operations.h"

namespace cli {

using Operation = imaging::Operation;

// One file to process: read `input`, write the result to `output`.
struct Job {
    std::string input;
    std::string output;
};

struct CommandLine {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    Operation operation = Operation::Convert;
    int threshold = 128;
    bool verbose = false;  // add the error's technical reason to its message
    std::vector<Job> jobs;
};

// Wrong usage: the message says what is wrong, for one line on stderr.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. Throws UsageError.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The threshold argument: decimal digits only, value 0..255. Returns -1 for
// anything else.
int parseThreshold(const std::string& text);

// The short usage lines (shown after a usage error) and the full help.
std::string usageText();
std::string helpText();

}  // namespace cli

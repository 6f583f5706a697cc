/*
 * Builds a CommandLine: its Options base comes from the parsed options, and its inputs are
 * gathered only for a run.
 */
#include "command_line.h"

#include "inputs.h"

namespace cli {

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    static_cast<Options&>(line) = parseOptions(arguments);
    if (line.action == Options::Action::Run) gatherInputs(line);
    return line;
}

}  // namespace cli

// The whole run of quarnel-cli: the command line read, the jobs planned and
// run, the report and the failed list written, the summary on stderr.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Runs the batch tool on `arguments` (those after the program name), with
// the process's standard streams, and returns its exit status: 0 when every
// file was written or skipped, 1 when a file or a file of the run's own
// failed, 2 on wrong usage, 128 + the signal after SIGTERM or SIGINT.
int runTool(const std::vector<std::string>& arguments);

}  // namespace cli

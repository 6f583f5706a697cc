// What the batch tool knows about its jobs before any file is processed:
// which would write a result over an input of the run, which outputs exist
// already, and which inputs are large enough to be processed alone.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"

namespace cli {

struct JobPlan {
    std::string refusal;         // non-empty: the job fails with this message
    bool outputExists = false;   // replace it with the safe save
    bool alone = false;          // large input: process it by itself
};

// One plan per job of `line`, in the same order. Finds the results that would
// land on an input of the run, whichever way either path is spelled (same
// device and inode), and the large inputs. Throws UsageError when the report
// file is an input, an output or a file list of the run.
std::vector<JobPlan> planJobs(const CommandLine& line);

}  // namespace cli

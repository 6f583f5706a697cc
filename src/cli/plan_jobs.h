// What the batch tool knows about its jobs before any file is processed:
// which would write a result over an input of the run, which outputs exist
// already (and with --skip-existing, which of them are finished results),
// and which inputs are large enough to be processed alone.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"

namespace cli {

struct JobPlan {
    std::string refusal;         // non-empty: the job fails with this message
    bool outputExists = false;   // replace it with the safe save
    bool finished = false;       // --skip-existing: the output is this input's result; keep it
    bool alone = false;          // large input: process it by itself
};

// One plan per job of `line`, in the same order. Finds the results that would
// land on an input of the run, whichever way either path is spelled (same
// device and inode), and the large inputs. With --skip-existing, an output
// that exists is a finished result when its header is that of a picture in
// its name's format and of its input's size; any other file there (empty,
// foreign, another picture's result) is refused, naming it, so that the job
// fails rather than count it done. Throws UsageError when the report or the
// failed list is an input, an output or a file list of the run (through a
// symbolic link too, even to an output not yet written), or the standard
// output that carries the result.
std::vector<JobPlan> planJobs(const CommandLine& line);

}  // namespace cli

// The command line of quarnel-cli made into a run: the options (options.h)
// and the jobs their file arguments and lists stand for (inputs.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "formats/picture_format.h"
#include "options.h"

namespace cli {

// One file to process: read `input`, write the result to `output`.
struct Job {
    std::string input;
    std::string output;
    bool nested = false;  // the output lies in a subfolder of -o DIR, created when missing
    formats::PictureFormat format = formats::PictureFormat::Bmp;  // of the output, from its name or --format
};

struct CommandLine : Options {
    bool standardInput = false;   // the one input is the picture on stdin ("-")
    bool standardOutput = false;  // the one result goes to stdout ("-")
    std::size_t listed = 0;  // inputs in the whole list, before the shard is taken
    std::vector<Job> jobs;   // the jobs of this run (of its shard), in list order: only
                             // these are kept, the rest of the list is read and passed
    std::vector<std::string> notes;  // said once on stderr before the run, unless -q
};

// parseOptions, then gatherInputs: reads the --files-from lists (standard
// input for "-") and with -r walks the folder arguments for their pictures.
// Throws UsageError.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

}  // namespace cli

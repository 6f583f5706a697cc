// The inputs of a run and their outputs: the file arguments, the pictures
// of the folder trees (-r) and the listed paths (--files-from), in list
// order; the run's shard of them; each output's name and format; and the
// outputs two inputs would share.
#pragma once

#include <filesystem>
#include <string>

#include "command_line.h"

namespace cli {

// `path` made absolute from `workingFolder` and normalised, for telling
// whether two spellings name one file that may not exist yet, and for
// paths below --base.
std::filesystem::path absolutePath(const std::string& path, const std::filesystem::path& workingFolder);

// Fills the jobs of `line` from its options (parseOptions): checks the
// folders of the report and the failed list, -o DIR and --base; walks the
// folder arguments (with -r) and reads the lists as streams, keeping the
// shard's own inputs only; names each output and finds two inputs with one
// output among them. Throws UsageError.
void gatherInputs(CommandLine& line);

}  // namespace cli

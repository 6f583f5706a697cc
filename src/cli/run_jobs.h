// Running the batch tool's jobs: each file read, made into the command
// line's recipe by imaging::runRecipe (the entry the window uses too) and
// written out, many files side by side, with the messages in list order.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "plan_jobs.h"
#include "report.h"

namespace cli {

struct JobResult {
    ReportLine line;
    bool wroteNewFile = false;
    std::optional<int> chosenThreshold;  // the level --threshold METHOD chose
};

struct RunResults {
    std::vector<JobResult> jobs;      // one per job, in list order
    std::vector<std::size_t> failed;  // the jobs that failed, in list order
    std::size_t skipped = 0;          // kept existing results (--skip-existing)
    std::size_t notDone = 0;          // jobs a stop left unstarted
};

// The cores this process may run on (its CPU affinity, which a Slurm task's
// --cpus-per-task sets), at least 1.
int availableCores();

// Installs handlers for SIGTERM and SIGINT: the first such signal asks the
// run to stop (no further file starts, the files in flight finish, the
// results are flushed and the report written); a second one ends the
// program at once, as it would without the handlers.
void stopOnSignals();

// The signal that asked the run to stop, or 0.
int stopSignal();

// The words for an error of the run: errors::userMessage, followed in
// parentheses by the system's reason when a file could not be opened,
// created, read or written ("Cannot open file x.bmp. (No such file or
// directory)", "Stream write error. (No space left on device)"), by the
// reader's reason when a file is no picture it reads ("Bitmap image is not
// valid. (PNG: IDAT: CRC error)", "(not a BMP, PNG or TIFF file)", the
// picture's size over the limit), and with `verbose` by the technical
// reason of any other error too.
std::string errorMessage(std::exception_ptr error, bool verbose);

// Runs every job of `line` with its plan. Files are processed side by side,
// one per worker thread, each on its worker alone; a large file (or the only
// one) is processed by itself with its passes spread over every core.
// Prints a progress line on stderr when it is a terminal, each file's
// warning or error on stderr and, with -v, the threshold its method chose on
// stdout, all
// in list order. New results are flushed to disk together at the end; when
// that fails, every new result is counted as failed. With --skip-existing a
// job whose output exists is skipped; after stopSignal() the jobs not
// started are "not done". Never throws for a file's failure: it is in that
// job's result.
RunResults runJobs(const CommandLine& line, const std::vector<JobPlan>& plans);

}  // namespace cli

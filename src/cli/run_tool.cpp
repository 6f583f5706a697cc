/*
 * Drives one whole run of the batch tool, from the argument list to the exit status. A usage
 * error, from parsing or from planning, returns 2 before anything runs, and help and version print
 * and return 0. Otherwise the notes are printed, the signal handlers are installed and runJobs
 * does the work. Its per-job lines then feed the report and the failed list. The status starts at
 * 1 when any job failed, becomes 1 if either of the run's own files cannot be written, and gives
 * way to 128 + the signal after a stop.
 */
#include "run_tool.h"

#include <csignal>
#include <iostream>
#include <string>
#include <utility>

#include "command_line.h"
#include "help.h"
#include "plan_jobs.h"
#include "quarnel/version.h"
#include "report.h"
#include "run_jobs.h"

namespace cli {

int runTool(const std::vector<std::string>& arguments) {
    CommandLine line;
    std::vector<JobPlan> plans;
    try {
        line = parseCommandLine(arguments);
        // planJobs can throw UsageError as well, which the same handler turns into exit status 2;
        // for Help and Version, plans stays empty.
        if (line.action == CommandLine::Action::Run) plans = planJobs(line);
    } catch (const UsageError& e) {
        // A usage message is one line; any control character in it comes
        // from a file name.
        std::cerr << "quarnel-cli: " << escapeReportField(e.what()) << "\n" << usageText();
        return 2;
    }
    if (line.action == CommandLine::Action::Help) {
        std::cout << helpText();
        return 0;
    }
    if (line.action == CommandLine::Action::Version) {
        std::cout << "quarnel-cli " << QUARNEL_VERSION << "\n";
        return 0;
    }

    if (!line.quiet)
        for (const std::string& note : line.notes) std::cerr << "quarnel-cli: " << escapeReportField(note) << "\n";
    // The handlers go in only after help, version and usage errors have already returned, so a
    // stop signal can only interrupt runJobs and the writing that follows.
    stopOnSignals();
    RunResults run = runJobs(line, plans);
    const std::vector<std::size_t>& failed = run.failed;

    int status = failed.empty() ? 0 : 1;
    std::vector<ReportLine> lines;
    lines.reserve(run.jobs.size());
    // The lines are moved out of the results, so run.jobs is used no further; only run.failed,
    // run.skipped and run.notDone are read after this.
    for (JobResult& result : run.jobs) lines.push_back(std::move(result.line));
    // The files this run writes for itself, each with the safe save.
    const auto writeOwnFile = [&](const char* what, const auto& write) {
        try {
            write();
        } catch (...) {
            std::cerr << "quarnel-cli: " << what << " was not written: "
                      << errorMessage(std::current_exception(), line.verbose) << "\n";
            status = 1;
        }
    };
    if (!line.reportPath.empty()) writeOwnFile("the report", [&] { writeReport(line.reportPath, lines); });
    if (!line.failedListPath.empty()) {
        std::vector<std::string> unlisted;
        // formatFailedList puts in `unlisted` the names it cannot place on a line with this
        // separator; each one is named on stderr after the list is written, and each sets status
        // 1.
        const std::string text = formatFailedList(lines, line.nullSeparated ? '\0' : '\n', unlisted);
        writeOwnFile("the failed list", [&] { writeTextFile(line.failedListPath, text); });
        for (const std::string& name : unlisted) {
            std::cerr << "quarnel-cli: '" << escapeReportField(name)
                      << "' cannot stand on a line of the failed list; use -0 for a list of such names\n";
            status = 1;
        }
    }

    const std::size_t total = line.jobs.size();
    if (run.skipped > 0 && !line.quiet)
        std::cerr << "quarnel-cli: " << run.skipped << " of " << total << " files skipped: their results exist\n";
    // With a single file, runJobs has already printed that file's error, so the list of failed
    // names is printed only when the run had more than one file.
    if (!failed.empty() && total > 1) {
        std::cerr << "quarnel-cli: " << failed.size() << " of " << total << " files failed:\n";
        for (const std::size_t i : failed) std::cerr << "  " << escapeReportField(line.jobs[i].input) << "\n";
    }
    if (const int signal = stopSignal(); signal != 0) {
        std::cerr << "quarnel-cli: stopped by " << (signal == SIGTERM ? "SIGTERM" : "SIGINT") << ": " << run.notDone
                  << " of " << total << " files not done\n";
        // This overrides the 1 that failures set; SIGINT (2) gives 130 and SIGTERM (15) gives 143.
        status = 128 + signal;  // as the shell reports a program the signal ended
    }
    return status;
}

}  // namespace cli

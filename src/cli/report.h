// The report of a batch run (--report FILE): one line per input, for a
// caller that gathers the results of many runs.
//
// Format: UTF-8 or whatever bytes the paths hold, lines ended by "\n", fields
// separated by one tab. The first line names the columns:
//   path <TAB> outcome <TAB> message <TAB> milliseconds
// then one line per input of the run, in list order:
//   path          the input as it was listed
//   outcome       "ok", "warning" (written, with a warning), "failed",
//                 "skipped" (--skip-existing: the result existed and was
//                 kept) or "not done" (the run was stopped by a signal first)
//   message       the error or warning printed for the file (after "path: "
//                 and "warning: "), empty for ok
//   milliseconds  the time spent on the file, with three decimals
// In path and message a backslash is written "\\", a tab "\t", a newline
// "\n", a carriage return "\r" and any other control character (bytes 1 to
// 31 and 127) "\xHH" with two lower-case hex digits; no other byte is
// changed. The terminal shows names in the same form.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct ReportLine {
    enum class Outcome { Ok, Warning, Failed, Skipped, NotDone };
    std::string path;
    Outcome outcome = Outcome::Ok;
    std::string message;
    double milliseconds = 0;
};

// The text with backslash and the control characters escaped, as above.
std::string escapeReportField(const std::string& text);

// `message` for the terminal, with each occurrence of the file name `name`
// escaped as in the report: a name cannot move the cursor or change the
// colours, while the message's own line breaks stay.
std::string escapeNameIn(const std::string& message, const std::string& name);

// The whole report, heading line first.
std::string formatReport(const std::vector<ReportLine>& lines);

// Writes the report with the safe save. Throws EFCreateError or EWriteError.
void writeReport(const std::string& path, const std::vector<ReportLine>& lines);

// The inputs to run again: those that failed or were not done, each as it
// was listed, unescaped, followed by `separator` ("\n", or "\0" for -0),
// ready for --files-from. Names a line cannot hold (with a newline, or a
// carriage return at the end) go to `unlisted` instead when the separator
// is "\n".
std::string formatFailedList(const std::vector<ReportLine>& lines, char separator,
                             std::vector<std::string>& unlisted);

// Writes the list with the safe save. Throws EFCreateError or EWriteError.
void writeTextFile(const std::string& path, const std::string& text);

}  // namespace cli

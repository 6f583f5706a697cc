// The report of a batch run (--report FILE): one line per input, for a
// caller that gathers the results of many runs.
//
// Format: UTF-8, lines ended by "\n", fields separated by one tab. The first
// line names the columns:
//   path <TAB> outcome <TAB> message <TAB> milliseconds <TAB> output
// then one line per input of the run, in list order:
//   path          the input as it was listed
//   outcome       "ok", "warning" (written, with a warning), "failed",
//                 "skipped" (--skip-existing: the result existed and was
//                 kept) or "not done" (the run was stopped by a signal first)
//   message       the error or warning printed for the file (after "path: "
//                 and "warning: "), empty for ok
//   milliseconds  the time spent on the file, with three decimals
//   output        where its result goes (or went, or would have gone): the
//                 output path as the run names it, "-" for the standard output
// In path, message and output a backslash is written "\\", a tab "\t", a
// newline "\n", a carriage return "\r", and any other control character
// "\xHH" with two lower-case hex digits: bytes 1 to 31 and 127, and the C1
// controls U+0080 to U+009F as their two UTF-8 bytes ("\xc2\x9b"); so is
// every byte that is not part of a valid UTF-8 sequence ("\xff"). No other
// byte is changed, and the escapes undone give the bytes back. The terminal
// shows names in the same form.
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
    std::string output;
};

// The text with backslash and the control characters escaped, as above.
std::string escapeReportField(const std::string& text);

// `message` for the terminal, with each occurrence of the file name `name`
// escaped as in the report: a name cannot move the cursor or change the
// colours, while the message's own line breaks stay.
std::string escapeNameIn(const std::string& message, const std::string& name);

// The whole report, heading line first.
std::string formatReport(const std::vector<ReportLine>& lines);

// Writes the report as writeTextFile does.
void writeReport(const std::string& path, const std::vector<ReportLine>& lines);

// The inputs to run again: those that failed or were not done, each as it
// was listed, unescaped, followed by `separator` ("\n", or "\0" for -0),
// ready for --files-from. Names a line cannot hold (with a newline, or a
// carriage return at the end) go to `unlisted` instead when the separator
// is "\n".
std::string formatFailedList(const std::vector<ReportLine>& lines, char separator,
                             std::vector<std::string>& unlisted);

// The standard stream a file of the run's own named `path` (the report, the
// failed list) is written through: the standard output for "-", and the
// standard output or error for a path that names the file it goes to
// (/dev/stdout, /dev/fd/2, a log both are redirected into); -1 for any
// other path.
int standardStreamOf(const std::string& path);

// Writes `text`, a file of the run's own, to `path`. Through the standard
// stream standardStreamOf names, after what is there; a character device
// or FIFO is opened and written, never truncated; any other path gets the
// safe save (the old file or the new one, whole; a symbolic link replaces
// the file it points to). Throws EFCreateError or EWriteError.
void writeTextFile(const std::string& path, const std::string& text);

}  // namespace cli

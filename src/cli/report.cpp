/*
 * Turns the run's per-input results into the tab-separated report and the failed list, and writes
 * such files of the run's own. escapeReportField walks the text byte by byte: it escapes control
 * bytes and any byte that utf8SequenceLength does not accept as the start of a valid sequence, and
 * copies valid sequences whole. formatReport applies it to each line's path, message and output.
 * writeTextFile writes through a standard stream when standardStreamOf finds one naming the same
 * file, opens a character device or FIFO in place, and uses SafeFileWriter for every other path.
 */
#include "report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "bitmap/errors.h"
#include "bitmap/safe_files.h"

namespace cli {

namespace {

// The length of the valid UTF-8 sequence that starts at `text[at]`, a byte
// of 0x80 or more: 2 to 4, or 0 where none starts (a stray continuation
// byte, an overlong form, a surrogate, a code point past U+10FFFF, a
// sequence cut short).
std::size_t utf8SequenceLength(const std::string& text, std::size_t at) {
    // Bytes are read as unsigned so that comparisons against 0x80 and above hold even where char
    // is signed.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // Only the second byte gets a narrowed range. For example, with lead E0 the low bound becomes
    // A0, so E0 9F BF (an overlong U+07FF) is refused while E0 A0 80 (U+0800) passes.
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    // The caller passes an index inside the text, so the subtraction cannot wrap; it catches a
    // sequence cut short at the end.
    if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

void appendHex(std::string& text, unsigned char byte) {
    char hex[5];
    // Five bytes hold the backslash, the x, two hex digits and the terminator; 0x1b gives "\x1b".
    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
    text += hex;
}

// Writes all of `text` to `fd`. Throws EWriteError.
void writeAll(int fd, const std::string& text) {
    writeAllTo(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

constexpr const char* kReportHeading = "path\toutcome\tmessage\tmilliseconds\toutput\n";

}  // namespace

std::string escapeReportField(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\t': escaped += "\\t"; break;
            case '\n': escaped += "\\n"; break;
            case '\r': escaped += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    appendHex(escaped, byte);
                } else if (byte < 0x80) {
                    escaped += c;
                } else if (const std::size_t length = utf8SequenceLength(text, i); length == 0) {
                    appendHex(escaped, byte);
                } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {  // C1 control
                    appendHex(escaped, byte);
                    appendHex(escaped, static_cast<unsigned char>(text[++i]));
                } else {
                    escaped.append(text, i, length);
                    // The loop's own ++i steps past the sequence's last byte.
                    i += length - 1;
                }
        }
    }
    return escaped;
}

std::string escapeNameIn(const std::string& message, const std::string& name) {
    const std::string escaped = escapeReportField(name);
    // An empty name must return here, because find("") matches at `from` itself and the loop would
    // never advance.
    if (escaped == name || name.empty()) return message;
    std::string text;
    std::size_t from = 0;
    for (std::size_t at; (at = message.find(name, from)) != std::string::npos; from = at + name.size())
        text.append(message, from, at - from) += escaped;
    return text.append(message, from);
}

std::string formatReport(const std::vector<ReportLine>& lines) {
    std::string text = kReportHeading;
    for (const ReportLine& line : lines) {
        // This default still labels a value outside the named outcomes.
        const char* outcome = "failed";
        switch (line.outcome) {
            case ReportLine::Outcome::Ok: outcome = "ok"; break;
            case ReportLine::Outcome::Warning: outcome = "warning"; break;
            case ReportLine::Outcome::Failed: outcome = "failed"; break;
            case ReportLine::Outcome::Skipped: outcome = "skipped"; break;
            case ReportLine::Outcome::NotDone: outcome = "not done"; break;
        }
        char milliseconds[32];
        // The value is printed with three decimals; 12.5 prints "12.500".
        std::snprintf(milliseconds, sizeof milliseconds, "%.3f", line.milliseconds);
        text += escapeReportField(line.path);
        text += '\t';
        text += outcome;
        text += '\t';
        text += escapeReportField(line.message);
        text += '\t';
        text += milliseconds;
        text += '\t';
        text += escapeReportField(line.output);
        text += '\n';
    }
    return text;
}

void writeReport(const std::string& path, const std::vector<ReportLine>& lines) {
    writeTextFile(path, formatReport(lines));
}

std::string formatFailedList(const std::vector<ReportLine>& lines, char separator,
                             std::vector<std::string>& unlisted) {
    std::string text;
    for (const ReportLine& line : lines) {
        if (line.outcome != ReportLine::Outcome::Failed && line.outcome != ReportLine::Outcome::NotDone) continue;
        // A name with a newline, or ending in a carriage return, cannot come back intact from a
        // newline-separated list. Only the '\n' separator moves such names to `unlisted`.
        const bool fitsALine = line.path.find('\n') == std::string::npos && (line.path.empty() || line.path.back() != '\r');
        if (separator == '\n' && !fitsALine) {
            unlisted.push_back(line.path);
            continue;
        }
        text += line.path;
        text += separator;
    }
    return text;
}

int standardStreamOf(const std::string& path) {
    if (path == "-") return STDOUT_FILENO;
    struct stat named {};
    // A path that cannot be stat'ed, such as one not yet created, matches no stream.
    if (::stat(path.c_str(), &named) != 0) return -1;
    // The check compares device and inode. Standard output is tried first, so a log that both
    // streams share is written through it.
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream {};
        if (::fstat(fd, &stream) == 0 && sameFile(stream, named)) return fd;
    }
    return -1;
}

void writeTextFile(const std::string& path, const std::string& text) {
    // Replacing the file a stream goes to would wipe what the run and others
    // wrote there (a Slurm .out file); renaming over a device or FIFO would
    // replace the node itself.
    if (const int stream = standardStreamOf(path); stream >= 0) {
        // Both the C++ and the C buffers are flushed so that output already queued lands before
        // the raw write.
        std::cout.flush();
        std::fflush(stdout);
        writeAll(stream, text);
        return;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        // The file is opened without O_CREAT or O_TRUNC, and with O_NOCTTY so that a terminal does
        // not become the controlling one.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) throw EFCreateError(path, std::strerror(errno));
        try {
            writeAll(fd, text);
        } catch (...) {
            ::close(fd);
            throw;
        }
        // A failing close can report a delayed write error, so it is thrown like one.
        if (::close(fd) != 0) throw EWriteError(std::strerror(errno));
        return;
    }
    SafeFileWriter file(path);
    file.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    file.commit();
}

}  // namespace cli

#include "report.h"

#include <cstdio>

#include "bitmap/safe_files.h"

namespace cli {

std::string escapeReportField(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\t': escaped += "\\t"; break;
            case '\n': escaped += "\\n"; break;
            case '\r': escaped += "\\r"; break;
            default:
                if (const auto byte = static_cast<unsigned char>(c); byte < 0x20 || byte == 0x7F) {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                    escaped += hex;
                } else {
                    escaped += c;
                }
        }
    }
    return escaped;
}

std::string escapeNameIn(const std::string& message, const std::string& name) {
    const std::string escaped = escapeReportField(name);
    if (escaped == name || name.empty()) return message;
    std::string text;
    std::size_t from = 0;
    for (std::size_t at; (at = message.find(name, from)) != std::string::npos; from = at + name.size())
        text.append(message, from, at - from) += escaped;
    return text.append(message, from);
}

std::string formatReport(const std::vector<ReportLine>& lines) {
    std::string text = "path\toutcome\tmessage\tmilliseconds\n";
    for (const ReportLine& line : lines) {
        const char* outcome = "failed";
        switch (line.outcome) {
            case ReportLine::Outcome::Ok: outcome = "ok"; break;
            case ReportLine::Outcome::Warning: outcome = "warning"; break;
            case ReportLine::Outcome::Failed: outcome = "failed"; break;
            case ReportLine::Outcome::Skipped: outcome = "skipped"; break;
            case ReportLine::Outcome::NotDone: outcome = "not done"; break;
        }
        char milliseconds[32];
        std::snprintf(milliseconds, sizeof milliseconds, "%.3f", line.milliseconds);
        text += escapeReportField(line.path);
        text += '\t';
        text += outcome;
        text += '\t';
        text += escapeReportField(line.message);
        text += '\t';
        text += milliseconds;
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

void writeTextFile(const std::string& path, const std::string& text) {
    SafeFileWriter file(path);
    file.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    file.commit();
}

}  // namespace cli

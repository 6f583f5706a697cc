#include "report.h"

#include <cstdio>

#include "bitmap/file_io.h"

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
        const char* outcome = line.outcome == ReportLine::Outcome::Ok        ? "ok"
                              : line.outcome == ReportLine::Outcome::Warning ? "warning"
                                                                             : "failed";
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
    const std::string text = formatReport(lines);
    SafeFileWriter file(path);
    file.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    file.commit();
}

}  // namespace cli

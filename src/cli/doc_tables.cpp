/*
 * Builds the documentation tables from the command, option and method rows, in roff or in
 * Markdown, and splices them into a document at its markers. docTable picks a builder by table
 * name; each builder walks its rows and escapes their text for the style. fillTables copies the
 * text line by line. A roff marker line is replaced by its table. A Markdown start marker is kept
 * and followed by a fresh table, and the old lines are skipped up to the matching end marker,
 * which is kept. Filling an already filled Markdown text again therefore changes nothing while the
 * rows stay the same.
 */
#include "doc_tables.h"

#include <stdexcept>
#include <vector>

#include "imaging/methods.h"
#include "option_table.h"

namespace cli {

namespace {

// Text as a line of roff: "-" is a minus or a hyphen of an option (\-), a
// backslash is printed (\e), and a line may not start a request.
std::string roff(std::string_view text) {
    // A leading dot or quote would make roff read the line as a request, so "\&" is put before it.
    // For example, ".TP" becomes "\&.TP".
    std::string escaped = !text.empty() && (text[0] == '.' || text[0] == '\'') ? "\\&" : "";
    for (const char c : text) {
        if (c == '-') escaped += "\\-";
        else if (c == '\\') escaped += "\\e";
        else escaped += c;
    }
    return escaped;
}

// Text in a Markdown table cell.
std::string markdown(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        // These characters are Markdown syntax in a table cell, so each gets a backslash: "a|b"
        // becomes "a\|b".
        if (c == '|' || c == '*' || c == '_' || c == '\\') escaped += '\\';
        // "<" becomes an entity, so text such as "<N>" is not read as an HTML tag.
        if (c == '<') escaped += "&lt;";
        else escaped += c;
    }
    return escaped;
}

// "`-t`, `--threshold N`".
std::string markdownSynopsis(const OptionRow& row) {
    // A value that may be left out is bracketed: argument "N" gives " [N]" when optional and " N"
    // otherwise.
    const std::string argument = row.argument.empty() ? ""
                                 : row.valueOptional ? " [" + row.argument + "]"
                                                     : " " + row.argument;
    std::string synopsis;
    // The argument follows the short name only when there is no long name; a row with both gives
    // "`-t`, `--threshold N`".
    if (row.shortName) synopsis = "`-" + std::string(1, row.shortName) + (row.longName.empty() ? argument : "") + "`";
    if (!row.longName.empty()) synopsis += (synopsis.empty() ? "`--" : ", `--") + row.longName + argument + "`";
    return synopsis;
}

// ".BR \-t ", " \-\-threshold " " \fIN\fP".
std::string roffSynopsis(const OptionRow& row) {
    std::vector<std::string> names;
    if (row.shortName) names.push_back(roff(std::string("-") + row.shortName));
    if (!row.longName.empty()) names.push_back(roff("--" + row.longName));
    // The row must have a short or a long name, since names[0] is the first of them. .BR
    // alternates bold and roman, so the quoted separators print in roman.
    std::string line = ".BR " + names[0];
    if (names.size() > 1) line += " \", \" " + names[1];
    if (!row.argument.empty())
        line += row.valueOptional ? " \" [\" \\fI" + row.argument + "\\fP ]" : " \" \" \\fI" + row.argument + "\\fP";
    return line + "\n";
}

// Every option, or with `parametersOnly` the local methods' numbers alone
// (which the manual page lists under --local, without the command).
std::string optionsTable(DocStyle style, bool parametersOnly) {
    std::string table = style == DocStyle::Markdown ? "| Option | Meaning |\n|--------|---------|\n" : "";
    for (const OptionRow& row : optionRows()) {
        // With parametersOnly, only rows marked as a local method's number are listed, and each
        // shows its plain help.
        if (parametersOnly && !row.parameter) continue;
        const std::string help = parametersOnly ? row.help : optionHelp(row);
        table += style == DocStyle::Markdown ? "| " + markdownSynopsis(row) + " | " + markdown(help) + " |\n"
                                             : ".TP\n" + roffSynopsis(row) + roff(help) + "\n";
    }
    return table;
}

std::string commandsTable(DocStyle style) {
    std::string table = style == DocStyle::Markdown ? "| Command | Result |\n|---------|--------|\n" : "";
    for (const CommandRow& row : kCommandRows)
        table += style == DocStyle::Markdown ? "| `" + std::string(row.name) + "` | " + markdown(row.help) + " |\n"
                                             : ".TP\n.B " + std::string(row.name) + "\n" + roff(row.help) + "\n";
    return table;
}

std::string globalMethodsTable(DocStyle style) {
    std::string table =
        style == DocStyle::Markdown ? "| `--threshold` method | Level |\n|--------|-------|\n" : "";
    for (const imaging::GlobalMethodRow& row : imaging::kGlobalMethodRows)
        table += style == DocStyle::Markdown
                     ? "| `" + std::string(row.name) + "` | " + markdown(row.summary) + " |\n"
                     : ".TP 12\n.B " + std::string(row.name) + "\n" + roff(row.summary) + "\n";
    return table;
}

std::string localMethodsTable(DocStyle style) {
    std::string table = style == DocStyle::Markdown
                            ? "| `--local` method | Threshold | When | Numbers: range (default) |\n"
                              "|--------|-----------|------|--------------------------|\n"
                            : "";
    for (const imaging::LocalMethodRow& row : imaging::kLocalMethodRows)
        table += style == DocStyle::Markdown
                     ? "| `" + std::string(row.name) + "` | " + markdown(row.formula) + " | " + markdown(row.summary) +
                           " | " + markdown(parameterSummary(row)) + " |\n"
                     : ".TP 12\n.B " + std::string(row.name) + "\n" + roff(row.formula) + ": " + roff(row.summary) +
                           ".\n.br\n" + roff(parameterSummary(row)) + "\n";
    return table;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The table's name in a marker line after `prefix`: up to a space, a ";"
// or the end.
std::string_view markedName(std::string_view line, std::string_view prefix) {
    line.remove_prefix(prefix.size());
    // Example: after the prefix, "options -->" gives "options", and "options; note" also gives
    // "options".
    return line.substr(0, line.find_first_of(" ;"));
}

constexpr std::string_view kRoffMarker = ".\\\" table: ";
constexpr std::string_view kMarkdownMarker = "<!-- table: ";
constexpr std::string_view kMarkdownEnd = "<!-- end of table: ";

}  // namespace

std::string docTable(std::string_view name, DocStyle style) {
    if (name == "commands") return commandsTable(style);
    if (name == "options") return optionsTable(style, false);
    if (name == "global-methods") return globalMethodsTable(style);
    if (name == "local-methods") return localMethodsTable(style);
    if (name == "local-parameters") return optionsTable(style, true);
    throw std::invalid_argument("no table is called '" + std::string(name) + "'");
}

std::string fillTables(std::string_view text) {
    std::string filled;
    std::string_view inTable;  // the Markdown table whose old lines are skipped
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a newline ends at the text's end; substr clamps lineWithEnd, so it
        // is copied without a newline added.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        const std::string_view lineWithEnd = text.substr(at, end + 1 - at);
        at = end + 1;
        // Inside a Markdown table, every line is dropped up to the end marker of that same table;
        // an end marker of another name is dropped too.
        if (!inTable.empty()) {
            if (startsWith(line, kMarkdownEnd) && markedName(line, kMarkdownEnd) == inTable) {
                filled += lineWithEnd;
                inTable = {};
            }
            continue;
        }
        // A roff marker line itself does not survive; only its table appears in its place.
        if (startsWith(line, kRoffMarker)) {
            filled += docTable(markedName(line, kRoffMarker), DocStyle::Roff);
            continue;
        }
        filled += lineWithEnd;
        // The start marker is kept, followed by the fresh table, so the result can be filled
        // again.
        if (startsWith(line, kMarkdownMarker)) {
            inTable = markedName(line, kMarkdownMarker);
            filled += docTable(inTable, DocStyle::Markdown);
        }
    }
    // A start with no end would drop every following line, so it is refused instead.
    if (!inTable.empty())
        throw std::invalid_argument("the table '" + std::string(inTable) + "' has no line '" +
                                    std::string(kMarkdownEnd) + std::string(inTable) + " -->'");
    return filled;
}

}  // namespace cli

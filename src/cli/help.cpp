/*
 * Builds the tool's short usage text and its full --help text, reading command, option and method
 * names from their tables so the help never spells a name by hand. Every section passes through
 * `wrapped`, which fits words into lines of at most a given width beneath an aligned left column.
 * `nameList` aligns a table's names with the text beside each one. `helpText` joins the sections
 * in a fixed order: usage, formats, commands, options, threshold methods, local methods, how a run
 * behaves, then examples. No state is shared, so each call rebuilds the text from the tables.
 */
#include "help.h"

#include <vector>

#include "formats/format_table.h"
#include "imaging/methods.h"
#include "option_table.h"

namespace cli {

namespace {

// Shared by usageText and helpText, so both show the same four forms.
constexpr std::string_view kUsageLines =
    "Usage: quarnel-cli COMMAND [OPTIONS] IN OUT\n"
    "       quarnel-cli COMMAND [OPTIONS] -o DIR IN...\n"
    "       quarnel-cli COMMAND [OPTIONS] --in-place IN...\n"
    "       quarnel-cli COMMAND [OPTIONS] -r -o DIR FOLDER...\n";

// Kept as one long line because helpText passes it through `wrapped` with column 0, which breaks
// it at spaces.
constexpr std::string_view kWhatItReads =
    "Reads Windows bitmap (.bmp) files of any bit depth, PNG files of any colour type and depth, and the first "
    "page of TIFF files (strips or tiles of 1 to 16 bits, gray, RGB or palette), each known by its first bytes; "
    "converts the picture to 24 bits per pixel (16-bit samples to 8, transparency over white), applies the "
    "command and writes the result in the format its name's extension says: .bmp (24 bits, or fewer with "
    "--depth), .png or .tif/.tiff, any letter case. PNG results are 1-bit gray when every pixel is black or "
    "white, 8-bit gray when every pixel is gray, else 8-bit RGB; TIFF results 1-bit with CCITT Group 4 when black "
    "and white, else 8-bit gray or RGB with Deflate: always the same pixels (--depth applies to .bmp results "
    "only).";

std::string howItRuns() {
    // The list of extensions is spliced in from the format table between two raw strings, so the
    // text keeps up with the formats that can be written.
    return R"(With two file names, IN may be "-" for a picture read from the standard input
and OUT "-" for the result written to the standard output (not a terminal).
An empty picture is an error; a result is never written over an input of the
same run unless --in-place allows it; an output name must end in
)" + formats::pictureExtensions() + R"(. A BMP file whose pixel data is cut short is
still converted, with a warning; a damaged or cut-short PNG or TIFF file is an
error. A TIFF file of several pages gives its first, with a warning.
One file that fails does not stop the others; the files that failed are named
at the end. SIGTERM or SIGINT stops the run: no new file starts, the files in
flight finish, the report and the failed list mark the rest "not done".
While it runs, a line on a terminal shows the files done of all, the
percentage, files per second and the time left; elsewhere (a log) such a
line comes every 30 seconds (QUARNEL_PROGRESS_INTERVAL) of a longer run.
Exit status: 0 when every file was written (or skipped), 1 when a file
failed, 2 on wrong usage, 143 after SIGTERM and 130 after SIGINT.
)";
}

// The examples, with the methods' names from their rows.
std::string examples() {
    // Method names come from the method rows, so renaming a method in its table also changes the
    // examples.
    const std::string otsu(imaging::rowOf(imaging::GlobalMethod::Otsu).name);
    const std::string sauvola(imaging::rowOf(imaging::LocalMethod::Sauvola).name);
    const std::string mean(imaging::rowOf(imaging::LocalMethod::Mean).name);
    const std::string automatic(imaging::rowOf(imaging::LocalMethod::Auto).name);
    return "Examples:\n"
           "  quarnel-cli convert scan-8bit.bmp scan-24bit.bmp\n"
           "  quarnel-cli gray photo.bmp photo-gray.bmp\n"
           "  quarnel-cli binary --threshold 100 page.bmp page-bw.bmp\n"
           "  quarnel-cli binary -v --threshold " + otsu + " -o bw/ scans/*.bmp\n"
           "  quarnel-cli binary --local " + automatic + " -o bw/ photographed/*.png scans/*.bmp\n"
           "  quarnel-cli binary --local " + sauvola + " --radius 20 -o bw/ scans/*.bmp\n"
           "  quarnel-cli binary --local " + mean + " -C -10 --invert slide.bmp slide-bw.bmp\n"
           "  quarnel-cli sobel -t60 -o edges/ *.bmp\n"
           "  quarnel-cli binary -t " + otsu + " scan.tif scan-bw.tif\n"
           "  quarnel-cli gray --format png -o web/ photos/*.png photos/*.bmp\n"
           "  quarnel-cli binary --threshold " + otsu + " --depth 1 page.bmp page-bw.bmp\n"
           "  quarnel-cli gray -r -o gray/ scans/\n"
           "  convert photo.png bmp:- | quarnel-cli gray - - | display -\n"
           "  find scans -name '*.bmp' | quarnel-cli gray --files-from - -o gray/\n"
           "  quarnel-cli gray -r -o gray/ --skip-existing --failed-list retry.txt scans/\n"
           "  quarnel-cli gray -o gray/ --base scans --files-from retry.txt\n";
}

// A list of names, each with its text beside it, the texts in one column.
template <class Rows, class Text>
std::string nameList(const Rows& rows, const Text& textOf) {
    // The widest name sets the text column: with "convert" (7 characters) as the longest name, the
    // column is 11, and "  convert" (9) is padded to 11.
    std::size_t column = 0;
    for (const auto& row : rows) column = std::max(column, row.name.size());
    // Four more than the longest name is always at least the two-space indent plus two, so no name
    // ever reaches `wrapped`'s "two spaces after a longer lead" case.
    column += 4;
    std::string list;
    for (const auto& row : rows) list += wrapped("  " + std::string(row.name), textOf(row), column);
    return list;
}

}  // namespace

std::string wrapped(std::string_view lead, std::string_view text, std::size_t column, std::size_t width) {
    std::string lines(lead);
    // An empty lead is padded out to the column; otherwise the lead must leave two spaces before
    // the column. With column 24, a 20-character lead is padded to 24, while a 23-character lead
    // (25 with the gap) gets two spaces and its text starts at 25.
    if (lead.empty() || lines.size() + 2 <= column) lines.resize(column, ' ');
    else lines += "  ";
    std::size_t lineStart = 0;
    bool lineHasWord = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        // When the last word ends at text.size(), `at` passes the end and the loop stops.
        at = end + 1;
        // Repeated spaces give empty words that are skipped, so runs of spaces collapse to one.
        if (word.empty()) continue;
        // The first line's width counts the lead, since lineStart stays 0 until the first break;
        // checking lineHasWord first keeps a word longer than a line alone on its line instead of
        // breaking before it.
        if (lineHasWord && lines.size() - lineStart + 1 + word.size() > width) {
            lines += '\n';
            lineStart = lines.size();
            lines.append(column, ' ');
            lineHasWord = false;
        }
        if (lineHasWord) lines += ' ';
        lines += word;
        lineHasWord = true;
    }
    return lines + '\n';
}

std::string usageText() {
    return std::string(kUsageLines) + "Commands: " + namesOf(kCommandRows) + ". Try 'quarnel-cli --help'.\n";
}

std::string helpText() {
    std::string help(kUsageLines);
    // Built with += only: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
    help += '\n';
    // With column 0 and an empty lead, no padding is added and the continuation lines start flush
    // left.
    help += wrapped("", kWhatItReads, 0);
    help += "\nCommands:\n";
    help += nameList(kCommandRows, [](const CommandRow& row) { return row.help; });

    help += "\nOptions (anywhere on the line; \"--\" ends them):\n";
    // Options use a fixed column of 24, not the widest synopsis, so a longer synopsis puts its
    // help two spaces after it on the same line.
    for (const OptionRow& row : optionRows()) help += wrapped("  " + optionSynopsis(row), optionHelp(row), 24);

    help += '\n';
    help += wrapped("", "Threshold methods (binary --threshold METHOD): each file's own level from the "
                               "histogram of its gray levels, a level above it white:", 0);
    help += nameList(imaging::kGlobalMethodRows, [](const imaging::GlobalMethodRow& row) { return row.summary; });

    help += '\n';
    std::string local = "Local methods (binary --local METHOD): each pixel white where its gray level is above T, "
                        "from the mean m and the standard deviation s of the gray levels in the window, the square "
                        "of side 2r + 1 around the pixel (clipped to the picture); for pages, photographed or "
                        "scanned, ";
    local += imaging::rowOf(imaging::LocalMethod::Auto).name;
    local += " is the recommended setting:";
    help += wrapped("", local, 0);
    help += nameList(imaging::kLocalMethodRows, [](const imaging::LocalMethodRow& row) {
        // Each local method's entry joins its formula, summary and parameter summary into one
        // text, which then wraps as a single paragraph.
        return std::string(row.formula) + ": " + std::string(row.summary) + "; " + parameterSummary(row);
    });

    // The last two sections hold no table columns, so they are appended as they are, each after a
    // blank line.
    return help + "\n" + howItRuns() + "\n" + examples();
}

}  // namespace cli

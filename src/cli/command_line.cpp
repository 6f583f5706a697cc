#include "command_line.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>

namespace cli {

namespace {

std::optional<Operation> operationNamed(const std::string& name) {
    static const std::map<std::string, Operation> operations = {{"convert", Operation::Convert},
                                                                {"gray", Operation::Gray},
                                                                {"binary", Operation::Binary},
                                                                {"sobel", Operation::Sobel}};
    const auto found = operations.find(name);
    if (found == operations.end()) return std::nullopt;
    return found->second;
}

// Splits "--name=value" into name and value; other arguments stay whole.
std::pair<std::string, std::optional<std::string>> splitLongOption(const std::string& argument) {
    const auto equals = argument.find('=');
    if (argument.rfind("--", 0) != 0 || equals == std::string::npos) return {argument, std::nullopt};
    return {argument.substr(0, equals), argument.substr(equals + 1)};
}

}  // namespace

int parseThreshold(const std::string& text) {
    if (text.empty() || text.size() > 3) return -1;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value <= 255 ? value : -1;
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    if (arguments.empty()) throw UsageError("no command given");

    std::size_t next = 0;
    const std::string& first = arguments[0];
    if (first == "-h" || first == "--help") {
        line.action = CommandLine::Action::Help;
        return line;
    }
    if (first == "-V" || first == "--version") {
        line.action = CommandLine::Action::Version;
        return line;
    }
    const auto operation = operationNamed(first);
    if (!operation) throw UsageError("unknown command '" + first + "'");
    line.operation = *operation;
    ++next;

    std::optional<std::string> thresholdText;
    std::optional<std::string> outputDir;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (; next < arguments.size(); ++next) {
        const std::string& argument = arguments[next];
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        auto [name, attached] = splitLongOption(argument);
        // The value of an option: attached with "=", or the next argument.
        auto value = [&, &name = name, &attached = attached]() -> std::string {
            if (attached) return *attached;
            if (next + 1 >= arguments.size()) throw UsageError("option " + name + " needs a value");
            return arguments[++next];
        };
        if (name == "-h" || name == "--help") {
            line.action = CommandLine::Action::Help;
            return line;
        } else if (name == "-V" || name == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        } else if (name == "-v" || name == "--verbose") {
            if (attached) throw UsageError("option " + name + " takes no value");
            line.verbose = true;
        } else if (name == "-t" || name == "--threshold") {
            if (thresholdText) throw UsageError("the threshold is given twice");
            thresholdText = value();
        } else if (name == "-o" || name == "--output-dir") {
            if (outputDir) throw UsageError("the output directory is given twice");
            outputDir = value();
        } else {
            throw UsageError("unknown option '" + argument + "'");
        }
    }

    if (thresholdText) {
        if (line.operation != Operation::Binary && line.operation != Operation::Sobel)
            throw UsageError("a threshold applies to binary and sobel only");
        line.threshold = parseThreshold(*thresholdText);
        if (line.threshold < 0)
            throw UsageError("the threshold must be an integer from 0 to 255, not '" + *thresholdText + "'");
    }

    if (!outputDir) {
        if (files.size() != 2)
            throw UsageError(files.size() < 2 ? "expected an input and an output file"
                                              : "more than one input needs --output-dir DIR");
        line.jobs.push_back({files[0], files[1]});
        return line;
    }

    if (files.empty()) throw UsageError("no input file given");
    if (outputDir->empty()) throw UsageError("the output directory is empty");
    std::error_code error;
    if (!std::filesystem::is_directory(*outputDir, error))
        throw UsageError("the output directory '" + *outputDir + "' does not exist");
    // Each result keeps its input's file name; two inputs of the same name
    // would overwrite each other's result.
    std::set<std::string> outputs;
    for (const std::string& input : files) {
        const std::filesystem::path name = std::filesystem::path(input).filename();
        if (name.empty()) throw UsageError("'" + input + "' names no file");
        const std::string output = (std::filesystem::path(*outputDir) / name).string();
        if (!outputs.insert(output).second)
            throw UsageError("two inputs would both be written to '" + output + "'");
        line.jobs.push_back({input, output});
    }
    return line;
}

std::string usageText() {
    return "Usage: quarnel-cli COMMAND [-t N] IN OUT\n"
           "       quarnel-cli COMMAND [-t N] -o DIR IN...\n"
           "Commands: convert, gray, binary, sobel. Try 'quarnel-cli --help'.\n";
}

std::string helpText() {
    return R"(Usage: quarnel-cli COMMAND [OPTIONS] IN OUT
       quarnel-cli COMMAND [OPTIONS] -o DIR IN...

Reads Windows bitmap (.bmp) files of any bit depth, converts them to 24 bits
per pixel, applies the command and writes the result as a 24-bit .bmp file.

Commands:
  convert   the picture itself at 24 bits per pixel
  gray      every pixel at its gray level:
            (28 blue + 151 green + 77 red) / 256, rounded down
  binary    white where the gray level is above the threshold, black elsewhere
  sobel     Sobel edges: black where the gradient magnitude of the gray levels
            is above the threshold, white elsewhere; the one-pixel frame keeps
            its gray level

Options:
  -t, --threshold N     threshold of binary and sobel, an integer from 0 to 255
                        (default 128)
  -o, --output-dir DIR  write each result into the existing directory DIR under
                        its input's file name; allows several inputs
  -v, --verbose         add the technical reason to error messages
  -h, --help            show this help and exit
  -V, --version         show the version and exit

One file that fails does not stop the others; the files that failed are named
at the end. Exit status: 0 when every file was written, 1 when a file failed,
2 on wrong usage.

Examples:
  quarnel-cli convert scan-8bit.bmp scan-24bit.bmp
  quarnel-cli gray photo.bmp photo-gray.bmp
  quarnel-cli binary --threshold 100 page.bmp page-bw.bmp
  quarnel-cli sobel -t 60 -o edges/ *.bmp
)";
}

}  // namespace cli

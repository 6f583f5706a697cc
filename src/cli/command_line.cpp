#include "command_line.h"

#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <unordered_map>
#include <iostream>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "bitmap/picture_files.h"
#include "formats/picture_format.h"

namespace cli {

namespace {

// The commands: the one table that parsing, the progress line and the help
// text all read. `help` lines after the first are indented under the first.
struct Command {
    std::string_view name;
    Operation operation;
    std::string_view help;
};

constexpr Command kCommands[] = {
    {"convert", Operation::Convert, "the picture itself at 24 bits per pixel"},
    {"gray", Operation::Gray,
     "every pixel at its gray level:\n(28 blue + 151 green + 77 red) / 256, rounded down"},
    {"binary", Operation::Binary, "white where the gray level is above the threshold, black elsewhere"},
    {"sobel", Operation::Sobel,
     "Sobel edges: black where the gradient magnitude of the gray levels\n"
     "is above the threshold, white elsewhere; the one-pixel frame keeps\n"
     "its gray level"},
};

std::optional<Operation> operationNamed(const std::string& name) {
    for (const Command& command : kCommands)
        if (command.name == name) return command.operation;
    return std::nullopt;
}

// "Commands: convert, gray, ...": the names in one line.
std::string commandNames() {
    std::string names;
    for (const Command& command : kCommands) {
        if (!names.empty()) names += ", ";
        names += command.name;
    }
    return names;
}

// The help's list of commands, a name and its description a line.
std::string commandList() {
    constexpr std::size_t kColumn = 12;
    std::string list;
    for (const Command& command : kCommands) {
        const std::size_t start = list.size();
        list += "  ";
        list += command.name;
        list.resize(start + kColumn, ' ');
        for (const char c : command.help) {
            list += c;
            if (c == '\n') list.append(kColumn, ' ');
        }
        list += '\n';
    }
    return list;
}

// Values of the long options that have no short form.
enum : int { kInPlace = 256, kFilesFrom, kShard, kReport, kLocal, kRadius, kInvert, kBase, kSkipExisting, kFailedList, kFormat, kDepth, kMemory };

const option kLongOptions[] = {
    {"threshold", required_argument, nullptr, 't'},
    {"output-dir", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"in-place", no_argument, nullptr, kInPlace},
    {"recursive", no_argument, nullptr, 'r'},
    {"base", required_argument, nullptr, kBase},
    {"skip-existing", no_argument, nullptr, kSkipExisting},
    {"failed-list", required_argument, nullptr, kFailedList},
    {"null", no_argument, nullptr, '0'},
    {"files-from", required_argument, nullptr, kFilesFrom},
    {"shard", required_argument, nullptr, kShard},
    {"report", required_argument, nullptr, kReport},
    {"local", required_argument, nullptr, kLocal},
    {"radius", required_argument, nullptr, kRadius},
    {"invert", no_argument, nullptr, kInvert},
    {"format", required_argument, nullptr, kFormat},
    {"depth", required_argument, nullptr, kDepth},
    {"memory", required_argument, nullptr, kMemory},
    {nullptr, 0, nullptr, 0},
};

// Leading "-": non-options come back in order as value 1, so options may
// stand anywhere whatever POSIXLY_CORRECT says; ":" reports a missing value
// apart from an unknown option.
constexpr const char* kShortOptions = "-:t:o:j:vqhVk:C:r0";

// "--name" of the option whose getopt value is `value`, or "-c" for a short one.
std::string optionName(int value) {
    for (const option* o = kLongOptions; o->name; ++o)
        if (o->val == value) return std::string("--") + o->name;
    return std::string("-") + char(value);
}

// The long options that `prefix` (without "--") abbreviates.
std::vector<std::string> longOptionsStartingWith(const std::string& prefix) {
    std::vector<std::string> names;
    for (const option* o = kLongOptions; o->name; ++o)
        if (std::string(o->name).rfind(prefix, 0) == 0) names.push_back(std::string("--") + o->name);
    return names;
}

// The message for an option getopt refused: `element` is the argument it was
// in, `optionValue` getopt's optopt, `missingValue` whether a value was missing.
std::string badOption(const std::string& element, int optionValue, bool missingValue) {
    const bool isLong = element.rfind("--", 0) == 0;
    if (missingValue)
        return "option '" + (isLong ? optionName(optionValue) : std::string("-") + char(optionValue)) +
               "' needs a value";
    if (isLong) {
        const std::string name = element.substr(2, element.find('=') - 2);
        if (optionValue != 0) return "option '--" + name + "' takes no value";
        const std::vector<std::string> matches = longOptionsStartingWith(name);
        if (matches.size() > 1) {
            std::string message = "option '--" + name + "' is ambiguous:";
            for (const std::string& match : matches) message += " " + match;
            return message;
        }
        return "unknown option '--" + name + "'";
    }
    return std::string("unknown option '-") + char(optionValue) + "'";
}

// "K/N" with 0 <= K < N, both decimal.
Shard parseShard(const std::string& text) {
    const auto fail = [&]() -> Shard {
        throw UsageError("--shard takes K/N with 0 <= K < N, not '" + text + "'");
    };
    const auto slash = text.find('/');
    if (slash == std::string::npos) return fail();
    const auto number = [&](const std::string& digits) -> std::size_t {
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            fail();
        return std::stoul(digits);
    };
    Shard shard;
    shard.index = number(text.substr(0, slash));
    shard.count = number(text.substr(slash + 1));
    if (shard.count == 0 || shard.index >= shard.count) return fail();
    return shard;
}

int parseWorkers(const std::string& text) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) < 1)
        throw UsageError("--jobs takes a number of files from 1 to 9999, not '" + text + "'");
    return std::stoi(text);
}

// The value of --memory: a number of bytes, or of K, M, G or T (powers of
// 1024, either case), more than 0.
std::uint64_t parseMemory(const std::string& text) {
    const auto fail = [&](const std::string& what) -> std::uint64_t {
        throw UsageError("--memory takes a size such as 512M, 1G, 2048K or a number of bytes, not '" + text + "'" +
                         what);
    };
    const std::size_t digits = text.find_first_not_of("0123456789");
    if (digits == 0 || text.empty()) return fail("");
    int shift = 0;
    if (digits != std::string::npos) {
        const std::string unit = text.substr(digits);
        const std::string_view units = "kmgt";
        const std::size_t at = unit.size() == 1 ? units.find(char(std::tolower(static_cast<unsigned char>(unit[0]))))
                                                : std::string_view::npos;
        if (at == std::string_view::npos) return fail(": the unit is K, M, G or T");
        shift = 10 * int(at + 1);
    }
    const std::string number = text.substr(0, digits);
    if (number.size() > 19) return fail(": too large");
    const std::uint64_t value = std::stoull(number);
    if (value == 0) return fail(": the budget must be more than 0");
    if (value > (~std::uint64_t(0) >> shift)) return fail(": too large");
    return value << shift;
}

// The longest path the system takes, in bytes (PATH_MAX counts the final NUL).
constexpr std::size_t kLongestPath = PATH_MAX - 1;

// Hands each path listed in `source` ("-": standard input), one a line, or
// each ended by a NUL byte with `nullSeparated` (-0), to `add` in list order;
// empty entries are skipped, every other one is a path exactly as written.
// Read as a stream in blocks, never more than one path ahead, so what the
// list costs in memory is what `add` keeps of it: an entry longer than the longest path, a
// NUL byte in a line (which no path holds) or a carriage return before the
// line end (a list with Windows line ends) stops the run with a usage error
// that names the entry, at once, whatever follows.
void readFileList(const std::string& source, bool nullSeparated, const std::function<void(std::string&&)>& add) {
    const char separator = nullSeparated ? '\0' : '\n';
    const char* const entry = nullSeparated ? "name " : "line ";
    const int fd = source == "-" ? STDIN_FILENO : ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw UsageError("cannot read the file list '" + source + "': " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { if (fd != STDIN_FILENO) ::close(fd); }
    } closer{fd};
    const auto fail = [&](std::size_t number, const std::string& what) {
        throw UsageError(entry + std::to_string(number) + " of the file list '" + source + "' " + what);
    };
    std::string line;
    std::size_t number = 1;
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw UsageError("cannot read the file list '" + source + "': " + std::strerror(errno));
        }
        for (ssize_t i = 0; i < got; ++i) {
            const char c = block[i];
            if (c == separator) {
                if (!nullSeparated && !line.empty() && line.back() == '\r')
                    fail(number, "ends in a carriage return, as in a list with Windows line ends: '" + line + "'");
                if (!line.empty()) add(std::move(line));
                line.clear();
                ++number;
                continue;
            }
            if (c == '\0') fail(number, "holds a NUL byte, which no path holds");
            if (line.size() == kLongestPath)
                fail(number, "is longer than " + std::to_string(kLongestPath) + " bytes, the longest path");
            line += c;
        }
        if (got == 0) break;
    }
    if (!line.empty()) {
        if (!nullSeparated && line.back() == '\r')
            fail(number, "ends in a carriage return, as in a list with Windows line ends: '" + line + "'");
        add(std::move(line));
    }
}

// The value of -k: a decimal number such as 0.5, -0.2 or 2e-1.
double parseK(const std::string& text) {
    const auto fail = [&]() -> double {
        throw UsageError("-k takes a number such as 0.5 or -0.2, not '" + text + "'");
    };
    if (text.empty() || text.find_first_not_of("+-.0123456789eE") != std::string::npos) return fail();
    char* end = nullptr;
    errno = 0;
    const double k = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno != 0 || !std::isfinite(k)) return fail();
    return k;
}

// The value of -C: an integer from -255 to 255 (beyond them every pixel is
// black, or every pixel white, already).
int parseC(const std::string& text) {
    std::string digits = text;
    const bool negative = !digits.empty() && digits[0] == '-';
    if (negative) digits.erase(0, 1);
    const int value = parseThreshold(digits);
    if (value < 0) throw UsageError("-C takes an integer from -255 to 255, not '" + text + "'");
    return negative ? -value : value;
}

// The value of --radius: an integer from 1 to the library's largest radius.
int parseRadius(const std::string& text) {
    const std::string limit = std::to_string(imaging::kMaxLocalRadius);
    if (text.empty() || text.size() > limit.size() || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) < 1 || std::stoi(text) > imaging::kMaxLocalRadius)
        throw UsageError("--radius takes an integer from 1 to " + limit + ", not '" + text + "'");
    return std::stoi(text);
}

// The threshold options once the command is known: --threshold (a level or a
// global method), --local with --radius, -k and -C, and --invert.
struct ThresholdOptions {
    std::optional<std::string> threshold;
    std::optional<std::string> local;
    std::optional<std::string> radius;
    std::optional<std::string> k;
    std::optional<std::string> c;
    bool invert = false;
};

void applyThresholdOptions(const ThresholdOptions& options, CommandLine& line) {
    const bool binary = line.operation == Operation::Binary;
    const bool sobel = line.operation == Operation::Sobel;
    if (options.invert && !binary && !sobel) throw UsageError("--invert applies to binary and sobel only");
    line.invert = options.invert;

    if (options.threshold) {
        const std::string& text = *options.threshold;
        if (!binary && !sobel) throw UsageError("a threshold applies to binary and sobel only");
        if (options.local)
            throw UsageError("--threshold and --local exclude each other: --local " + *options.local +
                             " sets a threshold for each pixel");
        if (const auto method = imaging::globalMethodNamed(text)) {
            // The methods split gray levels; the Sobel threshold compares
            // gradient magnitudes, which have no such split.
            if (!binary)
                throw UsageError("--threshold " + text + " applies to binary only: sobel compares gradient "
                                 "magnitudes, not gray levels");
            line.globalMethod = method;
        } else {
            line.threshold = parseThreshold(text);
            if (line.threshold < 0) {
                if (imaging::localMethodNamed(text))
                    throw UsageError("'" + text + "' is a local method: use --local " + text +
                                     " instead of --threshold");
                if (!text.empty() && std::isalpha(static_cast<unsigned char>(text[0])))
                    throw UsageError("unknown threshold method '" + text + "'; --threshold takes a level from 0 to 255 "
                                     "or one of " + std::string(imaging::globalMethodNames()));
                throw UsageError("the threshold must be an integer from 0 to 255, not '" + text + "'");
            }
        }
    }

    if (!options.local) {
        for (const auto& [given, name] : {std::pair{&options.radius, "--radius"}, std::pair{&options.k, "-k"},
                                          std::pair{&options.c, "-C"}})
            if (*given) throw UsageError(std::string(name) + " sets a local threshold: it needs --local METHOD");
        return;
    }
    if (!binary)
        throw UsageError(sobel ? "--local applies to binary only: sobel compares gradient magnitudes, not gray levels"
                               : "--local applies to binary only");
    const auto method = imaging::localMethodNamed(*options.local);
    if (!method)
        throw UsageError("unknown local method '" + *options.local + "'; --local takes one of " + std::string(imaging::localMethodNames()));
    imaging::LocalThreshold parameters = imaging::LocalThreshold::defaults(*method);
    if (options.radius) parameters.radius = parseRadius(*options.radius);
    if (options.k) {
        if (*method == imaging::LocalMethod::Mean)
            throw UsageError("-k does not apply to --local mean, which takes -C");
        parameters.k = parseK(*options.k);
    }
    if (options.c) {
        if (*method != imaging::LocalMethod::Mean)
            throw UsageError("-C applies to --local mean only, not to --local " + *options.local);
        parameters.c = parseC(*options.c);
    }
    line.local = parameters;
}

// The value of --depth, once the command is known: 1, 8 or 24 bits per
// pixel, and only a depth that holds the command's result (1 bit: black and
// white; 8 bits: gray levels). The one-pixel frame of a Sobel result keeps
// its gray level, which 1 bit writes as black or white.
BmpDepth parseDepth(const std::string& text, Operation operation) {
    const bool twoColours = operation == Operation::Binary || operation == Operation::Sobel;
    if (text == "24") return BmpDepth::Bits24;
    if (text == "8") {
        if (operation == Operation::Convert)
            throw UsageError("--depth 8 holds only gray levels: use it with gray, binary or sobel");
        return BmpDepth::Bits8;
    }
    if (text == "1") {
        if (!twoColours) throw UsageError("--depth 1 holds only black and white: use it with binary or sobel");
        return BmpDepth::Bits1;
    }
    throw UsageError("--depth takes 1, 8 or 24 bits per pixel, not '" + text + "'");
}

// An input of the run: its path and, for a picture found in a folder tree,
// its path relative to the folder argument (empty for any other input).
struct Input {
    std::string path;
    std::string relative;
};

// Appends the pictures in the folder `root` and its subfolders: the files
// whose names pass formats::isReadablePictureName, hidden files and folders
// skipped, symbolic links to folders not followed (a link to a file is a
// file). Sorted by their relative paths, component by component, so a tree
// gives the same list, and so the same shards, on every run.
void addPicturesUnder(const std::string& root, std::vector<Input>& inputs) {
    namespace fs = std::filesystem;
    const auto fail = [&](const fs::path& folder, const std::error_code& error) {
        throw UsageError("cannot read the folder '" + folder.string() + "': " + error.message());
    };
    std::vector<fs::path> found;
    std::error_code error;
    fs::recursive_directory_iterator entry(root, fs::directory_options::none, error);
    if (error) fail(root, error);
    for (const fs::recursive_directory_iterator end; entry != end;) {
        const std::string name = entry->path().filename().string();
        if (pictures::isHiddenName(name)) {
            entry.disable_recursion_pending();
        } else if (formats::isReadablePictureName(name) && entry->is_regular_file(error)) {
            found.push_back(entry->path().lexically_relative(root));
        }
        const fs::path current = entry->path();
        entry.increment(error);
        if (error) fail(current, error);
    }
    std::sort(found.begin(), found.end());
    const std::string prefix = root.back() == '/' ? root : root + "/";
    for (const fs::path& relative : found) inputs.push_back({prefix + relative.string(), relative.string()});
}

// The output path under -o DIR of an input listed or named as a file: its
// path relative to `base` (absolute, normalised) when one is given, else its
// file name alone. Throws UsageError for an input outside the base folder.
std::string relativeOutput(const std::string& input, const std::optional<std::filesystem::path>& base,
                           const std::string& baseAsGiven, const std::filesystem::path& workingFolder) {
    namespace fs = std::filesystem;
    if (!base) {
        const fs::path name = fs::path(input).filename();
        if (name.empty() || name == "." || name == "..") throw UsageError("'" + input + "' names no file");
        return name.string();
    }
    fs::path absolute(input);
    if (absolute.is_relative()) absolute = workingFolder / absolute;
    const fs::path relative = absolute.lexically_normal().lexically_relative(*base);
    if (relative.empty() || *relative.begin() == ".." || relative == "." || relative.filename().empty())
        throw UsageError("'" + input + "' is not in the base folder '" + baseAsGiven + "'");
    return relative.string();
}

// The format of a result named `output`, from its extension. Throws
// UsageError for a name that has none the tool writes.
formats::PictureFormat requirePictureName(const std::string& output, const std::string& input) {
    if (const auto format = formats::formatOfName(std::filesystem::path(output).filename().string())) return *format;
    std::string message = "the output '" + output + "'";
    if (!input.empty()) message += " (from '" + input + "')";
    throw UsageError(message + " does not end in " + formats::pictureExtensions());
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

    // getopt wants a writable argv; it keeps pointers into these strings.
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back("quarnel-cli");
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int argc = int(storage.size());

    std::optional<std::string> command;
    ThresholdOptions thresholds;
    // An option's value, refused when the option is given twice.
    const auto once = [](std::optional<std::string>& value, const char* what) {
        if (value) throw UsageError(std::string(what) + " is given twice");
        value = ::optarg;
    };
    std::optional<std::string> outputDir;
    std::vector<std::string> files;
    const std::vector<std::string>& lists = line.lists;
    std::optional<std::string> base;
    std::optional<std::string> formatName;
    std::optional<std::string> depth;
    bool shardGiven = false;
    const auto positional = [&](std::string argument) {
        if (!command) command = std::move(argument);
        else files.push_back(std::move(argument));
    };

    ::opterr = 0;  // the messages below name the option in our own words
    ::optind = 0;  // a fresh scan (GNU getopt re-initialises on 0)
    for (int c; (c = ::getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr)) != -1;) {
        switch (c) {
            case 1: positional(::optarg); break;
            case 'h': line.action = CommandLine::Action::Help; return line;
            case 'V': line.action = CommandLine::Action::Version; return line;
            case 'v': line.verbose = true; break;
            case 'q': line.quiet = true; break;
            case 't': once(thresholds.threshold, "the threshold"); break;
            case kLocal: once(thresholds.local, "the local method"); break;
            case kRadius: once(thresholds.radius, "the radius"); break;
            case 'k': once(thresholds.k, "k"); break;
            case 'C': once(thresholds.c, "C"); break;
            case kInvert: thresholds.invert = true; break;
            case kDepth: once(depth, "the depth"); break;
            case 'o':
                if (outputDir) throw UsageError("the output directory is given twice");
                outputDir = ::optarg;
                break;
            case 'j': line.workers = parseWorkers(::optarg); break;
            case kMemory: line.memory = parseMemory(::optarg); break;
            case kInPlace: line.inPlace = true; break;
            case 'r': line.recursive = true; break;
            case kBase: once(base, "the base folder"); break;
            case kFormat: once(formatName, "the output format"); break;
            case kSkipExisting: line.skipExisting = true; break;
            case '0': line.nullSeparated = true; break;
            case kFailedList:
                if (!line.failedListPath.empty()) throw UsageError("the failed list is given twice");
                line.failedListPath = ::optarg;
                if (line.failedListPath.empty()) throw UsageError("the failed list's file name is empty");
                break;
            case kFilesFrom: line.lists.push_back(::optarg); break;
            case kShard:
                if (shardGiven) throw UsageError("the shard is given twice");
                line.shard = parseShard(::optarg);
                shardGiven = true;
                break;
            case kReport:
                if (!line.reportPath.empty()) throw UsageError("the report is given twice");
                line.reportPath = ::optarg;
                if (line.reportPath.empty()) throw UsageError("the report's file name is empty");
                break;
            case ':':
            case '?':
            default: {
                // optind has moved past the element for long options and for
                // the last letter of a group of short ones.
                std::string element = storage[std::size_t(std::max(::optind - 1, 1))];
                if (element.rfind("--", 0) != 0) element = "-";
                throw UsageError(badOption(element, ::optopt, c == ':'));
            }
        }
    }
    for (int i = ::optind; i < argc; ++i) positional(storage[std::size_t(i)]);  // after "--"

    if (!command) throw UsageError("no command given");
    const auto operation = operationNamed(*command);
    if (!operation) throw UsageError("unknown command '" + *command + "'");
    line.operation = *operation;

    applyThresholdOptions(thresholds, line);
    if (depth) line.depth = parseDepth(*depth, line.operation);

    for (const auto& [path, what] : {std::pair{&line.reportPath, std::string("the report")},
                                     std::pair{&line.failedListPath, std::string("the failed list")}}) {
        if (path->empty()) continue;
        std::error_code error;
        const std::filesystem::path file(*path);
        const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
        if (!std::filesystem::is_directory(folder, error))
            throw UsageError(what + "'s folder '" + folder.string() + "' does not exist");
        if (std::filesystem::is_directory(file, error))
            throw UsageError(what + " '" + *path + "' is a folder");
    }
    if (!line.reportPath.empty() && !line.failedListPath.empty() &&
        std::filesystem::path(line.reportPath).lexically_normal() ==
            std::filesystem::path(line.failedListPath).lexically_normal())
        throw UsageError("the report and the failed list are one file, '" + line.reportPath + "'");
    if (line.skipExisting && line.inPlace)
        throw UsageError("--skip-existing and --in-place exclude each other: with --in-place every output exists");

    if (!outputDir && !line.inPlace && !lists.empty())
        throw UsageError("--files-from needs --output-dir DIR or --in-place");
    if (!outputDir && !line.inPlace && line.recursive)
        throw UsageError("--recursive needs --output-dir DIR or --in-place");
    if (base && !outputDir) throw UsageError("--base needs --output-dir DIR");
    if (formatName) {
        line.outputFormat = formats::parseFormatName(*formatName);
        if (!line.outputFormat) throw UsageError("unknown format '" + *formatName + "'; --format takes " + formats::formatNames());
    }

    // A folder argument stands for the pictures in its tree, with -r only.
    // Checked before anything else about the arguments, whose messages would
    // otherwise speak of a folder as of a file.
    std::vector<Input> inputs;
    inputs.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string& file = files[i];
        // In the IN OUT form the last name is the output, checked below.
        const bool isOutput = !outputDir && !line.inPlace && i + 1 == files.size() && i > 0;
        std::error_code error;
        if (isOutput || !std::filesystem::is_directory(file, error)) {
            inputs.push_back({std::move(file), {}});
            continue;
        }
        if (!line.recursive) throw UsageError("'" + file + "' is a folder: add -r to process the pictures in its tree");
        addPicturesUnder(file, inputs);
    }
    files.clear();
    files.shrink_to_fit();

    if (!outputDir && !line.inPlace) {
        // --files-from needs -o or --in-place: the two names are all there is.
        if (inputs.size() != 2)
            throw UsageError(inputs.size() < 2 ? "expected an input and an output file"
                                               : "more than one input needs --output-dir DIR");
        // "-": the standard input or output, for one picture in a pipe.
        line.standardInput = inputs[0].path == "-";
        line.standardOutput = inputs[1].path == "-";
        if (line.standardOutput && ::isatty(STDOUT_FILENO) == 1)
            throw UsageError("the output '-' is the terminal: send the standard output to a file or a pipe");
        // A named output's format is its extension; the standard output's
        // is --format's, else BMP.
        formats::PictureFormat format = line.outputFormat.value_or(formats::PictureFormat::Bmp);
        if (!line.standardOutput) {
            if (line.outputFormat) throw UsageError("--format applies with --output-dir DIR or the output '-': the output name's extension gives the format");
            format = requirePictureName(inputs[1].path, "");
        }
        line.listed = 1;
        if (line.shard.contains(0)) line.jobs.push_back({inputs[0].path, inputs[1].path, false, format});
        return line;
    }

    const auto refuseStandardInput = [](const std::string& path) {
        if (path == "-")
            throw UsageError("'-' (the standard input) is the input of the form 'COMMAND - OUT' only, one picture; "
                             "name a file called - as ./-");
    };
    for (const Input& input : inputs) refuseStandardInput(input.path);
    if (inputs.empty() && lists.empty())
        throw UsageError(line.recursive ? "no input file given, nor found in the folders" : "no input file given");
    if (!outputDir && line.outputFormat)
        throw UsageError("--format needs --output-dir DIR: --in-place keeps each file's format");

    std::optional<std::filesystem::path> baseFolder;
    std::filesystem::path workingFolder;
    if (outputDir) {
        if (outputDir->empty()) throw UsageError("the output directory is empty");
        std::error_code error;
        if (!std::filesystem::is_directory(*outputDir, error))
            throw UsageError("the output directory '" + *outputDir + "' does not exist");
        if (base) {
            if (base->empty() || !std::filesystem::is_directory(*base, error))
                throw UsageError("the base folder '" + *base + "' does not exist");
            workingFolder = std::filesystem::current_path();
            std::filesystem::path absolute = (workingFolder / *base).lexically_normal();
            if (absolute.filename().empty()) absolute = absolute.parent_path();  // "DIR/"
            baseFolder = absolute;
        }
    }

    // Every input, named or listed, comes here in list order; only the
    // shard's own become jobs, so a task of a sharded run keeps 1/N of a
    // long list (read as a stream) and never the whole. Each input's own
    // checks (its output's name, the base folder) are made on every input,
    // so every shard refuses a bad list alike. Two inputs with one output
    // (or named twice with --in-place) are found among the task's own
    // inputs only: finding them across shards would need the whole list in
    // memory; without --shard that is every input.
    std::unordered_map<std::string, std::size_t> outputs;  // output (relative under -o) -> its job
    std::size_t position = 0;
    const auto admit = [&](std::string&& path, const std::string& relativeInTree) {
        refuseStandardInput(path);
        const bool own = line.shard.contains(position++);
        if (!outputDir) {
            // --in-place alone: every file named is an input, replaced by its result.
            const formats::PictureFormat format = requirePictureName(path, "");
            if (!own) return;
            if (!outputs.emplace(path, line.jobs.size()).second) throw UsageError("'" + path + "' is listed twice");
            line.jobs.push_back({path, std::move(path), false, format});
            return;
        }
        // Each result keeps its input's path below the folder it was found
        // in (or below --base), else its file name; two inputs with one
        // output would overwrite each other's result.
        std::string relative = !relativeInTree.empty() ? relativeInTree
                                                       : relativeOutput(path, baseFolder, base.value_or(""), workingFolder);
        // --format names every result with its extension.
        if (line.outputFormat)
            relative = std::filesystem::path(relative)
                           .replace_extension(std::string(".") + std::string(formats::extensionOf(*line.outputFormat)))
                           .string();
        std::string output = (std::filesystem::path(*outputDir) / relative).string();
        const formats::PictureFormat format = requirePictureName(output, path);
        if (!own) return;
        const bool nested = relative.find('/') != std::string::npos;
        const auto [earlier, added] = outputs.emplace(std::move(relative), line.jobs.size());
        if (!added)
            throw UsageError("two inputs, '" + line.jobs[earlier->second].input + "' and '" + path +
                             "', would both be written to '" + output + "'");
        line.jobs.push_back({std::move(path), std::move(output), nested, format});
    };
    for (Input& input : inputs) admit(std::move(input.path), input.relative);
    inputs.clear();
    inputs.shrink_to_fit();
    for (const std::string& list : lists)
        readFileList(list, line.nullSeparated, [&](std::string&& path) { admit(std::move(path), {}); });
    line.listed = position;
    if (position == 0) throw UsageError("no input file given");
    return line;
}

const char* operationName(Operation operation) {
    for (const Command& command : kCommands)
        if (command.operation == operation) return command.name.data();
    return "";
}

std::string usageText() {
    return "Usage: quarnel-cli COMMAND [OPTIONS] IN OUT\n"
           "       quarnel-cli COMMAND [OPTIONS] -o DIR IN...\n"
           "       quarnel-cli COMMAND [OPTIONS] --in-place IN...\n"
           "       quarnel-cli COMMAND [OPTIONS] -r -o DIR FOLDER...\n"
           "Commands: " + commandNames() + ". Try 'quarnel-cli --help'.\n";
}

std::string helpText() {
    return R"(Usage: quarnel-cli COMMAND [OPTIONS] IN OUT
       quarnel-cli COMMAND [OPTIONS] -o DIR IN...
       quarnel-cli COMMAND [OPTIONS] --in-place IN...
       quarnel-cli COMMAND [OPTIONS] -r -o DIR FOLDER...

Reads Windows bitmap (.bmp) files of any bit depth, PNG files of any colour
type and depth, and the first page of TIFF files (strips or tiles of 1 to 16
bits, gray, RGB or palette), each known by its first bytes; converts the
picture to 24 bits per pixel (16-bit samples to 8, transparency over white),
applies the command and writes the result in the format its name's extension
says: .bmp (24 bits, or fewer with --depth), .png or .tif/.tiff, any letter
case. PNG results are 1-bit gray when every pixel is black or white, 8-bit
gray when every pixel is gray, else 8-bit RGB; TIFF results 1-bit with CCITT
Group 4 when black and white, else 8-bit gray or RGB with Deflate: always the
same pixels (--depth applies to .bmp results only).

Commands:
)" + commandList() + R"(
Options (anywhere on the line; "--" ends them):
  -t, --threshold N     threshold of binary and sobel, an integer from 0 to 255
                        (default 128); for binary also a METHOD that finds
                        each file's own level from its gray-level histogram:
                        otsu, triangle, li, yen, isodata, mean, minimum or
                        maxentropy (-v names the level; a picture where the
                        method finds none keeps 128, with a warning)
      --local METHOD    binary: each pixel against a threshold T of its own,
                        from the mean m and standard deviation s of the gray
                        levels in the square window around it, for pages lit
                        unevenly: mean (T = m - C), niblack (T = m + k s),
                        sauvola (T = m (1 + k (s / 128 - 1))) or phansalkar
                        (Sauvola's rule on levels scaled to 0..1, raised
                        where the window is dark)
      --radius R        the local window's radius, 1 to 1000 (default 15: a
                        31 x 31 window); for text scanned at 300 dpi about 15
                        to 25, more for larger print or higher resolution
  -k K                  k of niblack (default -0.2), sauvola (0.5) and
                        phansalkar (0.25), a number
  -C C                  C of mean, an integer from -255 to 255 (default 0)
      --invert          binary and sobel: black and white swapped after the
                        rule, for light ink on a dark ground; sobel's one-pixel
                        frame keeps its gray level
      --depth BITS      bits per pixel of the .bmp results: 24 (the default),
                        8 (a gray-level table; gray, binary and sobel) or 1
                        (black and white, an eighth of a byte a pixel; binary
                        and sobel, whose one-pixel frame is then white where
                        its gray level is above 127, black elsewhere)
  -o, --output-dir DIR  write each result into the existing directory DIR under
                        its input's file name; allows several inputs
  -r, --recursive       a folder argument stands for every picture in it and
                        its subfolders, in sorted order: every name ending in
                        )" + formats::pictureExtensions() + R"( in any letter case; hidden
                        files and folders are skipped, links to folders not
                        followed; with -o each result keeps its path below
                        the folder, subfolders of DIR created as needed
      --format FMT      with -o DIR (or the output "-"): write every result as
                        )" + formats::formatNames() + R"(, its name taking the extension
                        )" + formats::resultExtensions() + R"(; without it a result keeps its
                        input's name and so its format
      --base DIR        with -o: each input named or listed as a file keeps
                        its path below DIR instead of its file name alone
      --in-place        let a result replace its own input (safe save); without
                        -o, every file named is an input replaced by its result
      --files-from FILE read more inputs from FILE, one path a line ("-": the
                        standard input); empty lines are skipped; a line
                        ending in a carriage return, longer than a path or
                        with a NUL byte is an error
      --shard K/N       process only the inputs at positions K, K+N, K+2N, ...
                        of the list (0 <= K < N): N runs with K = 0..N-1 cover
                        every input exactly once; the list is read as a
                        stream and only the shard's inputs kept
      --skip-existing   keep a result that exists already (results are only
                        ever put in place whole) and count its input skipped
      --failed-list FILE  write the inputs that failed or were not done, one
                        per line as listed, for a later --files-from FILE
  -0, --null            the lists of --files-from and --failed-list hold
                        names ended by NUL bytes (find -print0, xargs -0)
      --report FILE     write one line per input: path, outcome, message,
                        milliseconds, tab-separated (see the manual); never
                        an input, output or list of the run
  -j, --jobs N          process up to N files side by side (default: twice
                        the available cores)
      --memory SIZE     keep the pictures in flight within SIZE, as their
                        headers state them (512M, 1G, 2048K or bytes; default
                        a quarter of the memory the process may use: the
                        machine's, or its control group's limit, such as a
                        Slurm task's --mem); a file whose
                        picture needs more runs alone
  -v, --verbose         add the technical reason to error messages (the
                        system's reason, such as "No space left on device",
                        is always shown)
  -q, --quiet           show errors only: no progress, warnings or notes
  -h, --help            show this help and exit
  -V, --version         show the version and exit

With two file names, IN may be "-" for a picture read from the standard input
and OUT "-" for the result written to the standard output (not a terminal).
An empty picture is an error; a result is never written over an input of the
same run unless --in-place allows it; an output name must end in
)" + formats::pictureExtensions() + R"(. A BMP file whose pixel data is cut short is still
converted, with a warning; a damaged or cut-short PNG or TIFF file is an error.
A TIFF file of several pages gives its first, with a warning.
One file that fails does not stop the others; the files that failed are named
at the end. SIGTERM or SIGINT stops the run: no new file starts, the files in
flight finish, the report and the failed list mark the rest "not done".
While it runs, a line on a terminal shows the files done of all, the
percentage, files per second and the time left; elsewhere (a log) such a
line comes every 30 seconds (QUARNEL_PROGRESS_INTERVAL) of a longer run.
Exit status: 0 when every file was written (or skipped), 1 when a file
failed, 2 on wrong usage, 143 after SIGTERM and 130 after SIGINT.

Examples:
  quarnel-cli convert scan-8bit.bmp scan-24bit.bmp
  quarnel-cli gray photo.bmp photo-gray.bmp
  quarnel-cli binary --threshold 100 page.bmp page-bw.bmp
  quarnel-cli binary -v --threshold otsu -o bw/ scans/*.bmp
  quarnel-cli binary --local sauvola --radius 20 -o bw/ scans/*.bmp
  quarnel-cli binary --local mean -C -10 --invert slide.bmp slide-bw.bmp
  quarnel-cli sobel -t60 -o edges/ *.bmp
  quarnel-cli binary -t otsu scan.tif scan-bw.tif
  quarnel-cli gray --format png -o web/ photos/*.png photos/*.bmp
  quarnel-cli binary --threshold otsu --depth 1 page.bmp page-bw.bmp
  quarnel-cli gray -r -o gray/ scans/
  convert photo.png bmp:- | quarnel-cli gray - - | display -
  find scans -name '*.bmp' | quarnel-cli gray --files-from - -o gray/
  quarnel-cli gray -r -o gray/ --skip-existing --failed-list retry.txt scans/
  quarnel-cli gray -o gray/ --base scans --files-from retry.txt
)";
}

}  // namespace cli

#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "formats/format_table.h"
#include "option_table.h"

namespace cli {

namespace {

// Why a gray-level rule does not apply to sobel: every option that binary
// alone takes is one.
constexpr const char* kSobelHasNoGrayLevels = "sobel compares gradient magnitudes, not gray levels";

// The long options that `prefix` (without "--") abbreviates.
std::vector<std::string> longOptionsStartingWith(const std::string& prefix) {
    std::vector<std::string> names;
    for (const OptionRow& row : optionRows())
        if (!row.longName.empty() && row.longName.rfind(prefix, 0) == 0) names.push_back("--" + row.longName);
    return names;
}

// The message for an option getopt refused: `element` is the argument it was
// in, `optionValue` getopt's optopt, `missingValue` whether a value was missing.
std::string badOption(const std::string& element, int optionValue, bool missingValue) {
    const bool isLong = element.rfind("--", 0) == 0;
    if (missingValue) {
        const OptionRow* row = optionRowOf(optionValue);
        return "option '" + (isLong && row ? "--" + row->longName : std::string("-") + char(optionValue)) +
               "' needs a value";
    }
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

// Whether `text` starts as a number does: a digit, or a sign and a digit.
bool looksLikeNumber(const std::string& text) {
    const std::size_t digit = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    return text.size() > digit && std::isdigit(static_cast<unsigned char>(text[digit]));
}

// The value of each option given, by its id: the last one given for an
// option that may be repeated, "" for one that takes no value.
using GivenOptions = std::map<int, std::string>;

// --depth once the command is known: 1, 8 or 24 bits per pixel, and only a
// depth that holds the command's result (1 bit: black and white; 8 bits:
// gray levels). The one-pixel frame of a Sobel result keeps its gray level,
// which 1 bit writes as black or white.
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

// --threshold: a level, or for binary a global method.
void applyThreshold(const std::string& text, imaging::Recipe& recipe) {
    if (const imaging::GlobalMethodRow* method = findNamed(imaging::kGlobalMethodRows, text)) {
        // The methods split gray levels; the Sobel threshold compares
        // gradient magnitudes, which have no such split.
        if (recipe.operation != Operation::Binary)
            throw UsageError("--threshold " + text + " applies to binary only: " + kSobelHasNoGrayLevels);
        recipe.method = method->method;
        return;
    }
    if (findNamed(imaging::kLocalMethodRows, text))
        throw UsageError("'" + text + "' is a local method: use --local " + text + " instead of --threshold");
    if (!text.empty() && std::isalpha(static_cast<unsigned char>(text[0])))
        throw UsageError("unknown threshold method '" + text + "'; --threshold takes a level from " +
                         rangeText(kThresholdRange) + " or one of " + namesOf(imaging::kGlobalMethodRows));
    recipe.threshold = int(parseNumber(text, optionName(*optionRowOf(kThreshold)), kThresholdRange));
}

// --local METHOD with the numbers of its rows, each read in its row's range;
// a number the method does not take is refused, naming those it takes.
imaging::LocalThreshold localThreshold(const GivenOptions& given) {
    const std::string& name = given.at(kLocal);
    const imaging::LocalMethodRow& method = chooseNamed(imaging::kLocalMethodRows, name, "local method", "--local");
    imaging::LocalThreshold local = imaging::LocalThreshold::defaults(method.method);
    for (const OptionRow& row : optionRows()) {
        if (!row.parameter || !given.count(row.id)) continue;
        const imaging::ParameterRow* parameter = imaging::parameterOf(method.method, *row.parameter);
        if (!parameter) {
            std::vector<std::string> taken;
            for (const imaging::ParameterRow& own : method.parameters)
                taken.push_back(optionName(optionRowOf(own.parameter)));
            throw UsageError(optionName(row) + " does not apply to --local " + name + ", which takes " +
                             joinedWithAnd(taken));
        }
        const NumberRange range{parameter->minimum, parameter->maximum, parameter->decimals};
        local.setValue(parameter->parameter, parseNumber(given.at(row.id), optionName(row), range));
    }
    return local;
}

// The rules between the options and the command, in one place, in the
// order their messages are tried.
void applyRules(const GivenOptions& given, Options& options) {
    imaging::Recipe& recipe = options.recipe;
    const auto has = [&](int id) { return given.count(id) > 0; };

    // The local methods' numbers need --local.
    if (!has(kLocal))
        for (const OptionRow& row : optionRows())
            if (row.parameter && has(row.id))
                throw UsageError(optionName(row) + " sets a local threshold: it needs --local METHOD");
    // Each option given applies to the command.
    for (const OptionRow& row : optionRows()) {
        if (!has(row.id) || (row.commands & commandBit(recipe.operation))) continue;
        std::string message = optionName(row) + " applies to " + commandNames(row.commands) + " only";
        if (recipe.operation == Operation::Sobel) message += std::string(": ") + kSobelHasNoGrayLevels;
        throw UsageError(message);
    }
    if (has(kThreshold)) {
        if (has(kLocal))
            throw UsageError("--threshold and --local exclude each other: --local " + given.at(kLocal) +
                             " sets a threshold for each pixel");
        applyThreshold(given.at(kThreshold), recipe);
    }
    if (has(kLocal)) {
        recipe.local = localThreshold(given);
        // The method's own steps (auto's), where --flatten or --despeckle
        // below give none of their own (--despeckle 0: none).
        recipe = imaging::withMethodSteps(recipe);
    }
    if (has(kFlatten))
        recipe.flatten = given.at(kFlatten).empty()
                             ? int(imaging::kFlattenRow.defaultValue)
                             : int(parseNumber(given.at(kFlatten), optionName(*optionRowOf(kFlatten)), kFlattenRange));
    if (has(kDespeckle))
        recipe.despeckle = int(parseNumber(given.at(kDespeckle), optionName(*optionRowOf(kDespeckle)), kDespeckleRange));
    recipe.invert = has(kInvert);
    if (has(kDepth)) options.depth = parseDepth(given.at(kDepth), recipe.operation);

    if (!options.reportPath.empty() && !options.failedListPath.empty() &&
        std::filesystem::path(options.reportPath).lexically_normal() ==
            std::filesystem::path(options.failedListPath).lexically_normal())
        throw UsageError("the report and the failed list are one file, '" + options.reportPath + "'");
    if (options.skipExisting && options.inPlace)
        throw UsageError("--skip-existing and --in-place exclude each other: with --in-place every output exists");
    const bool outputNamed = options.outputDir || options.inPlace;
    if (!outputNamed && !options.lists.empty()) throw UsageError("--files-from needs --output-dir DIR or --in-place");
    if (!outputNamed && options.recursive) throw UsageError("--recursive needs --output-dir DIR or --in-place");
    if (options.base && !options.outputDir) throw UsageError("--base needs --output-dir DIR");
    if (has(kFormat)) {
        options.outputFormat = formats::parseFormatName(given.at(kFormat));
        if (!options.outputFormat)
            throw UsageError("unknown format '" + given.at(kFormat) + "'; --format takes " + formats::formatNames());
        if (options.inPlace && !options.outputDir)
            throw UsageError("--format needs --output-dir DIR: --in-place keeps each file's format");
    }
}

}  // namespace

Options parseOptions(const std::vector<std::string>& arguments) {
    Options options;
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
    const auto positional = [&](std::string argument) {
        if (!command) command = std::move(argument);
        else options.files.push_back(std::move(argument));
    };
    GivenOptions given;
    const GetoptTables& tables = getoptTables();
    ::opterr = 0;  // the messages below name the option in our own words
    ::optind = 0;  // a fresh scan (GNU getopt re-initialises on 0)
    for (int c; (c = ::getopt_long(argc, argv.data(), tables.shortOptions.c_str(), tables.longOptions.data(),
                                   nullptr)) != -1;) {
        if (c == 1) {
            positional(::optarg);
            continue;
        }
        const OptionRow* row = optionRowOf(c);
        if (!row) {  // ':' or '?'
            // optind has moved past the element for long options and for
            // the last letter of a group of short ones.
            std::string element = storage[std::size_t(std::max(::optind - 1, 1))];
            if (element.rfind("--", 0) != 0) element = "-";
            throw UsageError(badOption(element, ::optopt, c == ':'));
        }
        if (c == kHelp || c == kVersion) {
            options.action = c == kHelp ? Options::Action::Help : Options::Action::Version;
            return options;
        }
        if (!row->noun.empty() && given.count(c)) throw UsageError(row->noun + " is given twice");
        std::string value = ::optarg ? ::optarg : "";
        // An option whose value may be left out takes the next argument as
        // its value when that is a number (inputs are named otherwise).
        if (row->valueOptional && !::optarg && ::optind < argc && looksLikeNumber(storage[std::size_t(::optind)]))
            value = storage[std::size_t(::optind++)];
        given[c] = value;
        // The values that need no other option are read as they come.
        switch (c) {
            case kJobs: options.workers = int(parseNumber(value, optionName(*row), kJobsRange)); break;
            case kMemory: options.memory = parseMemory(value); break;
            case kShard: options.shard = parseShard(value); break;
            case kFilesFrom: options.lists.push_back(value); break;
            case kOutputDir: options.outputDir = value; break;
            case kBase: options.base = value; break;
            case kReport:
                if (value.empty()) throw UsageError("the report's file name is empty");
                options.reportPath = value;
                break;
            case kFailedList:
                if (value.empty()) throw UsageError("the failed list's file name is empty");
                options.failedListPath = value;
                break;
            default: break;
        }
    }
    for (int i = ::optind; i < argc; ++i) positional(storage[std::size_t(i)]);  // after "--"

    options.verbose = given.count(kVerbose);
    options.quiet = given.count(kQuiet);
    options.inPlace = given.count(kInPlace);
    options.recursive = given.count(kRecursive);
    options.skipExisting = given.count(kSkipExisting);
    options.nullSeparated = given.count(kNull);

    if (!command) throw UsageError("no command given");
    const CommandRow* named = findNamed(kCommandRows, *command);
    if (!named) throw UsageError("unknown command '" + *command + "'");
    options.recipe.operation = named->operation;
    applyRules(given, options);
    return options;
}

}  // namespace cli

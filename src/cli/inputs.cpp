#include "inputs.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "bitmap/picture_files.h"
#include "file_list.h"
#include "formats/format_table.h"
#include "formats/picture_format.h"
#include "usage_error.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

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
std::string relativeOutput(const std::string& input, const std::optional<fs::path>& base,
                           const std::string& baseAsGiven, const fs::path& workingFolder) {
    if (!base) {
        const fs::path name = fs::path(input).filename();
        if (name.empty() || name == "." || name == "..") throw UsageError("'" + input + "' names no file");
        return name.string();
    }
    const fs::path relative = absolutePath(input, workingFolder).lexically_relative(*base);
    if (relative.empty() || *relative.begin() == ".." || relative == "." || relative.filename().empty())
        throw UsageError("'" + input + "' is not in the base folder '" + baseAsGiven + "'");
    return relative.string();
}

// The format of a result named `output`, from its extension. Throws
// UsageError for a name that has none the tool writes.
formats::PictureFormat requirePictureName(const std::string& output, const std::string& input) {
    if (const auto format = formats::formatOfName(fs::path(output).filename().string())) return *format;
    std::string message = "the output '" + output + "'";
    if (!input.empty()) message += " (from '" + input + "')";
    throw UsageError(message + " does not end in " + formats::pictureExtensions());
}

// The files the run writes for itself go into folders that exist, and are
// not folders themselves.
void checkRunFiles(const CommandLine& line) {
    for (const auto& [path, what] : {std::pair{&line.reportPath, std::string("the report")},
                                     std::pair{&line.failedListPath, std::string("the failed list")}}) {
        if (path->empty()) continue;
        std::error_code error;
        const fs::path file(*path);
        const fs::path folder = file.has_parent_path() ? file.parent_path() : ".";
        if (!fs::is_directory(folder, error))
            throw UsageError(what + "'s folder '" + folder.string() + "' does not exist");
        if (fs::is_directory(file, error)) throw UsageError(what + " '" + *path + "' is a folder");
    }
}

// A folder argument stands for the pictures in its tree, with -r only.
// Checked before anything else about the arguments, whose messages would
// otherwise speak of a folder as of a file.
std::vector<Input> expandFolders(CommandLine& line) {
    std::vector<Input> inputs;
    inputs.reserve(line.files.size());
    for (std::size_t i = 0; i < line.files.size(); ++i) {
        std::string& file = line.files[i];
        // In the IN OUT form the last name is the output, checked later.
        const bool isOutput = !line.outputDir && !line.inPlace && i + 1 == line.files.size() && i > 0;
        std::error_code error;
        if (isOutput || !fs::is_directory(file, error)) {
            inputs.push_back({std::move(file), {}});
            continue;
        }
        if (!line.recursive) throw UsageError("'" + file + "' is a folder: add -r to process the pictures in its tree");
        addPicturesUnder(file, inputs);
    }
    line.files.clear();
    line.files.shrink_to_fit();
    return inputs;
}

// The form IN OUT: the two names are all there is.
void takeInputAndOutput(CommandLine& line, const std::vector<Input>& inputs) {
    if (inputs.size() != 2)
        throw UsageError(inputs.size() < 2 ? "expected an input and an output file"
                                           : "more than one input needs --output-dir DIR");
    // "-": the standard input or output, for one picture in a pipe.
    line.standardInput = inputs[0].path == "-";
    line.standardOutput = inputs[1].path == "-";
    if (line.standardOutput && ::isatty(STDOUT_FILENO) == 1)
        throw UsageError("the output '-' is the terminal: send the standard output to a file or a pipe");
    // A named output's format is its extension; the standard output's is
    // --format's, else BMP.
    formats::PictureFormat format = line.outputFormat.value_or(formats::PictureFormat::Bmp);
    if (!line.standardOutput) {
        if (line.outputFormat)
            throw UsageError("--format applies with --output-dir DIR or the output '-': the output name's extension "
                             "gives the format");
        format = requirePictureName(inputs[1].path, "");
    }
    line.listed = 1;
    if (line.shard.contains(0)) line.jobs.push_back({inputs[0].path, inputs[1].path, false, format});
}

void refuseStandardInput(const std::string& path) {
    if (path == "-")
        throw UsageError("'-' (the standard input) is the input of the form 'COMMAND - OUT' only, one picture; "
                         "name a file called - as ./-");
}

}  // namespace

fs::path absolutePath(const std::string& path, const fs::path& workingFolder) {
    fs::path absolute(path);
    if (absolute.is_relative()) absolute = workingFolder / absolute;
    return absolute.lexically_normal();
}

void gatherInputs(CommandLine& line) {
    checkRunFiles(line);
    std::vector<Input> inputs = expandFolders(line);
    if (!line.outputDir && !line.inPlace) return takeInputAndOutput(line, inputs);

    for (const Input& input : inputs) refuseStandardInput(input.path);
    if (inputs.empty() && line.lists.empty())
        throw UsageError(line.recursive ? "no input file given, nor found in the folders" : "no input file given");

    const std::optional<std::string>& outputDir = line.outputDir;
    std::optional<fs::path> baseFolder;
    fs::path workingFolder;
    if (outputDir) {
        if (outputDir->empty()) throw UsageError("the output directory is empty");
        std::error_code error;
        if (!fs::is_directory(*outputDir, error))
            throw UsageError("the output directory '" + *outputDir + "' does not exist");
        if (line.base) {
            if (line.base->empty() || !fs::is_directory(*line.base, error))
                throw UsageError("the base folder '" + *line.base + "' does not exist");
            workingFolder = fs::current_path();
            fs::path absolute = absolutePath(*line.base, workingFolder);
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
        std::string relative = !relativeInTree.empty()
                                   ? relativeInTree
                                   : relativeOutput(path, baseFolder, line.base.value_or(""), workingFolder);
        // --format names every result with its extension.
        if (line.outputFormat)
            relative = fs::path(relative)
                           .replace_extension(std::string(".") + std::string(formats::extensionOf(*line.outputFormat)))
                           .string();
        std::string output = (fs::path(*outputDir) / relative).string();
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
    for (const std::string& list : line.lists)
        readFileList(list, line.nullSeparated, [&](std::string&& path) { admit(std::move(path), {}); });
    line.listed = position;
    if (position == 0) throw UsageError("no input file given");
}

}  // namespace cli

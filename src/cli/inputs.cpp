#include "inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "bitmap/picture_files.h"
#include "file_list.h"
#include "formats/format_table.h"
#include "formats/picture_format.h"
#include "name_fingerprints.h"
#include "usage_error.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// An entry of the run's list: its path and, for a picture found in a folder
// tree, its path relative to the folder argument (empty for any other
// input); for an entry of a file list, that list and the entry's number.
struct Entry {
    std::string path;
    std::string relative;
    const FileList* list = nullptr;
    std::size_t number = 0;
};

// Receives the entries in list order; returns false to stop.
using Visit = std::function<bool(Entry&&)>;

struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId&) const = default;
};

// The folder `path` names itself: a symbolic link there is no folder, the
// walk not following links to folders.
std::optional<FolderId> folderIdOf(const std::string& path, bool followLink = false) {
    struct stat st {};
    if (::fstatat(AT_FDCWD, path.c_str(), &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FolderId{st.st_dev, st.st_ino};
}

[[noreturn]] void refuseFolder(const std::string& folder, int error) {
    throw UsageError("cannot read the folder '" + folder + "': " + std::strerror(error));
}

// A folder argument stands for the pictures of its tree with -r only.
[[noreturn]] void refuseFolderArgument(const std::string& argument) {
    throw UsageError("'" + argument + "' is a folder: add -r to process the pictures in its tree");
}

// The pictures of a folder tree, found folder by folder: the files whose
// names pass formats::isReadablePictureName, hidden files and folders
// skipped, symbolic links to folders not followed (a link to a file is a
// file), and one folder left out, the run's output folder. In the order of
// their relative paths compared component by component (each folder's names
// sorted byte by byte, a subfolder's pictures where its name sorts), so a
// tree gives the same list, and so the same shards, on every run. Only the
// sorted names of the folders on the way down are held, so memory follows
// the largest folder, not the tree.
class PictureWalk {
public:
    // `skipping` is told of the left-out folder: the root walked, and the
    // folder as the walk found it.
    using Skipping = std::function<void(const std::string&, const std::string&)>;

    PictureWalk(std::optional<FolderId> skipped, Skipping skipping)
        : skipped_(skipped), skipping_(std::move(skipping)) {}

    // Walks the tree of `root`; false when `visit` stopped it. Throws
    // UsageError for a folder that cannot be read.
    bool walk(const std::string& root, const Visit& visit) const {
        const std::string prefix = root.back() == '/' ? root : root + "/";
        if (skipped_ && folderIdOf(prefix) == skipped_) {
            skipping_(root, root);
            return true;
        }
        return walkFolder(root, prefix, prefix.size(), visit);
    }

private:
    struct Name {
        std::string name;
        bool folder;
        bool operator<(const Name& other) const { return name < other.name; }  // byte by byte, as unsigned
    };

    // `folder` ends in "/"; the relative paths start at `rootLength`.
    bool walkFolder(const std::string& root, const std::string& folder, std::size_t rootLength,
                    const Visit& visit) const {
        std::vector<Name> names = readFolder(folder);
        std::sort(names.begin(), names.end());
        for (Name& entry : names) {
            std::string path = folder + entry.name;
            if (!entry.folder) {
                std::string relative = path.substr(rootLength);
                if (!visit(Entry{std::move(path), std::move(relative)})) return false;
                continue;
            }
            path += '/';
            if (skipped_ && folderIdOf(path) == skipped_) {
                skipping_(root, folder + entry.name);
                continue;
            }
            if (!walkFolder(root, path, rootLength, visit)) return false;
        }
        return true;
    }

    // The folder's subfolders and pictures, unsorted.
    static std::vector<Name> readFolder(const std::string& folder) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) refuseFolder(folder, errno);
        const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
        std::vector<Name> names;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) refuseFolder(folder, errno);
                break;
            }
            const char* name = entry->d_name;
            if (pictures::isHiddenName(name)) continue;  // ".", ".." too
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {  // a file system that does not say: ask
                struct stat st {};
                if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                names.push_back({name, true});
            } else if ((type == DT_REG || type == DT_LNK) && formats::isReadablePictureName(name)) {
                struct stat st {};
                if (type == DT_LNK && (::fstatat(::dirfd(dir), name, &st, 0) != 0 || !S_ISREG(st.st_mode))) continue;
                names.push_back({name, false});
            }
        }
        return names;
    }

    std::optional<FolderId> skipped_;
    Skipping skipping_;
};

// The entries of the run in list order: the file arguments, each folder
// argument standing for the pictures of its tree (with -r), then the file
// lists. Read as often as asked: a second reading, which may happen inside
// the first, names an input the first has passed without keeping it.
class InputSources {
public:
    // Takes the file arguments of `line` and opens its lists. Throws
    // UsageError for a folder argument without -r (before anything else
    // about the arguments, whose messages would otherwise speak of a folder
    // as of a file) and for a list that cannot be read.
    InputSources(CommandLine& line, bool rereadable) : arguments_(std::move(line.files)) {
        line.files.clear();
        folders_.reserve(arguments_.size());
        for (const std::string& argument : arguments_) {
            std::error_code error;
            const bool folder = fs::is_directory(argument, error);
            if (folder && !line.recursive) refuseFolderArgument(argument);
            folders_.push_back(folder);
        }
        for (const std::string& list : line.lists)
            lists_.push_back(std::make_unique<FileList>(list, line.nullSeparated, rereadable));
    }

    // Leaves the folder `outputDir` out of every walk, naming it once in a
    // note when a walk meets it.
    void skipOutputFolder(const std::string& outputDir, std::vector<std::string>& notes) {
        skipped_ = folderIdOf(outputDir, true);
        notes_ = &notes;
    }

    // Hands every entry to `visit` until it returns false.
    void read(const Visit& visit) {
        const PictureWalk walk(skipped_, [this](const std::string& root, const std::string& where) {
            if (noted_) return;
            noted_ = true;
            notes_->push_back("the walk of '" + root + "' leaves out the output folder, '" + where +
                              "': its pictures are results, not inputs");
        });
        for (std::size_t i = 0; i < arguments_.size(); ++i) {
            if (!folders_[i]) {
                if (!visit(Entry{arguments_[i], {}})) return;
            } else if (!walk.walk(arguments_[i], visit)) {
                return;
            }
        }
        for (const std::unique_ptr<FileList>& list : lists_) {
            bool more = true;
            list->read([&](std::string&& path, std::size_t number) {
                return more = visit(Entry{std::move(path), {}, list.get(), number});
            });
            if (!more) return;
        }
    }

private:
    std::vector<std::string> arguments_;
    std::vector<bool> folders_;
    std::vector<std::unique_ptr<FileList>> lists_;
    std::optional<FolderId> skipped_;
    std::vector<std::string>* notes_ = nullptr;
    bool noted_ = false;
};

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
// UsageError for a name that has none the tool writes; for an entry of a
// line list that names no file, the message says that a name holding a
// newline needs a NUL-separated list, which is the likely cause.
formats::PictureFormat requirePictureName(const std::string& output, const Entry& entry) {
    // The file name: what follows the last "/", as std::filesystem takes it.
    const std::string_view name = std::string_view(output).substr(output.rfind('/') + 1);
    if (const auto format = formats::formatOfName(name)) return *format;
    std::string message = "the output '" + output + "'";
    if (!entry.path.empty() && entry.path != output) message += " (from '" + entry.path + "')";
    message += " does not end in " + formats::pictureExtensions();
    if (entry.list) {
        message = entry.list->describeEntry(entry.number) + ": " + message;
        std::error_code error;
        if (!entry.list->nullSeparated() && !fs::exists(entry.path, error))
            message += "; a name holding a newline spans lines: list such names ended by NUL bytes "
                       "(find -print0) and read them with -0";
    }
    throw UsageError(message);
}

// The files the run writes for itself go into folders that exist, and are
// not folders themselves; "-" is the standard output.
void checkRunFiles(const CommandLine& line) {
    for (const auto& [path, what] : {std::pair{&line.reportPath, std::string("the report")},
                                     std::pair{&line.failedListPath, std::string("the failed list")}}) {
        if (path->empty() || *path == "-") continue;
        std::error_code error;
        const fs::path file(*path);
        const fs::path folder = file.has_parent_path() ? file.parent_path() : ".";
        if (!fs::is_directory(folder, error))
            throw UsageError(what + "'s folder '" + folder.string() + "' does not exist");
        if (fs::is_directory(file, error)) throw UsageError(what + " '" + *path + "' is a folder");
    }
}

// The form IN OUT: the two names are all there is.
void takeInputAndOutput(CommandLine& line) {
    std::vector<std::string>& names = line.files;
    // A folder stands for its pictures with -r only, which needs -o; of two
    // names or more the last is the output, checked below.
    const std::size_t inputs = names.size() > 1 ? names.size() - 1 : names.size();
    for (std::size_t i = 0; i < inputs; ++i) {
        std::error_code error;
        if (fs::is_directory(names[i], error)) refuseFolderArgument(names[i]);
    }
    if (names.size() != 2)
        throw UsageError(names.size() < 2 ? "expected an input and an output file"
                                          : "more than one input needs --output-dir DIR");
    // "-": the standard input or output, for one picture in a pipe.
    line.standardInput = names[0] == "-";
    line.standardOutput = names[1] == "-";
    if (line.standardOutput && ::isatty(STDOUT_FILENO) == 1)
        throw UsageError("the output '-' is the terminal: send the standard output to a file or a pipe");
    // A named output's format is its extension; the standard output's is
    // --format's, else BMP.
    formats::PictureFormat format = line.outputFormat.value_or(formats::PictureFormat::Bmp);
    if (!line.standardOutput) {
        if (line.outputFormat)
            throw UsageError("--format applies with --output-dir DIR or the output '-': the output name's extension "
                             "gives the format");
        format = requirePictureName(names[1], Entry{});
    }
    line.listed = 1;
    if (line.shard.contains(0)) line.jobs.push_back({names[0], names[1], false, format});
    names.clear();
}

void refuseStandardInput(const std::string& path) {
    if (path == "-")
        throw UsageError("'-' (the standard input) is the input of the form 'COMMAND - OUT' only, one picture; "
                         "name a file called - as ./-");
}

// Where an entry's result goes: the output path, its format, and the key two
// inputs with one output share (the path below -o DIR, or the path itself
// with --in-place).
struct Destination {
    std::string key;
    std::string output;
    formats::PictureFormat format;
    bool nested;
};

}  // namespace

fs::path absolutePath(const std::string& path, const fs::path& workingFolder) {
    fs::path absolute(path);
    if (absolute.is_relative()) absolute = workingFolder / absolute;
    return absolute.lexically_normal();
}

void gatherInputs(CommandLine& line) {
    checkRunFiles(line);
    if (!line.outputDir && !line.inPlace) return takeInputAndOutput(line);

    // A sharded run keeps its own inputs only, and reads the sources again to
    // name an input of another shard that shares an output with one later.
    const bool sharded = line.shard.count > 1;
    if (line.files.empty() && line.lists.empty()) throw UsageError("no input file given");
    InputSources sources(line, sharded);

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
        // A walk that took the results of an earlier run for inputs would
        // write results of results, deeper at each run.
        sources.skipOutputFolder(*outputDir, line.notes);
    }

    // Each input's own checks (its output's name, the base folder) are made
    // on every input, so every shard refuses a bad list alike.
    const auto destinationOf = [&](const Entry& entry) {
        refuseStandardInput(entry.path);
        if (!outputDir) {
            // --in-place alone: every file named is an input, replaced by its result.
            return Destination{entry.path, entry.path, requirePictureName(entry.path, entry), false};
        }
        // Each result keeps its input's path below the folder it was found
        // in (or below --base), else its file name.
        std::string relative = !entry.relative.empty()
                                   ? entry.relative
                                   : relativeOutput(entry.path, baseFolder, line.base.value_or(""), workingFolder);
        // --format names every result with its extension.
        if (line.outputFormat) {
            std::string extension = ".";  // built with += only: GCC 12 warns falsely (-Wrestrict) on "." + string
            extension += formats::extensionOf(*line.outputFormat);
            relative = fs::path(relative).replace_extension(extension).string();
        }
        // `relative` is relative and not empty: joined as std::filesystem
        // joins paths, with one "/" unless the folder ends in one; sized
        // once, as every job keeps its output's name.
        const bool slash = outputDir->back() != '/';
        std::string output;
        output.reserve(outputDir->size() + slash + relative.size());
        output += *outputDir;
        if (slash) output += '/';
        output += relative;
        const formats::PictureFormat format = requirePictureName(output, entry);
        const bool nested = relative.find('/') != std::string::npos;
        return Destination{std::move(relative), std::move(output), format, nested};
    };
    // Two inputs with one output would overwrite each other's result (or,
    // with --in-place, one file would be replaced twice).
    const auto refuseShared = [&](const std::string& earlier, const std::string& later, const std::string& output) {
        if (!outputDir) throw UsageError("'" + later + "' is listed twice");
        throw UsageError("two inputs, '" + earlier + "' and '" + later + "', would both be written to '" + output + "'");
    };

    // Every input, named or listed, comes here in list order; only the
    // shard's own become jobs, so a task of a sharded run keeps 1/N of a long
    // list (read as a stream) and never the whole. Two inputs with one output
    // are found among all of them, in every shard alike: among the shard's
    // own by their outputs (without --shard that is every input); across
    // shards by the outputs' fingerprints, 8 bytes each, a fingerprint seen
    // before being confirmed by reading the list again up to this entry, one
    // entry at a time, for the earlier input with the same output.
    std::unordered_map<std::string, std::size_t> ownOutputs;  // key -> its job
    std::optional<NameFingerprints> fingerprints;
    if (sharded) fingerprints.emplace();
    std::size_t position = 0;
    const auto earlierWithKey = [&](const std::string& key, std::size_t before) {
        std::optional<std::string> earlier;
        std::size_t at = 0;
        sources.read([&](Entry&& entry) {
            if (at++ == before) return false;
            if (destinationOf(entry).key != key) return true;
            earlier = std::move(entry.path);
            return false;
        });
        return earlier;
    };
    sources.read([&](Entry&& entry) {
        Destination destination = destinationOf(entry);
        const std::size_t at = position++;
        const bool own = line.shard.contains(at);
        if (own) {
            const auto [earlier, added] = ownOutputs.emplace(destination.key, line.jobs.size());
            if (!added) refuseShared(line.jobs[earlier->second].input, entry.path, destination.output);
        }
        if (fingerprints && !fingerprints->insert(destination.key)) {
            if (const std::optional<std::string> earlier = earlierWithKey(destination.key, at))
                refuseShared(*earlier, entry.path, destination.output);
            // else two different outputs share a fingerprint: nothing to refuse
        }
        if (own) line.jobs.push_back({std::move(entry.path), std::move(destination.output), destination.nested,
                                      destination.format});
        return true;
    });
    line.listed = position;
    if (position == 0) {
        std::string message = line.recursive ? "no input file given, nor found in the folders" : "no input file given";
        for (const std::string& note : line.notes) message += "; " + note;
        throw UsageError(message);
    }
}

}  // namespace cli

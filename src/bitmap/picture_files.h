// Which files are pictures: the one rule that the file list, opening a path,
// a drop and the batch tool all apply.
#pragma once

#include <string_view>

namespace pictures {

// The extension a picture is saved with when its name has none.
inline constexpr std::string_view kDefaultExtension = "bmp";
// The same rule as a file-name pattern, for dialogs' filters.
inline constexpr std::string_view kFileNamePattern = "*.bmp";

// True when the path's extension, the text after its last ".", is
// `extension` (given in lower case, without the ".") in any letter case. A
// "." followed later by "\", "/" or ":" starts no extension: "dir.bmp\file"
// has none. So for "bmp" PHOTO.BMP and Photo.Bmp pass, photo.bmp.txt,
// photo.bmpx, a name without "." and the empty path do not.
bool hasExtension(std::string_view path, std::string_view extension);

// True when the path has the picture extension: hasExtension(path,
// kDefaultExtension).
bool hasPictureExtension(std::string_view path);

// True for a hidden name: one that starts with ".".
constexpr bool isHiddenName(std::string_view name) { return !name.empty() && name.front() == '.'; }

// True when a directory entry called `name` (no folder part) is a picture
// file as the browser lists it: not hidden, with a picture extension.
bool isPictureFileName(std::string_view name);

}  // namespace pictures

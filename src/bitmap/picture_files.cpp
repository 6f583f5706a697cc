/*
 * Decides whether a path or directory entry names a picture by comparing its extension with the
 * default one case-insensitively, and combines that with the hidden-name check.
 */
#include "picture_files.h"

#include <cstddef>

namespace pictures {

bool hasExtension(std::string_view path, std::string_view extension) {
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view found = path.substr(dot + 1);
    // Comparing sizes first also keeps the loop within `extension`'s bounds.
    if (found.size() != extension.size() || found.find_first_of("\\/:") != std::string_view::npos) return false;
    for (std::size_t i = 0; i < found.size(); ++i) {
        char c = found[i];
        // Only ASCII capitals are folded, so "PHOTO.BMP" yields "bmp" letter by letter.
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != extension[i]) return false;
    }
    return true;
}

bool hasPictureExtension(std::string_view path) { return hasExtension(path, kDefaultExtension); }

bool isPictureFileName(std::string_view name) {
    return !isHiddenName(name) && hasPictureExtension(name);
}

}  // namespace pictures

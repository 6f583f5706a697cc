#include "picture_files.h"

#include <cstddef>

namespace pictures {

bool hasPictureExtension(std::string_view path) {
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = path.substr(dot);
    if (extension.find_first_of("\\/:") != std::string_view::npos) return false;
    if (extension.size() != 4) return false;
    constexpr std::string_view bmp = ".bmp";
    for (std::size_t i = 0; i < bmp.size(); ++i) {
        char c = extension[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != bmp[i]) return false;
    }
    return true;
}

bool isPictureFileName(std::string_view name) {
    return !isHiddenName(name) && hasPictureExtension(name);
}

}  // namespace pictures

// A picture's size as its file's header gives it, read before anything is
// decoded.
#pragma once

#include <cstdint>

namespace formats {

struct PictureSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

}  // namespace formats

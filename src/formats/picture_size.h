// A picture's size as its file's header gives it, read before anything is
// decoded.
#pragma once

#include <cstdint>

namespace formats {

struct PictureSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // The most memory the format's reader holds at once besides the 24-bit
    // picture and the file image, as the header states it: row, strip and
    // tile buffers, the decoder's state.
    std::uint64_t readerBytes = 0;
};

}  // namespace formats

// Where an encoder puts a file image: called with its bytes in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace formats {

using ByteSink = std::function<void(const std::uint8_t*, std::size_t)>;

}  // namespace formats

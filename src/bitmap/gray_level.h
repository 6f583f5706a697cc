// The gray level of a pixel, the one rule every gray, binary, Sobel and
// local pass, the writer's gray forms and the pixel readout use.
#pragma once

#include <cstdint>

// 28 x blue + 151 x green + 77 x red. The weights add up to 256, so the sum
// is at most 65280 and fits 16 bits (vector lanes of 16 bits hold it).
// The arguments are 16-bit so that a vectorised loop keeps them in 16-bit lanes.
constexpr std::uint16_t grayWeightedSum(std::uint16_t blue, std::uint16_t green, std::uint16_t red) {
    return std::uint16_t(28 * blue + 151 * green + 77 * red);
}

// The weighted sum over 256, rounded down: an integer 0..255. A pixel with
// three equal bytes keeps its value.
constexpr std::uint8_t grayLevel(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    return std::uint8_t(grayWeightedSum(blue, green, red) >> 8);
}

// Row functions of the pixel operations: each handles the pixels of one
// 24-bit row (3 bytes a pixel, blue first) and nothing past 3 x width bytes,
// so fill bytes are never touched. They are written as plain loops for the
// compiler to vectorise; on GCC for x86-64 each is built in several variants
// (AVX-512, AVX2, baseline) and the best one the processor runs is picked
// when the program starts.
#pragma once

#include <cstdint>

namespace imaging::rows {

// Gray levels as the Sobel pass keeps them: one 16-bit value a pixel, so the
// neighbourhood sums need no widening.
using Level = std::int16_t;

// Every pixel's three bytes set to its gray level, in place.
void grayInPlace(std::uint8_t* row, int width) noexcept;
// The same from `source` into a different row `target`.
void grayCopy(const std::uint8_t* source, std::uint8_t* target, int width) noexcept;

// 255 in all three bytes where the gray level is at least `lowestWhite`
// (0..256), else 0.
void binaryInPlace(std::uint8_t* row, int width, int lowestWhite) noexcept;
void binaryCopy(const std::uint8_t* source, std::uint8_t* target, int width, int lowestWhite) noexcept;

// The gray levels of a row's pixels.
void grayLevels(const std::uint8_t* source, Level* levels, int width) noexcept;
// Adds the gray levels of a row's pixels to `counts`, a histogram kept in
// four interleaved tables (pixel x goes to table x % 4) so that runs of equal
// levels do not wait on one counter; `scratch` holds `width` levels.
void countGrayLevels(const std::uint8_t* source, int width, Level* scratch,
                     std::uint32_t (*counts)[256]) noexcept;
// A row of gray pixels from its levels.
void grayFromLevels(const Level* levels, std::uint8_t* target, int width) noexcept;

// One interior row of the Sobel result from the gray levels of the row above,
// the row itself and the row below: columns 1..width-2 become 255 where
// V*V + H*H <= threshold * threshold and 0 elsewhere; columns 0 and width-1
// (the frame) take their gray level. Needs width >= 3 and a threshold in
// 0..255.
void sobel(const Level* above, const Level* middle, const Level* below, std::uint8_t* target,
           int width, int threshold) noexcept;
// The same for any limit of V*V + H*H (a threshold outside 0..255, squared,
// or -1 for none), in 32-bit lanes.
void sobelWide(const Level* above, const Level* middle, const Level* below, std::uint8_t* target,
               int width, int limit) noexcept;

}  // namespace imaging::rows

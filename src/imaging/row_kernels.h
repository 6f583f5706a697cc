// Row functions of the pixel operations: each handles one row of 24-bit
// pixels (3 bytes a pixel, blue first; nothing past 3 x width bytes, so fill
// bytes are never touched) or of levels (one byte a pixel, the band
// engine's rows). They are written as plain loops for the
// compiler to vectorise; on GCC for x86-64 each is built in several variants
// (AVX-512, AVX2, baseline) and the best one the processor runs is picked
// when the program starts.
#pragma once

#include <cstdint>

namespace imaging::rows {

// Every pixel's three bytes set to its gray level, in place.
void grayInPlace(std::uint8_t* row, int width) noexcept;
// The same from `source` into a different row `target`.
void grayCopy(const std::uint8_t* source, std::uint8_t* target, int width) noexcept;

// 255 in all three bytes where the gray level is at least `lowestWhite`
// (0..256), else 0.
void binaryInPlace(std::uint8_t* row, int width, int lowestWhite) noexcept;
void binaryCopy(const std::uint8_t* source, std::uint8_t* target, int width, int lowestWhite) noexcept;

// ---- one byte of level a pixel: the band engine's rows ----

// The gray level of each of a row's 24-bit pixels.
void grayBytes(const std::uint8_t* source, std::uint8_t* levels, int width) noexcept;
// Each level into its pixel's three bytes.
void expandLevels(const std::uint8_t* levels, std::uint8_t* target, int width) noexcept;
// 255 where the level is at least `lowestWhite` (0..256), else 0; `out` may
// be `levels`.
void binaryLevels(const std::uint8_t* levels, std::uint8_t* out, int count, int lowestWhite) noexcept;
// 255 - level; `out` may be `levels`.
void invertLevels(const std::uint8_t* levels, std::uint8_t* out, int count) noexcept;
// Adds `count` levels to `counts`, a histogram kept in four interleaved
// tables (level x goes to table x % 4) so that runs of equal levels do not
// wait on one counter.
void countLevels(const std::uint8_t* levels, int count, std::uint32_t (*counts)[256]) noexcept;
// The Sobel test of `count` pixels whose 3 x 3 neighbourhoods lie inside the
// rows: above, middle and below point at the first pixel's column in the
// rows above, at and below it, and columns -1 and `count` are read too.
// out[i] is 255 where V*V + H*H <= threshold * threshold, else 0 (V and H
// as operations.h states them); the threshold in 0..255.
void sobelLevels(const std::uint8_t* above, const std::uint8_t* middle, const std::uint8_t* below,
                 std::uint8_t* out, int count, int threshold) noexcept;
// The same for any limit of V*V + H*H (a threshold outside 0..255, squared,
// or -1 for none), in 32-bit lanes.
void sobelLevelsWide(const std::uint8_t* above, const std::uint8_t* middle, const std::uint8_t* below,
                     std::uint8_t* out, int count, int limit) noexcept;

}  // namespace imaging::rows

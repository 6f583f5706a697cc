// The reduced copies a zoomed-out view draws from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/thread_policy.h"

namespace imaging {

// A 24-bit picture (`width` x `height` pixels, blue green red, rows
// `sourceStride` bytes apart) reduced `factor` times (2, 4, 8 or 16) into
// 32-bit pixels (blue, green, red, 255) of the target, whose rows are
// `targetStride` bytes apart and which holds ceil(width / factor) x
// ceil(height / factor) pixels. Each target pixel is the rounded mean of a
// factor x factor block over every column of the block and over rows spread
// evenly over it: all of them up to a factor of 4, then 4 rows of 8 and 2 of
// 16, so that a large picture reduced to fit reads an eighth of its rows.
// Blocks cut by the right or bottom edge take what they have. The target's
// rows are split into bands over threads as `policy` allows; the bytes do not
// depend on the split. Throws std::bad_alloc when the per-thread column sums
// (3 x width 16-bit values a thread) cannot be allocated.
void reduceForDrawing(const std::uint8_t* source, std::ptrdiff_t sourceStride, int width, int height,
                      int factor, std::uint8_t* target, std::ptrdiff_t targetStride, ThreadPolicy policy = {});

// As reduceForDrawing, but each target byte is the smallest of its block's
// bytes, over every row and column of the block: a block that holds a black
// pixel is drawn black, so one-pixel black lines of a black-and-white result
// (binary, Sobel) stay visible when the picture is shown reduced. Blocks cut
// by the right or bottom edge take what they have. Bands over threads as for
// reduceForDrawing; throws std::bad_alloc when the per-thread column minima
// (3 x width bytes a thread) cannot be allocated.
void reduceDarkestForDrawing(const std::uint8_t* source, std::ptrdiff_t sourceStride, int width, int height,
                             int factor, std::uint8_t* target, std::ptrdiff_t targetStride,
                             ThreadPolicy policy = {});

}  // namespace imaging

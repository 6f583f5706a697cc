// The reduced copies a zoomed-out view draws from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmap/TBitmap.h"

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

// What a source picture's blocks hold, for drawing its binary and Sobel
// results reduced without reading the results: at threshold T a block of
// the binary result holds a black pixel exactly when the least gray level of
// its pixels is at most T, and a block of the Sobel result exactly when the
// largest V*V + H*H of its interior pixels is above T*T (or it holds a
// frame pixel, which keeps its gray level). Each factor's block values are
// worked out once, when first asked for, from the source's pixels; the
// source's storage is shared, not copied. Not for use from several threads.
class SourceBlocks {
public:
    // The block values are worked out on threads as `policy` allows.
    explicit SourceBlocks(const TBitmap& source, ThreadPolicy policy = {}) : source_(source), policy_(policy) {}

    // What reduceDarkestForDrawing writes for the binary result at
    // `threshold` (applyOperation(Operation::Binary, ...)), or for the Sobel
    // result, reduced `factor` times (2, 4, 8 or 16) into `target`. Throws
    // std::bad_alloc when the block values cannot be allocated.
    void drawBinary(int factor, int threshold, std::uint8_t* target, std::ptrdiff_t targetStride);
    void drawSobel(int factor, int threshold, std::uint8_t* target, std::ptrdiff_t targetStride);

private:
    struct Blocks {
        std::vector<std::uint8_t> leastGray;        // binary
        std::vector<std::int32_t> mostMagnitude;    // Sobel: largest V*V + H*H inside, -1 for none
        std::vector<std::uint8_t> leastFrameGray;   // Sobel: least gray level on the frame, 255 for none
        bool binaryDone = false, sobelDone = false;
    };
    Blocks& blocks(int factor);

    TBitmap source_;
    ThreadPolicy policy_;
    Blocks blocks_[4];  // factors 2, 4, 8, 16
};

}  // namespace imaging

// Pixel operations over 24-bit bitmaps: gray, binary threshold and Sobel
// edges, the gray-level histogram and Otsu's threshold.
//
// One entry, applyOperation, runs an operation from a source picture into a
// result: runRecipe (recipe.h) of the recipe of that operation alone, the
// entry the window and the batch tool both call, so their results cannot
// drift. The result may be the source itself (the working-bitmap pattern:
// convert to pf24bit, change it row by row) or a separate bitmap, so a
// caller that keeps its source picture saves one full copy of the pixels.
// Both forms give the same bytes as the plain pixel-by-pixel rules stated
// below, for every picture and threshold. The fill bytes at the end of a row
// are never changed in place; a separate result gets them from the source
// unchanged, so it is byte for byte what the in-place form makes of a copy
// of the source.
//
// Each call splits its rows over threads as its ThreadPolicy allows and
// returns only when every row is done. Nothing is shared between calls, so
// separate bitmaps may be processed from separate threads, each call with a
// policy of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "bitmap/TBitmap.h"
#include "bitmap/gray_level.h"
#include "imaging/thread_policy.h"

namespace imaging {

// The operations as one entry, for every caller that runs them on a source
// picture (the window and the batch tool), so that both give the same bytes:
//  - Convert: the pixels as they are, at pf24bit.
//  - Gray: every pixel's three bytes set to its gray level (grayLevel,
//    bitmap/gray_level.h).
//  - Binary: every pixel white (255, 255, 255) where its gray level is above
//    `threshold`, black (0, 0, 0) otherwise: a level equal to the threshold
//    is black, threshold 255 makes every pixel black, a negative threshold
//    every pixel white.
//  - Sobel: edges. Takes the gray level G of every pixel, then for each
//    interior pixel (row y, column x, not on the one-pixel frame)
//      V = (G(y+1,x-1) + 2 G(y+1,x) + G(y+1,x+1)) - (G(y-1,x-1) + 2 G(y-1,x) + G(y-1,x+1))
//      H = (G(y-1,x-1) + 2 G(y,x-1) + G(y+1,x-1)) - (G(y-1,x+1) + 2 G(y,x+1) + G(y+1,x+1))
//    paints it white where V*V + H*H <= threshold * threshold (the gradient
//    magnitude is at most the threshold), black elsewhere. The sums read gray
//    levels of the original pixels only, never results already written. The
//    frame keeps its gray level; pictures under 3 pixels wide or high come
//    out gray. A negative threshold makes the whole interior black.
enum class Operation { Convert, Gray, Binary, Sobel };

// `result` becomes `source` at pf24bit with `operation` applied; `threshold`
// is read by Binary and Sobel only; the rows are spread over threads as
// `policy` allows. `result` may be `source` itself: then it is converted to
// pf24bit and changed in place. Otherwise `result` takes the source's size,
// palette and fill bytes; its storage is reused when it already has the
// source's width and height, and the source is only read (through the const
// ScanLine, which never copies).
// Throws EOSError/EOutOfResources when storage for the result or the
// engine's rows cannot be had, and what TBitmap::ScanLine throws; a separate
// `result` may then be left empty or with its old contents.
void applyOperation(Operation operation, const TBitmap& source, TBitmap& result, int threshold = 0,
                    ThreadPolicy policy = {});

// How many pixels have each gray level (grayLevel above), 0..255.
using GrayHistogram = std::array<std::uint64_t, 256>;

// The gray-level histogram of a picture's pixels: the levels that the gray
// and binary operations compare, read from the source's pixels, over threads
// as `policy` allows. An empty picture gives all zeros. Throws
// EOutOfResources when the per-thread counters cannot be allocated.
GrayHistogram grayHistogram(const TBitmap& source, ThreadPolicy policy = {});

// Otsu's threshold of a histogram: the t in 0..254 that maximises the
// between-class variance of the levels <= t and the levels > t, the
// smallest such t on ties, computed exactly in integers. Levels <= t are
// black after a binary pass at threshold t. Returns nothing when fewer than
// two levels occur: a picture of one level (or none) has no split.
std::optional<int> otsuThreshold(const GrayHistogram& histogram);

}  // namespace imaging

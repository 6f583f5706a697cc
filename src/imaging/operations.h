// Pixel operations over 24-bit bitmaps: gray, binary threshold and Sobel
// edges, the gray-level histogram and Otsu's threshold.
//
// Every operation comes in two forms:
//  - in place, on the rows of a pf24bit TBitmap (the working-bitmap pattern:
//    copy the source, convert to pf24bit, change it row by row);
//  - out of place, reading a const source and writing a separate result, so a
//    caller that keeps its source picture saves one full copy of the pixels.
// Both forms give the same bytes as the plain pixel-by-pixel rules stated
// beside each function, for every picture and threshold. The fill bytes at
// the end of a row are never read or written by the in-place form; the
// out-of-place form copies them from the source unchanged, so its result is
// byte for byte what the in-place form makes of a copy of the source.
//
// The passes split their rows over the machine's cores (see ThreadPolicy) and
// return only when every row is done. Nothing is shared between calls, so
// separate bitmaps may be processed from separate threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "bitmap/TBitmap.h"
#include "imaging/thread_policy.h"

namespace imaging {

// (28 x blue + 151 x green + 77 x red) >> 8, an integer 0..255. The weights
// add up to 256, so a pixel with three equal bytes keeps its value.
constexpr int grayLevel(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    return (28 * int(blue) + 151 * int(green) + 77 * int(red)) >> 8;
}

// Sets every pixel's three bytes to its gray level.
// Throws what TBitmap::ScanLine throws when it makes a private copy.
void grayPass(TBitmap& bitmap);

// Every pixel becomes white (255, 255, 255) where its gray level is above
// `threshold`, black (0, 0, 0) otherwise: a level equal to the threshold is
// black, threshold 255 makes every pixel black, a negative threshold every
// pixel white.
void binaryPass(TBitmap& bitmap, int threshold);

// Sobel edges. Takes the gray level G of every pixel, then for each interior
// pixel (row y, column x, not on the one-pixel frame)
//   V = (G(y+1,x-1) + 2 G(y+1,x) + G(y+1,x+1)) - (G(y-1,x-1) + 2 G(y-1,x) + G(y-1,x+1))
//   H = (G(y-1,x-1) + 2 G(y,x-1) + G(y+1,x-1)) - (G(y-1,x+1) + 2 G(y,x+1) + G(y+1,x+1))
// and paints it white where V*V + H*H <= threshold * threshold (the gradient
// magnitude is at most the threshold), black elsewhere. The sums read gray
// levels of the original pixels only, never results already written. The
// frame keeps its gray level; pictures under 3 pixels wide or high come out
// gray. A negative threshold makes the whole interior black.
// Throws EOutOfResources when the gray rows cannot be allocated, and what
// TBitmap::ScanLine throws; on a throw the bitmap's pixels are unchanged.
void sobelPass(TBitmap& bitmap, int threshold);

// Out-of-place forms. `result` takes the source's size, palette and fill
// bytes, pixel format pf24bit, and the source's pixels with the operation
// applied: the same bytes as `result.Assign(source);
// result.SetPixelFormat(pf24bit); pass(result, ...)`. The source is only read
// (through the const ScanLine, which never copies). Storage of `result` is
// reused when it already has the source's width and height; otherwise it is
// replaced. `result` may be the source itself (then the pass runs in place).
// Throws EOSError/EOutOfResources when storage for the result cannot be had;
// `result` may then be left empty or with its old contents.
void grayPass(const TBitmap& source, TBitmap& result);
void binaryPass(const TBitmap& source, TBitmap& result, int threshold);
void sobelPass(const TBitmap& source, TBitmap& result, int threshold);

// The operations as one entry, for every caller that runs them on a source
// picture (the window and the batch tool), so that both give the same bytes.
enum class Operation { Convert, Gray, Binary, Sobel };

// `result` becomes `source` at pf24bit with `operation` applied: Convert
// leaves the pixels as they are, Gray, Binary and Sobel are the out-of-place
// passes above; `threshold` is read by Binary and Sobel only. `result` may
// be `source` itself. Throws what the passes throw.
void applyOperation(Operation operation, const TBitmap& source, TBitmap& result, int threshold = 0);

// How many pixels have each gray level (grayLevel above), 0..255.
using GrayHistogram = std::array<std::uint64_t, 256>;

// The gray-level histogram of a picture's pixels: the levels that the gray
// and binary passes compare, read from the source's pixels. An empty
// picture gives all zeros. Throws EOutOfResources when the per-thread
// counters cannot be allocated.
GrayHistogram grayHistogram(const TBitmap& source);

// Otsu's threshold of a histogram: the t in 0..254 that maximises the
// between-class variance of the levels <= t and the levels > t, the
// smallest such t on ties, computed exactly in integers. Levels <= t are
// black after a binary pass at threshold t. Returns nothing when fewer than
// two levels occur: a picture of one level (or none) has no split.
std::optional<int> otsuThreshold(const GrayHistogram& histogram);

// Sets the policy for all later passes, from any thread.
void setThreadPolicy(ThreadPolicy policy);
ThreadPolicy threadPolicy();

}  // namespace imaging

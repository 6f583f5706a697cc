// Local thresholds: each pixel compared with a threshold T computed from the
// gray levels (grayLevel) around it, for pictures whose lighting varies
// across the page, where one global level cannot separate ink from paper.
//
// The window is the square of side 2r+1 centred on the pixel, clipped to the
// picture: n pixels (fewer at borders and corners), with mean m and
// population standard deviation s of their gray levels. A pixel of gray
// level g becomes white (255, 255, 255) when g > T, black (0, 0, 0)
// otherwise:
//   Mean        T = m - C                         (C an integer, may be negative)
//   Niblack     T = m + k s                       (k = -0.2 by default)
//   Sauvola     T = m (1 + k (s / 128 - 1))       (k = 0.5 by default)
//   Phansalkar  T = m (1 + p e^(-q m) + k (s / R - 1)), with g, m and s
//               divided by 255 first, p = 2, q = 10, R = 0.5 (k = 0.25 by default)
// Mean is decided exactly in integers: n g > S - n C, with S the window's sum
// of levels. The others are computed in double from the window's exact
// integer sums: m = S / n, s = sqrt(n Q - S^2) / n with Q the sum of squared
// levels, each formula evaluated as written above. (For speed a
// single-precision pass settles the pixels far from their threshold first;
// the result is the same, bit for bit.)
//
// The cost per pixel does not depend on r: the passes keep, for each column,
// the sums of g and g^2 over the window's rows, update them as the window
// moves down a row (the row entering added, the row leaving subtracted), and
// take each window's sums along a row as the difference of two prefix sums
// of the column sums. Extra memory per thread is a few rows of sums and a
// ring of gray rows of at most kLocalGrayRingBytes (localGrayRingRows),
// however large the picture and r.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "bitmap/TBitmap.h"
#include "imaging/thread_policy.h"

namespace imaging {

enum class LocalMethod { Mean, Niblack, Sauvola, Phansalkar };
inline constexpr LocalMethod kLocalMethods[] = {LocalMethod::Mean, LocalMethod::Niblack, LocalMethod::Sauvola,
                                                LocalMethod::Phansalkar};

// A method's name as the user reads it ("Sauvola") and as a command line
// takes it ("sauvola"), and the method of a lower-case name (none for any
// other text).
std::string_view displayName(LocalMethod method);
std::string_view lowerCaseName(LocalMethod method);
std::optional<LocalMethod> localMethodNamed(std::string_view name);

// The default window radius, for text scanned at about 300 dpi (strokes a
// few pixels wide, letters 20 to 40 pixels high): a 31 x 31 window.
inline constexpr int kDefaultLocalRadius = 15;
// The largest radius. It keeps the window's sums exact in 64 bits
// (n Q < 2001^4 x 255^2 < 2^63) and is far beyond any useful window.
inline constexpr int kMaxLocalRadius = 1000;

// Each row's gray levels are needed three times: when the row enters the
// window, as the pixel row, and when it leaves 2r + 1 rows later. A ring of
// the window's gray rows (2r + 2 of them, or the picture's height if less)
// computes them once; it is kept while it takes at most kLocalGrayRingBytes
// (r = 100 on a row of 6000 pixels takes 1.2 MB), so that its size is bounded
// whatever r and the picture. A larger window over wider rows computes the
// gray levels of the pixel row and of the row leaving again from the source
// instead: two more gray passes a row, the same result. The gray levels
// cannot be had back from the column sums, which mix all the window's rows.
inline constexpr std::size_t kLocalGrayRingBytes = std::size_t(2) << 20;

// The ring's rows for a picture of this size and a radius, 0 for no ring.
// Given here so that tests can choose pictures of either kind.
int localGrayRingRows(int width, int height, int radius);

struct LocalThreshold {
    LocalMethod method = LocalMethod::Sauvola;
    int radius = kDefaultLocalRadius;  // 0..kMaxLocalRadius; 0 compares each pixel with itself
    double k = 0.5;                    // Niblack, Sauvola, Phansalkar
    int c = 0;                         // Mean: T = m - c

    // The method with its usual parameters: Mean C = 0 (a level above the
    // window's mean is white), Niblack k = -0.2, Sauvola k = 0.5,
    // Phansalkar k = 0.25; radius kDefaultLocalRadius.
    static LocalThreshold defaults(LocalMethod method);
};

// `result` becomes a pf24bit picture of the source's size, without palette,
// each pixel white or black by the rule above (swapped when `invert` is set,
// for light ink on a dark ground), its row fill bytes zero. Storage of
// `result` is reused when it has the source's size; `result` may be the
// source itself. The source is only read. The rows are split over threads
// as `policy` allows (imaging/thread_policy.h); the result does not depend on
// the split. Throws std::invalid_argument for
// a radius outside 0..kMaxLocalRadius, EOutOfResources when the column sums
// cannot be allocated, and what TBitmap::SetSize throws for the result.
void localThreshold(const TBitmap& source, TBitmap& result, const LocalThreshold& parameters, bool invert = false,
                    ThreadPolicy policy = {});

// Dark background: swaps black and white in a binary or Sobel result, every
// byte b becoming 255 - b. With `keepFrame` the one-pixel frame (first and
// last row and column) stays as it is, as the Sobel pass leaves it gray; a
// picture under 3 pixels wide or high is then all frame and unchanged.
// Throws what TBitmap::ScanLine throws when it makes a private copy.
void invertResult(TBitmap& bitmap, bool keepFrame);

}  // namespace imaging

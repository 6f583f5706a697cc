// Local thresholds: each pixel compared with a threshold T computed from the
// gray levels (grayLevel) around it, for pictures whose lighting varies
// across the page, where one global level cannot separate ink from paper.
//
// The window is the square of side 2r+1 centred on the pixel, clipped to the
// picture: n pixels (fewer at borders and corners), with mean m and
// population standard deviation s of their gray levels. A pixel of gray
// level g becomes white (255, 255, 255) when g > T, black (0, 0, 0)
// otherwise (the methods' names, parameters and defaults are their rows in
// methods.h):
//   Mean        T = m - C                         (C an integer, may be negative)
//   Gaussian    T = G - C, G the window's mean weighted by w(dx) w(dy) (below)
//   Niblack     T = m + k s - C
//   Sauvola     T = m (1 + k (s / R - 1)) - C     (R in gray levels, 128 by default)
//   Phansalkar  T = m (1 + p e^(-q m) + k (s / R - 1)), with g, m and s
//               divided by 255 first, p = 2, q = 10 (R 0.5 by default)
//   Wolf-Jolion T = m - k (1 - s / R) (m - M), M the lowest gray level of the
//               picture and R the largest s of any window in it (T = m when
//               R is 0: every window is flat)
//   Auto        Gaussian's rule; the recipe also flattens the light before it
//               and despeckles after it (MethodSteps in methods.h)
// Gaussian's weights w are three boxes of half-width h = max(1, (3r + 5) div 10)
// (0.3 r rounded half up)
// convolved: w(d) is the number of ways d = a + b + c with |a|, |b|, |c| <= h,
// so the window reaches 3h each way and its spread is sqrt(h (h + 1)), about
// 0.3 r + 0.5, the sigma OpenCV gives its Gaussian adaptive threshold for a
// block of 2r + 1. The weights are those of the window clipped to the
// picture: with N the sum of w(dx) w(dy) g over it and D the sum of
// w(dx) w(dy), G = N / D, and a pixel is white exactly when (g + C) D > N,
// decided in integers.
// Mean is decided exactly in integers: n g > S - n C, with S the window's sum
// of levels. The others are computed in double from the window's exact
// integer sums: m = S / n, s = sqrt(n Q - S^2) / n with Q the sum of squared
// levels, each formula evaluated as written above, R being the double
// nearest its whole number of hundredths divided by 100 (so 127.5 and 0.5
// exactly, 0.37 as near as double comes, whoever gave the number). (For
// speed a single-precision pass settles the pixels far from their threshold
// first; the result is the same, bit for bit, for every k, R and C.)
//
// The cost per pixel does not depend on r. Gaussian runs the three boxes
// down the columns as running sums (two rings of 2h + 1 rows of sums, 16 and
// 32 bits a column up to h = 127), then along each row as one third running
// sum and its third difference (exact in 64 bits up to h = 300, r = 1000).
// The others walk down the rows keeping, for each column, the sums of g and
// g^2 over the window's rows (the row entering added, the row leaving
// subtracted), and take each window's sums along a row as the difference of
// two prefix sums of the column sums. Each runs as a stage of the band
// engine (stage.h, engine.h) of context r (Gaussian 3h): a band or rectangle
// of the result reads the gray levels of that many more rows and columns
// each side, and its extra memory is a few rows of sums (Gaussian's 4h + 2
// more), however large the picture.
#pragma once

#include <algorithm>
#include <cstddef>

#include "bitmap/TBitmap.h"
#include "imaging/methods.h"
#include "imaging/thread_policy.h"

namespace imaging {

struct LocalThreshold {
    LocalMethod method = LocalMethod::Sauvola;
    int radius = int(parameterOf(LocalMethod::Sauvola, LocalParameter::Radius)->defaultValue);  // kRadiusRow's range
    double k = parameterOf(LocalMethod::Sauvola, LocalParameter::K)->defaultValue;  // the methods that take k
    int c = int(parameterOf(LocalMethod::Sauvola, LocalParameter::C)->defaultValue);  // the methods that take C: T less c
    // R in hundredths of the method's unit (Sauvola 12800: 128 levels), for
    // the methods that take R.
    int rangeHundredths = hundredths(parameterOf(LocalMethod::Sauvola, LocalParameter::Range)->defaultValue);

    // The method with every number at its row's default (methods.h).
    static LocalThreshold defaults(LocalMethod method);

    // R as the rules read it: the double nearest rangeHundredths / 100.
    double range() const { return rangeHundredths / 100.0; }

    // The number of hundredths nearest `number` (held within +-2e9).
    static constexpr int hundredths(double number) {
        const double scaled = std::clamp(number * 100, -2e9, 2e9);
        return int(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    }

    // The field that holds `parameter`, as a number, and set from one (a
    // whole-number parameter takes the value rounded, R the value rounded to
    // the hundredth).
    double value(LocalParameter parameter) const;
    void setValue(LocalParameter parameter, double number);
};

// `result` becomes a pf24bit picture of the source's size, without palette,
// each pixel white or black by the rule above (swapped when `invert` is set,
// for light ink on a dark ground), its row fill bytes zero: runRecipe of the
// binary recipe with this local threshold. Storage of `result` is reused
// when it has the source's size; `result` may be the source itself. The
// source is only read. The rows are split over threads as `policy` allows
// (imaging/thread_policy.h); the result does not depend on the split.
// Throws std::invalid_argument for a radius or an R outside its row's range,
// EOutOfResources when the column sums cannot be allocated, and what
// TBitmap::SetSize throws for the result.
void localThreshold(const TBitmap& source, TBitmap& result, const LocalThreshold& parameters, bool invert = false,
                    ThreadPolicy policy = {});

// Dark background: swaps black and white in a binary or Sobel result, every
// byte b becoming 255 - b. With `keepFrame` the one-pixel frame (first and
// last row and column) stays as it is, as the Sobel pass leaves it gray; a
// picture under 3 pixels wide or high is then all frame and unchanged.
// Throws what TBitmap::ScanLine throws when it makes a private copy.
void invertResult(TBitmap& bitmap, bool keepFrame);

}  // namespace imaging

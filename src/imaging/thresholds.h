// Automatic global thresholds: a gray level t chosen from a picture's
// gray-level histogram, for the binary pass (a level above t becomes white).
//
// Every method except MaxEntropy gives the binary result scikit-image 0.19
// gives with `image > threshold_X(image)` on the 8-bit gray picture: where
// scikit-image returns a fractional threshold (Li, Mean), t is its floor.
// To agree on every picture, not only on most, the computations keep
// scikit-image's order of operations and its precision (single precision
// where it uses float32), and its choices where it departs from a method's
// paper are noted at each method in thresholds.cpp.
//
// Otsu is otsuThreshold, exact in integers. It agrees with scikit-image
// except where two splits have exactly the same between-class variance
// (three equally spaced levels with mirrored counts, say): there
// otsuThreshold takes the smallest t, while scikit-image's float sums make
// the choice by rounding. Yen can differ likewise where two levels'
// criteria are within one rounding of a float32 logarithm (see
// yenThreshold).
#pragma once

#include <optional>

#include "imaging/methods.h"
#include "imaging/operations.h"

namespace imaging {

// The level t of `method` for a picture with gray-level histogram
// `histogram` (grayHistogram): pixels with a level above t are white after
// binaryPass(t). Returns nothing when the method finds no threshold: fewer
// than two levels occur (every method), or, for Minimum, the histogram does
// not smooth down to exactly two peaks within 10000 smoothing steps. Throws
// nothing.
std::optional<int> globalThreshold(GlobalMethod method, const GrayHistogram& histogram);

}  // namespace imaging

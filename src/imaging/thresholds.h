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
#include <string_view>

#include "imaging/operations.h"

namespace imaging {

enum class GlobalMethod {
    Otsu,        // between-class variance (otsuThreshold)
    Triangle,    // Zack, Rogers and Latt 1977: farthest level from the peak-to-tail line
    Li,          // Li and Tam 1998: iterative minimum cross entropy
    Yen,         // Yen, Chang and Chang 1995: maximum correlation criterion
    IsoData,     // Ridler and Calvard 1978: t midway between the two class means
    Mean,        // the mean gray level
    Minimum,     // Prewitt and Mendelsohn 1966: smooth until bimodal, take the valley
    MaxEntropy,  // Kapur, Sahoo and Wong 1985: maximum sum of the two class entropies
};

inline constexpr GlobalMethod kGlobalMethods[] = {
    GlobalMethod::Otsu,  GlobalMethod::Triangle, GlobalMethod::Li,      GlobalMethod::Yen,
    GlobalMethod::IsoData, GlobalMethod::Mean,   GlobalMethod::Minimum, GlobalMethod::MaxEntropy,
};

// The level t of `method` for a picture with gray-level histogram
// `histogram` (grayHistogram): pixels with a level above t are white after
// binaryPass(t). Returns nothing when the method finds no threshold: fewer
// than two levels occur (every method), or, for Minimum, the histogram does
// not smooth down to exactly two peaks within 10000 smoothing steps. Throws
// nothing.
std::optional<int> globalThreshold(GlobalMethod method, const GrayHistogram& histogram);

// The name shown to a user ("Otsu", "Triangle", "IsoData", "MaxEntropy") and
// the lower-case name a command line takes ("otsu", "isodata", "maxentropy").
std::string_view displayName(GlobalMethod method);
std::string_view lowerCaseName(GlobalMethod method);

// The method whose lower-case name is `name` exactly, or nothing.
std::optional<GlobalMethod> globalMethodNamed(std::string_view name);

}  // namespace imaging

// The stages the library's recipes are made of (stage.h), as buildStages
// (recipe.cpp) chains them. Internal to the library.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "imaging/local_threshold.h"
#include "imaging/methods.h"
#include "imaging/operations.h"
#include "imaging/stage.h"

namespace imaging {

struct Recipe;

// The stages of `recipe` for a width x height picture, in order (stage.h):
// the one place a recipe becomes a chain of stages. Convert and Gray have
// none (the gray levels are the result). `histogram`, when given, is the
// gray levels' histogram, which a global method then needs not gather.
// Throws std::invalid_argument for a method or a local threshold with another
// operation than Binary, and what the stages' constructors throw. In
// recipe.cpp.
std::vector<std::unique_ptr<Stage>> buildStages(const Recipe& recipe, int width, int height,
                                                const GrayHistogram* histogram);

// The binary test at `threshold`: white where level > threshold, that is
// level >= lowestWhiteLevel(threshold), in 0..256 (any int: below 0 all
// white, 255 and above all black).
int lowestWhiteLevel(int threshold);

// Binary at a fixed level: 255 where the level is above `threshold`, else 0.
std::unique_ptr<Stage> binaryStage(int threshold);

// Binary at the level `method` finds in the histogram of the stage's input,
// `fallback` when it finds none. Gathers the histogram, unless `histogram`
// gives it.
std::unique_ptr<Stage> methodBinaryStage(GlobalMethod method, int fallback, const GrayHistogram* histogram);

// Sobel at `threshold` on a width x height picture (operations.h): the
// picture's one-pixel frame keeps its level, a picture under 3 pixels wide
// or high keeps every level.
std::unique_ptr<Stage> sobelStage(int threshold, int width, int height);

// 255 - level; with `keepFrame` the picture's one-pixel frame keeps its
// level (all of a picture under 3 pixels wide or high).
std::unique_ptr<Stage> invertStage(bool keepFrame, int width, int height);

// The local threshold `parameters` (local_threshold.h) on a width x height
// picture; Wolf-Jolion gathers M and R. In local_threshold.cpp. Throws
// std::invalid_argument for a radius outside kRadiusRow's range.
std::unique_ptr<Stage> localStage(const LocalThreshold& parameters, int width, int height);

// The Gaussian method's stage (local_threshold.h), which localStage makes;
// and the half-width h of its boxes for a radius. In gaussian_mean.cpp.
std::unique_ptr<Stage> gaussianStage(const LocalThreshold& parameters, int width, int height);
int gaussianBoxHalfWidth(int radius);

// Flattening the light with reach `reach` (kFlattenRow) on a width x height
// picture: gathers the blocks' lightest levels, then divides each level by
// the light at its pixel. In flatten.cpp. Throws std::invalid_argument
// outside kFlattenRow's range.
std::unique_ptr<Stage> flattenStage(int reach, int width, int height);

// Despeckling below `below` pixels (kDespeckleRow) on a width x height
// picture of binary levels: a stage for the black specks and one for the
// white holes, none for 0 and 1. In despeckle.cpp. Throws
// std::invalid_argument outside kDespeckleRow's range.
std::vector<std::unique_ptr<Stage>> despeckleStages(int below, int width, int height);

}  // namespace imaging

// What to make of a source picture, and the one function that makes it. The
// window and the batch tool both describe their result as a Recipe and run
// it here or on the band engine's other drivers (engine.h), so that the
// same recipe gives the same bytes in both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "bitmap/TBitmap.h"
#include "imaging/local_threshold.h"
#include "imaging/methods.h"
#include "imaging/operations.h"
#include "imaging/thread_policy.h"

namespace imaging {

class SourceBlocks;

// The default threshold of binary and Sobel, and the level binary keeps when
// a global method finds none.
inline constexpr int kDefaultThreshold = 128;

// What to make:
//  - `operation` (operations.h) at `threshold`;
//  - Binary only: with `method`, the threshold is the level the method finds
//    in the picture's histogram (thresholds.h), `threshold` where it finds
//    none; with `local`, every pixel is compared with a threshold of its own
//    (local_threshold.h) and `threshold` is not read;
//  - Gray and Binary: with `flatten` R (not 0), the gray levels are first
//    divided by the paper's light, estimated with reach R (kFlattenRow in
//    methods.h): gray gives the flattened levels, and binary's rule applies
//    to them (a method finds its level in their histogram);
//  - Binary only: with `despeckle` N above 1, black specks and white holes of
//    fewer than N pixels take the colour around them after the rule
//    (kDespeckleRow in methods.h);
//  - Binary and Sobel: with `invert`, black and white swapped after the rule
//    (Sobel's one-pixel frame keeps its gray level).
// Gray reads nothing but `operation` and `flatten`, Convert nothing but
// `operation`.
struct Recipe {
    Operation operation = Operation::Gray;
    int threshold = kDefaultThreshold;
    std::optional<GlobalMethod> method;
    std::optional<LocalThreshold> local;
    int flatten = 0;
    int despeckle = 0;
    bool invert = false;

    bool operator==(const Recipe&) const = default;
};

// What a run chose for its picture.
struct RecipeOutcome {
    // The level binary or Sobel compared with (the method's, or `threshold`).
    int threshold = kDefaultThreshold;
    // The level the recipe's method found, when it found one.
    std::optional<int> found;
    // Why the method found none (noThresholdReason), else empty.
    std::string noThreshold;
};

// `result` becomes what `recipe` makes of `source`, at pf24bit, the rows
// spread over threads as `policy` allows; `result` may be `source` itself
// (then changed in place). `histogram` may give the source's gray-level
// histogram when the caller has it already (a method then does not count
// it again, unless the recipe flattens: its histogram is of the flattened
// levels). The bytes are those of the plain rules in operations.h,
// thresholds.h and local_threshold.h, whatever the split, and the band
// engine's other drivers (engine.h) give the same levels. A local
// threshold's result has no palette and zero fill bytes; every other result
// keeps the source's palette and fill bytes. Throws std::invalid_argument
// for a method or a local threshold with another operation than Binary or a
// parameter outside its row's range, EOutOfResources when the engine's rows
// cannot be had, and what TBitmap::SetSize and ScanLine throw.
RecipeOutcome runRecipe(const Recipe& recipe, const TBitmap& source, TBitmap& result, ThreadPolicy policy = {},
                        const GrayHistogram* histogram = nullptr);

// Whether `recipe`'s result keeps its source's palette and fill bytes, as
// runRecipe's does: every result but a local threshold's.
bool keepsSourcePaletteAndFill(const Recipe& recipe);

// The one wording of why `method` finds no threshold for a picture with
// `histogram`: "the picture has one gray level, which no Otsu threshold
// splits", or "the gray-level histogram does not smooth down to two peaks, so
// no Minimum threshold is found". Lower case, without a final period, for
// the front ends to put in their sentences.
std::string noThresholdReason(GlobalMethod method, const GrayHistogram& histogram);

// The histogram of the levels binary's rule compares with its threshold
// under `recipe`: the source's gray levels, or the flattened levels when the
// recipe flattens. A global method finds its level in it. Throws what
// runRecipe throws.
GrayHistogram ruleHistogram(const Recipe& recipe, const TBitmap& source, ThreadPolicy policy = {});

// `recipe` with the steps its local method brings (MethodSteps in
// methods.h: auto's flattening and despeckling) where it sets no reach or
// size of its own. The front ends describe their result through it, so a
// recipe run, shown or written holds every step it makes.
Recipe withMethodSteps(Recipe recipe);

// Whether `recipe` changes anything by despeckling (despeckle above 1).
bool despeckles(const Recipe& recipe);

// Drawing a result reduced (zoomed out) without reading it: a binary or
// Sobel result at a global level, not flattened, despeckled or inverted, can
// be drawn from the source's blocks (SourceBlocks in reduce.h), so that a new
// level reads no whole picture. Whether `recipe`'s result can be drawn so, and the drawing
// of its result at `threshold` (RecipeOutcome::threshold) reduced `factor`
// times into `target`. drawReduced throws what SourceBlocks throws.
bool drawsFromSourceBlocks(const Recipe& recipe);
void drawReduced(SourceBlocks& blocks, const Recipe& recipe, int threshold, int factor, std::uint8_t* target,
                 std::ptrdiff_t targetStride);

}  // namespace imaging

#include "imaging/recipe.h"

#include <algorithm>
#include <stdexcept>

#include "imaging/reduce.h"
#include "imaging/thresholds.h"

namespace imaging {

RecipeOutcome runRecipe(const Recipe& recipe, const TBitmap& source, TBitmap& result, ThreadPolicy policy,
                        const GrayHistogram* histogram) {
    const bool binary = recipe.operation == Operation::Binary;
    const bool twoTones = binary || recipe.operation == Operation::Sobel;
    if ((recipe.method || recipe.local) && !binary)
        throw std::invalid_argument("a threshold method or a local threshold needs the binary operation");
    RecipeOutcome outcome;
    outcome.threshold = recipe.threshold;
    if (recipe.local) {
        localThreshold(source, result, *recipe.local, recipe.invert, policy);
        return outcome;
    }
    if (recipe.method) {
        const GrayHistogram counted = histogram ? GrayHistogram{} : grayHistogram(source, policy);
        const GrayHistogram& counts = histogram ? *histogram : counted;
        if (const std::optional<int> level = globalThreshold(*recipe.method, counts)) {
            outcome.threshold = *level;
            outcome.found = level;
        } else {
            outcome.noThreshold = noThresholdReason(*recipe.method, counts);
        }
    }
    applyOperation(recipe.operation, source, result, outcome.threshold, policy);
    // Sobel leaves its one-pixel frame gray; inverting keeps it so.
    if (twoTones && recipe.invert) invertResult(result, recipe.operation == Operation::Sobel);
    return outcome;
}

std::string noThresholdReason(GlobalMethod method, const GrayHistogram& histogram) {
    const auto levels = std::count_if(histogram.begin(), histogram.end(), [](std::uint64_t n) { return n > 0; });
    const std::string name(rowOf(method).title);
    return levels < 2 ? "the picture has one gray level, which no " + name + " threshold splits"
                      : "the gray-level histogram does not smooth down to two peaks, so no " + name +
                            " threshold is found";
}

bool drawsFromSourceBlocks(const Recipe& recipe) {
    return (recipe.operation == Operation::Binary || recipe.operation == Operation::Sobel) && !recipe.local &&
           !recipe.invert;
}

void drawReduced(SourceBlocks& blocks, const Recipe& recipe, int threshold, int factor, std::uint8_t* target,
                 std::ptrdiff_t targetStride) {
    if (recipe.operation == Operation::Binary)
        blocks.drawBinary(factor, threshold, target, targetStride);
    else
        blocks.drawSobel(factor, threshold, target, targetStride);
}

}  // namespace imaging

/*
 * Turns a Recipe into the ordered list of stages that runRecipe's band engine runs, and holds the
 * small rules the front ends share about recipes. buildStages checks that each extra step suits
 * the operation, then orders the stages: flattening, the rule, despeckling, inverting.
 * withMethodSteps fills in a local method's own steps, and drawsFromSourceBlocks decides when
 * drawReduced may draw a zoomed-out result straight from the source's blocks.
 */
#include "imaging/recipe.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "imaging/reduce.h"
#include "imaging/stages.h"

namespace imaging {

std::vector<std::unique_ptr<Stage>> buildStages(const Recipe& recipe, int width, int height,
                                                const GrayHistogram* histogram) {
    const bool binary = recipe.operation == Operation::Binary;
    // Checked before any stage is built, so a recipe that mixes steps with the wrong operation
    // fails with std::invalid_argument and builds nothing.
    if ((recipe.method || recipe.local || recipe.despeckle != 0) && !binary)
        throw std::invalid_argument("a threshold method, a local threshold or despeckling needs the binary operation");
    if (recipe.flatten != 0 && !binary && recipe.operation != Operation::Gray)
        throw std::invalid_argument("flattening needs the gray or the binary operation");
    std::vector<std::unique_ptr<Stage>> stages;
    // Flattening comes first because every later stage reads the flattened levels.
    if (recipe.flatten != 0 && recipe.operation != Operation::Convert)
        stages.push_back(flattenStage(recipe.flatten, width, height));
    switch (recipe.operation) {
    case Operation::Convert:
    case Operation::Gray: return stages;
    case Operation::Binary:
        if (recipe.local)
            stages.push_back(localStage(*recipe.local, width, height));
        else if (recipe.method)
            stages.push_back(methodBinaryStage(*recipe.method, recipe.threshold,
                                                recipe.flatten != 0 ? nullptr : histogram));
        else
            stages.push_back(binaryStage(recipe.threshold));
        break;
    case Operation::Sobel: stages.push_back(sobelStage(recipe.threshold, width, height)); break;
    }
    for (auto& stage : despeckleStages(recipe.despeckle, width, height)) stages.push_back(std::move(stage));
    // Sobel leaves its one-pixel frame gray; inverting keeps it so.
    if (recipe.invert) stages.push_back(invertStage(recipe.operation == Operation::Sobel, width, height));
    return stages;
}

std::string noThresholdReason(GlobalMethod method, const GrayHistogram& histogram) {
    // Counts the levels that occur; fewer than two means no split exists, otherwise the valley
    // search failed.
    const auto levels = std::count_if(histogram.begin(), histogram.end(), [](std::uint64_t n) { return n > 0; });
    const std::string name(rowOf(method).title);
    return levels < 2 ? "the picture has one gray level, which no " + name + " threshold splits"
                      : "the gray-level histogram does not smooth down to two peaks, so no " + name +
                            " threshold is found";
}

Recipe withMethodSteps(Recipe recipe) {
    // Only zero fields take the method's steps: auto with flatten 0 and despeckle 0 gets 64 and 4,
    // while auto with flatten 32 keeps 32.
    if (recipe.operation != Operation::Binary || !recipe.local) return recipe;
    const MethodSteps steps = rowOf(recipe.local->method).steps;
    if (recipe.flatten == 0) recipe.flatten = steps.flatten;
    if (recipe.despeckle == 0) recipe.despeckle = steps.despeckle;
    return recipe;
}

// Despeckle 0 or 1 changes no pixel, so only values above 1 count.
bool despeckles(const Recipe& recipe) { return recipe.despeckle > 1; }

bool drawsFromSourceBlocks(const Recipe& recipe) {
    return (recipe.operation == Operation::Binary || recipe.operation == Operation::Sobel) && !recipe.local &&
           recipe.flatten == 0 && !despeckles(recipe) && !recipe.invert;
}

void drawReduced(SourceBlocks& blocks, const Recipe& recipe, int threshold, int factor, std::uint8_t* target,
                 std::ptrdiff_t targetStride) {
    // Callers first check drawsFromSourceBlocks, so any recipe here that is not Binary is Sobel.
    if (recipe.operation == Operation::Binary)
        blocks.drawBinary(factor, threshold, target, targetStride);
    else
        blocks.drawSobel(factor, threshold, target, targetStride);
}

}  // namespace imaging

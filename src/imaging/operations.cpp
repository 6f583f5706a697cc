// The whole-picture entries of the pixel operations: applyOperation runs
// the operation's recipe (recipe.h); the histogram counts over the band
// driver (bands.h), whose border policy it shares.

#include "imaging/operations.h"

#include <memory>
#include <new>
#include <vector>

#include "imaging/bands.h"
#include "imaging/recipe.h"
#include "imaging/row_kernels.h"

namespace imaging {

void applyOperation(Operation operation, const TBitmap& source, TBitmap& result, int threshold,
                    ThreadPolicy policy) {
    Recipe recipe;
    recipe.operation = operation;
    recipe.threshold = threshold;
    runRecipe(recipe, source, result, policy);
}

GrayHistogram grayHistogram(const TBitmap& source, ThreadPolicy policy) {
    GrayHistogram histogram{};
    if (source.Empty() || source.Width() <= 0 || source.Height() <= 0) return histogram;
    const int width = source.Width();
    const int height = source.Height();
    const bands::Split split = bands::planSplit(std::size_t(width) * std::size_t(height), height, policy);
    // Each worker counts into tables of its own, summed at the end.
    using Tables = std::uint32_t[4][256];
    std::unique_ptr<Tables[]> counts;
    std::unique_ptr<std::uint8_t[]> scratch;
    try {
        counts.reset(new Tables[std::size_t(split.threads)]());
        scratch.reset(new std::uint8_t[std::size_t(split.threads) * std::size_t(width)]);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources();
    }
    bands::runBands(split, [&](int band, int worker) noexcept {
        const int end = bands::bandStart(band + 1, split.bands, height);
        std::uint8_t* levels = scratch.get() + std::size_t(worker) * std::size_t(width);
        for (int y = bands::bandStart(band, split.bands, height); y < end; ++y) {
            rows::grayBytes(source.ScanLine(y), levels, width);
            rows::countLevels(levels, width, counts[std::size_t(worker)]);
        }
    });
    // A table counts at most a quarter of one worker's pixels, under 2^32.
    for (int worker = 0; worker < split.threads; ++worker)
        for (const auto& table : counts[std::size_t(worker)])
            for (int level = 0; level < 256; ++level) histogram[std::size_t(level)] += table[level];
    return histogram;
}

std::optional<int> otsuThreshold(const GrayHistogram& histogram) {
    // With n1 pixels of level sum s1 at or below t, out of n pixels of level
    // sum s, the between-class variance is
    //   (n1 / n) (n2 / n) (s1 / n1 - s2 / n2)^2 = (s1 n - s n1)^2 / (n1 n2 n^2),
    // so t maximises (s1 n - s n1)^2 / (n1 n2). Compared exactly: the
    // numerator fits 128 bits (n < 2^28 pixels a picture), the quotient and
    // remainder by the denominator (< 2^56) are compared in turn.
    using Wide = unsigned __int128;
    std::uint64_t n = 0;
    std::uint64_t s = 0;
    int used = 0;
    for (int level = 0; level < 256; ++level) {
        n += histogram[std::size_t(level)];
        s += histogram[std::size_t(level)] * std::uint64_t(level);
        used += histogram[std::size_t(level)] != 0;
    }
    if (used < 2) return std::nullopt;

    std::optional<int> best;
    Wide bestQuotient = 0;
    Wide bestRemainder = 0;
    Wide bestDenominator = 1;
    std::uint64_t n1 = 0;
    std::uint64_t s1 = 0;
    for (int t = 0; t < 255; ++t) {
        n1 += histogram[std::size_t(t)];
        s1 += histogram[std::size_t(t)] * std::uint64_t(t);
        if (n1 == 0 || n1 == n) continue;  // one class empty: no split at t
        const Wide a = Wide(s1) * n;
        const Wide b = Wide(s) * n1;
        const Wide difference = a > b ? a - b : b - a;
        const Wide numerator = difference * difference;
        const Wide denominator = Wide(n1) * (n - n1);
        const Wide quotient = numerator / denominator;
        const Wide remainder = numerator % denominator;
        // numerator / denominator > best, strictly, so ties keep the smaller t.
        const bool better = !best || quotient > bestQuotient ||
                            (quotient == bestQuotient && remainder * bestDenominator > bestRemainder * denominator);
        if (better) {
            best = t;
            bestQuotient = quotient;
            bestRemainder = remainder;
            bestDenominator = denominator;
        }
    }
    return best;
}

}  // namespace imaging

#include "imaging/thresholds.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace imaging {
namespace {

// The occupied part of a histogram: the levels from the lowest to the highest
// that occur, as scikit-image's histogram of an integer picture gives them
// (its bins run from the picture's minimum to its maximum, empty bins
// inside included). Several methods depend on this trimming, not only on the
// counts: Minimum reflects its smoothing at these ends, Yen and IsoData
// would divide by zero beyond them.
struct Occupied {
    int low = 0;                        // the lowest level that occurs
    std::vector<std::uint64_t> counts;  // counts[i]: pixels of level low + i
    int size() const { return int(counts.size()); }
};

Occupied occupiedLevels(const GrayHistogram& histogram) {
    int low = 0;
    while (low < 256 && histogram[std::size_t(low)] == 0) ++low;
    int high = 255;
    while (high >= low && histogram[std::size_t(high)] == 0) --high;
    Occupied occupied;
    occupied.low = low;
    for (int level = low; level <= high; ++level) occupied.counts.push_back(histogram[std::size_t(level)]);
    return occupied;
}

int levelsUsed(const GrayHistogram& histogram) {
    int used = 0;
    for (const std::uint64_t count : histogram) used += count != 0;
    return used;
}

// Triangle: the line from the histogram's peak to the far end of its longer
// tail; t is the level whose bar lies farthest below that line. As in
// scikit-image (and unlike ImageJ, which moves the result one level toward
// the peak), t is the level found itself, and the tail ends at the lowest
// (or highest) occupied level rather than one level past it.
std::optional<int> triangleThreshold(const Occupied& h) {
    const int n = h.size();
    int peak = 0;
    for (int i = 1; i < n; ++i)
        if (h.counts[std::size_t(i)] > h.counts[std::size_t(peak)]) peak = i;
    // Work on the side of the longer tail, reversed so that it lies below the peak.
    const bool flip = peak < n - 1 - peak;
    const auto at = [&](int i) { return h.counts[std::size_t(flip ? n - 1 - i : i)]; };
    if (flip) peak = n - 1 - peak;
    const std::int64_t width = peak;
    if (width == 0) return std::nullopt;
    const auto peakHeight = std::int64_t(at(peak));
    const double norm = std::sqrt(double(peakHeight * peakHeight + width * width));
    const double height = double(peakHeight) / norm;
    const double run = double(width) / norm;
    int best = 0;
    double bestLength = 0;
    for (int x = 0; x < width; ++x) {
        const double length = height * double(x) - run * double(std::int64_t(at(x)));
        if (x == 0 || length > bestLength) {
            best = x;
            bestLength = length;
        }
    }
    return h.low + (flip ? n - 1 - best : best);
}

// Li's minimum cross entropy by Li and Tam's iteration, as scikit-image runs
// it on integer pictures: levels shifted so the lowest is 0, starting at the
// mean, t <- (mb - mf) / (ln mb - ln mf) with mb, mf the means of the levels
// <= t and > t, until t moves by at most half a level.
std::optional<int> liThreshold(const Occupied& h) {
    const int n = h.size();
    std::uint64_t pixels = 0;
    std::uint64_t sum = 0;
    for (int i = 0; i < n; ++i) {
        pixels += h.counts[std::size_t(i)];
        sum += h.counts[std::size_t(i)] * std::uint64_t(i);
    }
    double next = double(sum) / double(pixels);
    double current = -1.0;  // two tolerances below the first guess, which is >= 0
    // scikit-image iterates without limit; the iteration converges in a few
    // dozen steps on 8-bit histograms, and this bound only guards the loop.
    for (int step = 0; std::fabs(next - current) > 0.5; ++step) {
        if (step == 100000) return std::nullopt;
        current = next;
        std::uint64_t backPixels = 0, backSum = 0, forePixels = 0, foreSum = 0;
        for (int i = 0; i < n; ++i) {
            const std::uint64_t count = h.counts[std::size_t(i)];
            if (double(i) > current) {
                forePixels += count;
                foreSum += count * std::uint64_t(i);
            } else {
                backPixels += count;
                backSum += count * std::uint64_t(i);
            }
        }
        const double meanFore = double(foreSum) / double(forePixels);
        const double meanBack = double(backSum) / double(backPixels);
        // A background of level 0 only gives ln 0 = -inf and so t = 0, as in scikit-image.
        next = (meanBack - meanFore) / (std::log(meanBack) - std::log(meanFore));
    }
    return int(std::floor(next + double(h.low)));
}

// Yen's maximum correlation criterion, in single precision as scikit-image
// computes it (its probabilities are float32): t maximises
// ln(P1 (1 - P1))^2 - ln(S1 S2), P1 the share of levels <= t, S1 and S2 the
// sums of squared shares of the levels <= t and > t. Where two levels'
// criteria are less than a float32 rounding of the logarithm apart, the
// choice rests on how the logarithm rounds: here the C library's logf,
// nearly always correctly rounded; numpy's vectorised logf (on processors
// with AVX2 or AVX-512) sometimes rounds both to one value and scikit-image
// then takes the lower level (2 pictures in 15000 random ones).
std::optional<int> yenThreshold(const Occupied& h) {
    const int n = h.size();
    double total = 0;
    for (const std::uint64_t count : h.counts) total += double(count);
    const auto size = std::size_t(n);
    std::vector<float> share(size), below(size), squaresBelow(size), squaresAbove(size);
    for (int i = 0; i < n; ++i) share[std::size_t(i)] = float(h.counts[std::size_t(i)]) / float(total);
    float running = 0, runningSquares = 0;
    for (int i = 0; i < n; ++i) {
        const float p = share[std::size_t(i)];
        running += p;
        runningSquares += p * p;
        below[std::size_t(i)] = running;
        squaresBelow[std::size_t(i)] = runningSquares;
    }
    runningSquares = 0;
    for (int i = n - 1; i >= 0; --i) {
        const float p = share[std::size_t(i)];
        runningSquares += p * p;
        squaresAbove[std::size_t(i)] = runningSquares;
    }
    int best = 0;
    float bestCriterion = 0;
    for (int i = 0; i + 1 < n; ++i) {
        const float inverse = 1.0f / (squaresBelow[std::size_t(i)] * squaresAbove[std::size_t(i) + 1]);
        const float spread = below[std::size_t(i)] * (1.0f - below[std::size_t(i)]);
        const float criterion = std::log(inverse * (spread * spread));
        if (i == 0 || criterion > bestCriterion) {
            best = i;
            bestCriterion = criterion;
        }
    }
    return h.low + best;
}

// Ridler and Calvard's iterative selection, not iterated: the lowest t for
// which the midpoint of the means of the levels <= t and > t lies in
// [t, t + 1), as scikit-image finds it (pixel counts summed in float32,
// level sums in double, as there).
std::optional<int> isoDataThreshold(const Occupied& h) {
    const int n = h.size();
    std::vector<float> countBelow(h.counts.size());
    std::vector<double> levelSumBelow(h.counts.size());
    float runningCount = 0;
    double runningSum = 0;
    for (int i = 0; i < n; ++i) {
        const auto count = float(h.counts[std::size_t(i)]);
        runningCount += count;
        runningSum += double(count) * double(h.low + i);
        countBelow[std::size_t(i)] = runningCount;
        levelSumBelow[std::size_t(i)] = runningSum;
    }
    for (int i = 0; i + 1 < n; ++i) {
        const float countAbove = countBelow[std::size_t(n - 1)] - countBelow[std::size_t(i)];
        const double lower = levelSumBelow[std::size_t(i)] / double(countBelow[std::size_t(i)]);
        const double higher = (levelSumBelow[std::size_t(n - 1)] - levelSumBelow[std::size_t(i)]) / double(countAbove);
        const double distance = (lower + higher) / 2.0 - double(h.low + i);
        if (distance >= 0 && distance < 1) return h.low + i;
    }
    return std::nullopt;  // scikit-image fails here (no level meets the condition)
}

// The mean level, floored: a level is above the mean exactly when it is
// above its floor. Exact in integers (scikit-image's double mean of 8-bit
// levels is exact enough to floor to the same level).
std::optional<int> meanThreshold(const GrayHistogram& histogram) {
    std::uint64_t pixels = 0;
    std::uint64_t sum = 0;
    for (int level = 0; level < 256; ++level) {
        pixels += histogram[std::size_t(level)];
        sum += histogram[std::size_t(level)] * std::uint64_t(level);
    }
    return int(sum / pixels);
}

// The histogram smoothed by a running mean of 3 bins until it has at most
// two peaks; with exactly two, t is the lowest bin between them. The
// smoothing is scipy's uniform_filter1d (size 3, ends reflected) computed
// the same way, a running sum divided by 3, so that plateaus and peaks come
// out bit for bit as in scikit-image. Like scikit-image, gives up (no
// threshold) when the histogram does not become bimodal, or does only at the
// 10000th step.
std::optional<int> minimumThreshold(const Occupied& h) {
    const int n = h.size();
    constexpr int kMaxSteps = 10000;
    const auto size = std::size_t(n);
    std::vector<double> smooth(size), extended(size + 2);
    for (int i = 0; i < n; ++i) smooth[std::size_t(i)] = double(h.counts[std::size_t(i)]);
    std::vector<int> peaks;
    int step = 0;
    for (step = 0; step < kMaxSteps; ++step) {
        extended[0] = smooth[0];
        for (int i = 0; i < n; ++i) extended[std::size_t(i) + 1] = smooth[std::size_t(i)];
        extended[std::size_t(n) + 1] = smooth[std::size_t(n - 1)];
        double sum = extended[0] + extended[1] + extended[2];
        smooth[0] = sum / 3.0;
        for (int i = 1; i < n; ++i) {
            sum += extended[std::size_t(i) + 2] - extended[std::size_t(i) - 1];
            smooth[std::size_t(i)] = sum / 3.0;
        }
        // A peak is where a rise (or the start) turns into a fall; a plateau
        // counts once, at its last bin.
        peaks.clear();
        bool rising = true;
        for (int i = 0; i + 1 < n; ++i) {
            if (rising) {
                if (smooth[std::size_t(i) + 1] < smooth[std::size_t(i)]) {
                    rising = false;
                    peaks.push_back(i);
                }
            } else if (smooth[std::size_t(i) + 1] > smooth[std::size_t(i)]) {
                rising = true;
            }
        }
        if (peaks.size() < 3) break;
    }
    if (peaks.size() != 2 || step >= kMaxSteps - 1) return std::nullopt;
    int lowest = peaks[0];
    for (int i = peaks[0] + 1; i <= peaks[1]; ++i)
        if (smooth[std::size_t(i)] < smooth[std::size_t(lowest)]) lowest = i;
    return h.low + lowest;
}

// Kapur, Sahoo and Wong: t maximises H(<= t) + H(> t), the entropies of the
// two classes' level distributions. With n1 pixels at or below t and
// E1 = sum of h ln h over those levels (h the count of a level),
// H(<= t) = ln n1 - E1 / n1, and likewise above. Only levels t that leave
// both classes non-empty are tried; ties keep the smallest t. Exact ties are
// common (a histogram and its mirror image give equal sums), and rounding
// would break them at random, so a later t must win by more than
// kEntropyTie, far above the rounding (about 1e-14 here) and far below any
// real difference between two splits.
std::optional<int> maxEntropyThreshold(const Occupied& h) {
    constexpr double kEntropyTie = 1e-9;
    const int n = h.size();
    std::vector<double> entropyTermAbove(std::size_t(n) + 1, 0.0);  // sum over levels >= i
    for (int i = n - 1; i >= 0; --i) {
        const auto count = double(h.counts[std::size_t(i)]);
        entropyTermAbove[std::size_t(i)] =
            entropyTermAbove[std::size_t(i) + 1] + (count > 0 ? count * std::log(count) : 0.0);
    }
    std::uint64_t pixels = 0;
    for (const std::uint64_t count : h.counts) pixels += count;
    std::uint64_t pixelsBelow = 0;
    double entropyTermBelow = 0;
    int best = 0;
    double bestEntropy = 0;
    for (int i = 0; i + 1 < n; ++i) {
        const auto count = double(h.counts[std::size_t(i)]);
        pixelsBelow += h.counts[std::size_t(i)];
        entropyTermBelow += count > 0 ? count * std::log(count) : 0.0;
        const auto below = double(pixelsBelow);
        const auto above = double(pixels - pixelsBelow);
        const double entropy = (std::log(below) - entropyTermBelow / below) +
                               (std::log(above) - entropyTermAbove[std::size_t(i) + 1] / above);
        if (i == 0 || entropy > bestEntropy + kEntropyTie) {
            best = i;
            bestEntropy = entropy;
        }
    }
    return h.low + best;
}

}  // namespace

std::optional<int> globalThreshold(GlobalMethod method, const GrayHistogram& histogram) {
    // One level (or none) has no split. (scikit-image returns that level,
    // which makes every pixel black, or fails, depending on the method.)
    if (levelsUsed(histogram) < 2) return std::nullopt;
    switch (method) {
    case GlobalMethod::Otsu: return otsuThreshold(histogram);
    case GlobalMethod::Mean: return meanThreshold(histogram);
    default: break;
    }
    const Occupied occupied = occupiedLevels(histogram);
    switch (method) {
    case GlobalMethod::Triangle: return triangleThreshold(occupied);
    case GlobalMethod::Li: return liThreshold(occupied);
    case GlobalMethod::Yen: return yenThreshold(occupied);
    case GlobalMethod::IsoData: return isoDataThreshold(occupied);
    case GlobalMethod::Minimum: return minimumThreshold(occupied);
    case GlobalMethod::MaxEntropy: return maxEntropyThreshold(occupied);
    default: return std::nullopt;
    }
}

}  // namespace imaging

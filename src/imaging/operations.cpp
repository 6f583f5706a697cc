// The drivers of the pixel operations: they collect the row addresses and
// run the row functions of row_kernels.cpp over the bands of rows that the
// band driver (bands.h) hands out.
//
// The border policy is stated in bands.h.
//
// Row addresses are taken on the calling thread before any worker starts:
// the writable ScanLine may give the bitmap a private copy of shared storage,
// which must not happen while other threads write rows.

#include "imaging/operations.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/bands.h"
#include "imaging/row_kernels.h"

namespace imaging {

namespace {

using bands::bandStart;
using bands::planSplit;
using bands::runBands;
using bands::Split;

std::vector<std::uint8_t*> writableRows(TBitmap& bitmap) {
    std::vector<std::uint8_t*> rows(std::size_t(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y) rows[std::size_t(y)] = bitmap.ScanLine(y);
    return rows;
}

std::vector<const std::uint8_t*> readableRows(const TBitmap& bitmap) {
    std::vector<const std::uint8_t*> rows(std::size_t(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y) rows[std::size_t(y)] = bitmap.ScanLine(y);
    return rows;
}

bool hasPixels(const TBitmap& bitmap) {
    return !bitmap.Empty() && bitmap.Width() > 0 && bitmap.Height() > 0;
}

// Gives `result` the shape of `source` (size, palette, pf24bit). Returns
// false when the source has no pixels; `result` is then a copy of it.
bool prepareResult(const TBitmap& source, TBitmap& result) {
    if (!hasPixels(source)) {
        result.Assign(source);
        result.SetPixelFormat(pf24bit);
        return false;
    }
    if (result.Empty() || result.Width() != source.Width() || result.Height() != source.Height())
        result.SetSize(source.Width(), source.Height());
    result.SetPalette(source.Palette());
    result.SetPixelFormat(pf24bit);
    return true;
}

// The pixels of one row come from a row function; the fill bytes after them
// are copied from the source unchanged.
void copyFill(const std::uint8_t* source, std::uint8_t* target, int width, std::size_t fillBytes) {
    if (fillBytes) std::memcpy(target + 3 * std::size_t(width), source + 3 * std::size_t(width), fillBytes);
}

// Runs rowWork(y) for every row, split into bands.
template <class RowWork>
void forEachRow(int width, int height, ThreadPolicy policy, const RowWork& rowWork) {
    bands::forEachRow(bands::planSplit(std::size_t(width) * std::size_t(height), height, policy), height,
                      rowWork);
}

// The threshold test of binary: white where level > threshold, that is
// level >= threshold + 1, kept within 0..256 for 16-bit lanes.
int lowestWhiteLevel(int threshold) {
    return std::clamp(threshold, -1, 255) + 1;
}

// V*V + H*H <= limit exactly when the magnitude is at most the threshold.
// The magnitude never exceeds 1442.5, so larger thresholds act as 1443; a
// negative threshold admits nothing.
int sobelLimit(int threshold) {
    if (threshold < 0) return -1;
    const int t = std::min(threshold, 1443);
    return t * t;
}

// The Sobel pass from `source` rows into `target` rows, which may be the same
// rows (in place; then fillBytes is 0). Needs width and height >= 3.
//
// Each worker keeps a rolling window of three rows of gray levels: before
// row y is written, the levels of row y + 1 are taken from its still
// original pixels. The row just above a band and the row just below it
// belong to the neighbouring bands, which other workers may overwrite at any
// time; their levels are taken on the calling thread before any worker
// starts.
void sobelRows(const std::vector<const std::uint8_t*>& source, const std::vector<std::uint8_t*>& target,
               int width, int height, int threshold, std::size_t fillBytes, ThreadPolicy policy) {
    using rows::Level;
    const Split split = planSplit(std::size_t(width) * std::size_t(height), height, policy);
    const bool narrow = threshold >= 0 && threshold <= 255;
    const int limit = sobelLimit(threshold);
    const std::size_t w = std::size_t(width);
    // Two rows a band (above and below it), then three a worker.
    const std::size_t bandRows = 2 * std::size_t(split.bands);
    std::unique_ptr<Level[]> levels;
    try {
        levels.reset(new Level[(bandRows + 3 * std::size_t(split.threads)) * w]);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources();
    }
    auto aboveBand = [&](int band) { return levels.get() + 2 * std::size_t(band) * w; };
    auto belowBand = [&](int band) { return levels.get() + (2 * std::size_t(band) + 1) * w; };
    auto windowRow = [&](int worker, int index) {
        return levels.get() + (bandRows + 3 * std::size_t(worker) + std::size_t(index)) * w;
    };

    for (int band = 0; band < split.bands; ++band) {
        const int start = bandStart(band, split.bands, height);
        const int end = bandStart(band + 1, split.bands, height);
        if (start > 0) rows::grayLevels(source[std::size_t(start - 1)], aboveBand(band), width);
        if (end < height) rows::grayLevels(source[std::size_t(end)], belowBand(band), width);
    }

    runBands(split, [&](int band, int worker) noexcept {
        const int start = bandStart(band, split.bands, height);
        const int end = bandStart(band + 1, split.bands, height);
        auto window = [&](int y) { return windowRow(worker, (y - start) % 3); };

        const Level* above = start > 0 ? aboveBand(band) : nullptr;
        Level* first = window(start);
        rows::grayLevels(source[std::size_t(start)], first, width);
        const Level* middle = first;
        for (int y = start; y < end; ++y) {
            const Level* below = nullptr;
            if (y + 1 < end) {
                Level* next = window(y + 1);
                rows::grayLevels(source[std::size_t(y + 1)], next, width);
                below = next;
            } else if (y + 1 < height) {
                below = belowBand(band);
            }
            std::uint8_t* row = target[std::size_t(y)];
            if (y == 0 || y == height - 1)
                rows::grayFromLevels(middle, row, width);
            else if (narrow)
                rows::sobel(above, middle, below, row, width, threshold);
            else
                rows::sobelWide(above, middle, below, row, width, limit);
            copyFill(source[std::size_t(y)], row, width, fillBytes);
            above = middle;
            middle = below;
        }
    });
}

// The passes behind applyOperation: in place on a pf24bit bitmap, and from a
// const source into a separate result (the in-place form when it is the
// source itself).
void grayPass(TBitmap& bitmap, ThreadPolicy policy) {
    if (!hasPixels(bitmap)) return;
    const int width = bitmap.Width();
    const auto rowsOf = writableRows(bitmap);
    forEachRow(width, bitmap.Height(), policy, [&](int y) { rows::grayInPlace(rowsOf[std::size_t(y)], width); });
}

void binaryPass(TBitmap& bitmap, int threshold, ThreadPolicy policy) {
    if (!hasPixels(bitmap)) return;
    const int width = bitmap.Width();
    const int lowestWhite = lowestWhiteLevel(threshold);
    const auto rowsOf = writableRows(bitmap);
    forEachRow(width, bitmap.Height(), policy,
               [&](int y) { rows::binaryInPlace(rowsOf[std::size_t(y)], width, lowestWhite); });
}

void sobelPass(TBitmap& bitmap, int threshold, ThreadPolicy policy) {
    if (!hasPixels(bitmap)) return;
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    if (width < 3 || height < 3) {
        grayPass(bitmap, policy);
        return;
    }
    const auto target = writableRows(bitmap);
    const std::vector<const std::uint8_t*> source(target.begin(), target.end());
    sobelRows(source, target, width, height, threshold, 0, policy);
}

void grayPass(const TBitmap& source, TBitmap& result, ThreadPolicy policy) {
    if (&source == &result) return grayPass(result, policy);
    if (!prepareResult(source, result)) return;
    const int width = source.Width();
    const std::size_t fill = source.RowStride() - 3 * std::size_t(width);
    const auto target = writableRows(result);
    const auto from = readableRows(source);
    forEachRow(width, source.Height(), policy, [&](int y) {
        rows::grayCopy(from[std::size_t(y)], target[std::size_t(y)], width);
        copyFill(from[std::size_t(y)], target[std::size_t(y)], width, fill);
    });
}

void binaryPass(const TBitmap& source, TBitmap& result, int threshold, ThreadPolicy policy) {
    if (&source == &result) return binaryPass(result, threshold, policy);
    if (!prepareResult(source, result)) return;
    const int width = source.Width();
    const int lowestWhite = lowestWhiteLevel(threshold);
    const std::size_t fill = source.RowStride() - 3 * std::size_t(width);
    const auto target = writableRows(result);
    const auto from = readableRows(source);
    forEachRow(width, source.Height(), policy, [&](int y) {
        rows::binaryCopy(from[std::size_t(y)], target[std::size_t(y)], width, lowestWhite);
        copyFill(from[std::size_t(y)], target[std::size_t(y)], width, fill);
    });
}

void sobelPass(const TBitmap& source, TBitmap& result, int threshold, ThreadPolicy policy) {
    if (&source == &result) return sobelPass(result, threshold, policy);
    const int width = source.Width();
    const int height = source.Height();
    if (width < 3 || height < 3) return grayPass(source, result, policy);
    if (!prepareResult(source, result)) return;
    const std::size_t fill = source.RowStride() - 3 * std::size_t(width);
    const auto target = writableRows(result);
    sobelRows(readableRows(source), target, width, height, threshold, fill, policy);
}

}  // namespace

void applyOperation(Operation operation, const TBitmap& source, TBitmap& result, int threshold,
                    ThreadPolicy policy) {
    if (&result == &source) result.SetPixelFormat(pf24bit);  // in place: the passes work at 24 bits
    switch (operation) {
        case Operation::Convert:
            if (&result != &source) result.Assign(source);
            result.SetPixelFormat(pf24bit);
            return;
        case Operation::Gray: grayPass(source, result, policy); return;
        case Operation::Binary: binaryPass(source, result, threshold, policy); return;
        case Operation::Sobel: sobelPass(source, result, threshold, policy); return;
    }
}

GrayHistogram grayHistogram(const TBitmap& source, ThreadPolicy policy) {
    GrayHistogram histogram{};
    if (!hasPixels(source)) return histogram;
    const int width = source.Width();
    const int height = source.Height();
    const std::vector<const std::uint8_t*> rows = readableRows(source);
    const Split split = planSplit(std::size_t(width) * std::size_t(height), height, policy);
    // Each worker counts into tables of its own, summed at the end.
    using Tables = std::uint32_t[4][256];
    std::unique_ptr<Tables[]> counts;
    std::unique_ptr<rows::Level[]> scratch;
    try {
        counts.reset(new Tables[std::size_t(split.threads)]());
        scratch.reset(new rows::Level[std::size_t(split.threads) * std::size_t(width)]);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources();
    }
    runBands(split, [&](int band, int worker) noexcept {
        const int end = bandStart(band + 1, split.bands, height);
        rows::Level* levels = scratch.get() + std::size_t(worker) * std::size_t(width);
        for (int y = bandStart(band, split.bands, height); y < end; ++y)
            rows::countGrayLevels(rows[std::size_t(y)], width, levels, counts[std::size_t(worker)]);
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

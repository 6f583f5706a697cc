#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "bitmap/kernel_clones.h"
#include "imaging/local_threshold.h"
#include "imaging/stages.h"

namespace imaging {

int gaussianBoxHalfWidth(int radius) { return std::max(1, int((3 * std::int64_t(radius) + 5) / 10)); }

namespace {

#define QUARNEL_GAUSSIAN_KERNEL QUARNEL_KERNEL_CLONES

// The largest h whose row sums stay below 2^32 (255 x 15^6 < 2^32): their
// running sums are kept in 32 bits, half the memory and twice the lanes.
constexpr int kNarrowRowHalfWidth = 7;

// The three boxes of half-width h along a line, as one filter: out[i] is
// the sum of in[i + a + b + c] over a, b, c in 0 .. 2h, for i = 0 .. count -
// 1, where `in` holds count + 6h values. With P the third running sum of
// `in` (P[k + 1] = P[k] + Q[k], Q[k + 1] = Q[k] + R[k], R[k + 1] = R[k] +
// in[k], all 0 at k = 0) and L = 2h + 1, that sum is the third difference
// P[i + 3L] - 3 P[i + 2L] + 3 P[i + L] - P[i]: one pass of three additions
// a value, whose order matters, then a difference of four values that the
// processor takes several at a time. P is kept modulo 2^64, or 2^32 where
// out[i] stays below that (255 (2h + 1)^6 < 2^32 up to h = kNarrowRowHalfWidth),
// so the difference is exact as every out[i] is below 2^64 (h up to 300).
// `prefix` holds count + 6h + 3 values.
template <class Sum, class In>
QUARNEL_FORCE_INLINE void tripleBoxOf(const In* __restrict in, std::size_t count, int h, Sum* __restrict prefix,
                                      std::uint64_t* __restrict out) {
    const std::size_t length = 2 * std::size_t(h) + 1, values = count + 6 * std::size_t(h);
    Sum p = 0, q = 0, r = 0;
    for (std::size_t k = 0; k < values; ++k) {
        prefix[k] = p;
        p += q;
        q += r;
        r += Sum(in[k]);
    }
    for (std::size_t k = values; k < values + 3; ++k) {
        prefix[k] = p;
        p += q;
        q += r;
    }
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::uint64_t(Sum(prefix[i + 3 * length] - 3 * prefix[i + 2 * length] + 3 * prefix[i + length] - prefix[i]));
}

// The row sums for the weights (ones) and for the rows of column sums.
QUARNEL_GAUSSIAN_KERNEL
void tripleBox(const std::uint8_t* in, std::size_t count, int h, std::uint64_t* prefix, std::uint64_t* out) {
    tripleBoxOf(in, count, h, prefix, out);
}
QUARNEL_GAUSSIAN_KERNEL
void tripleBox(const std::uint32_t* in, std::size_t count, int h, std::uint64_t* prefix, std::uint64_t* out) {
    tripleBoxOf(in, count, h, prefix, out);
}
QUARNEL_GAUSSIAN_KERNEL
void tripleBox(const std::uint32_t* in, std::size_t count, int h, std::uint32_t* prefix, std::uint64_t* out) {
    tripleBoxOf(in, count, h, prefix, out);
}
QUARNEL_GAUSSIAN_KERNEL
void tripleBox(const std::uint64_t* in, std::size_t count, int h, std::uint64_t* prefix, std::uint64_t* out) {
    tripleBoxOf(in, count, h, prefix, out);
}

// The three boxes down the columns, one row at a time: row t's levels
// (`entering`) go into each column's first running sum and row t - (2h + 1)'s
// (`leaving`) come out, so the first is the sum of the column's last 2h + 1
// levels; the second likewise sums the first's last 2h + 1 values, the
// first's value of 2h + 1 rows before kept in a ring slot (`first`, which
// then keeps the new one), and the third the second's (`second`). The third
// is then the column's weighted sum over rows t - 6h .. t, centred on t - 3h.
// Each sum exact modulo its type's size and below it (First 255 (2h + 1),
// Second 255 (2h + 1)^2, Third 255 (2h + 1)^3), so no difference wraps.
template <class First, class Second, class Third>
QUARNEL_FORCE_INLINE void columnsDownOf(std::size_t span, const std::uint8_t* __restrict entering,
                                        const std::uint8_t* __restrict leaving, First* __restrict first,
                                        Second* __restrict second, First* __restrict running1,
                                        Second* __restrict running2, Third* __restrict running3) {
    for (std::size_t i = 0; i < span; ++i) {
        const First r1 = First(running1[i] + First(entering[i]) - First(leaving[i]));
        running1[i] = r1;
        const Second r2 = Second(running2[i] + Second(r1) - Second(first[i]));
        first[i] = r1;
        running2[i] = r2;
        running3[i] = Third(running3[i] + Third(r2) - Third(second[i]));
        second[i] = r2;
    }
}

// Up to h = 127, 16, 32 and 32 bits (255^4 < 2^32); beyond, 32, 64 and 64.
QUARNEL_GAUSSIAN_KERNEL
void columnsDown(std::size_t span, const std::uint8_t* entering, const std::uint8_t* leaving, std::uint16_t* first,
                 std::uint32_t* second, std::uint16_t* running1, std::uint32_t* running2, std::uint32_t* running3) {
    columnsDownOf(span, entering, leaving, first, second, running1, running2, running3);
}
QUARNEL_GAUSSIAN_KERNEL
void columnsDown(std::size_t span, const std::uint8_t* entering, const std::uint8_t* leaving, std::uint32_t* first,
                 std::uint64_t* second, std::uint32_t* running1, std::uint64_t* running2, std::uint64_t* running3) {
    columnsDownOf(span, entering, leaving, first, second, running1, running2, running3);
}

// A row's decisions: white (255) where (g + C) D > N, D the window's weight
// (its column's weight sum times its row's), all in 64 bits (h up to
// kNarrowDecisionHalfWidth).
QUARNEL_GAUSSIAN_KERNEL
void decideRow(std::size_t span, const std::uint8_t* __restrict gray, const std::uint64_t* __restrict sums,
               const std::uint32_t* __restrict columnWeights, std::uint64_t rowWeight, std::int64_t c,
               std::uint8_t* __restrict out) {
    for (std::size_t i = 0; i < span; ++i) {
        const std::int64_t level = std::int64_t(gray[i]) + c;
        const std::uint64_t weights = std::uint64_t(columnWeights[i]) * rowWeight;
        out[i] = level > 0 && std::uint64_t(level) * weights > sums[i] ? 255 : 0;
    }
}

// The same in 128 bits, for the widest windows.
void decideWideRow(std::size_t span, const std::uint8_t* gray, const std::uint64_t* sums,
                   const std::uint32_t* columnWeights, std::uint64_t rowWeight, std::int64_t c, std::uint8_t* out) {
    using Wide = unsigned __int128;
    for (std::size_t i = 0; i < span; ++i) {
        const std::int64_t level = std::int64_t(gray[i]) + c;
        const Wide weights = Wide(std::uint64_t(columnWeights[i]) * rowWeight);
        out[i] = level > 0 && Wide(std::uint64_t(level)) * weights > Wide(sums[i]) ? 255 : 0;
    }
}

// The line's weight sums: for each of `length` positions, the sum of w over
// the positions of the line (w the three boxes' weights), from the line's
// own length: w convolved with the line's indicator.
std::vector<std::uint32_t> weightSums(int length, int h) {
    std::vector<std::uint8_t> ones(std::size_t(length) + 6 * std::size_t(h), 0);
    std::fill(ones.begin() + 3 * h, ones.begin() + 3 * h + length, 1);
    std::vector<std::uint64_t> prefix(ones.size() + 3);
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(length));
    tripleBox(ones.data(), std::size_t(length), h, prefix.data(), sums.data());
    return {sums.begin(), sums.end()};
}

// The columns' running sums and rings (columnsDown) of an area's columns.
template <class First, class Second, class Third>
struct ColumnSums {
    std::vector<First> first, running1;     // the ring: 2h + 1 rows
    std::vector<Second> second, running2;   // the ring: 2h + 1 rows
    // The third running sums of the columns read, with zeros beyond the
    // picture each side for the row sums: column j of the area's read
    // columns at padded[offset + j].
    std::vector<Third> padded;

    void clear(std::size_t columns, std::size_t ring, std::size_t paddedColumns) {
        first.assign(ring * columns, 0);
        second.assign(ring * columns, 0);
        running1.assign(columns, 0);
        running2.assign(columns, 0);
        padded.assign(paddedColumns, 0);
    }
};

struct GaussianScratch final : StageScratch {
    ColumnSums<std::uint16_t, std::uint32_t, std::uint32_t> narrow;  // h up to kNarrowHalfWidth
    ColumnSums<std::uint32_t, std::uint64_t, std::uint64_t> wide;
    std::vector<std::uint8_t> zeros;     // the levels of a row beyond the picture
    std::vector<std::uint64_t> prefix;   // a row's third running sum (tripleBoxOf)
    std::vector<std::uint32_t> prefix32;  // the same modulo 2^32, h up to kNarrowRowHalfWidth
    std::vector<std::uint64_t> sums;     // N of a row's pixels
    // Where the cascade stopped: the columns it ran over, the row it began
    // at and the next row it would decide (none yet: kNone). A thread's parts
    // of a band come in order from the top, and the sums at each row depend
    // only on the picture's rows, never on where the cascade began (every
    // sum is exact), so an area that starts where the last one ended, over
    // the same columns, goes on from there instead of reading its 3h rows
    // above again. A scratch lives for one run over one picture (engine.h).
    static constexpr int kNone = -1;
    int left = 0, right = 0, startRow = 0, nextRow = kNone;
};

// The Gaussian-weighted mean threshold (local_threshold.h): three boxes of
// half-width h each way, so the window reaches 3h; N and D as exact integers.
class GaussianStage final : public Stage {
public:
    GaussianStage(const LocalThreshold& parameters, int width, int height)
        : c_(parameters.c), h_(gaussianBoxHalfWidth(parameters.radius)), width_(width), height_(height),
          columnWeights_(weightSums(width, h_)), rowWeights_(weightSums(height, h_)) {}

    Context context() const override { return {3 * h_, 3 * h_}; }
    bool continuesDown() const override { return true; }
    std::unique_ptr<StageScratch> newScratch() const override { return std::make_unique<GaussianScratch>(); }

    void make(const LevelRows& input, const WritableLevelRows& output, StageScratch* scratch) const override {
        GaussianScratch& own = static_cast<GaussianScratch&>(*scratch);
        const Area& area = output.area;
        const bool continues = area.top == own.nextRow && area.left == own.left && area.right == own.right;
        own.nextRow = GaussianScratch::kNone;  // until this area is done
        if (!continues) own.startRow = area.top - 3 * h_;
        if (h_ <= kNarrowHalfWidth)
            cascade(input, output, own, own.narrow, continues);
        else
            cascade(input, output, own, own.wide, continues);
        own.left = area.left;
        own.right = area.right;
        own.nextRow = area.bottom;
    }

private:
    // Up to this h, the columns' sums fit 16, 32 and 32 bits (255^4 < 2^32).
    static constexpr int kNarrowHalfWidth = 127;
    // Up to this h, (g + C) D < 511 (2h + 1)^6 fits 64 bits.
    static constexpr int kNarrowDecisionHalfWidth = 286;

    // Row t of the cascade: its levels down the columns of the area grown by
    // 3h (clipped to the picture), giving the columns' sums centred on row
    // t - 3h; once that is a row y of the area, the row sums of those give N
    // for each of its pixels, and its decisions. Rows beyond the picture add
    // nothing; the cascade begins at own.startRow with every sum 0.
    template <class Sums>
    void cascade(const LevelRows& input, const WritableLevelRows& output, GaussianScratch& own, Sums& sums,
                 bool continues) const {
        const Area& area = output.area;
        const int h = h_, reach = 3 * h, ring = 2 * h + 1;
        const auto span = std::size_t(area.width());
        const int readLeft = std::max(0, area.left - reach), readRight = std::min(width_, area.right + reach);
        const auto columns = std::size_t(readRight - readLeft);
        // padded[j] is column area.left - 3h + j.
        const auto offset = std::size_t(readLeft - (area.left - reach));
        if (!continues) {
            sums.clear(columns, std::size_t(ring), span + 6 * std::size_t(h));
            own.zeros.assign(columns, 0);
            own.prefix.resize(span + 6 * std::size_t(h) + 3);
            own.prefix32.resize(h <= kNarrowRowHalfWidth ? span + 6 * std::size_t(h) + 3 : 0);
            own.sums.resize(span);
        }
        const auto levelsOf = [&](int row) {
            return row >= own.startRow && row >= 0 && row < height_ ? input.at(readLeft, row) : own.zeros.data();
        };
        for (int t = continues ? area.top + reach : area.top - reach; t < area.bottom + reach; ++t) {
            const std::size_t slot = std::size_t(((t % ring) + ring) % ring) * columns;
            columnsDown(columns, levelsOf(t), levelsOf(t - ring), sums.first.data() + slot, sums.second.data() + slot,
                        sums.running1.data(), sums.running2.data(), sums.padded.data() + offset);
            const int y = t - reach;
            if (y < area.top) continue;
            bool done = false;
            if constexpr (std::is_same_v<decltype(sums.padded), std::vector<std::uint32_t>>)
                if (h <= kNarrowRowHalfWidth) {
                    tripleBox(sums.padded.data(), span, h, own.prefix32.data(), own.sums.data());
                    done = true;
                }
            if (!done) tripleBox(sums.padded.data(), span, h, own.prefix.data(), own.sums.data());
            const std::uint8_t* gray = input.at(area.left, y);
            const std::uint32_t* columnWeights = columnWeights_.data() + area.left;
            if (h <= kNarrowDecisionHalfWidth)
                decideRow(span, gray, own.sums.data(), columnWeights, rowWeights_[std::size_t(y)], c_, output.row(y));
            else
                decideWideRow(span, gray, own.sums.data(), columnWeights, rowWeights_[std::size_t(y)], c_,
                              output.row(y));
        }
    }

    std::int64_t c_;
    int h_;
    int width_;
    int height_;
    std::vector<std::uint32_t> columnWeights_;
    std::vector<std::uint32_t> rowWeights_;
};

}  // namespace

std::unique_ptr<Stage> gaussianStage(const LocalThreshold& parameters, int width, int height) {
    return std::make_unique<GaussianStage>(parameters, width, height);
}

}  // namespace imaging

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

// The three boxes of half-width h along a line, as one filter: out[i] is
// the sum of in[i + a + b + c] over a, b, c in 0 .. 2h, for i = 0 .. count -
// 1, where `in` holds count + 6h values. With P the third running sum of
// `in` (P[k + 1] = P[k] + Q[k], Q[k + 1] = Q[k] + R[k], R[k + 1] = R[k] +
// in[k], all 0 at k = 0) and L = 2h + 1, that sum is the third difference
// P[i + 3L] - 3 P[i + 2L] + 3 P[i + L] - P[i]: one pass of three additions
// a value, whose order matters, then a difference of four values that the
// processor takes several at a time. Sum: the type P is kept in, exact
// modulo its size; the difference is exact when out[i] < 2^bits of Sum, so
// 32 bits do while 255 L^3 < 2^32 (h up to 127). `prefix` holds count + 6h
// + 3 values.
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

QUARNEL_GAUSSIAN_KERNEL
void tripleBox32(const std::uint8_t* in, std::size_t count, int h, std::uint32_t* prefix, std::uint64_t* out) {
    tripleBoxOf(in, count, h, prefix, out);
}
QUARNEL_GAUSSIAN_KERNEL
void tripleBox64(const std::uint8_t* in, std::size_t count, int h, std::uint64_t* prefix, std::uint64_t* out) {
    tripleBoxOf(in, count, h, prefix, out);
}

// Row t of the cascade into each column's three running sums down: the
// first gains the row's horizontal sums (`entering`) and loses those of row
// t - (2h + 1) (`across`, a ring slot, which then keeps `entering`); the
// second gains the first's new value and loses the one of 2h + 1 rows before
// (`one`), the third likewise from the second (`two`). The third is then the
// weighted sum N of the window centred on row t - 3h. Exact modulo 2^64, and
// every N is far below that, so the wrapping of a difference never shows.
QUARNEL_GAUSSIAN_KERNEL
void downRow(std::size_t span, const std::uint64_t* __restrict entering, std::uint64_t* __restrict across,
             std::uint64_t* __restrict one, std::uint64_t* __restrict two, std::uint64_t* __restrict running1,
             std::uint64_t* __restrict running2, std::uint64_t* __restrict running3) {
    for (std::size_t i = 0; i < span; ++i) {
        const std::uint64_t r1 = running1[i] - across[i] + entering[i];
        across[i] = entering[i];
        running1[i] = r1;
        const std::uint64_t r2 = running2[i] - one[i] + r1;
        one[i] = r1;
        running2[i] = r2;
        const std::uint64_t r3 = running3[i] + r2 - two[i];
        two[i] = r2;
        running3[i] = r3;
    }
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
    tripleBox64(ones.data(), std::size_t(length), h, prefix.data(), sums.data());
    return {sums.begin(), sums.end()};
}

struct GaussianScratch final : StageScratch {
    std::vector<std::uint8_t> padded;    // a row of levels with zeros beyond the picture
    std::vector<std::uint32_t> prefix32;  // the row's third running sum (tripleBoxOf)
    std::vector<std::uint64_t> prefix64;
    std::vector<std::uint64_t> across;   // three: the row's horizontal weighted sums, a ring of 2h + 1
    std::vector<std::uint64_t> down1;    // one box down, a ring of 2h + 1
    std::vector<std::uint64_t> down2;    // two, a ring of 2h + 1
    std::vector<std::uint64_t> entering;  // the horizontal sums of the row entering
    std::vector<std::uint64_t> running1, running2, running3;
    // Where the cascade stopped: the columns it ran over and the next row it
    // would decide (none yet: kNone). A thread's parts of a band come in
    // order from the top, and the sums at each row depend only on the
    // picture's rows, never on where the cascade began (every sum is exact),
    // so an area that starts where the last one ended, over the same
    // columns, goes on from there instead of reading its 3h rows above
    // again. A scratch lives for one run over one picture (engine.h).
    static constexpr int kNone = -1;
    int left = 0, right = 0, nextRow = kNone;
};

// The Gaussian-weighted mean threshold (local_threshold.h): three boxes of
// half-width h each way, so the window reaches 3h; N and D as exact integers.
class GaussianStage final : public Stage {
public:
    GaussianStage(const LocalThreshold& parameters, int width, int height)
        : c_(parameters.c), h_(gaussianBoxHalfWidth(parameters.radius)), width_(width), height_(height),
          columnWeights_(weightSums(width, h_)), rowWeights_(weightSums(height, h_)) {}

    Context context() const override { return {3 * h_, 3 * h_}; }
    std::unique_ptr<StageScratch> newScratch() const override { return std::make_unique<GaussianScratch>(); }

    void make(const LevelRows& input, const WritableLevelRows& output, StageScratch* scratch) const override {
        GaussianScratch& own = static_cast<GaussianScratch&>(*scratch);
        const Area& area = output.area;
        const int h = h_;
        const auto span = std::size_t(area.width());
        const auto ring = std::size_t(2 * h + 1);
        const bool continues = area.top == own.nextRow && area.left == own.left && area.right == own.right;
        own.nextRow = GaussianScratch::kNone;  // until this area is done
        if (!continues) {
            own.padded.assign(span + 6 * std::size_t(h), 0);
            if (h <= kNarrowRowHalfWidth)
                own.prefix32.resize(span + 6 * std::size_t(h) + 3);
            else
                own.prefix64.resize(span + 6 * std::size_t(h) + 3);
            own.across.assign(ring * span, 0);
            own.down1.assign(ring * span, 0);
            own.down2.assign(ring * span, 0);
            own.running1.assign(span, 0);
            own.running2.assign(span, 0);
            own.running3.assign(span, 0);
            own.entering.resize(span);
        }
        const int firstRow = continues ? area.top + 3 * h : area.top - 3 * h;
        // Row t of the cascade: the horizontal sums of row t, then a box down
        // centred on t - h, then on t - 2h, then on t - 3h, each ring slot
        // reused 2h + 1 rows later (rows beyond the picture add nothing).
        // The zeros of `padded` beyond the picture stay for every row.
        if (h_ <= kNarrowDecisionHalfWidth)
            cascade<std::uint64_t>(input, output, own, firstRow);
        else
            cascade<unsigned __int128>(input, output, own, firstRow);
        own.left = area.left;
        own.right = area.right;
        own.nextRow = area.bottom;
    }

private:
    // Up to this h, a row's sums 255 (2h + 1)^3 fit 32 bits (255^4 < 2^32).
    static constexpr int kNarrowRowHalfWidth = 127;
    // Up to this h, (g + C) D < 511 (2h + 1)^6 fits 64 bits.
    static constexpr int kNarrowDecisionHalfWidth = 286;

    // Rows firstRow .. area.bottom + 3h - 1 through the cascade: each row's
    // horizontal sums (tripleBox32 or 64), then down the columns (downRow),
    // and each row of the area decided as soon as its three boxes down are
    // complete. Product: the type (g + C) D is formed in.
    template <class Product>
    void cascade(const LevelRows& input, const WritableLevelRows& output, GaussianScratch& own, int firstRow) const {
        const Area& area = output.area;
        const int h = h_, reach = 3 * h;
        const int columns = area.width();
        const auto span = std::size_t(columns);
        const int ring = 2 * h + 1;
        const int readLeft = std::max(0, area.left - reach), readRight = std::min(width_, area.right + reach);
        const auto slot = [&](std::vector<std::uint64_t>& rows, int t) {
            return rows.data() + std::size_t(((t % ring) + ring) % ring) * span;
        };
        std::uint64_t* running1 = own.running1.data();
        std::uint64_t* running2 = own.running2.data();
        std::uint64_t* running3 = own.running3.data();
        std::uint64_t* entering = own.entering.data();
        for (int t = firstRow; t < area.bottom + reach; ++t) {
            if (t >= 0 && t < height_) {
                const std::uint8_t* levels = input.at(readLeft, t);
                std::copy(levels, levels + (readRight - readLeft), own.padded.begin() + (readLeft - (area.left - reach)));
                if (h <= kNarrowRowHalfWidth)
                    tripleBox32(own.padded.data(), span, h, own.prefix32.data(), entering);
                else
                    tripleBox64(own.padded.data(), span, h, own.prefix64.data(), entering);
            } else {
                std::fill(entering, entering + span, 0);
            }
            // Slot t of `across` holds row t - (2h + 1), leaving; down1's
            // slot of centre t - h and down2's of t - 2h likewise.
            std::uint64_t* across = slot(own.across, t);
            std::uint64_t* one = slot(own.down1, t - h);
            std::uint64_t* two = slot(own.down2, t - 2 * h);
            downRow(span, entering, across, one, two, running1, running2, running3);
            const int y = t - reach;
            if (y < area.top) continue;
            const std::uint8_t* gray = input.at(area.left, y);
            const std::uint32_t* columnWeights = columnWeights_.data() + area.left;
            if constexpr (std::is_same_v<Product, std::uint64_t>)
                decideRow(span, gray, running3, columnWeights, rowWeights_[std::size_t(y)], c_, output.row(y));
            else
                decideWideRow(span, gray, running3, columnWeights, rowWeights_[std::size_t(y)], c_, output.row(y));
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

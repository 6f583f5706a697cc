#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/local_threshold.h"
#include "imaging/stages.h"

namespace imaging {

int gaussianBoxHalfWidth(int radius) { return std::max(1, int((3 * std::int64_t(radius) + 5) / 10)); }

namespace {

// One pass of the box of half-width h along a line: out[i] is the sum of
// in[i - h .. i + h], for i = 0 .. count - 1, where `in` holds count + 2h
// values (in[0] is the value at out[0]'s position - h).
template <class In, class Out>
void boxPass(const In* in, int count, int h, Out* out) {
    Out sum = 0;
    for (int i = 0; i < 2 * h; ++i) sum += Out(in[i]);
    for (int i = 0; i < count; ++i) {
        sum += Out(in[i + 2 * h]);
        out[i] = sum;
        sum -= Out(in[i]);
    }
}

// The line's weight sums: for each of `length` positions, the sum of w over
// the positions of the line (w the three boxes' weights), from the line's
// own length: w convolved with the line's indicator.
std::vector<std::uint32_t> weightSums(int length, int h) {
    const int reach = 3 * h;
    std::vector<std::uint32_t> ones(std::size_t(length) + 6 * std::size_t(h), 0), first(std::size_t(length) + 4 * std::size_t(h)),
        second(std::size_t(length) + 2 * std::size_t(h));
    std::fill(ones.begin() + reach, ones.begin() + reach + length, 1u);
    std::vector<std::uint32_t> sums(std::size_t(length), 0);
    boxPass(ones.data(), length + 4 * h, h, first.data());
    boxPass(first.data(), length + 2 * h, h, second.data());
    boxPass(second.data(), length, h, sums.data());
    return sums;
}

struct GaussianScratch final : StageScratch {
    std::vector<std::uint8_t> padded;    // a row of levels with zeros beyond the picture
    std::vector<std::uint32_t> first;    // one box along the row
    std::vector<std::uint32_t> second;   // two
    std::vector<std::uint64_t> across;   // three: the row's horizontal weighted sums, a ring of 2h + 1
    std::vector<std::uint64_t> down1;    // one box down, a ring of 2h + 1
    std::vector<std::uint64_t> down2;    // two, a ring of 2h + 1
    std::vector<std::uint64_t> entering;  // the horizontal sums of the row entering
    std::vector<std::uint64_t> running1, running2, running3;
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
        own.padded.assign(span + 6 * std::size_t(h), 0);
        own.first.resize(span + 4 * std::size_t(h));
        own.second.resize(span + 2 * std::size_t(h));
        own.across.assign(ring * span, 0);
        own.down1.assign(ring * span, 0);
        own.down2.assign(ring * span, 0);
        own.running1.assign(span, 0);
        own.running2.assign(span, 0);
        own.running3.assign(span, 0);
        own.entering.resize(span);
        // Row t of the cascade: the horizontal sums of row t, then a box down
        // centred on t - h, then on t - 2h, then on t - 3h, each ring slot
        // reused 2h + 1 rows later (rows beyond the picture add nothing).
        // The zeros of `padded` beyond the picture stay for every row.
        if (h_ <= kNarrowDecisionHalfWidth)
            cascade<std::uint64_t>(input, output, own);
        else
            cascade<unsigned __int128>(input, output, own);
    }

private:
    // Up to this h, (g + C) D < 511 (2h + 1)^6 fits 64 bits.
    static constexpr int kNarrowDecisionHalfWidth = 286;

    // The rows of the area through the cascade, each row of the area
    // decided as soon as its three boxes down are complete; one loop over
    // the columns a row keeps the running sums and ring slots of a column
    // together. Product: the type (g + C) D is formed in.
    template <class Product>
    void cascade(const LevelRows& input, const WritableLevelRows& output, GaussianScratch& own) const {
        const Area& area = output.area;
        const int h = h_, reach = 3 * h;
        const int columns = area.width();
        const auto span = std::size_t(columns);
        const int ring = 2 * h + 1;
        const int readLeft = std::max(0, area.left - reach), readRight = std::min(width_, area.right + reach);
        const auto slot = [&](std::vector<std::uint64_t>& rows, int t) {
            return rows.data() + std::size_t(((t % ring) + ring) % ring) * span;
        };
        std::uint64_t* __restrict running1 = own.running1.data();
        std::uint64_t* __restrict running2 = own.running2.data();
        std::uint64_t* __restrict running3 = own.running3.data();
        std::uint64_t* __restrict entering = own.entering.data();
        for (int t = area.top - reach; t < area.bottom + reach; ++t) {
            if (t >= 0 && t < height_) {
                const std::uint8_t* levels = input.at(readLeft, t);
                std::copy(levels, levels + (readRight - readLeft), own.padded.begin() + (readLeft - (area.left - reach)));
                boxPass(own.padded.data(), columns + 4 * h, h, own.first.data());
                boxPass(own.first.data(), columns + 2 * h, h, own.second.data());
                boxPass(own.second.data(), columns, h, entering);
            } else {
                std::fill(entering, entering + span, 0);
            }
            // Slot t of `across` holds row t - (2h + 1), leaving; down1's
            // slot of centre t - h and down2's of t - 2h likewise.
            std::uint64_t* __restrict across = slot(own.across, t);
            std::uint64_t* __restrict one = slot(own.down1, t - h);
            std::uint64_t* __restrict two = slot(own.down2, t - 2 * h);
            // Row t into the three running sums of column i; the third's new value.
            const auto down = [&](std::size_t i) {
                const std::uint64_t r1 = running1[i] - across[i] + entering[i];
                across[i] = entering[i];
                running1[i] = r1;
                const std::uint64_t r2 = running2[i] - one[i] + r1;
                one[i] = r1;
                running2[i] = r2;
                const std::uint64_t r3 = running3[i] + r2 - two[i];
                two[i] = r2;
                running3[i] = r3;
                return r3;
            };
            const int y = t - reach;
            if (y < area.top) {
                for (std::size_t i = 0; i < span; ++i) down(i);
                continue;
            }
            const std::uint8_t* __restrict gray = input.at(area.left, y);
            std::uint8_t* __restrict out = output.row(y);
            const std::uint64_t rowWeight = rowWeights_[std::size_t(y)];
            const std::uint32_t* __restrict columnWeights = columnWeights_.data() + area.left;
            for (std::size_t i = 0; i < span; ++i) {
                const std::uint64_t r3 = down(i);
                // White where (g + C) D > N.
                const std::int64_t level = std::int64_t(gray[i]) + c_;
                const Product weights = Product(std::uint64_t(columnWeights[i]) * rowWeight);
                out[i] = level > 0 && Product(std::uint64_t(level)) * weights > Product(r3) ? 255 : 0;
            }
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

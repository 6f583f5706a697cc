#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bitmap/kernel_clones.h"
#include "imaging/stages.h"

namespace imaging {
namespace {

// The lightest level of each block of some block rows, as a gathering
// finds them: rows firstRow .. firstRow + rows - 1 of the block grid, each
// `columns` blocks long. Areas are tallied into the block rows they touch;
// merging takes the larger level, so any cut of the picture gives the same
// grid.
struct BlockTally final : Tally {
    int firstRow = 0;
    int rows = 0;
    std::vector<std::uint8_t> lightest;

    // Makes the tally hold block rows first .. last (and those it held).
    // Rows added below, as a pass down the picture adds them, cost their own
    // bytes only (the vector grows geometrically).
    void cover(int first, int last, int columns) {
        const int newFirst = rows > 0 ? std::min(first, firstRow) : first;
        const int newEnd = rows > 0 ? std::max(last + 1, firstRow + rows) : last + 1;
        if (newFirst < firstRow && rows > 0) {
            std::vector<std::uint8_t> grown(std::size_t(newEnd - newFirst) * std::size_t(columns), 0);
            std::copy(lightest.begin(), lightest.end(), grown.begin() + std::ptrdiff_t(firstRow - newFirst) * columns);
            lightest.swap(grown);
        } else {
            lightest.resize(std::size_t(newEnd - newFirst) * std::size_t(columns), 0);
        }
        firstRow = newFirst;
        rows = newEnd - newFirst;
    }
    std::uint8_t* row(int blockRow, int columns) {
        return lightest.data() + std::size_t(blockRow - firstRow) * std::size_t(columns);
    }
};

// Where a position along one axis lies between the blocks' centres: the
// light there is (light[block] x before + light[block + 1] x after) /
// (before + after). Outside the outer centres one of the weights is
// negative: the light goes on in a straight line.
struct Between {
    int block = 0;
    int before = 1;
    int after = 0;
};

// Along an axis of `length` pixels cut into blocks of `block` pixels (the
// last one cut by the edge): the pixels of block `index`, and its centre.
// Centres are counted in half pixels: a block of pixels [start, end) has its
// centre at start + end - 1, a pixel x at 2 x.
int blockSize(int index, int block, int length) { return std::min(block, length - index * block); }
int blockCentre(int index, int block, int length) { return 2 * index * block + blockSize(index, block, length) - 1; }

// For each position 0 .. length - 1 along an axis cut into blocks.
std::vector<Between> betweenCentres(int length, int block) {
    const int blocks = (length + block - 1) / block;
    const auto centre = [&](int index) { return blockCentre(index, block, length); };
    std::vector<Between> table(std::size_t(std::max(length, 0)));
    if (blocks < 2) return table;  // one block: its light everywhere
    for (int x = 0; x < length; ++x) {
        // The last centre at or before x, but never the last block's.
        const int index = std::min(2 * x >= block - 1 ? (2 * x - block + 1) / (2 * block) : 0, blocks - 2);
        const int first = centre(index);
        const int second = centre(index + 1);
        table[std::size_t(x)] = {index, second - 2 * x, 2 * x - first};
    }
    return table;
}

struct FlattenScratch final : StageScratch {
    std::vector<std::int64_t> column;  // the light of one row at each block column, times its row weights
};

// The light is kept in sixteenths of a level: the [1 2 1] smoothing each way
// weighs 16 blocks' levels, so it needs no rounding.
constexpr int kLightScale = 16;

// Levels of one row divided by a light that moves in a straight line, first
// + step x, at least `unit`: min(255, round(255 g / (light / unit))), halves
// up, that is (510 g unit + light) div (2 light), both terms
// exact in double (unit is 16 (2B)^2, at most 1.6e7 for the largest reach's
// blocks of B = 500 pixels, and light is below 2^35, so the numerator stays
// below 2^42). The quotient in double is correctly rounded, so it is the
// integer quotient or, where that lies just below an integer, one more,
// which the product test takes back; all in double lanes, without branches.
QUARNEL_KERNEL_CLONES
void divideByLight(const std::uint8_t* __restrict in, std::uint8_t* __restrict out, int count, double first,
                   double step, double unit) {
    const double unit510 = 510 * unit;
    for (int x = 0; x < count; ++x) {
        const double light = std::max(unit, first + step * x);
        const double numerator = double(in[x]) * unit510 + light;
        const double denominator = 2 * light;
        // At most 255 x 255 + 1 (the light is at least its unit): an int.
        auto level = int(numerator / denominator);
        level -= double(level) * denominator > numerator ? 1 : 0;
        out[x] = std::uint8_t(std::min(level, 255));
    }
}

class FlattenStage final : public Stage {
public:
    FlattenStage(int reach, int width, int height)
        : block_((reach + 1) / 2), width_(width), height_(height), columns_((width + block_ - 1) / block_),
          rows_((height + block_ - 1) / block_) {}

    Context context() const override { return {}; }
    bool inPlace() const override { return true; }
    std::unique_ptr<StageScratch> newScratch() const override { return std::make_unique<FlattenScratch>(); }

    bool gathers() const override { return !gathered_; }
    std::unique_ptr<Tally> newTally() const override { return std::make_unique<BlockTally>(); }
    const char* gatheringName() const override { return "the paper's light for flattening"; }

    void tally(const LevelRows& input, const Area& area, Tally& tally, StageScratch*) const override {
        if (area.empty()) return;
        auto& blocks = static_cast<BlockTally&>(tally);
        blocks.cover(area.top / block_, (area.bottom - 1) / block_, columns_);
        for (int y = area.top; y < area.bottom; ++y) {
            const std::uint8_t* levels = input.at(area.left, y);
            std::uint8_t* lightest = blocks.row(y / block_, columns_);
            for (int start = area.left; start < area.right;) {
                const int index = start / block_;
                const int end = std::min(area.right, (index + 1) * block_);
                const std::uint8_t* from = levels + (start - area.left);
                lightest[index] = std::max(lightest[index], *std::max_element(from, from + (end - start)));
                start = end;
            }
        }
    }

    void merge(Tally& total, const Tally& part) const override {
        auto& into = static_cast<BlockTally&>(total);
        const auto& from = static_cast<const BlockTally&>(part);
        if (from.rows == 0) return;
        into.cover(from.firstRow, from.firstRow + from.rows - 1, columns_);
        std::uint8_t* to = into.row(from.firstRow, columns_);
        for (std::size_t i = 0; i < from.lightest.size(); ++i) to[i] = std::max(to[i], from.lightest[i]);
    }

    void gathered(const Tally& total) override {
        const auto& blocks = static_cast<const BlockTally&>(total);
        std::vector<std::uint8_t> lightest(std::size_t(columns_) * std::size_t(rows_), 0);
        for (int row = 0; row < rows_; ++row)
            if (row >= blocks.firstRow && row < blocks.firstRow + blocks.rows)
                std::copy_n(blocks.lightest.begin() + std::ptrdiff_t(row - blocks.firstRow) * columns_, columns_,
                            lightest.begin() + std::ptrdiff_t(row) * columns_);
        light_ = centred(smoothed(closed(lightest)));
        acrossColumns_ = betweenCentres(width_, block_);
        acrossRows_ = betweenCentres(height_, block_);
        gathered_ = true;
    }

    void make(const LevelRows& input, const WritableLevelRows& output, StageScratch* scratch) const override {
        std::vector<std::int64_t>& column = static_cast<FlattenScratch&>(*scratch).column;
        column.assign(std::size_t(columns_) + 1, 0);
        const Area& area = output.area;
        for (int y = area.top; y < area.bottom; ++y) {
            const Between down = acrossRows_[std::size_t(y)];
            const std::uint16_t* upper = light_.data() + std::size_t(down.block) * std::size_t(columns_);
            for (int i = 0; i < columns_; ++i)
                column[std::size_t(i)] = std::int64_t(upper[i]) * down.before +
                                         (down.after != 0 ? std::int64_t(upper[columns_ + i]) * down.after : 0);
            const std::int64_t rowWeight = down.before + down.after;
            // Between two centres the weights move by 2 a pixel, one down and
            // the other up (with one block, not at all), so the light moves by
            // a step of its own: a straight line from centre to centre, in
            // integers exact in double.
            const std::uint8_t* in = input.at(area.left, y);
            std::uint8_t* out = output.row(y);
            for (int x = area.left; x < area.right;) {
                const Between across = acrossColumns_[std::size_t(x)];
                int end = x + 1;
                while (end < area.right && acrossColumns_[std::size_t(end)].block == across.block) ++end;
                const std::int64_t before = column[std::size_t(across.block)];
                const std::int64_t after = column[std::size_t(across.block) + 1];
                const Between next = end - x > 1 ? acrossColumns_[std::size_t(x) + 1] : across;
                divideByLight(in + (x - area.left), out + (x - area.left), end - x,
                              double(before * across.before + after * across.after),
                              double(before * (next.before - across.before) + after * (next.after - across.after)),
                              double(kLightScale * rowWeight * (across.before + across.after)));
                x = end;
            }
        }
    }

private:
    // The closing of the grid over 3 x 3 blocks: the largest level of each
    // block's neighbourhood within the grid, for the grid and a ring of
    // blocks outside it; then the smallest of those over each block's
    // neighbourhood. Both separable, a row pass and a column pass.
    std::vector<std::uint8_t> closed(const std::vector<std::uint8_t>& lightest) const {
        const int wide = columns_ + 2;  // the grid and its ring, column -1 at 0
        const int tall = rows_ + 2;
        const auto ringed = [&](int column, int row) {
            return std::size_t(row + 1) * std::size_t(wide) + std::size_t(column + 1);
        };
        std::vector<std::uint8_t> across(std::size_t(wide) * std::size_t(tall), 0);
        for (int row = 0; row < rows_; ++row)
            for (int column = -1; column <= columns_; ++column) {
                std::uint8_t most = 0;
                for (int near = std::max(column - 1, 0); near <= std::min(column + 1, columns_ - 1); ++near)
                    most = std::max(most, lightest[std::size_t(row) * std::size_t(columns_) + std::size_t(near)]);
                across[ringed(column, row)] = most;
            }
        std::vector<std::uint8_t> dilated(across.size(), 0);
        for (int row = -1; row <= rows_; ++row)
            for (int column = -1; column <= columns_; ++column) {
                std::uint8_t most = 0;
                for (int near = std::max(row - 1, 0); near <= std::min(row + 1, rows_ - 1); ++near)
                    most = std::max(most, across[ringed(column, near)]);
                dilated[ringed(column, row)] = most;
            }
        for (int row = -1; row <= rows_; ++row)
            for (int column = 0; column < columns_; ++column)
                across[ringed(column, row)] = std::min(
                    {dilated[ringed(column - 1, row)], dilated[ringed(column, row)], dilated[ringed(column + 1, row)]});
        std::vector<std::uint8_t> result(lightest.size());
        for (int row = 0; row < rows_; ++row)
            for (int column = 0; column < columns_; ++column)
                result[std::size_t(row) * std::size_t(columns_) + std::size_t(column)] = std::min(
                    {across[ringed(column, row - 1)], across[ringed(column, row)], across[ringed(column, row + 1)]});
        return result;
    }

    // [1 2 1] each way, in sixteenths of a level; the first and last block
    // of a line weigh 4 alone that way.
    std::vector<std::uint16_t> smoothed(const std::vector<std::uint8_t>& closedLight) const {
        const auto at = [&](int column, int row) {
            return int(closedLight[std::size_t(row) * std::size_t(columns_) + std::size_t(column)]);
        };
        std::vector<int> across(closedLight.size());
        for (int row = 0; row < rows_; ++row)
            for (int column = 0; column < columns_; ++column)
                across[std::size_t(row) * std::size_t(columns_) + std::size_t(column)] =
                    column == 0 || column == columns_ - 1
                        ? 4 * at(column, row)
                        : at(column - 1, row) + 2 * at(column, row) + at(column + 1, row);
        const auto sum = [&](int column, int row) {
            return across[std::size_t(row) * std::size_t(columns_) + std::size_t(column)];
        };
        std::vector<std::uint16_t> light(closedLight.size());
        for (int row = 0; row < rows_; ++row)
            for (int column = 0; column < columns_; ++column)
                light[std::size_t(row) * std::size_t(columns_) + std::size_t(column)] = std::uint16_t(
                    row == 0 || row == rows_ - 1 ? 4 * sum(column, row)
                                                 : sum(column, row - 1) + 2 * sum(column, row) + sum(column, row + 1));
        return light;
    }

    // The light at each block's centre: its lightest level lies towards its
    // lighter side, by half the change of light across the block, which is
    // taken from the blocks on either side (one side at the grid's edge) and
    // subtracted, each way. Exact where the light changes in a straight line.
    std::vector<std::uint16_t> centred(const std::vector<std::uint16_t>& light) const {
        const auto at = [&](int column, int row) {
            return std::int64_t(light[std::size_t(row) * std::size_t(columns_) + std::size_t(column)]);
        };
        // A block of `size` pixels whose light differs by `change` between
        // centres `apart` half pixels apart: its lightest level lies
        // |change| (size - 1) / apart above its centre's, rounded.
        const auto excess = [](std::int64_t change, int size, int apart) {
            return (2 * std::abs(change) * (size - 1) + apart) / (2 * apart);
        };
        std::vector<std::uint16_t> result(light.size());
        for (int row = 0; row < rows_; ++row)
            for (int column = 0; column < columns_; ++column) {
                std::int64_t level = at(column, row);
                if (columns_ > 1) {
                    const int before = std::max(column - 1, 0), after = std::min(column + 1, columns_ - 1);
                    level -= excess(at(after, row) - at(before, row), blockSize(column, block_, width_),
                                    blockCentre(after, block_, width_) - blockCentre(before, block_, width_));
                }
                if (rows_ > 1) {
                    const int before = std::max(row - 1, 0), after = std::min(row + 1, rows_ - 1);
                    level -= excess(at(column, after) - at(column, before), blockSize(row, block_, height_),
                                    blockCentre(after, block_, height_) - blockCentre(before, block_, height_));
                }
                result[std::size_t(row) * std::size_t(columns_) + std::size_t(column)] =
                    std::uint16_t(std::max<std::int64_t>(level, 0));
            }
        return result;
    }

    int block_;
    int width_;
    int height_;
    int columns_;  // blocks across
    int rows_;     // blocks down
    bool gathered_ = false;
    std::vector<std::uint16_t> light_;  // by block, in sixteenths of a level
    std::vector<Between> acrossColumns_;
    std::vector<Between> acrossRows_;
};

}  // namespace

std::unique_ptr<Stage> flattenStage(int reach, int width, int height) {
    if (reach < int(kFlattenRow.minimum) || reach > int(kFlattenRow.maximum))
        throw std::invalid_argument("flattening reach outside " + std::to_string(int(kFlattenRow.minimum)) + ".." +
                                    std::to_string(int(kFlattenRow.maximum)));
    return std::make_unique<FlattenStage>(reach, width, height);
}

}  // namespace imaging

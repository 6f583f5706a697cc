#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/stages.h"

namespace imaging {
namespace {

// A run: the pixels [x0, x1) of one row, all of the component colour. Runs
// are the nodes of the labelling: each points to its parent towards its
// component's root, which holds the component's size and whether it touches
// the picture's edge.
struct Run {
    int x0;
    int x1;
    std::uint32_t parent;
    std::uint16_t size;  // at the root: the component's pixels, counted up to N (kDespeckleRow: at most 1000)
    bool onEdge;         // at the root: whether a pixel lies on the picture's edge
};
static_assert(sizeof(Run) == 16 && kDespeckleRow.maximum <= UINT16_MAX);

struct ComponentScratch final : StageScratch {
    std::vector<Run> runs;               // every run of the grown area, row by row, left to right
    std::vector<std::size_t> rowStarts;  // the first run of each row of the grown area, and the end
};

// The first x in [from, end) whose level is (`equal`) or is not `value`,
// or end. Eight levels at a time: long runs of paper and ink are most of a
// page.
template <bool equal>
int firstWhere(const std::uint8_t* row, int from, int end, std::uint8_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHighs = 0x8080808080808080u;
        const std::uint64_t pattern = kOnes * value;
        for (; from + 8 <= end; from += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + from, 8);
            word ^= pattern;  // zero bytes where the level is `value`
            // The high bit of each byte that is (equal: zero; else nonzero):
            // exact for the lowest such byte, which is the one wanted.
            const std::uint64_t found = equal ? (word - kOnes) & ~word & kHighs : word;
            if (found) return from + std::countr_zero(found) / 8;
        }
    }
    while (from < end && (row[from] == value) != equal) ++from;
    return from;
}

// Pixels of level `colour` in components of fewer than `below` pixels take
// the other colour (255 - colour); 8- or 4-connected; with `enclosedOnly`,
// only components that do not touch the picture's edge (holes).
//
// A component of fewer than N pixels lies within N - 1 rows and columns of
// each of its pixels, so the area grown by N - 1 holds all of it; a larger
// one holds, within N - 1 of any of its pixels, N pixels joined to it
// inside that reach (the first N a search from the pixel finds). Labelling
// the grown area alone therefore sizes every component that matters exactly
// up to N, whatever the area. The labelling joins runs of the colour row by
// row (a union of each run with the runs it touches in the row above), so
// its work is that of finding the runs, a few levels a step, and linear in
// their number.
class ComponentStage final : public Stage {
public:
    ComponentStage(std::uint8_t colour, bool eightConnected, bool enclosedOnly, int below, int width, int height)
        : colour_(colour), eightConnected_(eightConnected), enclosedOnly_(enclosedOnly),
          below_(std::uint32_t(below)), width_(width), height_(height) {}

    Context context() const override { return {int(below_) - 1, int(below_) - 1}; }
    std::unique_ptr<StageScratch> newScratch() const override { return std::make_unique<ComponentScratch>(); }

    void make(const LevelRows& input, const WritableLevelRows& output, StageScratch* scratch) const override {
        ComponentScratch& own = static_cast<ComponentScratch&>(*scratch);
        const Area& area = output.area;
        const Area grown = grownArea(area, context(), width_, height_);
        label(input, grown, own);
        const std::uint8_t other = 255 - colour_;
        for (int y = area.top; y < area.bottom; ++y) {
            std::uint8_t* out = output.row(y);
            std::memcpy(out, input.at(area.left, y), std::size_t(area.width()));
            const std::size_t row = std::size_t(y - grown.top);
            for (std::size_t r = own.rowStarts[row]; r < own.rowStarts[row + 1]; ++r) {
                const Run& run = own.runs[r];
                if (run.x1 <= area.left || run.x0 >= area.right) continue;
                const Run& root = own.runs[find(own.runs, std::uint32_t(r))];
                if (root.size >= below_ || (enclosedOnly_ && root.onEdge)) continue;
                const int from = std::max(run.x0, area.left);
                const int to = std::min(run.x1, area.right);
                std::memset(out + (from - area.left), other, std::size_t(to - from));
            }
        }
    }

private:
    // The root of run `r`'s component, halving the path on the way.
    static std::uint32_t find(std::vector<Run>& runs, std::uint32_t r) {
        while (runs[r].parent != r) {
            runs[r].parent = runs[runs[r].parent].parent;
            r = runs[r].parent;
        }
        return r;
    }

    // Joins the components of runs a and b: the smaller under the larger.
    void join(std::vector<Run>& runs, std::uint32_t a, std::uint32_t b) const {
        a = find(runs, a);
        b = find(runs, b);
        if (a == b) return;
        if (runs[a].size < runs[b].size) std::swap(a, b);
        runs[b].parent = a;
        // Counted up to N: a larger count changes nothing, and cannot overflow.
        runs[a].size = std::uint16_t(std::min(below_, std::uint32_t(runs[a].size) + runs[b].size));
        runs[a].onEdge = runs[a].onEdge || runs[b].onEdge;
    }

    // The runs of the colour in `grown`, each joined to those it touches in
    // the row above (8-connected: a corner is enough).
    void label(const LevelRows& input, const Area& grown, ComponentScratch& own) const {
        // At most one run every two pixels: held once for the largest area,
        // the memory streamingBytes (engine.h) counts on.
        own.runs.clear();
        own.runs.reserve(std::size_t(grown.height()) * std::size_t((grown.width() + 1) / 2));
        own.rowStarts.assign(1, 0);
        const int touch = eightConnected_ ? 1 : 0;  // how far apart two runs may end and start and still touch
        for (int y = grown.top; y < grown.bottom; ++y) {
            const std::uint8_t* in = input.at(grown.left, y);  // indexed by x - grown.left
            const bool edgeRow = y == 0 || y == height_ - 1;
            const std::size_t above = own.rowStarts.size() >= 2 ? own.rowStarts[own.rowStarts.size() - 2] : 0;
            const std::size_t aboveEnd = own.runs.size();
            std::size_t a = y > grown.top ? above : aboveEnd;
            for (int x = grown.left;;) {
                const int x0 = grown.left + firstWhere<true>(in, x - grown.left, grown.width(), colour_);
                if (x0 == grown.right) break;
                const int x1 = grown.left + firstWhere<false>(in, x0 + 1 - grown.left, grown.width(), colour_);
                const auto r = std::uint32_t(own.runs.size());
                own.runs.push_back({x0, x1, r, std::uint16_t(std::min(below_, std::uint32_t(x1 - x0))),
                                    edgeRow || x0 == 0 || x1 == width_});
                // The runs above that end before this one starts touch no
                // later run either; the last one touching may touch the next.
                while (a < aboveEnd && own.runs[a].x1 + touch <= x0) ++a;
                for (std::size_t b = a; b < aboveEnd && own.runs[b].x0 < x1 + touch; ++b)
                    join(own.runs, std::uint32_t(b), r);
                x = x1;
            }
            own.rowStarts.push_back(own.runs.size());
        }
    }

    std::uint8_t colour_;
    bool eightConnected_;
    bool enclosedOnly_;
    std::uint32_t below_;
    int width_;
    int height_;
};

}  // namespace

std::vector<std::unique_ptr<Stage>> despeckleStages(int below, int width, int height) {
    if (below < int(kDespeckleRow.minimum) || below > int(kDespeckleRow.maximum))
        throw std::invalid_argument("despeckling size outside " + std::to_string(int(kDespeckleRow.minimum)) + ".." +
                                    std::to_string(int(kDespeckleRow.maximum)));
    std::vector<std::unique_ptr<Stage>> stages;
    if (below > 1) {
        stages.push_back(std::make_unique<ComponentStage>(0, true, false, below, width, height));
        stages.push_back(std::make_unique<ComponentStage>(255, false, true, below, width, height));
    }
    return stages;
}

}  // namespace imaging

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/stages.h"

namespace imaging {
namespace {

struct ComponentScratch final : StageScratch {
    std::vector<std::uint32_t> label;  // of each pixel of the grown area, kUnlabelled where none yet
    std::vector<std::uint32_t> size;   // of each component found
    std::vector<bool> onEdge;          // whether it touches the picture's edge
    std::vector<std::size_t> stack;    // pixels of the component being filled whose neighbours wait
};

constexpr std::uint32_t kUnlabelled = UINT32_MAX;

// Pixels of level `colour` in components of fewer than `below` pixels take
// the other colour (255 - colour); 8- or 4-connected; with `enclosedOnly`,
// only components that do not touch the picture's edge (holes).
//
// A component of fewer than N pixels lies within N - 1 rows and columns of
// each of its pixels, so the area grown by N - 1 holds all of it; a larger
// one holds, within N - 1 of any of its pixels, N pixels joined to it
// inside that reach (the first N a search from the pixel finds). Labelling
// the grown area alone therefore sizes every component that matters exactly
// up to N, whatever the area: components are filled from the area's own
// pixels only, so the work is linear in the pixels they reach.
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
        const auto columns = std::size_t(grown.width());
        own.label.assign(columns * std::size_t(grown.height()), kUnlabelled);
        own.size.clear();
        own.onEdge.clear();
        const auto indexOf = [&](int x, int y) { return std::size_t(y - grown.top) * columns + std::size_t(x - grown.left); };
        const std::uint8_t other = 255 - colour_;
        for (int y = area.top; y < area.bottom; ++y) {
            const std::uint8_t* in = input.at(area.left, y);
            std::uint8_t* out = output.row(y);
            for (int x = area.left; x < area.right; ++x) {
                const std::uint8_t level = in[x - area.left];
                if (level != colour_) {
                    out[x - area.left] = level;
                    continue;
                }
                std::uint32_t& label = own.label[indexOf(x, y)];
                if (label == kUnlabelled) label = fill(input, grown, x, y, own);
                const bool small = own.size[label] < below_ && !(enclosedOnly_ && own.onEdge[label]);
                out[x - area.left] = small ? other : level;
            }
        }
    }

private:
    // Labels the component of (x, y) within `grown` and returns its label.
    std::uint32_t fill(const LevelRows& input, const Area& grown, int x, int y, ComponentScratch& own) const {
        const auto columns = std::size_t(grown.width());
        const auto label = std::uint32_t(own.size.size());
        std::uint32_t count = 1;
        bool onEdge = false;
        own.label[std::size_t(y - grown.top) * columns + std::size_t(x - grown.left)] = label;
        own.stack.assign(1, std::size_t(y - grown.top) * columns + std::size_t(x - grown.left));
        while (!own.stack.empty()) {
            const std::size_t at = own.stack.back();
            own.stack.pop_back();
            const int px = grown.left + int(at % columns);
            const int py = grown.top + int(at / columns);
            onEdge = onEdge || px == 0 || py == 0 || px == width_ - 1 || py == height_ - 1;
            for (int dy = -1; dy <= 1; ++dy) {
                const int qy = py + dy;
                if (qy < grown.top || qy >= grown.bottom) continue;
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dx == 0 && dy == 0) || (!eightConnected_ && dx != 0 && dy != 0)) continue;
                    const int qx = px + dx;
                    if (qx < grown.left || qx >= grown.right) continue;
                    const std::size_t q = std::size_t(qy - grown.top) * columns + std::size_t(qx - grown.left);
                    if (own.label[q] != kUnlabelled || *input.at(qx, qy) != colour_) continue;
                    own.label[q] = label;
                    ++count;
                    own.stack.push_back(q);
                }
            }
        }
        own.size.push_back(count);
        own.onEdge.push_back(onEdge);
        return label;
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

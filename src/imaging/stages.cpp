/*
 * Four stages (fixed binary, histogram-method binary, Sobel and invert) each fill every row of the
 * output area from the input through the row kernels. The method binary stage first gathers a
 * gray-level histogram, unless one is given when it is built: a tally per area, merge to add the
 * tallies together, then gathered with the total, which fixes the threshold that make uses
 * afterwards. Sobel reads one row and column around each pixel and copies the picture's frame. The
 * in-place stages also accept output rows that are the input rows.
 */
#include "imaging/stages.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "imaging/recipe.h"
#include "imaging/row_kernels.h"
#include "imaging/thresholds.h"

namespace imaging {
namespace {

// V*V + H*H <= limit exactly when the magnitude is at most the threshold.
// The magnitude never exceeds 1442.5, so larger thresholds act as 1443; a
// negative threshold admits nothing.
int sobelLimit(int threshold) {
    // Any squared sum is at least 0, so a limit of -1 admits no pixel.
    if (threshold < 0) return -1;
    const int t = std::min(threshold, 1443);
    // At most 1443 * 1443 = 2082249, which fits in an int.
    return t * t;
}

void binaryRows(const LevelRows& input, const WritableLevelRows& output, int threshold) {
    const Area& area = output.area;
    // For example threshold 127 gives 128, so levels 128..255 become white; threshold 300 gives
    // 256 and every pixel black.
    const int lowestWhite = lowestWhiteLevel(threshold);
    for (int y = area.top; y < area.bottom; ++y)
        rows::binaryLevels(input.at(area.left, y), output.row(y), area.width(), lowestWhite);
}

class BinaryStage final : public Stage {
public:
    explicit BinaryStage(int threshold) : threshold_(threshold) {}
    Context context() const override { return {}; }
    bool inPlace() const override { return true; }
    void make(const LevelRows& input, const WritableLevelRows& output, StageScratch*) const override {
        binaryRows(input, output, threshold_);
    }

private:
    int threshold_;
};

constexpr std::uint64_t kFlushPixels = std::uint64_t(1) << 31;

struct HistogramTally final : Tally {
    GrayHistogram counts{};
};

class MethodBinaryStage final : public Stage {
public:
    MethodBinaryStage(GlobalMethod method, int fallback, const GrayHistogram* histogram)
        : method_(method), threshold_(fallback), name_(std::string("the gray-level histogram for ") +
                                                       std::string(rowOf(method).title)) {
        // A given histogram is used at once, so gathered_ is already true and gathers() reports
        // that nothing needs gathering.
        if (histogram) take(*histogram);
    }
    Context context() const override { return {}; }
    bool inPlace() const override { return true; }
    void make(const LevelRows& input, const WritableLevelRows& output, StageScratch*) const override {
        binaryRows(input, output, threshold_);
    }

    bool gathers() const override { return !gathered_; }
    std::unique_ptr<Tally> newTally() const override { return std::make_unique<HistogramTally>(); }
    // Counts the levels of one area into its own tally; merge adds the tallies together and
    // gathered receives the sum.
    void tally(const LevelRows& input, const Area& area, Tally& tally, StageScratch*) const override {
        // Four tables of 32-bit counts, so that runs of equal levels do not
        // wait on one counter, added to the total before they could hold
        // 2^32 pixels.
        std::uint32_t counts[4][256] = {};
        GrayHistogram& total = static_cast<HistogramTally&>(tally).counts;
        const auto flush = [&] {
            for (auto& table : counts)
                for (int level = 0; level < 256; ++level) {
                    total[std::size_t(level)] += table[level];
                    table[level] = 0;
                }
        };
        std::uint64_t pending = 0;
        for (int y = area.top; y < area.bottom; ++y) {
            // Flushing before the pending pixels would pass 2^31 keeps every entry of the four
            // tables at or below 2^31, so none can overflow 32 bits.
            if (pending + std::uint64_t(area.width()) > kFlushPixels) {
                flush();
                pending = 0;
            }
            rows::countLevels(input.at(area.left, y), area.width(), counts);
            pending += std::uint64_t(area.width());
        }
        // Adds the rows counted since the last flush.
        flush();
    }
    void merge(Tally& total, const Tally& part) const override {
        GrayHistogram& into = static_cast<HistogramTally&>(total).counts;
        const GrayHistogram& from = static_cast<const HistogramTally&>(part).counts;
        for (std::size_t level = 0; level < into.size(); ++level) into[level] += from[level];
    }
    void gathered(const Tally& total) override { take(static_cast<const HistogramTally&>(total).counts); }
    const char* gatheringName() const override { return name_.c_str(); }

    void reportOutcome(RecipeOutcome& outcome) const override {
        outcome.threshold = threshold_;
        outcome.found = found_;
        outcome.noThreshold = noThreshold_;
    }

private:
    // When no threshold is found, threshold_ keeps the fallback and noThreshold_ records the
    // method's reason; make then uses whichever threshold holds.
    void take(const GrayHistogram& histogram) {
        found_ = globalThreshold(method_, histogram);
        if (found_)
            threshold_ = *found_;
        else
            noThreshold_ = noThresholdReason(method_, histogram);
        gathered_ = true;
    }

    GlobalMethod method_;
    int threshold_;
    std::string name_;
    bool gathered_ = false;
    std::optional<int> found_;
    std::string noThreshold_;
};

class SobelStage final : public Stage {
public:
    SobelStage(int threshold, int width, int height) : threshold_(threshold), width_(width), height_(height) {}
    Context context() const override { return {1, 1}; }
    void make(const LevelRows& input, const WritableLevelRows& output, StageScratch*) const override {
        const Area& area = output.area;
        // Thresholds 0..255 go to the kernel that compares with the threshold itself; any other
        // value goes to the wide kernel with the squared limit from sobelLimit.
        const bool narrow = threshold_ >= 0 && threshold_ <= 255;
        const int limit = sobelLimit(threshold_);
        // The interior columns of the area: those with a column on each side
        // inside the picture.
        const int first = std::max(area.left, 1);
        const int end = std::min(area.right, width_ - 1);
        for (int y = area.top; y < area.bottom; ++y) {
            const std::uint8_t* middle = input.at(area.left, y);
            std::uint8_t* out = output.row(y);
            // The first and last rows, pictures under 3 wide, and areas with no interior column
            // are copied unchanged.
            if (y == 0 || y == height_ - 1 || width_ < 3 || first >= end) {
                std::memcpy(out, middle, std::size_t(area.width()));  // frame rows keep their level
                continue;
            }
            // The kernel starts at column first and reads one column on each side, which the
            // stage's context of one row and one column provides.
            const std::uint8_t* above = input.at(first, y - 1);
            const std::uint8_t* below = input.at(first, y + 1);
            const std::uint8_t* centre = input.at(first, y);
            std::uint8_t* interior = out + (first - area.left);
            if (narrow)
                rows::sobelLevels(above, centre, below, interior, end - first, threshold_);
            else
                rows::sobelLevelsWide(above, centre, below, interior, end - first, limit);
            // out[0] is column 0 only when the area starts there; the picture's last column sits
            // at offset width_ - 1 - area.left.
            if (area.left == 0) out[0] = middle[0];                                        // frame columns
            if (area.right == width_) out[width_ - 1 - area.left] = middle[width_ - 1 - area.left];
        }
    }

private:
    int threshold_;
    int width_;
    int height_;
};

class InvertStage final : public Stage {
public:
    InvertStage(bool keepFrame, int width, int height) : keepFrame_(keepFrame), width_(width), height_(height) {}
    Context context() const override { return {}; }
    bool inPlace() const override { return true; }
    void make(const LevelRows& input, const WritableLevelRows& output, StageScratch*) const override {
        const Area& area = output.area;
        const int margin = keepFrame_ ? 1 : 0;
        // With keepFrame a 2-pixel-wide picture has no interior (2 - 2 = 0), so each row is only
        // copied.
        const bool none = width_ - 2 * margin <= 0 || height_ - 2 * margin <= 0;
        // The columns inverted: all, or all but the frame's.
        const int first = std::max(area.left, margin);
        const int end = std::min(area.right, width_ - margin);
        for (int y = area.top; y < area.bottom; ++y) {
            const std::uint8_t* in = input.at(area.left, y);
            std::uint8_t* out = output.row(y);
            if (none || y < margin || y >= height_ - margin || first >= end) {
                // When output and input are the same rows, the copy is skipped.
                if (out != in) std::memcpy(out, in, std::size_t(area.width()));
                continue;
            }
            if (out != in) {
                // Copies the frame columns of the area, to the left of first and from end onward;
                // these two copies are skipped when the stage works in place.
                std::memcpy(out, in, std::size_t(first - area.left));
                std::memcpy(out + (end - area.left), in + (end - area.left), std::size_t(area.right - end));
            }
            rows::invertLevels(in + (first - area.left), out + (first - area.left), end - first);
        }
    }

private:
    bool keepFrame_;
    int width_;
    int height_;
};

}  // namespace

// Clamping to -1..255 makes any threshold below 0 give 0 (all white) and any above 255 give 256
// (all black).
int lowestWhiteLevel(int threshold) { return std::clamp(threshold, -1, 255) + 1; }

std::unique_ptr<Stage> binaryStage(int threshold) { return std::make_unique<BinaryStage>(threshold); }

std::unique_ptr<Stage> methodBinaryStage(GlobalMethod method, int fallback, const GrayHistogram* histogram) {
    return std::make_unique<MethodBinaryStage>(method, fallback, histogram);
}

std::unique_ptr<Stage> sobelStage(int threshold, int width, int height) {
    return std::make_unique<SobelStage>(threshold, width, height);
}

std::unique_ptr<Stage> invertStage(bool keepFrame, int width, int height) {
    return std::make_unique<InvertStage>(keepFrame, width, height);
}

}  // namespace imaging

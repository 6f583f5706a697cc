#include "imaging/engine.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "imaging/bands.h"
#include "imaging/row_kernels.h"
#include "imaging/stages.h"

namespace imaging {

Area grownArea(const Area& area, Context context, int width, int height) {
    return {std::max(0, area.left - context.columns), std::max(0, area.top - context.rows),
            std::min(width, area.right + context.columns), std::min(height, area.bottom + context.rows)};
}

namespace {

// Runs `call` and returns what it returns, rethrowing running out of memory
// as EOutOfResources.
template <class Call>
auto orOutOfResources(const Call& call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        throw EOutOfResources();
    }
}

}  // namespace

// ---- Workspace ------------------------------------------------------------

Workspace::Workspace() = default;
Workspace::~Workspace() = default;

WritableLevelRows Workspace::Buffer::view(const Area& area) {
    const auto width = std::size_t(area.width());
    const auto height = std::size_t(area.height());
    if (bytes.size() < width * height) bytes.resize(width * height);
    rows.resize(height);
    for (std::size_t y = 0; y < height; ++y) rows[y] = bytes.data() + y * width;
    return {area, rows.data()};
}

// ---- PreparedRecipe ---------------------------------------------------------

PreparedRecipe::PreparedRecipe(const Recipe& recipe, int width, int height, const GrayHistogram* grayHistogram)
    : recipe_(recipe), width_(width), height_(height),
      stages_(buildStages(recipe, std::max(width, 0), std::max(height, 0), grayHistogram)) {
    bool continues = true;
    for (const auto& stage : stages_) {
        context_ = context_ + stage->context();
        if (stage->context().rows > 0 && !stage->continuesDown()) continues = false;
    }
    rereadRows_ = continues ? 0 : context_.rows;
}

PreparedRecipe::~PreparedRecipe() = default;
PreparedRecipe::PreparedRecipe(PreparedRecipe&&) noexcept = default;
PreparedRecipe& PreparedRecipe::operator=(PreparedRecipe&&) noexcept = default;

int PreparedRecipe::nextGathering() const {
    for (std::size_t index = 0; index < stages_.size(); ++index)
        if (stages_[index]->gathers()) return int(index);
    return -1;
}

int PreparedRecipe::passesLeft() const {
    return int(std::count_if(stages_.begin(), stages_.end(), [](const auto& stage) { return stage->gathers(); }));
}

RecipeOutcome PreparedRecipe::outcome() const {
    RecipeOutcome outcome;
    outcome.threshold = recipe_.threshold;
    for (const auto& stage : stages_) stage->reportOutcome(outcome);
    return outcome;
}

Context PreparedRecipe::gatheringContext() const {
    const int next = nextGathering();
    Context context = stages_[std::size_t(next)]->gatheringContext();
    for (int index = 0; index < next; ++index) context = context + stages_[std::size_t(index)]->context();
    return context;
}

std::unique_ptr<Tally> PreparedRecipe::newTally() const {
    return stages_[std::size_t(nextGathering())]->newTally();
}

const char* PreparedRecipe::gatheringName() const { return stages_[std::size_t(nextGathering())]->gatheringName(); }

StageScratch* PreparedRecipe::scratchOf(std::size_t stage, Workspace& workspace) const {
    if (workspace.scratch_.size() < stages_.size()) {
        workspace.scratch_.resize(stages_.size());
        workspace.scratchMade_.resize(stages_.size(), false);
    }
    if (!workspace.scratchMade_[stage]) {
        workspace.scratch_[stage] = stages_[stage]->newScratch();
        workspace.scratchMade_[stage] = true;
    }
    return workspace.scratch_[stage].get();
}

void PreparedRecipe::tally(const LevelRows& gray, const Area& area, Tally& tally, Workspace& workspace) const {
    const auto next = std::size_t(nextGathering());
    const Stage& stage = *stages_[next];
    orOutOfResources([&] {
        if (next == 0) {
            stage.tally(gray, area, tally, scratchOf(next, workspace));
            return;
        }
        const Area input = grownArea(area, stage.gatheringContext(), width_, height_);
        const WritableLevelRows levels = workspace.buffers_[2].view(input);
        makeThrough(next, gray, levels, workspace);
        stage.tally(readable(levels), area, tally, scratchOf(next, workspace));
    });
}

void PreparedRecipe::merge(Tally& total, const Tally& part) const {
    stages_[std::size_t(nextGathering())]->merge(total, part);
}

void PreparedRecipe::finishGathering(const Tally& total) { stages_[std::size_t(nextGathering())]->gathered(total); }

void PreparedRecipe::make(const LevelRows& gray, const WritableLevelRows& output, Workspace& workspace) const {
    orOutOfResources([&] { makeThrough(stages_.size(), gray, output, workspace); });
}

// The areas each stage makes, from the last (output.area) back to the
// first, each grown by the context of the stage after it. Stages write into
// the two chain buffers in turn; the stages from `direct` on write into
// `output` itself: the last stage, and before it every stage whose
// followers all work in place (they then change `output` where it lies).
// A stage working in place on a chain buffer changes that buffer.
void PreparedRecipe::makeThrough(std::size_t count, const LevelRows& gray, const WritableLevelRows& output,
                                 Workspace& workspace) const {
    const Area& area = output.area;
    if (count == 0) {
        for (int y = area.top; y < area.bottom; ++y)
            std::memcpy(output.row(y), gray.at(area.left, y), std::size_t(area.width()));
        return;
    }
    std::vector<Area> areas(count);
    areas[count - 1] = area;
    for (std::size_t index = count - 1; index > 0; --index)
        areas[index - 1] = grownArea(areas[index], stages_[index]->context(), width_, height_);
    std::size_t direct = count - 1;
    while (direct > 0 && stages_[direct]->inPlace()) --direct;

    LevelRows input = gray;
    int buffer = -1;  // the chain buffer `input` lies in, if any
    for (std::size_t index = 0; index < count; ++index) {
        const Stage& stage = *stages_[index];
        WritableLevelRows target;
        if (index >= direct) {
            target = output;
        } else if (stage.inPlace() && buffer >= 0) {
            target = {areas[index], const_cast<std::uint8_t* const*>(input.rows)};
        } else {
            buffer = buffer == 0 ? 1 : 0;
            target = workspace.buffers_[buffer].view(areas[index]);
        }
        stage.make(input, target, scratchOf(index, workspace));
        input = readable(target);
    }
}

// ---- the band drivers' common parts ------------------------------------------

namespace {

// Bands of the streaming pipeline hold about kStreamBandPixels, enough work
// to pay for handing a band from thread to thread; the whole-picture driver
// runs each thread's rows in parts of about kPartPixels, so that a part's
// source rows, gray rows, levels and result rows stay in the processor's
// second-level cache. Both at least four times the context they read again
// tall, so that it stays below half the band: the streaming bands the whole
// context, the whole-picture parts none when a thread's part goes on from
// the one above (PreparedRecipe::rereadRows).
constexpr std::size_t kStreamBandPixels = std::size_t(1) << 18;
constexpr int kMinStreamBandRows = 16;
constexpr std::size_t kPartPixels = std::size_t(1) << 15;
constexpr int kMinPartRows = 4;

int bandRowsFor(int width, int height, int contextRows, ThreadPolicy policy, bool streaming = true) {
    int rows = policy.bandRows;
    if (rows <= 0) {
        const std::size_t pixels = streaming ? kStreamBandPixels : kPartPixels;
        const auto perRow = std::size_t(std::max(width, 1));
        const auto forPixels = int(std::min<std::size_t>(std::size_t(height), (pixels + perRow - 1) / perRow));
        rows = std::max({forPixels, 4 * contextRows, streaming ? kMinStreamBandRows : kMinPartRows});
    }
    return std::clamp(rows, 1, std::max(height, 1));
}

// Memory of `bytes` bytes, not cleared (every byte is written before it
// is read).
std::unique_ptr<std::uint8_t[]> uncleared(std::size_t bytes) {
    return orOutOfResources([&] { return std::make_unique_for_overwrite<std::uint8_t[]>(bytes); });
}

// A ring of rows of `width` levels, each followed by `fill` bytes (a source
// row's fill, kept for the sink): row y in place y % rows.
class GrayRing {
public:
    GrayRing(int width, std::size_t fill, int rows)
        : width_(std::size_t(width)), fill_(fill), rowBytes_(width_ + fill), rows_(std::size_t(std::max(rows, 1))),
          bytes_(uncleared(rows_ * rowBytes_)) {}

    std::uint8_t* row(int y) { return bytes_.get() + std::size_t(y) % rows_ * rowBytes_; }
    std::span<const std::uint8_t> fill(int y) { return {row(y) + width_, fill_}; }
    std::size_t fillBytes() const { return fill_; }

    // Row pointers, kept in `pointers`, for rows `area` of the ring.
    LevelRows view(const Area& area, std::vector<const std::uint8_t*>& pointers) {
        pointers.resize(std::size_t(area.height()));
        for (int y = area.top; y < area.bottom; ++y) pointers[std::size_t(y - area.top)] = row(y) + area.left;
        return {area, pointers.data()};
    }

private:
    std::size_t width_, fill_, rowBytes_, rows_;
    std::unique_ptr<std::uint8_t[]> bytes_;
};

// What one thread holds: its workspace and its row pointers.
struct Worker {
    Workspace workspace;
    std::vector<const std::uint8_t*> grayRows;
    std::vector<std::uint8_t*> outputRows;
};

// Levels of `slots` bands of up to `bandRows` rows of `width`.
class BandSlots {
public:
    BandSlots(int width, int bandRows, int slots)
        : width_(std::size_t(width)), slotBytes_(std::size_t(bandRows) * width_),
          bytes_(uncleared(slotBytes_ * std::size_t(slots))) {}
    std::uint8_t* row(int slot, int firstRow, int y) {
        return bytes_.get() + std::size_t(slot) * slotBytes_ + std::size_t(y - firstRow) * width_;
    }
    // The rows firstRow .. end - 1 of a slot, their pointers kept in `pointers`.
    WritableLevelRows view(int slot, const Area& area, std::vector<std::uint8_t*>& pointers) {
        pointers.resize(std::size_t(area.height()));
        for (int y = area.top; y < area.bottom; ++y) pointers[std::size_t(y - area.top)] = row(slot, area.top, y);
        return {area, pointers.data()};
    }

private:
    std::size_t width_, slotBytes_;
    std::unique_ptr<std::uint8_t[]> bytes_;
};

// runBands for work that may throw: the first exception is rethrown once
// every band is done or skipped.
template <class Work>
void runBandsOrThrow(bands::Split split, const Work& work) {
    std::mutex mutex;
    std::exception_ptr failure;
    bands::runBands(split, [&](int band, int worker) noexcept {
        {
            std::lock_guard lock(mutex);
            if (failure) return;
        }
        try {
            work(band, worker);
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure) failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
}

// The split of `rows` rows of `pixels` into bands that each read
// `contextRows` more rows each side: bands at least four times the context
// tall where the rows allow, so that the context read again stays below
// half a band.
bands::Split splitWithContext(std::size_t pixels, int rows, int contextRows, ThreadPolicy policy) {
    bands::Split split = bands::planSplit(pixels, rows, policy);
    const int tall = rows / std::max(1, 4 * contextRows);
    split.bands = std::max(split.threads, std::min(split.bands, tall));
    return split;
}

// One gathering pass of `prepared` over the whole picture, in bands on the
// policy's threads: tallyBand(band, split, context, tally, worker) adds a
// band's rows to its tally (`worker` this thread's PerThread); the bands'
// tallies are merged in band order.
template <class PerThread, class TallyBand>
void gatherInBands(PreparedRecipe& prepared, ThreadPolicy policy, const TallyBand& tallyBand) {
    const Context context = prepared.gatheringContext();
    const bands::Split split = splitWithContext(std::size_t(prepared.width()) * std::size_t(prepared.height()),
                                                prepared.height(), context.rows, policy);
    std::vector<PerThread> workers(std::size_t(split.threads));
    std::vector<std::unique_ptr<Tally>> tallies(std::size_t(split.bands));
    orOutOfResources([&] {
        for (auto& tally : tallies) tally = prepared.newTally();
    });
    runBandsOrThrow(split, [&](int band, int index) {
        tallyBand(band, split, context, *tallies[std::size_t(band)], workers[std::size_t(index)]);
    });
    std::unique_ptr<Tally> total = prepared.newTally();
    for (const auto& tally : tallies) prepared.merge(*total, *tally);
    prepared.finishGathering(*total);
}

}  // namespace

// ---- streaming ---------------------------------------------------------------

namespace {

// A pass's pipeline over the whole picture on the policy's threads: one
// band being finished while each thread makes one.
bands::Pipeline streamingPipeline(const PreparedRecipe& prepared, int contextRows, ThreadPolicy policy) {
    bands::Pipeline pipeline;
    pipeline.bottom = pipeline.rows = prepared.height();
    pipeline.bandRows = bandRowsFor(prepared.width(), prepared.height(), contextRows, policy);
    pipeline.context = contextRows;
    pipeline.threads =
        bands::planSplit(std::size_t(prepared.width()) * std::size_t(prepared.height()), pipeline.bands(), policy)
            .threads;
    pipeline.inFlight = pipeline.threads == 1 ? 1 : pipeline.threads + 1;
    return pipeline;
}

// Reads rows first .. end - 1 of `source` into `ring`: their gray levels and
// as many of a 24-bit row's fill bytes as the ring keeps.
void readRows(RowSource& source, GrayRing& ring, int first, int end) {
    const auto width = std::size_t(source.width());
    const std::size_t fill = ring.fillBytes();
    for (int y = first; y < end; ++y) {
        const std::uint8_t* in = source.next();
        std::uint8_t* out = ring.row(y);
        if (source.grayRows()) {
            std::memcpy(out, in, width);
        } else {
            rows::grayBytes(in, out, int(width));
            if (fill) std::memcpy(out + width, in + 3 * width, fill);
        }
    }
}

void streamGathering(PreparedRecipe& prepared, RowSource& source, ThreadPolicy policy) {
    const int width = prepared.width();
    const int height = prepared.height();
    const Context context = prepared.gatheringContext();
    const bands::Pipeline pipeline = streamingPipeline(prepared, context.rows, policy);
    GrayRing ring(width, 0, pipeline.ringRows());
    std::vector<Worker> workers(std::size_t(pipeline.threads));
    std::unique_ptr<Tally> total = prepared.newTally();
    std::vector<std::unique_ptr<Tally>> tallies(std::size_t(pipeline.inFlight));
    orOutOfResources([&] {
        for (auto& tally : tallies) tally = prepared.newTally();
    });
    bands::runPipeline(
        pipeline, [&](int first, int end) { readRows(source, ring, first, end); },
        [&](int band, int slot, int index) {
            Worker& worker = workers[std::size_t(index)];
            const Area area{0, pipeline.start(band), width, pipeline.end(band)};
            const LevelRows gray = ring.view(grownArea(area, context, width, height), worker.grayRows);
            prepared.tally(gray, area, *tallies[std::size_t(slot)], worker.workspace);
        },
        [&](int, int slot) {
            prepared.merge(*total, *tallies[std::size_t(slot)]);
            tallies[std::size_t(slot)] = prepared.newTally();
        });
    prepared.finishGathering(*total);
}

void streamResult(const PreparedRecipe& prepared, RowSource& source, RowSink& sink, ThreadPolicy policy) {
    const int width = prepared.width();
    const int height = prepared.height();
    if (prepared.converts()) {
        const std::size_t fill = source.fillBytes();
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = source.next();
            if (source.grayRows())
                sink.levels(y, row, {});
            else
                sink.pixels(y, row, {row + 3 * std::size_t(width), fill});
        }
        return;
    }
    const Context context = prepared.context();
    const bands::Pipeline pipeline = streamingPipeline(prepared, context.rows, policy);
    GrayRing ring(width, source.grayRows() ? 0 : source.fillBytes(), pipeline.ringRows());
    std::vector<Worker> workers(std::size_t(pipeline.threads));
    // Gray: the result's levels are the ring's rows themselves.
    const bool gray = prepared.keepsGrayLevels();
    BandSlots made(width, gray ? 0 : pipeline.bandRows, pipeline.inFlight);
    bands::runPipeline(
        pipeline, [&](int first, int end) { readRows(source, ring, first, end); },
        [&](int band, int slot, int index) {
            if (gray) return;
            Worker& worker = workers[std::size_t(index)];
            const Area area{0, pipeline.start(band), width, pipeline.end(band)};
            const LevelRows levels = ring.view(grownArea(area, context, width, height), worker.grayRows);
            prepared.make(levels, made.view(slot, area, worker.outputRows), worker.workspace);
        },
        [&](int band, int slot) {
            for (int y = pipeline.start(band); y < pipeline.end(band); ++y)
                sink.levels(y, gray ? ring.row(y) : made.row(slot, pipeline.start(band), y), ring.fill(y));
        });
}

}  // namespace

std::uint64_t streamingBytes(const PreparedRecipe& prepared, std::size_t fillBytes, ThreadPolicy policy) {
    // A stage's scratch holds a few numbers a column (the local methods'
    // column sums, the Gaussian's) and, when despeckling, at most one run of
    // 16 bytes every two pixels of its area, for each of its two stages
    // (despeckle.cpp); the bound of each, with room to spare.
    constexpr std::uint64_t kScratchBytesPerColumn = 128;
    constexpr std::uint64_t kDespeckleBytesPerPixel = 2 * 8;
    // Flattening keeps its reduced light (two bytes a block) and the
    // gathering's lightest levels (one a block); blocks of (R + 1) / 2 pixels
    // each way (flatten.cpp). The rows' and columns' weights: a few bytes each.
    constexpr std::uint64_t kBytesPerBlock = 4;
    constexpr std::uint64_t kBytesPerLine = 32;
    const auto width = std::uint64_t(std::max(prepared.width(), 1));
    const auto height = std::uint64_t(std::max(prepared.height(), 1));
    // A gathering reads no further than the result does (its context is the
    // stages' before it and its own, which the result's includes).
    const int contextRows = prepared.context().rows;
    const bands::Pipeline pipeline = streamingPipeline(prepared, contextRows, policy);
    const auto bandRows = std::uint64_t(pipeline.bandRows);
    const std::uint64_t ring = std::uint64_t(pipeline.ringRows()) * (width + fillBytes);
    const std::uint64_t made = std::uint64_t(pipeline.inFlight) * bandRows * width;
    const std::uint64_t grownPixels = std::min(height, bandRows + 2 * std::uint64_t(contextRows)) * width;
    // Three level buffers of a grown band each (Workspace) and the scratch.
    const std::uint64_t perPixel = 3 + (despeckles(prepared.recipe()) ? kDespeckleBytesPerPixel : 0);
    const std::uint64_t perWorker = grownPixels * perPixel + width * kScratchBytesPerColumn;
    std::uint64_t picture = (width + height) * kBytesPerLine;
    if (const int reach = prepared.recipe().flatten; reach > 0) {
        const auto block = std::uint64_t((reach + 1) / 2);
        picture += ((width + block - 1) / block) * ((height + block - 1) / block) * kBytesPerBlock;
    }
    return ring + made + std::uint64_t(pipeline.threads) * perWorker + picture;
}

void streamRecipe(PreparedRecipe& prepared, RowSource& source, RowSink& sink, ThreadPolicy policy) {
    if (source.width() != prepared.width() || source.height() != prepared.height())
        throw std::invalid_argument("the source's size is not the size the recipe was prepared for");
    const int passes = prepared.passesLeft();
    if (passes > 0 && !source.restartable())
        throw SourceReadOnce(std::string("the recipe needs the picture read ") +
                             (passes == 1 ? "twice" : std::to_string(passes + 1) + " times") + ", first for " +
                             prepared.gatheringName() + ", and this source can be read only once");
    for (int pass = 0; pass < passes; ++pass) {
        if (pass > 0) source.restart();
        streamGathering(prepared, source, policy);
    }
    if (passes > 0) source.restart();
    streamResult(prepared, source, sink, policy);
}

RecipeOutcome streamRecipe(const Recipe& recipe, RowSource& source, RowSink& sink, ThreadPolicy policy) {
    PreparedRecipe prepared(recipe, source.width(), source.height());
    streamRecipe(prepared, source, sink, policy);
    return prepared.outcome();
}

// ---- whole picture ----------------------------------------------------------

namespace {

// The picture's bands are independent: each thread takes the next band and
// runs it alone as a small pipeline (bands::Pipeline on one thread) that
// reads the band's rows and their context into a ring of its own and writes
// the result's rows as they are made. A thread that gets less of the
// processor than the others (the machine is shared) delays only its bands.
//
// In place, the rows of a band's context belong to its neighbours, which
// other threads may overwrite at any time; their gray levels (the halo) are
// taken before any band starts. A band's own rows are read before they are
// written: the pipeline makes a row only after reading the rows its context
// needs, and writes it after making it.
class WholePicture {
public:
    WholePicture(PreparedRecipe& prepared, const TBitmap& source, TBitmap& result, bool zeroFill,
                 ThreadPolicy policy)
        : prepared_(prepared), width_(prepared.width()), height_(prepared.height()), zeroFill_(zeroFill),
          policy_(policy) {
        // Writable rows first: the first writable ScanLine gives the result
        // storage of its own, should it share the source's.
        orOutOfResources([&] {
            target_.resize(std::size_t(height_));
            rows_.resize(std::size_t(height_));
        });
        for (int y = 0; y < height_; ++y) target_[std::size_t(y)] = result.ScanLine(y);
        for (int y = 0; y < height_; ++y) rows_[std::size_t(y)] = source.ScanLine(y);
        inPlace_ = height_ > 0 && rows_[0] == target_[0];
        fill_ = source.RowStride() - 3 * std::size_t(width_);
    }

    void run() {
        while (!prepared_.ready()) gathering();
        result();
    }

private:
    struct BandWorker {
        Worker worker;
        std::unique_ptr<GrayRing> ring;
        std::unique_ptr<BandSlots> made;
    };

    bands::Pipeline bandPipeline(const bands::Split& split, int band, int contextRows) const {
        bands::Pipeline pipeline;
        pipeline.top = bands::bandStart(band, split.bands, height_);
        pipeline.bottom = bands::bandStart(band + 1, split.bands, height_);
        pipeline.rows = height_;
        pipeline.bandRows = bandRowsFor(width_, height_, std::min(contextRows, prepared_.rereadRows()), policy_, false);
        pipeline.context = contextRows;
        return pipeline;
    }

    void prepareWorker(BandWorker& worker, const bands::Pipeline& pipeline, bool slots) const {
        if (!worker.ring) {
            const auto ringRows = int(std::min<std::int64_t>(
                height_, std::int64_t(pipeline.bandRows) + 2 * std::int64_t(pipeline.context)));
            worker.ring = std::make_unique<GrayRing>(width_, 0, ringRows);
            if (slots) worker.made = std::make_unique<BandSlots>(width_, pipeline.bandRows, 1);
        }
    }

    void gathering() {
        gatherInBands<BandWorker>(prepared_, policy_, [&](int band, const bands::Split& split, Context context,
                                                          Tally& tally, BandWorker& worker) {
            const bands::Pipeline pipeline = bandPipeline(split, band, context.rows);
            prepareWorker(worker, pipeline, false);
            // One thread, so the band's parts are tallied in order.
            bands::runPipeline(
                pipeline,
                [&](int first, int end) {
                    for (int y = first; y < end; ++y)
                        rows::grayBytes(rows_[std::size_t(y)], worker.ring->row(y), width_);
                },
                [&](int part, int, int) {
                    const Area area{0, pipeline.start(part), width_, pipeline.end(part)};
                    const LevelRows gray =
                        worker.ring->view(grownArea(area, context, width_, height_), worker.worker.grayRows);
                    prepared_.tally(gray, area, tally, worker.worker.workspace);
                },
                [](int, int) {});
        });
    }

    void result() {
        if (direct()) return;
        const Context context = prepared_.context();
        const bands::Split split =
            splitWithContext(std::size_t(width_) * std::size_t(height_), height_, context.rows, policy_);
        if (inPlace_ && split.bands > 1 && context.rows > 0) takeHalo(split, context.rows);
        std::vector<BandWorker> workers(std::size_t(split.threads));
        runBandsOrThrow(split, [&](int band, int index) {
            const bands::Pipeline pipeline = bandPipeline(split, band, context.rows);
            BandWorker& worker = workers[std::size_t(index)];
            prepareWorker(worker, pipeline, true);
            GrayRing& ring = *worker.ring;
            bands::runPipeline(
                pipeline,
                [&](int first, int end) {
                    for (int y = first; y < end; ++y) {
                        const bool own = y >= pipeline.top && y < pipeline.bottom;
                        if (own || halo_.empty())
                            rows::grayBytes(rows_[std::size_t(y)], ring.row(y), width_);
                        else
                            std::memcpy(ring.row(y), haloRow(band, pipeline, y), std::size_t(width_));
                    }
                },
                [&](int part, int, int) {
                    const Area area{0, pipeline.start(part), width_, pipeline.end(part)};
                    const LevelRows levels =
                        ring.view(grownArea(area, context, width_, height_), worker.worker.grayRows);
                    prepared_.make(levels, worker.made->view(0, area, worker.worker.outputRows),
                                   worker.worker.workspace);
                },
                [&](int part, int) {
                    const int first = pipeline.start(part);
                    for (int y = first; y < pipeline.end(part); ++y)
                        write(y, worker.made->row(0, first, y));
                });
        });
    }

    // The one choice between the recipe's stages and a direct row kernel:
    // a result whose pixel is the gray level of the same source pixel, or
    // that level's binary test (at a fixed or found level, not inverted),
    // is made by one row kernel from the source's pixels straight into the
    // result's. That saves spreading the levels into three bytes in a second
    // step, which costs these cheap passes 6 to 14 per cent out of place
    // (engine_bench and imaging_bench). The bytes are the same: the engine's
    // tests hold runRecipe to the streaming and region drivers, which run the
    // stages. Returns whether it made the result.
    bool direct() {
        const Recipe& recipe = prepared_.recipe();
        const bool gray = prepared_.keepsGrayLevels();
        if (!gray && !(recipe.operation == Operation::Binary && !recipe.local && recipe.flatten == 0 &&
                       !despeckles(recipe) && !recipe.invert))
            return false;
        const int lowestWhite = lowestWhiteLevel(prepared_.outcome().threshold);
        const auto pixels = std::size_t(width_) * std::size_t(height_);
        bands::forEachRow(bands::planSplit(pixels, height_, policy_), height_, [&](int y) {
            std::uint8_t* row = target_[std::size_t(y)];
            const std::uint8_t* from = rows_[std::size_t(y)];
            if (inPlace_) {
                if (gray)
                    rows::grayInPlace(row, width_);
                else
                    rows::binaryInPlace(row, width_, lowestWhite);
                return;
            }
            if (gray)
                rows::grayCopy(from, row, width_);
            else
                rows::binaryCopy(from, row, width_, lowestWhite);
            if (fill_) std::memcpy(row + 3 * std::size_t(width_), from + 3 * std::size_t(width_), fill_);
        });
        return true;
    }

    // Row y of the result from its levels; the fill bytes zero or the
    // source's (in place they are already).
    void write(int y, const std::uint8_t* levels) {
        std::uint8_t* row = target_[std::size_t(y)];
        rows::expandLevels(levels, row, width_);
        if (zeroFill_)
            std::memset(row + 3 * std::size_t(width_), 0, fill_);
        else if (!inPlace_ && fill_)
            std::memcpy(row + 3 * std::size_t(width_), rows_[std::size_t(y)] + 3 * std::size_t(width_), fill_);
    }

    // The gray levels of every band's context rows outside it: `contextRows`
    // above and below, clipped, band after band.
    void takeHalo(const bands::Split& split, int contextRows) {
        haloFirst_.assign(std::size_t(split.bands) + 1, 0);
        for (int band = 0; band < split.bands; ++band) {
            const int top = bands::bandStart(band, split.bands, height_);
            const int bottom = bands::bandStart(band + 1, split.bands, height_);
            const int rows = (top - std::max(0, top - contextRows)) + (std::min(height_, bottom + contextRows) - bottom);
            haloFirst_[std::size_t(band) + 1] = haloFirst_[std::size_t(band)] + rows;
        }
        const auto width = std::size_t(width_);
        orOutOfResources([&] {
            halo_.assign(std::size_t(haloFirst_.back()) * width, 0);
        });
        bands::runBands(split, [&](int band, int) noexcept {
            const bands::Pipeline pipeline = bandPipeline(split, band, contextRows);
            for (int y = pipeline.firstRead(); y < pipeline.endRead(); ++y)
                if (y < pipeline.top || y >= pipeline.bottom)
                    rows::grayBytes(rows_[std::size_t(y)], haloRow(band, pipeline, y), width_);
        });
    }

    std::uint8_t* haloRow(int band, const bands::Pipeline& pipeline, int y) {
        // The rows above the band, then the rows below it.
        const int index = y < pipeline.top ? y - pipeline.firstRead()
                                           : (pipeline.top - pipeline.firstRead()) + (y - pipeline.bottom);
        return halo_.data() + std::size_t(haloFirst_[std::size_t(band)] + index) * std::size_t(width_);
    }

    PreparedRecipe& prepared_;
    int width_;
    int height_;
    bool zeroFill_;
    ThreadPolicy policy_;
    std::vector<const std::uint8_t*> rows_;
    std::vector<std::uint8_t*> target_;
    bool inPlace_ = false;
    std::size_t fill_ = 0;
    std::vector<int> haloFirst_;
    std::vector<std::uint8_t> halo_;
};

bool hasPixels(const TBitmap& bitmap) { return !bitmap.Empty() && bitmap.Width() > 0 && bitmap.Height() > 0; }

// Gives `result` the shape of what `recipe` makes of `source` (pf24bit, its
// size), and returns whether it has pixels to make. A local threshold's
// result has no palette and zero fill bytes; every other result keeps the
// source's palette and fill bytes (in place: the bitmap keeps its own).
bool shapeResult(const Recipe& recipe, const TBitmap& source, TBitmap& result) {
    if (!keepsSourcePaletteAndFill(recipe)) {
        if (result.Width() != source.Width() || result.Height() != source.Height() ||
            result.Empty() != source.Empty())
            result.SetSize(source.Width(), source.Height());
        result.SetPixelFormat(pf24bit);
        result.SetPalette({});
        return !result.Empty();
    }
    if (&result == &source) {
        result.SetPixelFormat(pf24bit);
        return hasPixels(result);
    }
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

}  // namespace

bool keepsSourcePaletteAndFill(const Recipe& recipe) {
    return !(recipe.operation == Operation::Binary && recipe.local);
}

RecipeOutcome runRecipe(const Recipe& recipe, const TBitmap& source, TBitmap& result, ThreadPolicy policy,
                        const GrayHistogram* histogram) {
    const bool pixels = hasPixels(source);
    PreparedRecipe prepared(recipe, pixels ? source.Width() : 0, pixels ? source.Height() : 0, histogram);
    if (prepared.converts()) {
        if (&result != &source) result.Assign(source);
        result.SetPixelFormat(pf24bit);
        return prepared.outcome();
    }
    if (!shapeResult(recipe, source, result)) {
        // No pixels: the gatherings find an empty picture.
        while (!prepared.ready()) prepared.finishGathering(*prepared.newTally());
        return prepared.outcome();
    }
    WholePicture(prepared, source, result, recipe.operation == Operation::Binary && recipe.local.has_value(), policy)
        .run();
    return prepared.outcome();
}

// ---- region ----------------------------------------------------------------

namespace {

LevelRows planeRows(PlaneView gray, const Area& area, std::vector<const std::uint8_t*>& pointers) {
    pointers.resize(std::size_t(area.height()));
    for (int y = area.top; y < area.bottom; ++y)
        pointers[std::size_t(y - area.top)] = gray.levels + y * gray.stride + area.left;
    return {area, pointers.data()};
}

void checkPlane(const PreparedRecipe& prepared, PlaneView gray) {
    if (gray.width != prepared.width() || gray.height != prepared.height())
        throw std::invalid_argument("the gray plane's size is not the size the recipe was prepared for");
}

}  // namespace

GrayPlane::GrayPlane(int width, int height)
    : width_(width), height_(height),
      levels_(orOutOfResources([&] { return std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height)); })) {}

GrayHistogram ruleHistogram(const Recipe& recipe, const TBitmap& source, ThreadPolicy policy) {
    if (recipe.flatten == 0 || !hasPixels(source)) return grayHistogram(source, policy);
    Recipe flattened;
    flattened.operation = Operation::Gray;
    flattened.flatten = recipe.flatten;
    PreparedRecipe prepared(flattened, source.Width(), source.Height());
    GrayPlane levels = makeGrayPlane(source, policy);
    gather(prepared, levels.view(), policy);
    // Flattening reads each pixel alone: its levels may replace the gray ones.
    makeRegion(prepared, levels.view(), {0, 0, levels.width(), levels.height()}, levels.row(0), levels.width(),
               policy);
    GrayHistogram histogram{};
    for (int y = 0; y < levels.height(); ++y)
        for (const std::uint8_t level : std::span(levels.row(y), std::size_t(levels.width()))) ++histogram[level];
    return histogram;
}

GrayPlane makeGrayPlane(const TBitmap& source, ThreadPolicy policy) {
    if (source.Empty()) return {};
    GrayPlane plane(source.Width(), source.Height());
    const int width = source.Width();
    bands::forEachRow(bands::planSplit(std::size_t(width) * std::size_t(source.Height()), source.Height(), policy),
                      source.Height(), [&](int y) { rows::grayBytes(source.ScanLine(y), plane.row(y), width); });
    return plane;
}

void gather(PreparedRecipe& prepared, PlaneView gray, ThreadPolicy policy) {
    checkPlane(prepared, gray);
    const int width = prepared.width();
    const int height = prepared.height();
    while (!prepared.ready())
        gatherInBands<Worker>(prepared, policy, [&](int band, const bands::Split& split, Context context,
                                                    Tally& tally, Worker& worker) {
            const Area area{0, bands::bandStart(band, split.bands, height), width,
                            bands::bandStart(band + 1, split.bands, height)};
            if (area.empty()) return;
            const LevelRows levels = planeRows(gray, grownArea(area, context, width, height), worker.grayRows);
            prepared.tally(levels, area, tally, worker.workspace);
        });
}

void makeRegion(const PreparedRecipe& prepared, PlaneView gray, const Area& area, std::uint8_t* target,
                std::ptrdiff_t targetStride, ThreadPolicy policy) {
    checkPlane(prepared, gray);
    if (!prepared.ready()) throw std::invalid_argument("the recipe's gatherings are not done");
    if (prepared.converts()) throw std::invalid_argument("Convert makes no levels");
    if (!Area{0, 0, prepared.width(), prepared.height()}.contains(area))
        throw std::invalid_argument("the area is not inside the picture");
    if (area.empty()) return;
    const Context context = prepared.context();
    const bands::Split split =
        splitWithContext(std::size_t(area.width()) * std::size_t(area.height()), area.height(), context.rows, policy);
    std::vector<Worker> workers(std::size_t(split.threads));
    runBandsOrThrow(split, [&](int band, int index) {
        Worker& worker = workers[std::size_t(index)];
        const Area part{area.left, area.top + bands::bandStart(band, split.bands, area.height()), area.right,
                        area.top + bands::bandStart(band + 1, split.bands, area.height())};
        if (part.empty()) return;
        const LevelRows levels =
            planeRows(gray, grownArea(part, context, prepared.width(), prepared.height()), worker.grayRows);
        worker.outputRows.resize(std::size_t(part.height()));
        for (int y = part.top; y < part.bottom; ++y)
            worker.outputRows[std::size_t(y - part.top)] = target + (y - area.top) * targetStride;
        prepared.make(levels, {part, worker.outputRows.data()}, worker.workspace);
    });
}

}  // namespace imaging

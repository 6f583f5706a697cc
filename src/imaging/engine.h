// The band engine: a Recipe prepared for one picture size as a chain of
// stages (stage.h, which also says how to add one), and the drivers that
// run it. Every driver reads the picture's gray levels over the rows (and
// columns) an area of the result needs, the area grown by the recipe's
// context, and hands them to the chain; the border policy is the stages'
// (stage.h): windows clipped to the picture, never to the area.
//
//  - Whole picture in memory: runRecipe (recipe.h), a TBitmap in and a
//    TBitmap out, the rows cut into bands on the policy's threads. Each band
//    runs alone, as a small pipeline on its thread (its rows in parts that
//    stay in the processor's cache), so a thread that gets less of the
//    processor delays only its own bands. In place, the gray levels of each
//    band's context rows are taken before any band starts, since the
//    neighbouring bands overwrite them. Gray, and binary at a level not
//    inverted, take a direct row kernel instead (WholePicture::direct in
//    engine.cpp, the one place that chooses).
//  - Streaming: streamRecipe, rows read from a RowSource in order and the
//    result's rows handed to a RowSink in order, for pictures of any height:
//    one thread at a time reads the next rows into a ring of gray rows,
//    workers make bands, one thread at a time hands finished bands to the
//    sink in order. The memory held is the ring and the bands in flight,
//    O(width x (context + band rows x (threads + 1))), whatever the height.
//  - Region: makeRegion, the result levels of any rectangle from the
//    picture's gray plane (one byte a pixel, made by makeGrayPlane), for the
//    window, which makes what its panes show first.
//
// Every driver gives, for every pixel, the byte runRecipe puts in each of
// the pixel's three channels, however the picture is cut: that is the
// stages' promise (stage.h), and the engine's tests
// (tests/imaging/engine_test.cpp) hold every driver to it.
//
// A recipe's gatherings (a global method's histogram, Wolf-Jolion's M and R)
// always come from the whole picture, never from the part being made: the
// whole-picture and streaming drivers read the picture once per gathering
// before they make any row; for the region driver they are gathered over
// the whole gray plane (gather) or supplied (the histogram the window has).
//
// The drivers own the threading: bands of rows on the calling thread and as
// many more as the ThreadPolicy allows (thread_policy.h), the results never
// depending on the split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "bitmap/TBitmap.h"
#include "imaging/recipe.h"
#include "imaging/stage.h"

namespace imaging {

// One worker thread's memory for running a prepared recipe: the stages'
// scratch and the levels passed from stage to stage. The drivers make one a
// thread for one run over one picture; never shared between threads, never
// kept for another run (a stage's scratch may carry what it worked out for
// one area on to the next area of the same picture).
class Workspace {
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

private:
    friend class PreparedRecipe;
    struct Buffer {
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t*> rows;
        WritableLevelRows view(const Area& area);
    };
    std::vector<std::unique_ptr<StageScratch>> scratch_;  // by stage, made on first use
    std::vector<bool> scratchMade_;
    Buffer buffers_[3];  // two for the chain, one for a gathering stage's input
};

// A recipe ready for pictures of width x height: its stages in order, the
// context a result needs of the gray levels, and its gatherings.
class PreparedRecipe {
public:
    // Throws std::invalid_argument for a method or a local threshold with
    // another operation than Binary, and for parameters outside their rows'
    // ranges (methods.h). `grayHistogram`, when given, is the histogram of the
    // picture's gray levels; a global method then takes its level from it and
    // needs no gathering pass (unless the recipe flattens the light first).
    PreparedRecipe(const Recipe& recipe, int width, int height, const GrayHistogram* grayHistogram = nullptr);
    ~PreparedRecipe();
    PreparedRecipe(PreparedRecipe&&) noexcept;
    PreparedRecipe& operator=(PreparedRecipe&&) noexcept;

    const Recipe& recipe() const { return recipe_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Convert: the result is the source's pixels, not levels; the drivers
    // pass them through (the region driver refuses it).
    bool converts() const { return recipe_.operation == Operation::Convert; }
    // The result's levels are the gray levels as they are (Gray, not
    // flattened): no stage changes them.
    bool keepsGrayLevels() const { return !converts() && stages_.empty(); }
    // How far beyond an area its result reads the gray levels: the stages'
    // contexts added up.
    Context context() const { return context_; }
    // The rows of context a part of the whole picture reads again when it
    // follows the part above it on the same thread: 0 when every stage with
    // a context continues down (Stage::continuesDown), else context().rows.
    int rereadRows() const { return rereadRows_; }
    // The gathering passes still to run before levels can be made; 0 once
    // ready.
    int passesLeft() const;
    bool ready() const { return passesLeft() == 0; }
    // The level compared with, the method's level or why it found none;
    // complete once ready().
    RecipeOutcome outcome() const;

    // ---- for the drivers (engine.cpp) ----

    // The gray context of the next gathering: its stage's gathering context
    // plus the contexts of the stages before it.
    Context gatheringContext() const;
    // The next gathering's tally of `area`, from gray levels over at least
    // `area` grown by gatheringContext().
    std::unique_ptr<Tally> newTally() const;
    void tally(const LevelRows& gray, const Area& area, Tally& tally, Workspace& workspace) const;
    void merge(Tally& total, const Tally& part) const;
    // The whole picture's tally: the next gathering is done.
    void finishGathering(const Tally& total);
    // The result levels of output.area from gray levels over at least
    // output.area grown by context(). Needs ready().
    void make(const LevelRows& gray, const WritableLevelRows& output, Workspace& workspace) const;
    // What the next gathering reads the picture for, for the error of a
    // source that cannot be read twice.
    const char* gatheringName() const;

private:
    int nextGathering() const;
    // The first `count` stages' levels of output.area.
    void makeThrough(std::size_t count, const LevelRows& gray, const WritableLevelRows& output,
                     Workspace& workspace) const;
    StageScratch* scratchOf(std::size_t stage, Workspace& workspace) const;

    Recipe recipe_;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::unique_ptr<Stage>> stages_;
    Context context_;
    int rereadRows_ = 0;
};

// ---- streaming ----------------------------------------------------------

// Rows of a source picture, read in order from the top.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // True when each row holds one gray level a pixel (width bytes), false
    // for 24-bit pixels (3 x width bytes, blue, green, red).
    virtual bool grayRows() const = 0;
    // Bytes after the pixels of a 24-bit row that the result keeps (a BMP
    // row's fill up to a multiple of 4 bytes); handed to the sink with each
    // result row.
    virtual std::size_t fillBytes() const { return 0; }
    // The next row (row 0 first), its pixels and then fillBytes() bytes;
    // valid until the next call of next() or restart(). Throws what reading
    // throws.
    virtual const std::uint8_t* next() = 0;
    // Whether restart() can read the picture again from row 0, which a
    // recipe with gatherings needs (one pass each before the result's).
    virtual bool restartable() const = 0;
    virtual void restart() = 0;
};

// Where the result's rows go, in order from the top, from one thread at a
// time.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Row y of the result: one level a pixel (width bytes; the 24-bit
    // result has it in all three channels), and the source row's fill bytes.
    virtual void levels(int y, const std::uint8_t* levels, std::span<const std::uint8_t> fill) = 0;
    // Row y of a Convert result from a 24-bit source: the source's pixels as
    // read (3 x width bytes), and its fill bytes. (From a gray source Convert
    // gives its levels through levels().)
    virtual void pixels(int y, const std::uint8_t* pixels, std::span<const std::uint8_t> fill) = 0;
};

// A recipe needs the picture read more than once and the source can be read
// only once. what(): "the recipe needs the picture read twice, first for the
// gray-level histogram for Otsu, and this source can be read only once".
// Thrown before any row is read.
class SourceReadOnce : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads `source`, runs `recipe` on it and hands the result's rows to `sink`
// in order: first one pass per gathering (restarting the source), then the
// result's pass, in bands of rows on the policy's threads (one reading in
// order, workers making bands, one handing finished bands to the sink in
// order). Gives the bytes runRecipe gives for the same picture. Throws
// SourceReadOnce, what the recipe's preparation throws (PreparedRecipe),
// what the source and the sink throw, and EOutOfResources when its memory
// cannot be had; the sink may then have had some rows.
RecipeOutcome streamRecipe(const Recipe& recipe, RowSource& source, RowSink& sink, ThreadPolicy policy = {});
// The same with a recipe prepared for the source's size (its gatherings may
// be done already).
void streamRecipe(PreparedRecipe& prepared, RowSource& source, RowSink& sink, ThreadPolicy policy = {});

// The memory streamRecipe holds for `prepared` on the policy's threads,
// whatever the picture's height, beside what the source and the sink hold:
// the ring of gray rows with `fillBytes` a row kept for the sink, the bands
// in flight, each worker's levels passed from stage to stage and its stages'
// scratch, and what a gathering keeps of the whole picture (flattening's
// reduced light, a few bytes a block of its reach). An upper bound, from
// width x (ring rows + band rows in flight) and the height's few bytes a
// row; never the picture itself.
std::uint64_t streamingBytes(const PreparedRecipe& prepared, std::size_t fillBytes, ThreadPolicy policy = {});

// ---- region ----------------------------------------------------------------

// Gray levels of a picture, one byte a pixel: row y at levels + y x stride.
struct PlaneView {
    const std::uint8_t* levels = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
};

// A picture's gray levels, width x height bytes, rows `width` apart.
class GrayPlane {
public:
    GrayPlane() = default;
    GrayPlane(int width, int height);  // zeroed; throws EOutOfResources
    int width() const { return width_; }
    int height() const { return height_; }
    std::uint8_t* row(int y) { return levels_.data() + std::size_t(y) * std::size_t(width_); }
    const std::uint8_t* row(int y) const { return levels_.data() + std::size_t(y) * std::size_t(width_); }
    PlaneView view() const { return {levels_.data(), width_, width_, height_}; }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> levels_;
};

// The gray levels of `source`'s pixels (grayLevel), in bands on the
// policy's threads. Throws EOutOfResources.
GrayPlane makeGrayPlane(const TBitmap& source, ThreadPolicy policy = {});

// Runs `prepared`'s gatherings over the whole picture's gray levels, in
// bands on the policy's threads. Throws std::invalid_argument when the
// plane's size is not the recipe's, EOutOfResources.
void gather(PreparedRecipe& prepared, PlaneView gray, ThreadPolicy policy = {});

// The result levels of `area` (inside the picture) into `target`, whose rows
// are `targetStride` bytes apart (row area.top first, column area.left
// first), from the whole picture's gray plane; bands of the area's rows on
// the policy's threads. Throws std::invalid_argument when `prepared` is not
// ready(), converts(), or the plane or area does not fit the picture;
// EOutOfResources.
void makeRegion(const PreparedRecipe& prepared, PlaneView gray, const Area& area, std::uint8_t* target,
                std::ptrdiff_t targetStride, ThreadPolicy policy = {});

}  // namespace imaging

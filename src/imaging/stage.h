// The band engine's stages: what a stage is, and everything needed to add
// one. (The engine that chains them and its drivers are in engine.h.)
//
// Every result except Convert is a function of the source's gray levels
// (grayLevel, bitmap/gray_level.h), one byte of level per pixel: the gray
// level itself, 0 or 255 for the two-tone rules, Sobel's frame its gray
// level; the 24-bit result is that byte in all three channels. A recipe is
// therefore a chain of stages over planes of levels:
//
//     gray levels -> stage 1 -> stage 2 -> ... -> result levels
//
// each stage reading the levels its predecessor made (the first reads the
// gray levels) and making levels of its own. The chain of a recipe is built
// in one place, buildStages in recipe.cpp, in this order:
//
//     [flatten] -> the rule (binary at a level, binary at a method's level,
//     Sobel, a local threshold) -> [despeckle] -> invert
//
// ---- What a stage promises -------------------------------------------
//
// A stage is made for one picture size (width x height) and then asked to
// make its levels for any area [left, right) x [top, bottom) of the picture,
// from its input's levels over that area grown by the stage's Context
// (rows above and below, columns left and right) and clipped to the picture.
// Its levels for an area must not depend on which area is asked for, nor on
// how a picture is cut into areas: a band of rows, a rectangle of the
// window, or the whole picture give the same byte for the same pixel. The
// engine then cuts pictures as it likes (bands on threads, a ring of rows,
// the window's visible rectangle) and every cut gives the bytes of the
// whole-picture result.
//
// The Context rule: an area's output needs the input over the area grown by
// the stage's context, clipped to the picture. Chained, contexts add up: a
// Sobel stage (1) after a stage of context 3 needs the gray levels over the
// area grown by 4. Growing a column range by c and clipping is exact for any
// window rule clipped to the picture: every window of a pixel of the area
// lies inside the grown range. A context is what the stage's rule can reach:
// Sobel 1, a local threshold of radius r (or a Gaussian mean made of box
// means) the windows' reach, despeckling below N pixels N - 1 (a component of
// fewer than N pixels lies within N - 1 rows and columns of each of its
// pixels, and from any pixel of a larger one N of its pixels are found that
// near).
//
// The border policy, the same for every stage: windows are clipped to the
// picture, never to the area asked for; nothing outside the picture is read
// or invented (no mirrored or repeated rows). A stage that treats the
// picture's edge specially (Sobel keeps its one-pixel frame gray, and makes
// pictures under 3 pixels wide or high all gray) looks at the picture's
// size, never at the area's edge, to decide it.
//
// ---- Gathering ----------------------------------------------------------
//
// Some stages must know something of their whole input before they can make
// any pixel: a global method's histogram, Wolf-Jolion's darkest level M and
// largest deviation R. Such a stage gathers(): the engine first runs a
// gathering pass over the picture, cut into areas, calling tally() for each
// area with the stage's input over the area grown by gatheringContext(),
// then merge()s the areas' tallies (in the order of their rows) and hands
// the total to gathered(). Only then does it make levels. Two gathering
// stages in one chain mean two passes, the later after the earlier is
// finished (its input is made by the earlier stage). A tally's merge must
// give the same total however the picture is cut: integer counts and sums,
// minima and maxima, never a float sum that depends on the order.
//
// ---- Adding a stage -------------------------------------------------------
//
//  1. Derive from Stage; take the picture's size and the stage's parameters
//     in the constructor, and check the parameters there (throw
//     std::invalid_argument).
//  2. context(): how far it reads; make(): its levels for output.area from
//     input (which holds at least output.area grown by the context, clipped).
//     A stage of context 0 that reads each pixel before writing it may say
//     inPlace(), and is then also handed its input rows as its output.
//  3. Memory a stage needs while making (sums, a row of flags) goes in a
//     StageScratch of its own, made by newScratch() once per worker thread
//     and run and handed back to every make() and tally() of that thread; it
//     is never shared between threads. make() and tally() are const and run
//     on several threads at once. A scratch lives for one run over one
//     picture, so it may carry state from one area to the next (the
//     Gaussian mean goes on down from where the area above it stopped), as
//     long as the levels never depend on it.
//  4. A stage that needs its whole input first overrides the gathering
//     functions (gathers(), gatheringContext(), newTally(), tally(), merge(),
//     gathered(), gatheringName()); what it found for the window and the
//     batch tool goes into the RecipeOutcome through reportOutcome(). Its
//     tally of an area must read nothing outside the area grown by
//     gatheringContext(). (Light flattening, flatten.cpp: tally() notes
//     each block's lightest level in a reduced picture of the paper's light,
//     merge() keeps the larger of two, gathered() closes and smooths the
//     total; make() then divides each level by the light at its pixel.)
//  5. Add it to buildStages (recipe.cpp) at its place in the chain, and
//     its rows to the engine's tests (tests/imaging/engine_test.cpp), which
//     compare every driver, band height, thread count and rectangle against
//     the whole-picture result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace imaging {

struct RecipeOutcome;

// Columns [left, right) and rows [top, bottom) of a picture.
struct Area {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(const Area& other) const {
        return other.left >= left && other.right <= right && other.top >= top && other.bottom <= bottom;
    }
    bool operator==(const Area&) const = default;
};

// How far beyond an area a stage reads: `rows` above and below it, `columns`
// left and right of it.
struct Context {
    int rows = 0;
    int columns = 0;

    Context operator+(Context other) const { return {rows + other.rows, columns + other.columns}; }
    bool operator==(const Context&) const = default;
};

// `area` grown by `context` on each side, clipped to a picture of width x height.
Area grownArea(const Area& area, Context context, int width, int height);

// Levels (one byte a pixel) held for `area`: the bytes of row y start at
// rows[y - area.top] with column area.left; at(x, y) is the address of
// column x of row y. Rows need not be evenly spaced (a ring of rows, a band
// of a plane, rows of separate buffers), but a row's bytes are consecutive.
template <class Byte>
struct LevelRowsOf {
    Area area;
    Byte* const* rows = nullptr;

    Byte* row(int y) const { return rows[y - area.top]; }
    Byte* at(int x, int y) const { return rows[y - area.top] + (x - area.left); }
};
using LevelRows = LevelRowsOf<const std::uint8_t>;
using WritableLevelRows = LevelRowsOf<std::uint8_t>;

inline LevelRows readable(const WritableLevelRows& rows) { return {rows.area, rows.rows}; }

// A stage's memory for one worker thread (see "Adding a stage").
class StageScratch {
public:
    virtual ~StageScratch() = default;
};

// What a gathering stage has found over some areas of its input.
class Tally {
public:
    virtual ~Tally() = default;
};

class Stage {
public:
    virtual ~Stage() = default;

    // How far beyond an output area the stage reads its input.
    virtual Context context() const = 0;

    // Makes the levels of output.area from `input`, which holds at least
    // output.area grown by context() and clipped to the picture. `scratch`
    // is what newScratch() made for this thread (null if it made none).
    // May throw (EOutOfResources when memory runs out); the engine then
    // stops and rethrows on the calling thread.
    virtual void make(const LevelRows& input, const WritableLevelRows& output, StageScratch* scratch) const = 0;

    // True when make() may be given its input rows as its output too (a
    // stage of context 0 that reads each pixel before writing it).
    virtual bool inPlace() const { return false; }

    // True when make() for the area right below the last one it made on
    // this thread, over the same columns, reads only that area's new rows:
    // the stage's scratch keeps what it worked out going down (the Gaussian
    // mean's running sums). A chain whose stages with a context all do so
    // lets the whole-picture driver make parts only as tall as the cache
    // suits, however far the stages reach.
    virtual bool continuesDown() const { return false; }

    virtual std::unique_ptr<StageScratch> newScratch() const { return nullptr; }

    // ---- gathering (see the header's comment) ----
    // True while the stage still needs its gathering pass: false once
    // gathered() has been called, or when what it needs was given to it.
    virtual bool gathers() const { return false; }
    virtual Context gatheringContext() const { return {}; }
    virtual std::unique_ptr<Tally> newTally() const { return nullptr; }
    // Adds what `area` of the input holds to `tally`; `input` holds at least
    // `area` grown by gatheringContext(), clipped.
    virtual void tally(const LevelRows& /*input*/, const Area& /*area*/, Tally& /*tally*/,
                       StageScratch* /*scratch*/) const {}
    // Adds `part` (the tally of later rows) to `total`.
    virtual void merge(Tally& /*total*/, const Tally& /*part*/) const {}
    // The whole input's tally; from here on make() may be called.
    virtual void gathered(const Tally& /*total*/) {}
    // What a reader of the whole input needs to call it: "the gray-level
    // histogram for Otsu". For the error of a source that cannot be read twice.
    virtual const char* gatheringName() const { return ""; }

    // Adds what the stage found to the run's outcome (a global method's level).
    virtual void reportOutcome(RecipeOutcome& /*outcome*/) const {}
};

}  // namespace imaging

// The band engine's drivers on the 6000 x 4000 picture of imaging_bench:
//
//   Stream/...    streamRecipe from an in-memory 24-bit source (restartable)
//                 to a sink that copies each row of levels into a row buffer:
//                 Sobel, binary at Otsu's level (two passes) and Sauvola
//                 (r = 15), at 1 and 2 threads. The counter peakMB is the
//                 most memory the driver held at once beyond what was held
//                 before the call (every allocation it made, counted by this
//                 program's operator new), beside the picture's own 72 MB.
//   Region/...    makeRegion of a 1500 x 900 rectangle in the middle of the
//                 picture's 24 MP gray plane, the recipe prepared inside the
//                 timed loop as the window would for each new slider level:
//                 binary at a level, Sobel, Sauvola at r = 15 and r = 100.
//   Plane/...     makeGrayPlane of the picture, and the gathering of Otsu's
//                 histogram over the plane: what the window does once per
//                 picture and once per method.
//
// Times are wall-clock (the drivers use threads).

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bench_picture.h"
#include "bitmap/TBitmap.h"
#include "imaging/engine.h"

// ---- every allocation counted: live bytes and their peak --------------------

namespace {
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

void* counted(void* p) {
    if (!p) throw std::bad_alloc();
    const auto live = liveBytes += std::int64_t(malloc_usable_size(p));
    std::int64_t peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}
void uncounted(void* p) {
    if (!p) return;
    liveBytes -= std::int64_t(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted(std::malloc(size ? size : 1)); }
void* operator new[](std::size_t size) { return counted(std::malloc(size ? size : 1)); }
void* operator new(std::size_t size, std::align_val_t align) {
    return counted(std::aligned_alloc(std::size_t(align), (size + std::size_t(align) - 1) / std::size_t(align) *
                                                              std::size_t(align)));
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kPixels = double(kWidth) * kHeight;
constexpr imaging::Area kRegion{2250, 1550, 3750, 2450};  // 1500 x 900 in the middle

// The picture every benchmark here times (bench_picture.h).
const TBitmap& sourcePicture() {
    static const TBitmap picture = makeBenchPicture(kWidth, kHeight);
    return picture;
}

const imaging::GrayPlane& grayPlane() {
    static const imaging::GrayPlane plane = imaging::makeGrayPlane(sourcePicture());
    return plane;
}

class PictureSource final : public imaging::RowSource {
public:
    explicit PictureSource(const TBitmap& picture) : picture_(picture) {}
    int width() const override { return picture_.Width(); }
    int height() const override { return picture_.Height(); }
    bool grayRows() const override { return false; }
    std::size_t fillBytes() const override { return picture_.RowStride() - 3 * std::size_t(picture_.Width()); }
    const std::uint8_t* next() override { return picture_.ScanLine(row_++); }
    bool restartable() const override { return true; }
    void restart() override { row_ = 0; }

private:
    const TBitmap& picture_;
    int row_ = 0;
};

// Copies each row of levels into one row buffer, as a writer of 8-bit gray
// files would: the least a sink does, so that the figures are the driver's.
class RowBufferSink final : public imaging::RowSink {
public:
    explicit RowBufferSink(int width) : row_(3 * std::size_t(width)) {}
    void levels(int, const std::uint8_t* levels, std::span<const std::uint8_t>) override {
        std::memcpy(row_.data(), levels, row_.size() / 3);
        benchmark::DoNotOptimize(row_.data());
    }
    void pixels(int, const std::uint8_t* pixels, std::span<const std::uint8_t>) override {
        std::memcpy(row_.data(), pixels, row_.size());
    }

private:
    std::vector<std::uint8_t> row_;
};

imaging::ThreadPolicy threadsOf(const benchmark::State& state) {
    return {int(state.range(0)), imaging::ThreadPolicy{}.minPixelsPerThread};
}

void reportRate(benchmark::State& state, double pixels) {
    state.counters["pixels"] = benchmark::Counter(pixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

imaging::Recipe sobelRecipe() {
    imaging::Recipe recipe;
    recipe.operation = imaging::Operation::Sobel;
    return recipe;
}
imaging::Recipe otsuRecipe() {
    imaging::Recipe recipe;
    recipe.operation = imaging::Operation::Binary;
    recipe.method = imaging::GlobalMethod::Otsu;
    return recipe;
}
imaging::Recipe sauvolaRecipe(int radius) {
    imaging::Recipe recipe;
    recipe.operation = imaging::Operation::Binary;
    recipe.local = imaging::LocalThreshold::defaults(imaging::LocalMethod::Sauvola);
    recipe.local->radius = radius;
    return recipe;
}
imaging::Recipe binaryRecipe(int threshold) {
    imaging::Recipe recipe;
    recipe.operation = imaging::Operation::Binary;
    recipe.threshold = threshold;
    return recipe;
}

template <imaging::Recipe (*make)()>
void Stream(benchmark::State& state) {
    const imaging::Recipe recipe = make();
    const imaging::ThreadPolicy policy = threadsOf(state);
    PictureSource source(sourcePicture());
    RowBufferSink sink(kWidth);
    double peak = 0;
    for (auto _ : state) {
        source.restart();
        const std::int64_t before = liveBytes.load();
        peakBytes = before;
        imaging::streamRecipe(recipe, source, sink, policy);
        peak = std::max(peak, double(peakBytes.load() - before));
    }
    state.counters["peakMB"] = peak / 1e6;
    reportRate(state, kPixels);
}
imaging::Recipe sauvola15() { return sauvolaRecipe(15); }

template <imaging::Recipe (*make)()>
void Region(benchmark::State& state) {
    const imaging::Recipe recipe = make();
    const imaging::ThreadPolicy policy = threadsOf(state);
    const imaging::PlaneView plane = grayPlane().view();
    std::vector<std::uint8_t> target(std::size_t(kRegion.width()) * std::size_t(kRegion.height()));
    for (auto _ : state) {
        const imaging::PreparedRecipe prepared(recipe, kWidth, kHeight);
        imaging::makeRegion(prepared, plane, kRegion, target.data(), kRegion.width(), policy);
        benchmark::ClobberMemory();
    }
    reportRate(state, double(kRegion.width()) * kRegion.height());
}
imaging::Recipe binary128() { return binaryRecipe(128); }
imaging::Recipe sauvola100() { return sauvolaRecipe(100); }

void MakePlane(benchmark::State& state) {
    const imaging::ThreadPolicy policy = threadsOf(state);
    for (auto _ : state) benchmark::DoNotOptimize(imaging::makeGrayPlane(sourcePicture(), policy));
    reportRate(state, kPixels);
}

void GatherOtsu(benchmark::State& state) {
    const imaging::ThreadPolicy policy = threadsOf(state);
    for (auto _ : state) {
        imaging::PreparedRecipe prepared(otsuRecipe(), kWidth, kHeight);
        imaging::gather(prepared, grayPlane().view(), policy);
        benchmark::DoNotOptimize(prepared.outcome());
    }
    reportRate(state, kPixels);
}

#define ENGINE_BENCH(function, name) \
    BENCHMARK(function)->Name(name)->ArgName("threads")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond)

ENGINE_BENCH(Stream<sobelRecipe>, "Stream/Sobel");
ENGINE_BENCH(Stream<otsuRecipe>, "Stream/OtsuBinary");
ENGINE_BENCH(Stream<sauvola15>, "Stream/Sauvola15");
ENGINE_BENCH(Region<binary128>, "Region1500x900/Binary");
ENGINE_BENCH(Region<sobelRecipe>, "Region1500x900/Sobel");
ENGINE_BENCH(Region<sauvola15>, "Region1500x900/Sauvola15");
ENGINE_BENCH(Region<sauvola100>, "Region1500x900/Sauvola100");
ENGINE_BENCH(MakePlane, "Plane/MakeGrayPlane24MP");
ENGINE_BENCH(GatherOtsu, "Plane/GatherOtsuHistogram24MP");

}  // namespace

BENCHMARK_MAIN();

// Time of the local thresholds on a 6000 x 4000 picture, at a small window
// (r = 7, 15 x 15) and a large one (r = 100, 201 x 201), beside the Sobel
// pass on one thread in the same run, and (when OpenCV is installed)
// cv::adaptiveThreshold with the same window on one thread.
//
// Every figure here is single-threaded: the local thresholds and the Sobel
// pass with a ThreadPolicy of one thread, OpenCV with cv::setNumThreads(1).
// The OpenCV figures time gray conversion, adaptiveThreshold (one channel
// out) and the expansion back to three channels, the same work as ours.
// Times are the CPU time of the benchmark's thread, which on one thread is
// the work done and is less disturbed than wall-clock time when other
// programs share the cores (run with --benchmark_repetitions and read the
// medians: the summary takes them when there are repetitions).
//
// The summary prints each method's r = 100 time over its r = 7 time (the
// window sums make the cost per pixel independent of r: goal <= 1.25) and
// each method's time over the Sobel pass's (goal for Sauvola and Gaussian:
// <= 3; for auto end to end at its defaults: <= 6).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_picture.h"
#include "bitmap/TBitmap.h"
#include "imaging/local_threshold.h"
#include "imaging/operations.h"
#include "imaging/recipe.h"

#ifdef QUARNEL_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kPixels = double(kWidth) * kHeight;

// The picture every benchmark here times (bench_picture.h).
const TBitmap& sourcePicture() {
    static const TBitmap picture = makeBenchPicture(kWidth, kHeight);
    return picture;
}

void reportThroughput(benchmark::State& state) {
    state.counters["pixels"] = benchmark::Counter(kPixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

const imaging::ThreadPolicy oneThread{1, imaging::ThreadPolicy{}.minPixelsPerThread};

void Sobel(benchmark::State& state) {
    TBitmap result;
    imaging::applyOperation(imaging::Operation::Sobel, sourcePicture(), result, 128, oneThread);
    for (auto _ : state) {
        imaging::applyOperation(imaging::Operation::Sobel, sourcePicture(), result, 128, oneThread);
        benchmark::ClobberMemory();
    }
    reportThroughput(state);
}

template <imaging::LocalMethod method>
void Local(benchmark::State& state) {
    imaging::LocalThreshold parameters = imaging::LocalThreshold::defaults(method);
    parameters.radius = int(state.range(0));
    TBitmap result;
    imaging::localThreshold(sourcePicture(), result, parameters, false, oneThread);
    for (auto _ : state) {
        imaging::localThreshold(sourcePicture(), result, parameters, false, oneThread);
        benchmark::ClobberMemory();
    }
    reportThroughput(state);
}

BENCHMARK(Sobel)->Name("Quarnel/Sobel/threads:1")->Unit(benchmark::kMillisecond);
#define LOCAL_BENCH(method)                                         \
    BENCHMARK(Local<imaging::LocalMethod::method>)                  \
        ->Name("Quarnel/" #method)                                  \
        ->ArgName("radius")                                         \
        ->Arg(7)                                                    \
        ->Arg(100)                                                  \
        ->Unit(benchmark::kMillisecond)
// The page every auto benchmark but the first times (bench_picture.h).
const TBitmap& pagePicture() {
    static const TBitmap picture = makeBenchPage(kWidth, kHeight);
    return picture;
}

// auto end to end at its defaults: the light flattened, Gaussian's rule,
// specks removed (goal: at most 6 times the Sobel pass), on the noisy
// gradients of the other benchmarks (specks everywhere: the despeckling's
// worst case) and on a page of text under a vignette (state.range(0) 1).
void AutoRecipe(benchmark::State& state) {
    const TBitmap& source = state.range(0) ? pagePicture() : sourcePicture();
    imaging::Recipe recipe;
    recipe.operation = imaging::Operation::Binary;
    recipe.local = imaging::LocalThreshold::defaults(imaging::LocalMethod::Auto);
    recipe = imaging::withMethodSteps(recipe);
    TBitmap result;
    imaging::runRecipe(recipe, source, result, oneThread);
    for (auto _ : state) {
        imaging::runRecipe(recipe, source, result, oneThread);
        benchmark::ClobberMemory();
    }
    reportThroughput(state);
}
BENCHMARK(AutoRecipe)->Name("Quarnel/Auto/defaults")->ArgName("page")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

LOCAL_BENCH(Mean);
LOCAL_BENCH(Gaussian);
LOCAL_BENCH(Niblack);
LOCAL_BENCH(Sauvola);
LOCAL_BENCH(Phansalkar);
LOCAL_BENCH(WolfJolion);

#ifdef QUARNEL_HAVE_OPENCV
template <int adaptiveMethod>
void OpenCvAdaptive(benchmark::State& state) {
    cv::setNumThreads(1);
    const TBitmap& picture = sourcePicture();
    const cv::Mat source(kHeight, kWidth, CV_8UC3, const_cast<std::uint8_t*>(picture.Bits()), picture.RowStride());
    const int window = 2 * int(state.range(0)) + 1;
    cv::Mat gray, mask, result;
    auto run = [&] {
        cv::cvtColor(source, gray, cv::COLOR_BGR2GRAY);
        cv::adaptiveThreshold(gray, mask, 255, adaptiveMethod, cv::THRESH_BINARY, window, 0);
        cv::cvtColor(mask, result, cv::COLOR_GRAY2BGR);
    };
    run();
    for (auto _ : state) {
        run();
        benchmark::ClobberMemory();
    }
    reportThroughput(state);
}
BENCHMARK(OpenCvAdaptive<cv::ADAPTIVE_THRESH_MEAN_C>)
    ->Name("OpenCV/AdaptiveMean")
    ->ArgName("radius")
    ->Arg(7)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCvAdaptive<cv::ADAPTIVE_THRESH_GAUSSIAN_C>)
    ->Name("OpenCV/AdaptiveGaussian")
    ->ArgName("radius")
    ->Arg(7)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
#endif

// The console table, then for each benchmark its time, Mpix/s, its time
// over the Sobel pass's and, at r = 100, its time over its own at r = 7.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            std::string name = run.run_name.str();
            milliseconds_[name] = seconds * 1e3;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto sobel = milliseconds_.find("Quarnel/Sobel/threads:1");
        std::printf("\nSummary, %d x %d pixels, one thread:\n", kWidth, kHeight);
        std::printf("%-36s %9s %9s %9s %12s\n", "", "ms", "Mpix/s", "x Sobel", "r100 / r7");
        for (const auto& [name, ms] : milliseconds_) {
            std::printf("%-36s %9.1f %9.0f", name.c_str(), ms, kPixels / 1e6 / (ms / 1e3));
            std::printf(" %9.2f", sobel != milliseconds_.end() ? ms / sobel->second : 0.0);
            if (const auto at = name.rfind("radius:100"); at != std::string::npos) {
                const auto small = milliseconds_.find(name.substr(0, at) + "radius:7");
                if (small != milliseconds_.end()) std::printf(" %12.2f", ms / small->second);
            }
            std::printf("\n");
        }
    }

private:
    std::map<std::string, double> milliseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

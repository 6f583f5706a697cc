// Throughput of the pixel operations on a 6000 x 4000 picture (72 MB of
// 24-bit rows), in megapixels per second, beside two baselines measured in
// the same run: a memcpy of the same bytes, and (when OpenCV is installed)
// the OpenCV pipelines that give the same kind of result.
//
// Each benchmark runs at 1 and 2 threads (our ThreadPolicy, and
// cv::setNumThreads for OpenCV). Times are wall-clock (UseRealTime), since
// the work is spread over threads.
//
//   Quarnel/Gray, Binary, Sobel              in place on a working bitmap, as
//                                            the batch tool runs them
//   Quarnel/GrayInto, BinaryInto, SobelInto  from a const source into a
//                                            separate result, as the window can
//   Quarnel/HistogramAndOtsu                 the gray-level histogram and
//                                            Otsu's threshold from it
//   OpenCV/Gray       cvtColor BGR2GRAY (one channel out, not three)
//   OpenCV/Binary     cvtColor BGR2GRAY, threshold, cvtColor GRAY2BGR
//   OpenCV/Sobel      cvtColor BGR2GRAY, Sobel x and y (CV_32F), magnitude,
//                     compare <= threshold, cvtColor GRAY2BGR

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_picture.h"
#include "bitmap/TBitmap.h"
#include "imaging/operations.h"

#ifdef QUARNEL_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kPixels = double(kWidth) * kHeight;
constexpr int kThreshold = 128;

// The picture every benchmark here times (bench_picture.h).
const TBitmap& sourcePicture() {
    static const TBitmap picture = makeBenchPicture(kWidth, kHeight);
    return picture;
}

// Pixels per second in the table ("pixels=4.2G/s" is 4200 Mpix/s); the
// summary after the table gives Mpix/s and the ratios of the goals.
void reportThroughput(benchmark::State& state) {
    state.counters["pixels"] = benchmark::Counter(kPixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

imaging::ThreadPolicy threadsOf(const benchmark::State& state) {
    return {int(state.range(0)), imaging::ThreadPolicy{}.minPixelsPerThread};
}

// A working bitmap with its own storage, already touched once, so no page
// faults fall into the timed loop.
TBitmap workingCopy() {
    TBitmap work;
    work.Assign(sourcePicture());
    work.ScanLine(0);  // takes a private copy
    return work;
}

void Memcpy(benchmark::State& state) {
    const TBitmap& source = sourcePicture();
    const std::size_t bytes = source.RowStride() * std::size_t(kHeight);
    std::vector<std::uint8_t> target(bytes, 1);
    for (auto _ : state) {
        std::memcpy(target.data(), source.Bits(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    reportThroughput(state);
}

void Gray(benchmark::State& state) {
    const imaging::ThreadPolicy policy = threadsOf(state);
    TBitmap work = workingCopy();
    for (auto _ : state) {
        imaging::applyOperation(imaging::Operation::Gray, work, work, 0, policy);
        benchmark::ClobberMemory();
    }
    reportThroughput(state);
}

void Binary(benchmark::State& state) {
    const imaging::ThreadPolicy policy = threadsOf(state);
    TBitmap work = workingCopy();
    for (auto _ : state) {
        imaging::applyOperation(imaging::Operation::Binary, work, work, kThreshold, policy);
        benchmark::ClobberMemory();
    }
    reportThroughput(state);
}

void Sobel(benchmark::State& state) {
    const imaging::ThreadPolicy policy = threadsOf(state);
    TBitmap work = workingCopy();
    for (auto _ : state) {
        imaging::applyOperation(imaging::Operation::Sobel, work, work, kThreshold, policy);
        benchmark::ClobberMemory();
    }
    reportThroughput(state);
}

// Out of place into a result kept from one run to the next (its storage is
// reused), as a window showing the result of each slider move would.
void GrayInto(benchmark::State& state) {
    const imaging::ThreadPolicy policy = threadsOf(state);
    TBitmap result;
    imaging::applyOperation(imaging::Operation::Gray, sourcePicture(), result, 0, policy);
    for (auto _ : state) {
        imaging::applyOperation(imaging::Operation::Gray, sourcePicture(), result, 0, policy);
        benchmark::ClobberMemory();
    }
    reportThroughput(state);
}

void BinaryInto(benchmark::State& state) {
    const imaging::ThreadPolicy policy = threadsOf(state);
    TBitmap result;
    imaging::applyOperation(imaging::Operation::Binary, sourcePicture(), result, kThreshold, policy);
    for (auto _ : state) {
        imaging::applyOperation(imaging::Operation::Binary, sourcePicture(), result, kThreshold, policy);
        benchmark::ClobberMemory();
    }
    reportThroughput(state);
}

void SobelInto(benchmark::State& state) {
    const imaging::ThreadPolicy policy = threadsOf(state);
    TBitmap result;
    imaging::applyOperation(imaging::Operation::Sobel, sourcePicture(), result, kThreshold, policy);
    for (auto _ : state) {
        imaging::applyOperation(imaging::Operation::Sobel, sourcePicture(), result, kThreshold, policy);
        benchmark::ClobberMemory();
    }
    reportThroughput(state);
}

// The gray-level histogram the threshold window shows, and Otsu's threshold
// from it (computed once per loaded picture).
void Histogram(benchmark::State& state) {
    const imaging::ThreadPolicy policy = threadsOf(state);
    for (auto _ : state) {
        imaging::GrayHistogram histogram = imaging::grayHistogram(sourcePicture(), policy);
        benchmark::DoNotOptimize(histogram);
        benchmark::DoNotOptimize(imaging::otsuThreshold(histogram));
    }
    reportThroughput(state);
}

#define QUARNEL_BENCH(function, name) \
    BENCHMARK(function)->Name(name)->ArgName("threads")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond)

BENCHMARK(Memcpy)->Name("Baseline/Memcpy72MB")->UseRealTime()->Unit(benchmark::kMillisecond);
QUARNEL_BENCH(Gray, "Quarnel/Gray");
QUARNEL_BENCH(GrayInto, "Quarnel/GrayInto");
QUARNEL_BENCH(Binary, "Quarnel/Binary");
QUARNEL_BENCH(BinaryInto, "Quarnel/BinaryInto");
QUARNEL_BENCH(Sobel, "Quarnel/Sobel");
QUARNEL_BENCH(SobelInto, "Quarnel/SobelInto");
QUARNEL_BENCH(Histogram, "Quarnel/HistogramAndOtsu");

#ifdef QUARNEL_HAVE_OPENCV

cv::Mat sourceMat() {
    const TBitmap& source = sourcePicture();
    return cv::Mat(kHeight, kWidth, CV_8UC3, const_cast<std::uint8_t*>(source.Bits()), source.RowStride());
}

void OpenCvGray(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    const cv::Mat source = sourceMat();
    cv::Mat gray;
    cv::cvtColor(source, gray, cv::COLOR_BGR2GRAY);
    for (auto _ : state) {
        cv::cvtColor(source, gray, cv::COLOR_BGR2GRAY);
        benchmark::ClobberMemory();
    }
    reportThroughput(state);
}

void OpenCvBinary(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    const cv::Mat source = sourceMat();
    cv::Mat gray, mask, result;
    auto run = [&] {
        cv::cvtColor(source, gray, cv::COLOR_BGR2GRAY);
        cv::threshold(gray, mask, kThreshold, 255, cv::THRESH_BINARY);
        cv::cvtColor(mask, result, cv::COLOR_GRAY2BGR);
    };
    run();
    for (auto _ : state) {
        run();
        benchmark::ClobberMemory();
    }
    reportThroughput(state);
}

void OpenCvSobel(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    const cv::Mat source = sourceMat();
    cv::Mat gray, dx, dy, magnitude, mask, result;
    auto run = [&] {
        cv::cvtColor(source, gray, cv::COLOR_BGR2GRAY);
        cv::Sobel(gray, dx, CV_32F, 1, 0, 3);
        cv::Sobel(gray, dy, CV_32F, 0, 1, 3);
        cv::magnitude(dx, dy, magnitude);
        cv::compare(magnitude, double(kThreshold), mask, cv::CMP_LE);
        cv::cvtColor(mask, result, cv::COLOR_GRAY2BGR);
    };
    run();
    for (auto _ : state) {
        run();
        benchmark::ClobberMemory();
    }
    reportThroughput(state);
}

QUARNEL_BENCH(OpenCvGray, "OpenCV/Gray");
QUARNEL_BENCH(OpenCvBinary, "OpenCV/Binary");
QUARNEL_BENCH(OpenCvSobel, "OpenCV/Sobel");

#endif

// The console table, followed by a summary: for each of our benchmarks its
// time per picture, Mpix/s, its time over the memcpy time, and how many
// times faster it is than the OpenCV pipeline at the same thread count.
// With --benchmark_repetitions the medians are used.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so redirected output stays plain text.
    SummaryReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            milliseconds_[run.run_name.str()] = seconds * 1e3;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto memcpy = milliseconds_.find("Baseline/Memcpy72MB/real_time");
        std::printf("\nSummary, %d x %d pixels (%.0f MB):\n", kWidth, kHeight,
                    double(sourcePicture().RowStride()) * kHeight / 1e6);
        std::printf("%-40s %9s %9s %11s %14s\n", "", "ms", "Mpix/s", "x memcpy", "OpenCV time /");
        for (const auto& [name, ms] : milliseconds_) {
            std::printf("%-40s %9.2f %9.0f", name.c_str(), ms, kPixels / 1e6 / (ms / 1e3));
            if (memcpy != milliseconds_.end()) std::printf(" %11.2f", ms / memcpy->second);
            // Quarnel/SobelInto/threads:2/real_time -> OpenCV/Sobel/threads:2/real_time
            if (name.rfind("Quarnel/", 0) == 0) {
                std::string twin = "OpenCV/" + name.substr(8);
                if (const auto into = twin.find("Into/"); into != std::string::npos) twin.erase(into, 4);
                if (const auto found = milliseconds_.find(twin); found != milliseconds_.end())
                    std::printf(" %13.2f", found->second / ms);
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

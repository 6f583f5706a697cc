// Loading and saving a 6000 x 4000 24-bit BMP file, beside OpenCV's imread
// and imwrite of the same file when OpenCV is available. The file is read
// from the page cache after the first run; saves go to the same folder.
//
//   bitmap_bench [--benchmark_*] (QUARNEL_BENCH_DIR sets the folder, default /tmp)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bitmap/bmp_writer.h"

#ifdef QUARNEL_HAVE_OPENCV
#include <opencv2/imgcodecs.hpp>
#endif

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

std::string folder() {
    const char* dir = std::getenv("QUARNEL_BENCH_DIR");
    return dir ? dir : "/tmp";
}

// A 6000 x 4000 picture with varied content, written once per run.
const std::string& sourceFile() {
    static const std::string path = [] {
        const std::string p = folder() + "/quarnel-bench-6000x4000.bmp";
        TBitmap b;
        b.SetSize(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y) {
            std::uint8_t* row = b.ScanLine(y);
            for (int i = 0; i < 3 * kWidth; ++i) row[i] = std::uint8_t((i * 7 + y * 3) ^ (i >> 5));
        }
        b.SaveToFile(p);
        return p;
    }();
    return path;
}

void setCounters(benchmark::State& state) {
    const double pixels = double(kWidth) * kHeight;
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(rowStride24(kWidth) * kHeight));
}

void BM_LoadFromFile(benchmark::State& state) {
    const std::string& path = sourceFile();
    for (auto _ : state) {
        TBitmap b;
        b.LoadFromFile(path);
        b.SetPixelFormat(pf24bit);
        benchmark::DoNotOptimize(b.Bits());
    }
    setCounters(state);
}
BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The safe save: temporary file, flush to disk, rename.
void BM_SaveToFile(benchmark::State& state) {
    TBitmap b;
    b.LoadFromFile(sourceFile());
    const std::string out = folder() + "/quarnel-bench-out.bmp";
    for (auto _ : state) b.SaveToFile(out);
    std::remove(out.c_str());
    setCounters(state);
}
BENCHMARK(BM_SaveToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Encoding alone, into memory: what the save costs besides the disk.
void BM_EncodeToMemory(benchmark::State& state) {
    TBitmap b;
    b.LoadFromFile(sourceFile());
    for (auto _ : state) benchmark::DoNotOptimize(encodeBmp(b).data());
    setCounters(state);
}
BENCHMARK(BM_EncodeToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// Encoding at 24, 8 and 1 bits per pixel (the argument) into a 1 MiB buffer
// reused as the batch tool's writer does: the cost of packing each row into
// gray levels or bits, beside the plain copy of 24-bit rows.
void BM_EncodeAtDepth(benchmark::State& state) {
    TBitmap b;
    b.LoadFromFile(sourceFile());
    const auto depth = BmpDepth(state.range(0));
    std::vector<std::uint8_t> buffer(1 << 20);
    std::size_t used = 0;
    for (auto _ : state) {
        encodeBmp(b, depth, [&](const std::uint8_t* data, std::size_t count) {
            if (used + count > buffer.size()) used = 0;
            std::memcpy(buffer.data() + used, data, count);
            used += count;
        });
        benchmark::DoNotOptimize(buffer.data());
    }
    setCounters(state);
}
BENCHMARK(BM_EncodeAtDepth)->Arg(24)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scan that finds the fewest bits a picture needs, over a black-and-white
// picture, which it reads to the end.
void BM_SmallestLosslessDepth(benchmark::State& state) {
    TBitmap b;
    b.LoadFromFile(sourceFile());
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int i = 0; i < 3 * kWidth; i += 3) row[i] = row[i + 1] = row[i + 2] = row[i] & 0x80 ? 255 : 0;
    }
    for (auto _ : state) benchmark::DoNotOptimize(smallestLosslessDepth(b));
    setCounters(state);
}
BENCHMARK(BM_SmallestLosslessDepth)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QUARNEL_HAVE_OPENCV
void BM_OpenCV_imread(benchmark::State& state) {
    const std::string& path = sourceFile();
    for (auto _ : state) benchmark::DoNotOptimize(cv::imread(path, cv::IMREAD_COLOR).data);
    setCounters(state);
}
BENCHMARK(BM_OpenCV_imread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCV_imwrite(benchmark::State& state) {
    const cv::Mat picture = cv::imread(sourceFile(), cv::IMREAD_COLOR);
    const std::string out = folder() + "/quarnel-bench-opencv.bmp";
    for (auto _ : state) cv::imwrite(out, picture);
    std::remove(out.c_str());
    setCounters(state);
}
BENCHMARK(BM_OpenCV_imwrite)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();

// The imaging library's one band driver, internal to the library: every
// pixel loop cuts its picture into bands of consecutive rows and runs them
// here, on the calling thread and as many more as the ThreadPolicy allows.
//
// Border policy of every loop on this driver, stated once: no loop reads a
// row or column outside the picture. Gray, binary and the histogram need no
// neighbours. Sobel reads the rows above and below; the one-pixel frame is
// not computed but keeps its gray level. The reduction for drawing averages
// what a block cut by the right or bottom edge has. A band reads the rows of
// its neighbours but writes only its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "imaging/thread_policy.h"

namespace imaging::bands {

// How a picture is cut up: `threads` threads (the calling one included) take
// `bands` bands of consecutive rows, one after the other, each the next band
// nobody has taken yet. Several bands a thread keep the threads busy to the
// end when one of them gets less of the processor than the others (the
// machine is shared): the other threads then take more bands.
struct Split {
    int threads = 1;
    int bands = 1;
};

// The split of `rows` rows of work that reads `pixels` pixels in all, under
// `policy`: never more threads than rows, one band when one thread.
Split planSplit(std::size_t pixels, int rows, ThreadPolicy policy);

// Band b of `bands` covers rows bandStart(b) .. bandStart(b + 1) - 1.
inline int bandStart(int band, int bands, int rows) {
    return int(std::int64_t(rows) * band / bands);
}

// Runs work(band, worker) for every band in 0..bands-1 and returns when all
// are done. Worker 0 is the calling thread, the others are threads of their
// own (worker < split.threads); each worker takes the next band not yet taken
// until none is left, so a worker whose thread cannot be started just leaves
// its share to the others. `work` must not throw; a worker runs one band at
// a time, so per-worker scratch space needs no lock.
template <class Work>
void runBands(Split split, const Work& work) {
    if (split.threads <= 1) {
        for (int band = 0; band < split.bands; ++band) work(band, 0);
        return;
    }
    std::atomic<int> nextBand{0};
    auto worker = [&](int index) noexcept {
        for (int band = nextBand++; band < split.bands; band = nextBand++) work(band, index);
    };
    // Everything that can throw happens before the first thread starts.
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(split.threads - 1));
    for (int index = 1; index < split.threads; ++index) {
        try {
            threads.emplace_back(worker, index);
        } catch (const std::system_error&) {
            break;  // the threads already started and this one share the work
        }
    }
    worker(0);
    for (std::thread& thread : threads) thread.join();
}

// Runs rowWork(row) for every row 0..rows-1, split into bands.
template <class RowWork>
void forEachRow(Split split, int rows, const RowWork& rowWork) {
    runBands(split, [&](int band, int) noexcept {
        const int end = bandStart(band + 1, split.bands, rows);
        for (int row = bandStart(band, split.bands, rows); row < end; ++row) rowWork(row);
    });
}

}  // namespace imaging::bands

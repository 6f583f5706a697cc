// The imaging library's one band driver, internal to the library: every
// pixel loop cuts its picture into bands of consecutive rows and runs them
// here, on the calling thread and as many more as the ThreadPolicy allows.
// runBands hands out bands that need nothing of each other; runPipeline runs
// the band engine's ordered pipeline (rows read in order, bands made on any
// thread, finished in order).
//
// Border policy of every loop on this driver: no loop reads a row or column
// outside the picture, and a band reads the rows of its neighbours but
// writes only its own. The band engine's stages follow the policy stated in
// stage.h (windows clipped to the picture, Sobel's frame kept gray); the
// histogram needs no neighbours; the reduction for drawing averages what a
// block cut by the right or bottom edge has.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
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

// Starts work(index) on threads 1..threads-1 (as many as can be started),
// runs work(0) on the calling thread, and joins them.
template <class Work>
void onThreads(int threads, const Work& work) {
    std::vector<std::thread> started;
    if (threads > 1) started.reserve(std::size_t(threads - 1));
    for (int index = 1; index < threads; ++index) {
        try {
            started.emplace_back(work, index);
        } catch (const std::system_error&) {
            break;  // the threads already started and this one share the work
        }
    }
    work(0);
    for (std::thread& thread : started) thread.join();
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
    onThreads(split.threads, [&](int index) noexcept {
        for (int band = nextBand++; band < split.bands; band = nextBand++) work(band, index);
    });
}

// Runs rowWork(row) for every row 0..rows-1, split into bands.
template <class RowWork>
void forEachRow(Split split, int rows, const RowWork& rowWork) {
    runBands(split, [&](int band, int) noexcept {
        const int end = bandStart(band + 1, split.bands, rows);
        for (int row = bandStart(band, split.bands, rows); row < end; ++row) rowWork(row);
    });
}

// The ordered pipeline of the band engine, over rows top .. bottom - 1 of a
// picture of `rows` rows. Band b (rows start(b) .. end(b) - 1) needs the
// rows of `context` more each side (clipped to the picture) read before it
// is made, and the rows are read in order, from firstRead() to endRead(),
// into a ring of ringRows() rows; made bands are finished (handed on) one at
// a time in band order. At most `inFlight` bands are begun and not finished,
// each with a slot of its own (b % inFlight); a row stays in the ring until
// every band that reads it is finished, so the ring holds the bands in
// flight and their context: inFlight x bandRows + 2 x context rows at most,
// whatever the picture's height.
struct Pipeline {
    int top = 0;
    int bottom = 0;
    int rows = 0;
    int bandRows = 1;
    int context = 0;
    int threads = 1;  // the calling thread included
    int inFlight = 1;

    int bands() const { return int((std::int64_t(bottom) - top + bandRows - 1) / bandRows); }
    int start(int band) const {
        return top + int(std::min<std::int64_t>(bottom - top, std::int64_t(band) * bandRows));
    }
    int end(int band) const { return start(band + 1); }
    int firstRead() const { return std::max(0, top - context); }
    int endRead() const { return int(std::min<std::int64_t>(rows, std::int64_t(bottom) + context)); }
    int ringRows() const {
        return int(std::min<std::int64_t>(endRead() - firstRead(),
                                          std::int64_t(inFlight) * bandRows + 2 * std::int64_t(context)));
    }
};

// Runs the pipeline: read(first, end) reads rows first .. end - 1 in order
// (one call at a time, rows in increasing order, row y into ring place
// y % ringRows()); work(band, slot, worker) makes a band whose rows are read
// (on any thread; worker < threads names the thread, so per-worker memory
// needs no lock); finish(band, slot) hands a made band on (one call at a
// time, in band order). Each thread takes, in this order of preference, the
// next band to finish, the next band to make, or the next rows to read.
// The first exception any call throws stops the pipeline and is rethrown
// here once every thread has stopped.
template <class Read, class Work, class Finish>
void runPipeline(const Pipeline& pipeline, const Read& read, const Work& work, const Finish& finish) {
    const int bands = pipeline.bands();
    if (bands == 0) return;
    const int inFlight = pipeline.inFlight;
    const std::int64_t ring = pipeline.ringRows();
    const int endRead = pipeline.endRead();
    std::mutex mutex;
    std::condition_variable changed;
    int readRows = pipeline.firstRead();
    bool reading = false;
    int nextWork = 0;
    int nextFinish = 0;
    bool finishing = false;
    std::vector<char> made(std::size_t(inFlight), 0);  // by slot
    std::exception_ptr failure;

    // The rows band b reads, and the first row a band not yet finished reads.
    const auto needs = [&](int band) {
        return std::min<std::int64_t>(endRead, std::int64_t(pipeline.end(band)) + pipeline.context);
    };
    const auto firstHeld = [&] {
        return std::max<std::int64_t>(pipeline.firstRead(),
                                      std::int64_t(pipeline.start(nextFinish)) - pipeline.context);
    };

    const auto loop = [&](int worker) noexcept {
        std::unique_lock lock(mutex);
        while (!failure && nextFinish < bands) {
            try {
                if (!finishing && made[std::size_t(nextFinish % inFlight)]) {
                    const int band = nextFinish;
                    finishing = true;
                    lock.unlock();
                    finish(band, band % inFlight);
                    lock.lock();
                    made[std::size_t(band % inFlight)] = 0;
                    ++nextFinish;
                    finishing = false;
                } else if (nextWork < bands && nextWork < nextFinish + inFlight && readRows >= needs(nextWork)) {
                    const int band = nextWork++;
                    lock.unlock();
                    work(band, band % inFlight, worker);
                    lock.lock();
                    made[std::size_t(band % inFlight)] = 1;
                } else if (!reading && readRows < endRead && readRows < firstHeld() + ring) {
                    const int first = readRows;
                    const int end = int(std::min<std::int64_t>(
                        {std::int64_t(endRead), firstHeld() + ring, std::int64_t(first) + pipeline.bandRows}));
                    reading = true;
                    lock.unlock();
                    read(first, end);
                    lock.lock();
                    readRows = end;
                    reading = false;
                } else {
                    changed.wait(lock);
                    continue;
                }
            } catch (...) {
                if (!lock.owns_lock()) lock.lock();
                if (!failure) failure = std::current_exception();
            }
            changed.notify_all();
        }
    };
    onThreads(pipeline.threads, loop);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace imaging::bands

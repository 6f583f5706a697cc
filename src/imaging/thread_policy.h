// How the imaging library spreads a picture's rows over threads.
#pragma once

#include <cstddef>

namespace imaging {

// At most `maxThreads` threads (0: one per core), the calling thread among
// them, and no more threads than there are `minPixelsPerThread` pixels in the
// picture, so small pictures run on the calling thread alone. The rows are
// cut into a few bands of consecutive rows per thread, and each thread takes
// the next band left until none is; results never depend on the split. Each
// call that takes a policy uses it for that call only: callers running
// several pictures side by side give each its own.
struct ThreadPolicy {
    int maxThreads = 0;
    std::size_t minPixelsPerThread = std::size_t(1) << 17;
    // Rows a band of the band engine (engine.h) when above 0, else the
    // engine's choice (bandRowsFor in engine.cpp). For tests and measurements.
    int bandRows = 0;
};

}  // namespace imaging

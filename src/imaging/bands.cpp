/*
 * Picks how many threads and bands a row loop gets: the thread count comes from the policy or the
 * hardware, is cut by the minimum pixels a thread and by the rows, and each thread gets four
 * bands.
 */
#include "imaging/bands.h"

#include <algorithm>

namespace imaging::bands {

namespace {

constexpr std::size_t kBandsPerThread = 4;

}  // namespace

Split planSplit(std::size_t pixels, int rows, ThreadPolicy policy) {
    std::size_t threads = policy.maxThreads > 0 ? std::size_t(policy.maxThreads)
                                                : std::max(1u, std::thread::hardware_concurrency());
    // For example, 1000 pixels with 400 a thread gives 2 threads; fewer pixels than the minimum
    // gives 0, which the clamp below raises to 1.
    if (policy.minPixelsPerThread > 0) threads = std::min(threads, pixels / policy.minPixelsPerThread);
    threads = std::clamp<std::size_t>(threads, 1, std::size_t(std::max(rows, 1)));
    // The default Split is one thread and one band.
    if (threads == 1) return {};
    const std::size_t bands = std::min(threads * kBandsPerThread, std::size_t(rows));
    return {int(threads), int(bands)};
}

}  // namespace imaging::bands

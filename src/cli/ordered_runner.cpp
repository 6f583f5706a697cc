#include "ordered_runner.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace cli {

std::size_t runOrdered(std::size_t count, int workers, const OrderedTasks& tasks) {
    std::mutex mutex;
    std::condition_variable handedOut;  // a task was queued, or the run ends
    std::condition_variable taskDone;
    std::deque<std::size_t> queue;
    std::vector<char> done(count, 0);
    bool stopping = false;

    std::vector<std::thread> threads;
    const auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            handedOut.wait(lock, [&] { return stopping || !queue.empty(); });
            if (queue.empty()) return;
            const std::size_t index = queue.front();
            queue.pop_front();
            lock.unlock();
            tasks.run(index, false);
            lock.lock();
            done[index] = 1;
            taskDone.notify_one();
        }
    };
    if (workers > 1 && count > 1) {
        try {
            for (std::size_t i = 0; i < std::min(std::size_t(workers), count); ++i) threads.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than asked: those started share the work; with
            // none, the calling thread does it all below.
        }
    }

    const std::size_t ahead = std::max<std::size_t>(threads.size() * 4, 1);
    std::size_t next = 0;      // first task not yet handed out
    std::size_t reported = 0;  // first task not yet reported
    // Reports every task that is done, in order, up to `until`, waiting for
    // each in turn.
    const auto reportUpTo = [&](std::size_t until) {
        while (reported < until) {
            {
                std::unique_lock lock(mutex);
                taskDone.wait(lock, [&] { return done[reported] != 0; });
            }
            tasks.finished(reported++);
        }
    };
    // Reports what is already done without waiting.
    const auto reportReady = [&] {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (reported >= next || !done[reported]) return;
            }
            tasks.finished(reported++);
        }
    };

    while (next < count) {
        if (tasks.stopped && tasks.stopped()) break;
        if (threads.empty() || tasks.alone(next)) {
            reportUpTo(next);
            tasks.started(next);
            tasks.run(next, true);
            {
                std::lock_guard lock(mutex);
                done[next] = 1;
            }
            ++next;
            reportUpTo(next);
            continue;
        }
        if (next - reported >= ahead) reportUpTo(reported + 1);
        tasks.started(next);
        {
            std::lock_guard lock(mutex);
            queue.push_back(next++);
        }
        handedOut.notify_one();
        reportReady();
    }
    reportUpTo(next);

    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    handedOut.notify_all();
    for (std::thread& thread : threads) thread.join();
    return next;
}

}  // namespace cli

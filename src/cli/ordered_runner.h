// Runs the files of a batch side by side while the caller sees them finish
// in list order.
#pragma once

#include <cstddef>
#include <functional>

namespace cli {

struct OrderedTasks {
    // Called on the calling thread, in order, when task i is handed out.
    std::function<void(std::size_t)> started;
    // Does task i; runs on a worker thread, or on the calling thread when it
    // runs alone. Must not throw.
    std::function<void(std::size_t, bool alone)> run;
    // Called on the calling thread, in order 0, 1, 2, ..., as soon as task i
    // and every task before it are done.
    std::function<void(std::size_t)> finished;
    // True for a task that should have the machine to itself: it starts once
    // every earlier task is finished, and no later one starts before it ends.
    std::function<bool(std::size_t)> alone;
    // Optional: true once no further task should be handed out (the run was
    // asked to stop); the tasks handed out already still finish.
    std::function<bool()> stopped;
};

// Runs tasks 0..count-1 on up to `workers` threads (the calling thread hands
// out and reports; with one worker, or when threads cannot be started, it
// runs every task itself). At most a few tasks per worker are handed out
// ahead of the first unfinished one, so results wait in memory only briefly.
// Returns how many tasks were handed out: `count`, or fewer when `stopped`
// said so; tasks 0 to that number less one were run and reported.
std::size_t runOrdered(std::size_t count, int workers, const OrderedTasks& tasks);

}  // namespace cli

// How much picture memory the batch tool lets its files have in flight: each
// file claims what decoding and processing it will allocate, known from its
// header before anything is allocated, and waits until that fits beside the
// claims of the files already running.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <string>
#include <string_view>
#include <mutex>

#include "imaging/engine.h"

class ByteSource;

namespace cli {

// The bytes a picture claims, from its header alone (BMP through
// readBmpHeader, PNG's IHDR, TIFF's first directory): its decoded 24-bit
// rows and the result beside them, 2 x rowStride24(width) x height, what
// its format's reader holds besides (PictureSize::readerBytes: rows,
// strips, tiles, a whole interlaced PNG), and for PNG and TIFF, which are
// decoded from memory, the file's size. An upper bound of what the batch
// tool holds for the file (tests/cli measures it for every reader). Returns
// 0 for a file whose header cannot be read or that is over the
// pixel-storage limit: its load fails before allocating the picture.
std::uint64_t pictureClaim(ByteSource& source);

// The bytes a picture streamed from a BMP file to a BMP file claims (run_jobs.cpp
// chooses which are): what the band engine holds for `prepared` on the
// policy's threads (imaging::streamingBytes: the width times its bands'
// rows, never the picture), and the BMP reader's and writer's blocks of
// rows. `fillBytes`: the source's fill a row, which the engine keeps.
std::uint64_t streamedClaim(const imaging::PreparedRecipe& prepared, std::size_t fillBytes,
                            imaging::ThreadPolicy policy);

// A quarter of the memory the process may use, the default budget: the
// machine's physical memory, or the memory limit of its control group
// (cgroup v2: a Slurm task's --mem, a container's limit) where that is
// smaller.
std::uint64_t defaultMemoryBudget();

// The smallest memory limit set for the control groups named in
// `membership` (the text of /proc/self/cgroup) and the groups above them,
// read under `root` (/sys/fs/cgroup): memory.max of the unified hierarchy,
// memory.limit_in_bytes of version 1's memory controller. 0 where no limit
// is set or none can be read.
std::uint64_t controlGroupLimit(std::string_view membership, const std::string& root);

// The picture memory in flight, bounded by a budget. Safe to use from any
// thread.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t bytes) : budget_(bytes) {}

    // Waits until `claim` fits beside the claims in flight, or until nothing
    // is in flight, and adds it to them. Claims are admitted in the order
    // they were asked for, so a large one is not passed over for ever by
    // smaller ones. A claim over the budget thus runs alone: nothing else is
    // in flight while it is. Returns true when it runs alone.
    bool acquire(std::uint64_t claim);
    // Gives back what acquire(claim) added.
    void release(std::uint64_t claim);

    std::uint64_t budget() const { return budget_; }

private:
    const std::uint64_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t inFlight_ = 0;
    std::uint64_t nextTicket_ = 0;  // handed to the next caller of acquire
    std::uint64_t serving_ = 0;     // the ticket admitted next
};

// Holds a claim on a budget for as long as it lives.
class BudgetClaim {
public:
    BudgetClaim(MemoryBudget& budget, std::uint64_t claim) : budget_(budget), claim_(claim), alone_(budget.acquire(claim)) {}
    ~BudgetClaim() { budget_.release(claim_); }
    BudgetClaim(const BudgetClaim&) = delete;
    BudgetClaim& operator=(const BudgetClaim&) = delete;
    bool alone() const { return alone_; }

private:
    MemoryBudget& budget_;
    std::uint64_t claim_;
    bool alone_;
};

}  // namespace cli

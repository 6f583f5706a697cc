/*
 * Queues open, read and close calls and runs them through an io_uring ring when the kernel offers
 * one with those three operations; otherwise it runs them as plain system calls. The constructor
 * creates the ring and maps its submission, completion and entry areas. A failure at any step
 * tears everything down and leaves ring_ at -1. run() hands the queue to runInRing in turns of at
 * most entries_ calls, and each turn waits for all of its completions. If a turn fails, the ring
 * is torn down and every call the ring did not take is run directly. Results land through the
 * callers' pointers, with kPending marking those not yet given.
 */
#include "call_batch.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace cli {

namespace {

// A result not yet given: no system call returns it.
constexpr int kPending = INT_MIN;

// Asks the kernel for a ring with at least `entries` submission slots. It fills `parameters` with
// the sizes and offsets needed for mapping, and returns the ring descriptor, or -1 with errno set.
int setUpRing(unsigned entries, io_uring_params* parameters) {
    return int(::syscall(__NR_io_uring_setup, entries, parameters));
}

// Submits `submit` entries and, when `wait` is above zero, blocks until that many completions are
// ready; returns the count of entries taken, or -1 with errno set.
int enterRing(int ring, unsigned submit, unsigned wait) {
    return int(::syscall(__NR_io_uring_enter, ring, submit, wait, wait > 0 ? IORING_ENTER_GETEVENTS : 0u, nullptr, 0));
}

// Whether the system's io_uring carries every operation used here.
bool carriesOperations(int ring) {
    // Room for operation codes 0 to 255 in the probe; the kernel fills last_op and the flags of
    // each operation it knows.
    constexpr unsigned kOperations = 256;
    const std::size_t size = sizeof(io_uring_probe) + kOperations * sizeof(io_uring_probe_op);
    // The () zeroes the bytes, and nothrow turns an allocation failure into a plain false.
    const std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[size]());
    if (!bytes) return false;
    auto* probe = reinterpret_cast<io_uring_probe*>(bytes.get());
    if (::syscall(__NR_io_uring_register, ring, IORING_REGISTER_PROBE, probe, kOperations) != 0) return false;
    // An operation past last_op is unknown to this kernel, and each of the three must also be
    // marked supported.
    for (const unsigned operation : {unsigned(IORING_OP_OPENAT), unsigned(IORING_OP_READ), unsigned(IORING_OP_CLOSE)})
        if (operation > probe->last_op || !(probe->ops[operation].flags & IO_URING_OP_SUPPORTED)) return false;
    return true;
}

void* mapRing(int ring, std::size_t size, off_t which) {
    // The offset chooses which area of the ring is mapped; MAP_POPULATE maps its pages in at once.
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, which);
    return map == MAP_FAILED ? nullptr : map;
}

}  // namespace

CallBatch::CallBatch(unsigned entries) {
    calls_.reserve(entries);  // a round of calls queues without allocating
    // QUARNEL_IO_URING=0 leaves ring_ at -1, so every call runs directly; any other value, or
    // none, tries the ring.
    const char* wanted = std::getenv("QUARNEL_IO_URING");
    if (wanted && std::strcmp(wanted, "0") == 0) return;
    // A setup that fails partway is undone whole, so batched() reports false and nothing stays
    // mapped or open.
    if (!setUp(entries)) tearDown();
}

CallBatch::~CallBatch() { tearDown(); }

void CallBatch::tearDown() noexcept {
    if (entriesMap_) ::munmap(entriesMap_, entriesMapSize_);
    // With a single mapping both pointers are equal, so that area is unmapped once, through the
    // submission pointer.
    if (completionMap_ && completionMap_ != submissionMap_) ::munmap(completionMap_, completionMapSize_);
    if (submissionMap_) ::munmap(submissionMap_, submissionMapSize_);
    entriesMap_ = completionMap_ = submissionMap_ = nullptr;
    if (ring_ >= 0) ::close(ring_);
    ring_ = -1;
}

bool CallBatch::setUp(unsigned entries) {
    io_uring_params parameters{};
    ring_ = setUpRing(entries, &parameters);
    if (ring_ < 0) return false;
    // A ring lacking one of the operations counts as no ring; the constructor's tearDown then
    // closes it.
    if (!carriesOperations(ring_)) return false;
    // The kernel may round the slot count up, so turns in run() use the count it gave.
    entries_ = parameters.sq_entries;
    // Each ring area ends after its last array: the submission ring after its index array, the
    // completion ring after its entries.
    submissionMapSize_ = parameters.sq_off.array + parameters.sq_entries * sizeof(unsigned);
    completionMapSize_ = parameters.cq_off.cqes + parameters.cq_entries * sizeof(io_uring_cqe);
    if (parameters.features & IORING_FEAT_SINGLE_MMAP) {
        // One mapping then holds both rings, so it must be as large as the larger of the two.
        submissionMapSize_ = completionMapSize_ = std::max(submissionMapSize_, completionMapSize_);
        submissionMap_ = completionMap_ = mapRing(ring_, submissionMapSize_, IORING_OFF_SQ_RING);
    } else {
        submissionMap_ = mapRing(ring_, submissionMapSize_, IORING_OFF_SQ_RING);
        completionMap_ = mapRing(ring_, completionMapSize_, IORING_OFF_CQ_RING);
    }
    entriesMapSize_ = parameters.sq_entries * sizeof(io_uring_sqe);
    entriesMap_ = mapRing(ring_, entriesMapSize_, IORING_OFF_SQES);
    if (!submissionMap_ || !completionMap_ || !entriesMap_) return false;
    auto* submission = static_cast<std::uint8_t*>(submissionMap_);
    auto* completion = static_cast<std::uint8_t*>(completionMap_);
    submissionTail_ = reinterpret_cast<unsigned*>(submission + parameters.sq_off.tail);
    // The masks are fixed at setup and read once; heads and tails move, so they are kept as
    // pointers into the mapping.
    submissionMask_ = *reinterpret_cast<unsigned*>(submission + parameters.sq_off.ring_mask);
    submissionArray_ = reinterpret_cast<unsigned*>(submission + parameters.sq_off.array);
    completionHead_ = reinterpret_cast<unsigned*>(completion + parameters.cq_off.head);
    completionTail_ = reinterpret_cast<unsigned*>(completion + parameters.cq_off.tail);
    completionMask_ = *reinterpret_cast<unsigned*>(completion + parameters.cq_off.ring_mask);
    completionEntries_ = completion + parameters.cq_off.cqes;
    return true;
}

// The result is set to kPending at once, so run() can spot a call the ring took but never
// answered.
void CallBatch::openAt(int folder, const char* name, int flags, int* result) {
    *result = kPending;
    // The folder travels in fd and the flags in count, since all kinds share Call's fields.
    calls_.push_back({Kind::OpenAt, folder, name, unsigned(flags), 0, result});
}

void CallBatch::read(int fd, void* buffer, unsigned count, std::uint64_t offset, int* result) {
    *result = kPending;
    calls_.push_back({Kind::Read, fd, buffer, count, offset, result});
}

// No result pointer: a close's outcome is neither stored nor waited for by the caller.
void CallBatch::close(int fd) { calls_.push_back({Kind::Close, fd, nullptr, 0, 0, nullptr}); }

void CallBatch::runDirectly(const Call& call) noexcept {
    for (;;) {
        int result = 0;
        switch (call.kind) {
        case Kind::OpenAt:
            result = ::openat(call.fd, static_cast<const char*>(call.pointer), int(call.count));
            break;
        case Kind::Read:
            result = int(::pread(call.fd, const_cast<void*>(call.pointer), call.count, off_t(call.offset)));
            break;
        case Kind::Close:
            ::close(call.fd);  // never again after EINTR: the descriptor is gone either way
            return;
        }
        // An interrupted call is made again. An error is stored as a negative errno, as ring
        // completions give it, so both ways look alike.
        if (result < 0 && errno == EINTR) continue;
        *call.result = result < 0 ? -errno : result;
        return;
    }
}

void CallBatch::run() noexcept {
    // Turns of at most entries_ calls: with entries_ 256 and 600 calls, the turns are [0,256),
    // [256,512) and [512,600). A teardown sets ring_ to -1 and ends the loop.
    for (std::size_t first = 0; first < calls_.size() && ring_ >= 0; first += entries_) {
        const std::size_t end = std::min(calls_.size(), first + entries_);
        if (!runInRing(first, end)) tearDown();  // what it did not take is done directly, from now on
    }
    for (const Call& call : calls_) {
        if (!call.taken) runDirectly(call);
        else if (call.result && *call.result == kPending) *call.result = -EIO;  // in flight when the ring failed
    }
    // Emptied with its capacity kept, so the next round again queues without allocating.
    calls_.clear();
}

bool CallBatch::runInRing(std::size_t first, std::size_t end) noexcept {
    auto* submissions = static_cast<io_uring_sqe*>(entriesMap_);
    const unsigned count = unsigned(end - first);
    const unsigned tail = *submissionTail_;  // only this thread moves it
    for (unsigned k = 0; k < count; ++k) {
        const Call& call = calls_[first + k];
        // Slots wrap around the ring: with tail 300, mask 255 and k 0, the slot is 44.
        const unsigned slot = (tail + k) & submissionMask_;
        io_uring_sqe& entry = submissions[slot];
        // Cleared first, because a slot still holds the fields of its previous use.
        std::memset(&entry, 0, sizeof entry);
        entry.fd = call.fd;
        // The call's index in calls_ comes back in its completion, so reap finds whose result it
        // is.
        entry.user_data = first + k;
        switch (call.kind) {
        case Kind::OpenAt:
            entry.opcode = IORING_OP_OPENAT;
            entry.addr = reinterpret_cast<std::uintptr_t>(call.pointer);
            entry.open_flags = call.count;
            break;
        case Kind::Read:
            entry.opcode = IORING_OP_READ;
            entry.addr = reinterpret_cast<std::uintptr_t>(call.pointer);
            entry.len = call.count;
            entry.off = call.offset;
            break;
        case Kind::Close:
            entry.opcode = IORING_OP_CLOSE;
            break;
        }
        // The index array points each position at the entry in the same slot.
        submissionArray_[slot] = slot;
    }
    // Release order, so the kernel sees the filled entries before it sees the new tail.
    __atomic_store_n(submissionTail_, tail + count, __ATOMIC_RELEASE);

    // The system takes the entries in order; those it has not taken when it
    // fails are taken back.
    unsigned submitted = 0;
    unsigned completed = 0;
    // Reads every completion between head and tail, stores each result and counts it. Close calls
    // have no pointer to fill.
    const auto reap = [&] {
        unsigned head = *completionHead_;
        const unsigned last = __atomic_load_n(completionTail_, __ATOMIC_ACQUIRE);
        for (; head != last; ++head) {
            const auto& completion = static_cast<const io_uring_cqe*>(completionEntries_)[head & completionMask_];
            Call& call = calls_[std::size_t(completion.user_data)];
            if (call.result) *call.result = completion.res;
            ++completed;
        }
        // Moving the head frees those completion slots for the kernel's reuse.
        __atomic_store_n(completionHead_, head, __ATOMIC_RELEASE);
    };
    // Errors meaning busy rather than broken: EAGAIN and EBUSY come when the completion ring has
    // no room for more.
    const auto transient = [] { return errno == EINTR || errno == EAGAIN || errno == EBUSY; };
    bool failed = false;
    while (submitted < count) {
        // Submits what remains without waiting; completions are gathered afterwards.
        const int taken = enterRing(ring_, count - submitted, 0);
        if (taken > 0) {
            // The kernel takes entries in order, so the ones it took are the first `taken` of
            // those not yet submitted.
            for (int k = 0; k < taken; ++k) calls_[first + submitted + unsigned(k)].taken = true;
            submitted += unsigned(taken);
        } else if (taken < 0 && transient()) {
            // Short of room for completions: make some, then again.
            reap();
            // Waits for one completion only when some are outstanding, to free room. A hard
            // failure of that wait ends submitting.
            if (completed < submitted && enterRing(ring_, 0, 1) < 0 && !transient()) {
                failed = true;
                break;
            }
        } else {
            // Nothing taken, or an error that is not transient.
            failed = true;
            break;
        }
    }
    // The tail drops back past the entries not taken, so the kernel cannot take them later while
    // run() also makes them directly.
    if (submitted < count) __atomic_store_n(submissionTail_, tail + submitted, __ATOMIC_RELEASE);
    // Every taken call is waited for, so its name or buffer is out of the kernel's use once this
    // returns true.
    for (reap(); completed < submitted; reap()) {
        if (enterRing(ring_, 0, submitted - completed) < 0 && !transient())
            return false;  // calls in flight are waited for no longer
    }
    // After a failed submission the taken calls still have their results, but false makes run()
    // tear the ring down.
    return !failed;
}

}  // namespace cli

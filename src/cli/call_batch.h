// Many small file calls (open, read, close) made together: queued, then run
// at once through one io_uring submission, so that a thousand calls cost a
// few entries into the system rather than a thousand. Where the system
// offers no io_uring with these operations (an older kernel, a sandbox that
// forbids it, QUARNEL_IO_URING=0 in the environment), or a submission fails,
// the calls are made one by one instead, with the same results: the caller
// never sees which way they went.
#pragma once

#include <cstdint>
#include <vector>

namespace cli {

class CallBatch {
public:
    // Room for `entries` calls in flight at once (more are run in turns).
    explicit CallBatch(unsigned entries = 256);
    ~CallBatch();
    CallBatch(const CallBatch&) = delete;
    CallBatch& operator=(const CallBatch&) = delete;

    // Whether the calls go through io_uring.
    bool batched() const { return ring_ >= 0; }

    // Queue a call; each runs at the next run(), which stores its result in
    // `*result` as the system call returns it, a negative error number on
    // failure (-ENOENT). The calls of one run() may run in any order: a call
    // that needs another's result (a read of a file opened) goes in a later
    // run(). `name` and `buffer` must stay valid until then.
    void openAt(int folder, const char* name, int flags, int* result);
    void read(int fd, void* buffer, unsigned count, std::uint64_t offset, int* result);
    // A failed close of a file read is nothing to act on: no result.
    void close(int fd);

    // Runs every call queued. Never throws.
    void run() noexcept;

private:
    enum class Kind : std::uint8_t { OpenAt, Read, Close };
    struct Call {
        Kind kind;
        int fd;  // the folder for OpenAt
        const void* pointer;  // the name or the buffer
        unsigned count;  // open flags, or bytes to read
        std::uint64_t offset;
        int* result;
        bool taken = false;  // by the ring, which gives its result
    };

    bool setUp(unsigned entries);
    void tearDown() noexcept;
    static void runDirectly(const Call& call) noexcept;
    // Runs calls_[first, end) through the ring; false when the ring failed
    // (the calls without a result are then run directly).
    bool runInRing(std::size_t first, std::size_t end) noexcept;

    std::vector<Call> calls_;
    int ring_ = -1;
    unsigned entries_ = 0;
    // The rings shared with the system.
    void* submissionMap_ = nullptr;
    std::size_t submissionMapSize_ = 0;
    void* completionMap_ = nullptr;
    std::size_t completionMapSize_ = 0;
    void* entriesMap_ = nullptr;
    std::size_t entriesMapSize_ = 0;
    unsigned* submissionTail_ = nullptr;
    unsigned submissionMask_ = 0;
    unsigned* submissionArray_ = nullptr;
    unsigned* completionHead_ = nullptr;
    unsigned* completionTail_ = nullptr;
    unsigned completionMask_ = 0;
    void* completionEntries_ = nullptr;
};

}  // namespace cli

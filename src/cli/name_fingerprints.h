// Which names a long stream of names has held, in 11 to 21 bytes a name
// instead of the names themselves: for telling, while a list of a million
// entries streams past, whether an entry's output was named before.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace cli {

// SipHash-2-4 of `bytes` under the 128-bit `key` (two little-endian words),
// as Aumasson and Bernstein define it: a 64-bit value that, for a key
// nobody knows, no one can make two chosen names share.
std::uint64_t sipHash24(const std::array<std::uint64_t, 2>& key, std::string_view bytes);

// The fingerprints (sipHash24 under a key drawn at random for each set) of
// the names added, in an open-addressed table at most three quarters full
// that doubles as it fills: 8 bytes a slot, 16 MiB for a million names.
//
// A fingerprint found again says only that the name was probably added
// before; the caller confirms by the names. Among n different names two
// share a fingerprint with a chance of about n^2 / 2^65 (3 in a million for
// ten million names), and a list cannot be made to collide on purpose, the
// key being unknown, so that confirmation is almost never in vain.
class NameFingerprints {
public:
    NameFingerprints();
    explicit NameFingerprints(const std::array<std::uint64_t, 2>& key);

    // Adds the fingerprint of `name`; returns false when it was there already.
    bool insert(std::string_view name);

    std::size_t size() const { return count_; }
    // The bytes the table takes.
    std::size_t bytes() const { return slots_.size() * sizeof(std::uint64_t); }

private:
    void grow();
    void place(std::uint64_t fingerprint);

    std::array<std::uint64_t, 2> key_;
    std::vector<std::uint64_t> slots_;  // 0: empty; a fingerprint of 0 is kept as 1
    std::size_t count_ = 0;
};

}  // namespace cli

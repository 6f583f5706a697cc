/*
 * Keeps a set of name fingerprints (a keyed 64-bit SipHash of each name) in a linear-probing table
 * whose slot is picked by the fingerprint's low bits, with 0 marking an empty slot. insert hashes
 * under the set's own key, trims the hash with the process-wide mask that keepFingerprintBits
 * sets, probes, and doubles the table through grow and place once it is more than three quarters
 * full. The mask is read when each insert runs, so it applies to every set made afterwards.
 */
#include "name_fingerprints.h"
#include "name_fingerprints_testing.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <algorithm>
#include <chrono>
#include <cstring>

namespace cli {

namespace {

constexpr std::size_t kFirstSlots = 1024;  // a power of two

// Shared by every set in the process. The relaxed load in insert only needs the value, not any
// ordering with other memory.
std::atomic<std::uint64_t> fingerprintMask{~std::uint64_t(0)};  // keepFingerprintBits

std::uint64_t littleEndianWord(const char* bytes, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) word |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return word;
}

// A key no list can be made for: from the system's random source, or where
// that fails from the clock and the process.
std::array<std::uint64_t, 2> randomKey() {
    std::array<std::uint64_t, 2> key{};
    if (::getrandom(key.data(), sizeof key, 0) == ssize_t(sizeof key)) return key;
    key[0] = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    key[1] = (std::uint64_t(::getpid()) << 32) ^ std::uint64_t(reinterpret_cast<std::uintptr_t>(&key));
    return key;
}

}  // namespace

std::uint64_t sipHash24(const std::array<std::uint64_t, 2>& key, std::string_view bytes) {
    std::uint64_t v0 = 0x736f6d6570736575ull ^ key[0];
    std::uint64_t v1 = 0x646f72616e646f6dull ^ key[1];
    std::uint64_t v2 = 0x6c7967656e657261ull ^ key[0];
    std::uint64_t v3 = 0x7465646279746573ull ^ key[1];
    const auto round = [&] {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    };
    const auto compress = [&](std::uint64_t word) {
        v3 ^= word;
        round();
        round();
        v0 ^= word;
    };
    // The bytes rounded down to whole 8-byte words: for 13 bytes, one word of 8 is compressed here
    // and 5 are left for the last word.
    const std::size_t whole = bytes.size() & ~std::size_t(7);
    for (std::size_t at = 0; at < whole; at += 8) compress(littleEndianWord(bytes.data() + at, 8));
    // The last word: the bytes left and the length's low byte at the top.
    compress(littleEndianWord(bytes.data() + whole, bytes.size() - whole) | (std::uint64_t(bytes.size()) << 56));
    // The finalization below always runs, so even an empty name hashes to a key-dependent value.
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

void keepFingerprintBits(int bits) {
    // Bits of 0 or below keep 1 bit, like 1 does; for example, bits 16 gives the mask 0xffff.
    fingerprintMask = bits >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << std::max(bits, 1)) - 1;
}

NameFingerprints::NameFingerprints() : NameFingerprints(randomKey()) {}

NameFingerprints::NameFingerprints(const std::array<std::uint64_t, 2>& key) : key_(key), slots_(kFirstSlots, 0) {}

bool NameFingerprints::insert(std::string_view name) {
    // With few bits kept, different names share fingerprints often: with 1 bit, every fingerprint
    // becomes 1 once 0 is moved to 1, so every name after the first is reported as already there.
    std::uint64_t fingerprint = sipHash24(key_, name) & fingerprintMask.load(std::memory_order_relaxed);
    if (fingerprint == 0) fingerprint = 1;
    const std::size_t mask = slots_.size() - 1;
    // Linear probing; the fingerprint is uniform, so its low bits are the slot.
    for (std::size_t slot = fingerprint & mask;; slot = (slot + 1) & mask) {
        if (slots_[slot] == fingerprint) return false;
        if (slots_[slot] == 0) {
            slots_[slot] = fingerprint;
            break;
        }
    }
    // With the first 1024 slots, the table grows when the 769th fingerprint goes in (768 is 1024 /
    // 4 * 3), so probe runs stay short.
    if (++count_ > slots_.size() / 4 * 3) grow();
    return true;
}

// Only for grow. It has no duplicate check because the fingerprints it receives were all distinct
// in the old table.
void NameFingerprints::place(std::uint64_t fingerprint) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = fingerprint & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = fingerprint;
}

void NameFingerprints::grow() {
    // The swap leaves slots_ empty at twice the size, and the previous slots in old for
    // reinsertion. The mask in place must come from the new size.
    std::vector<std::uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    for (const std::uint64_t fingerprint : old)
        if (fingerprint != 0) place(fingerprint);
}

}  // namespace cli

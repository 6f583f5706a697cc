// Where a bitmap's pixel rows live: small blocks on the heap, large ones
// mapped on 2 MiB boundaries with transparent huge pages, and a few large
// blocks kept after release for the next picture of about the same size.
#pragma once

#include <cstddef>
#include <cstdint>

// Storage for `bytes` bytes, all zero unless `zeroed` is false (for a caller
// that writes every byte itself). `mappedLength` is set to the mapped length
// for a mapped block, 0 for a heap block; hand both back to
// releasePixelStorage. Returns null when the system has no memory to give.
// Safe to call from any thread.
std::uint8_t* allocatePixelStorage(std::size_t bytes, bool zeroed, std::size_t& mappedLength);

// Gives back what allocatePixelStorage returned, with its mapped length; a
// null heap block is ignored. Safe to call from any thread, also during
// static destruction.
void releasePixelStorage(std::uint8_t* data, std::size_t mappedLength) noexcept;

// Writing 24-bit BMP files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bitmap/TBitmap.h"

// Emits the BMP file image of `bitmap` through `sink`, in order: file header,
// 40-byte info header, the palette (if any, at most 256 entries), then the
// rows from the bottom row up, each a full stride with its fill bytes. An
// empty bitmap emits nothing.
void encodeBmp(const TBitmap& bitmap,
               const std::function<void(const std::uint8_t*, std::size_t)>& sink);

// The whole file image in memory.
std::vector<std::uint8_t> encodeBmp(const TBitmap& bitmap);

// Writes the file image to `path` with SafeFileWriter: the target is replaced
// only once every byte is on disk. Throws EFCreateError or EWriteError.
void writeBmpFile(const TBitmap& bitmap, const std::string& path);

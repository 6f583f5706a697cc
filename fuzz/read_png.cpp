// One fuzz input: a PNG file image, read as the batch tool reads it, then
// encoded again as PNG and read back.
//
// Whatever the bytes, the read must end with a picture or one of the bitmap
// errors; any other exception, sanitizer report, leak or hang is a finding.
// The header probe (the memory claim's source) must give the size of a
// picture that reads. A picture that reads must survive its own encoding: the PNG written reads
// back to the same pixels.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bitmap/byte_source.h"
#include "formats/png_io.h"

namespace {

// Pictures larger than this are refused like those over the real limit:
// filling megabytes runs the same code as small pictures do, only slower.
constexpr std::uint64_t kLargestRunPixelBytes = 1ull << 20;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "quarnel fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TBitmap bitmap;
    try {
        bitmap = formats::readPng(data, size, kLargestRunPixelBytes);
    } catch (const Exception& e) {
        if (e.Message().empty()) fail("error without a message");
        return 0;
    }
    if (bitmap.Empty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) fail("a read without an error gave no picture");
    MemorySource source(data, size);
    const std::optional<formats::PictureSize> probed = formats::readPngSize(source);
    if (!probed || probed->width != std::uint64_t(bitmap.Width()) || probed->height != std::uint64_t(bitmap.Height()) ||
        probed->readerBytes == 0)
        fail("the header probe disagrees with the picture read");

    const std::vector<std::uint8_t> file = formats::encodePng(bitmap);
    const TBitmap back = formats::readPng(file.data(), file.size(), kLargestRunPixelBytes);
    if (back.Width() != bitmap.Width() || back.Height() != bitmap.Height()) fail("encoded PNG reads back at another size");
    for (int y = 0; y < bitmap.Height(); ++y)
        if (std::memcmp(back.ScanLine(y), bitmap.ScanLine(y), 3 * std::size_t(bitmap.Width())) != 0)
            fail("encoded PNG reads back with other pixels");
    return 0;
}

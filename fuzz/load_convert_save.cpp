// One fuzz input: a BMP file image, loaded, converted to 24 bits and saved
// to memory, the way the window and the batch tool handle a file.
//
// Whatever the bytes, the load must end with a picture or one of the bitmap
// errors; any other exception, sanitizer report or hang is a finding. A
// picture that loads must also survive its own save: the file written has the
// size its header states, and reading it back gives the same rows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bitmap/bmp_reader.h"
#include "bitmap/bmp_writer.h"
#include "bitmap/byte_source.h"

namespace {

// Pictures that pass the pixel-storage limit but would take more than this
// are skipped: each run would spend its time filling megabytes through the
// same code that small pictures take (a 16 MiB cap cut the fuzzer to 30 runs
// a second), and blocks this small come from the heap, where the address
// sanitizer guards both ends. Claims over the limit, refused before anything
// is allocated, are still run.
constexpr std::uint64_t kLargestRunPixelBytes = 1ull << 20;

std::uint64_t field(const std::uint8_t* data, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | data[at + std::size_t(i)];
    return v;
}

// True when the header claims a picture that loads but is too big to run.
bool tooBigToRun(const std::uint8_t* data, std::size_t size) {
    if (size < 26) return false;
    const bool core = field(data, 14, 4) == 12;
    std::uint64_t width = field(data, 18, core ? 2 : 4);
    std::uint64_t height = field(data, core ? 20 : 22, core ? 2 : 4);
    if (!core) {
        width = std::uint64_t(std::llabs(std::int64_t(std::int32_t(width))));
        height = std::uint64_t(std::llabs(std::int64_t(std::int32_t(height))));
    }
    if (!fitsPixelStorage(width, height)) return false;  // refused by the reader
    return rowStride24(width) * height > kLargestRunPixelBytes;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "quarnel fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (tooBigToRun(data, size)) return -1;  // not added to the corpus

    TBitmap bitmap;
    TLoadReport report;
    try {
        MemorySource source(data, size);
        bitmap = readBmp(source, &report);
    } catch (const Exception& e) {
        if (e.Message().empty()) fail("error without a message");
        if (!bitmap.Empty()) fail("a failed load left a picture behind");
        return 0;
    }
    if (report.missingRows < 0 || report.missingRows > bitmap.Height()) fail("missing rows outside the picture");
    if (report.missingBytes > 0 && report.missingRows == 0) fail("missing bytes without a missing row");
    bitmap.SetPixelFormat(pf24bit);

    const std::vector<std::uint8_t> file = encodeBmp(bitmap);
    if (bitmap.Empty()) {
        if (!file.empty()) fail("an empty picture wrote bytes");
        return 0;
    }
    const std::uint64_t expected =
        54 + 4 * std::uint64_t(bitmap.Palette().size()) + bitmap.RowStride() * std::uint64_t(bitmap.Height());
    if (file.size() != expected) fail("saved file has the wrong size");

    TBitmap back;
    back.LoadFromMemory(file.data(), file.size());
    if (back.Width() != bitmap.Width() || back.Height() != bitmap.Height() ||
        back.RowStride() != bitmap.RowStride() || back.Palette() != bitmap.Palette())
        fail("saved file reads back with another size or palette");
    for (int y = 0; y < bitmap.Height(); ++y)
        if (std::memcmp(back.ScanLine(y), std::as_const(bitmap).ScanLine(y), bitmap.RowStride()) != 0)
            fail("saved file reads back with other pixels");
    return 0;
}

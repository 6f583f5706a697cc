// PNG through libpng (png_detail.h says how its errors are caught).
#include "formats/png_io.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "bitmap/bmp_writer.h"
#include "bitmap/byte_source.h"
#include "bitmap/errors.h"
#include "formats/format_table.h"
#include "formats/png_detail.h"

namespace formats {

namespace {

using namespace png_detail;

// The widest and highest picture any limit could let through; the exact
// pixel-storage check follows once the header is read.
png_uint_32 largestSide(std::uint64_t maxPixelBytes) {
    const std::uint64_t side = maxPixelBytes / 3;
    return png_uint_32(side < PNG_UINT_31_MAX ? side : PNG_UINT_31_MAX);
}

// Reads every pass of every row. Rows land `stride` bytes apart from
// `rows`; with `composite` (alpha, one pass) `rows` is one row's buffer and
// each row is composited into `composite` + y * `compositeStride` at once.
bool readRows(png_structp png, png_infop info, const PngLayout* layout, std::uint8_t* rows, std::size_t stride,
              std::uint8_t* composite, std::size_t compositeStride) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < layout->passes; ++pass) {
        for (png_uint_32 y = 0; y < layout->height; ++y) {
            std::uint8_t* row = composite ? rows : rows + std::size_t(y) * stride;
            png_read_row(png, row, nullptr);
            if (composite) compositeOnWhite(row, composite + std::size_t(y) * compositeStride, layout->width);
        }
    }
    png_read_end(png, info);
    return true;
}

// Writes the header and the rows of `form`. `rows` are the bitmap's rows,
// `stride` apart; `buffer` holds one row of the file's form for the gray forms.
bool writeAll(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height, Tones form,
              const std::uint8_t* rows, std::size_t stride, std::uint8_t* buffer) {
    if (setjmp(png_jmpbuf(png))) return false;
    writeHead(png, info, width, height, form);
    for (png_uint_32 y = 0; y < height; ++y) {
        const std::uint8_t* pixel = rows + std::size_t(y) * stride;
        if (form == Tones::Colour) {
            png_write_row(png, pixel);
            continue;
        }
        packGrayRow(pixel, width, form, buffer);
        png_write_row(png, buffer);
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

TBitmap readPng(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixelBytes) {
    // The format puts IHDR first, and the header probe (the memory claim)
    // reads it there; libpng would skip an ancillary chunk before it.
    if (size >= 16 && png_sig_cmp(data, 0, 8) == 0 && std::memcmp(data + 12, "IHDR", 4) != 0)
        throw EInvalidGraphic("PNG: the first chunk is not IHDR");
    PngState state;
    state.data = data;
    state.size = size;
    const PngStructs structs(true, state);
    png_structp png = structs.png;
    png_infop info = structs.info;

    png_set_read_fn(png, &state, readFromMemory);
    setReaderLimits(png, largestSide(maxPixelBytes));

    PngLayout layout;
    if (!readLayout(png, info, &layout)) throw pngError(state);
    // The bitmap library's limit, before any pixel storage is allocated.
    checkPixelStorage(layout.width, layout.height, maxPixelBytes);
    if ((layout.channels != 3 && layout.channels != 4) || layout.rowBytes != std::size_t(layout.width) * layout.channels)
        throw EInvalidGraphic("PNG: unexpected row layout after the transforms");

    BitmapBuilder builder(int(layout.width), int(layout.height), pf24bit);
    std::vector<std::uint8_t> buffer;
    bool done = false;
    try {
        if (layout.channels == 3) {
            done = readRows(png, info, &layout, builder.row(0), builder.stride(), nullptr, 0);
        } else if (layout.passes == 1) {
            buffer.resize(layout.rowBytes);
            done = readRows(png, info, &layout, buffer.data(), 0, builder.row(0), builder.stride());
        } else {
            // An interlaced picture with alpha is whole only after the last
            // pass; it is composited then.
            buffer.resize(layout.rowBytes * std::size_t(layout.height));
            done = readRows(png, info, &layout, buffer.data(), layout.rowBytes, nullptr, 0);
            if (done)
                for (png_uint_32 y = 0; y < layout.height; ++y)
                    compositeOnWhite(buffer.data() + std::size_t(y) * layout.rowBytes, builder.row(int(y)), layout.width);
        }
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("Out of system resources", "no memory for PNG rows");
    }
    if (!done) throw pngError(state);
    return builder.take();
}

void writePng(const TBitmap& bitmap, const ByteSink& sink) {
    if (bitmap.Empty()) throw EInvalidGraphicOperation("No image to encode", "an empty bitmap has no PNG form");
    const Tones tones = tonesOf(bitmap);
    std::vector<std::uint8_t> buffer(std::size_t(bitmap.Width()));
    PngState state;
    state.sink = &sink;
    const PngStructs structs(false, state);
    png_structp png = structs.png;
    png_infop info = structs.info;
    png_set_write_fn(png, &state, writeToSink, noFlush);
    if (!writeAll(png, info, png_uint_32(bitmap.Width()), png_uint_32(bitmap.Height()), tones, bitmap.Bits(),
                  bitmap.RowStride(), buffer.data())) {
        if (state.sinkError) std::rethrow_exception(state.sinkError);
        throw EOutOfResources("Out of system resources", std::string("PNG: ") + state.message);
    }
}

std::vector<std::uint8_t> encodePng(const TBitmap& bitmap) {
    std::vector<std::uint8_t> output;
    writePng(bitmap, [&](const std::uint8_t* data, std::size_t count) { output.insert(output.end(), data, data + count); });
    return output;
}

std::optional<PictureSize> readPngSize(ByteSource& source) {
    // Signature (8 bytes), then the first chunk: length 13, "IHDR", width
    // and height as big-endian 32-bit numbers, bit depth, colour type,
    // compression, filter and interlace methods a byte each.
    std::uint8_t head[29];
    source.seek(0);
    if (source.read(head, sizeof head) != sizeof head) return std::nullopt;
    if (formatOfContents(head, sizeof head) != PictureFormat::Png || std::memcmp(head + 12, "IHDR", 4) != 0)
        return std::nullopt;
    const auto bigEndian = [](const std::uint8_t* p) {
        return std::uint64_t(p[0]) << 24 | std::uint64_t(p[1]) << 16 | std::uint64_t(p[2]) << 8 | p[3];
    };
    PictureSize size{bigEndian(head + 16), bigEndian(head + 20)};
    // libpng's two rows at the file's depth (at most 8 bytes a pixel) and
    // the reader's row of 4; an interlaced picture that may have alpha is
    // held whole at 4 bytes a pixel until its last pass (tRNS may come
    // later in the file: any interlaced picture counts); zlib's and
    // libpng's state with a margin.
    const bool interlaced = head[28] != 0;
    if (fitsPixelStorage(size.width, size.height))
        size.readerBytes = (2u << 20) + 20 * size.width + (interlaced ? 4 * size.width * size.height : 0);
    return size;
}

}  // namespace formats

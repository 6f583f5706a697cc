// PNG through libpng.
//
// libpng reports errors by longjmp to the setjmp in the function that called
// it. So every call into libpng happens in one of a few plain functions
// below that hold no C++ object with a destructor (a longjmp past one would
// skip it) and return false after an error; the C++ around them allocates,
// throws and cleans up. libpng's own messages go into the state's buffer,
// never to stderr.
#include "formats/png_io.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "bitmap/bmp_writer.h"
#include "bitmap/byte_source.h"
#include "bitmap/errors.h"
#include "formats/format_table.h"

namespace formats {

namespace {

struct PngState {
    const std::uint8_t* data = nullptr;  // reading: the file image
    std::size_t size = 0;
    std::size_t position = 0;
    const ByteSink* sink = nullptr;  // writing: where the file image goes
    std::exception_ptr sinkError;     // what the sink threw
    char message[200] = {};
};

void keepError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

void readFromMemory(png_structp png, png_bytep destination, std::size_t count) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (count > state->size - state->position) png_error(png, "the file ends before the picture does");
    std::memcpy(destination, state->data + state->position, count);
    state->position += count;
}

// The sink's exception is kept and libpng stopped: no C++ exception may
// pass through libpng's frames.
void writeToSink(png_structp png, png_bytep data, std::size_t count) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    try {
        (*state->sink)(data, count);
    } catch (...) {
        state->sinkError = std::current_exception();
    }
    if (state->sinkError) png_error(png, "the file could not be written");
}

void noFlush(png_structp) {}

// What the reader learns from the header, after the transforms are set.
struct PngLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int passes = 1;
    int channels = 0;        // 3 (blue, green, red) or 4 (with alpha)
    std::size_t rowBytes = 0;
};

// The widest and highest picture any limit could let through; the exact
// pixel-storage check follows once the header is read.
png_uint_32 largestSide(std::uint64_t maxPixelBytes) {
    const std::uint64_t side = maxPixelBytes / 3;
    return png_uint_32(side < PNG_UINT_31_MAX ? side : PNG_UINT_31_MAX);
}

// Reads the header and asks libpng for 8-bit blue, green, red (and alpha
// where the file has any) whatever the file holds.
bool readLayout(png_structp png, png_infop info, PngLayout* layout) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    layout->width = png_get_image_width(png, info);
    layout->height = png_get_image_height(png, info);
    png_set_expand(png);     // palette to RGB, gray below 8 bits to 8, tRNS to alpha
    png_set_scale_16(png);   // 16 bits to 8, rounded
    png_set_gray_to_rgb(png);
    png_set_bgr(png);        // the bitmap's byte order
    layout->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    layout->channels = png_get_channels(png, info);
    layout->rowBytes = png_get_rowbytes(png, info);
    return true;
}

// Blue, green, red and alpha over white, as the picture is seen.
void compositeOnWhite(const std::uint8_t* bgra, std::uint8_t* bgr, png_uint_32 width) {
    for (png_uint_32 x = 0; x < width; ++x, bgra += 4, bgr += 3) {
        const unsigned alpha = bgra[3];
        for (int c = 0; c < 3; ++c) bgr[c] = std::uint8_t((bgra[c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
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

enum class PngForm { OneBit, Gray, Colour };

// Writes the header and the rows. `rows` are the bitmap's rows, `stride`
// apart; `buffer` holds one row of the file's form for the gray forms.
bool writeAll(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height, PngForm form,
              const std::uint8_t* rows, std::size_t stride, std::uint8_t* buffer) {
    if (setjmp(png_jmpbuf(png))) return false;
    const int depth = form == PngForm::OneBit ? 1 : 8;
    const int type = form == PngForm::Colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png, info, width, height, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Two-level rows compress best unfiltered, and with zlib's run-length
    // strategy: on a 24 MP Sobel result 9 % smaller than the default and
    // more than ten times faster.
    if (form == PngForm::OneBit) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_strategy(png, Z_RLE);
    }
    png_write_info(png, info);
    if (form == PngForm::Colour) png_set_bgr(png);
    for (png_uint_32 y = 0; y < height; ++y) {
        const std::uint8_t* pixel = rows + std::size_t(y) * stride;
        if (form == PngForm::Colour) {
            png_write_row(png, pixel);
            continue;
        }
        if (form == PngForm::Gray) {
            for (png_uint_32 x = 0; x < width; ++x) buffer[x] = pixel[3 * std::size_t(x)];
        } else {
            // 1 is white, the most significant bit first.
            std::memset(buffer, 0, (width + 7) / 8);
            for (png_uint_32 x = 0; x < width; ++x)
                if (pixel[3 * std::size_t(x)] != 0) buffer[x / 8] |= std::uint8_t(0x80u >> (x % 8));
        }
        png_write_row(png, buffer);
    }
    png_write_end(png, info);
    return true;
}

// libpng's structures for reading or writing one file, destroyed with it.
// Throws EOutOfResources when libpng has no memory for them.
class PngStructs {
public:
    PngStructs(bool reading, PngState& state) : reading_(reading) {
        png = reading ? png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, keepError, ignoreWarning)
                      : png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, keepError, ignoreWarning);
        if (png) info = png_create_info_struct(png);
        if (!info) {
            destroy();
            throw EOutOfResources("Out of system resources",
                                  reading ? "no memory for the PNG reader" : "no memory for the PNG writer");
        }
    }
    ~PngStructs() { destroy(); }
    PngStructs(const PngStructs&) = delete;
    PngStructs& operator=(const PngStructs&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;

private:
    void destroy() {
        if (!png) return;
        if (reading_)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        else
            png_destroy_write_struct(&png, info ? &info : nullptr);
    }
    bool reading_;
};

EInvalidGraphic pngError(const PngState& state) { return EInvalidGraphic(std::string("PNG: ") + state.message); }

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
    png_set_user_limits(png, largestSide(maxPixelBytes), largestSide(maxPixelBytes));
    png_set_chunk_malloc_max(png, 8u << 20);  // text and profile chunks
    png_set_chunk_cache_max(png, 1000);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    // Metadata the pixels do not need is skipped unread: libpng allocates
    // text, profile and palette-suggestion chunks at the length their header
    // claims (a 300-byte file asked for 1.2 GB) without the chunk limit above.
    static constexpr png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf\0iCCP\0pCAL\0sCAL\0hIST\0tIME\0sTER\0";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, int(sizeof kSkipped / 5));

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
    const PngForm form = tones == Tones::BlackAndWhite ? PngForm::OneBit
                         : tones == Tones::Gray        ? PngForm::Gray
                                                       : PngForm::Colour;
    std::vector<std::uint8_t> buffer(std::size_t(bitmap.Width()));
    PngState state;
    state.sink = &sink;
    const PngStructs structs(false, state);
    png_structp png = structs.png;
    png_infop info = structs.info;
    png_set_write_fn(png, &state, writeToSink, noFlush);
    if (!writeAll(png, info, png_uint_32(bitmap.Width()), png_uint_32(bitmap.Height()), form, bitmap.Bits(),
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

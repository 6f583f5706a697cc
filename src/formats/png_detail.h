// The parts of reading and writing PNG through libpng that the whole-picture
// functions (png_io.cpp) and the row source and sink (png_rows.cpp) share,
// so that both give the same pixels and the same file bytes. For the
// formats library's own files only.
//
// libpng reports errors by longjmp to the setjmp in the function that called
// it. So every call into libpng happens in one of a few plain functions that
// hold no C++ object with a destructor (a longjmp past one would skip it)
// and return false after an error; the C++ around them allocates, throws and
// cleans up. libpng's own messages go into the state's buffer, never to
// stderr.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "bitmap/bmp_writer.h"
#include "bitmap/byte_source.h"
#include "bitmap/errors.h"
#include "formats/byte_sink.h"

namespace formats::png_detail {

struct PngState {
    const std::uint8_t* data = nullptr;  // reading from memory: the file image
    std::size_t size = 0;
    std::size_t position = 0;
    ByteSource* source = nullptr;        // reading from a file
    std::exception_ptr sourceError;      // what the source threw
    const ByteSink* sink = nullptr;      // writing: where the file image goes
    std::exception_ptr sinkError;        // what the sink threw
    char message[200] = {};
};

inline void keepError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}

inline void ignoreWarning(png_structp, png_const_charp) {}

inline constexpr const char* kEndsEarly = "the file ends before the picture does";

inline void readFromMemory(png_structp png, png_bytep destination, std::size_t count) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (count > state->size - state->position) png_error(png, kEndsEarly);
    std::memcpy(destination, state->data + state->position, count);
    state->position += count;
}

// The source's exception is kept and libpng stopped: no C++ exception may
// pass through libpng's frames. A file that ends early fails as the file
// image in memory does.
inline void readFromSource(png_structp png, png_bytep destination, std::size_t count) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    std::size_t got = 0;
    try {
        got = state->source->read(destination, count);
    } catch (...) {
        state->sourceError = std::current_exception();
    }
    if (state->sourceError) png_error(png, "the file could not be read");
    if (got != count) png_error(png, kEndsEarly);
}

// The sink's exception is kept and libpng stopped, as above.
inline void writeToSink(png_structp png, png_bytep data, std::size_t count) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    try {
        (*state->sink)(data, count);
    } catch (...) {
        state->sinkError = std::current_exception();
    }
    if (state->sinkError) png_error(png, "the file could not be written");
}

inline void noFlush(png_structp) {}

// What the reader learns from the header, after the transforms are set.
struct PngLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int passes = 1;
    int channels = 0;        // 3 (blue, green, red) or 4 (with alpha)
    std::size_t rowBytes = 0;
    bool grayFile = false;   // the file's colour type holds no colour
};

// The limits and the chunks skipped of a reader of pictures at most
// `largestSide` pixels wide and high.
inline void setReaderLimits(png_structp png, png_uint_32 largestSide) {
    png_set_user_limits(png, largestSide, largestSide);
    png_set_chunk_malloc_max(png, 8u << 20);  // text and profile chunks
    png_set_chunk_cache_max(png, 1000);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    // Metadata the pixels do not need is skipped unread: libpng allocates
    // text, profile and palette-suggestion chunks at the length their header
    // claims (a 300-byte file asked for 1.2 GB) without the chunk limit above.
    static constexpr png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf\0iCCP\0pCAL\0sCAL\0hIST\0tIME\0sTER\0";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, int(sizeof kSkipped / 5));
}

// Reads the header and asks libpng for 8-bit blue, green, red (and alpha
// where the file has any) whatever the file holds.
inline bool readLayout(png_structp png, png_infop info, PngLayout* layout) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    layout->width = png_get_image_width(png, info);
    layout->height = png_get_image_height(png, info);
    layout->grayFile = (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) == 0;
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
inline void compositeOnWhite(const std::uint8_t* bgra, std::uint8_t* bgr, png_uint_32 width) {
    for (png_uint_32 x = 0; x < width; ++x, bgra += 4, bgr += 3) {
        const unsigned alpha = bgra[3];
        for (int c = 0; c < 3; ++c) bgr[c] = std::uint8_t((bgra[c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
}

// Sets and writes the header of a file of the form `form`: 1-bit gray for
// BlackAndWhite, 8-bit gray for Gray, 8-bit RGB for Colour. Called inside a
// function with a setjmp. Rows of the Colour form are then given as blue,
// green, red.
inline void writeHead(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height, Tones form) {
    const int depth = form == Tones::BlackAndWhite ? 1 : 8;
    const int type = form == Tones::Colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png, info, width, height, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Two-level rows compress best unfiltered, and with zlib's run-length
    // strategy: on a 24 MP Sobel result 9 % smaller than the default and
    // more than ten times faster.
    if (form == Tones::BlackAndWhite) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_strategy(png, Z_RLE);
    }
    png_write_info(png, info);
    if (form == Tones::Colour) png_set_bgr(png);
}

// Packs a row of 24-bit pixels into `buffer` in the gray forms (its first
// byte as the level; 1 is white, the most significant bit first).
inline void packGrayRow(const std::uint8_t* pixel, png_uint_32 width, Tones form, std::uint8_t* buffer) {
    if (form == Tones::Gray) {
        for (png_uint_32 x = 0; x < width; ++x) buffer[x] = pixel[3 * std::size_t(x)];
        return;
    }
    std::memset(buffer, 0, (width + 7) / 8);
    for (png_uint_32 x = 0; x < width; ++x)
        if (pixel[3 * std::size_t(x)] != 0) buffer[x / 8] |= std::uint8_t(0x80u >> (x % 8));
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

inline EInvalidGraphic pngError(const PngState& state) { return EInvalidGraphic(std::string("PNG: ") + state.message); }

}  // namespace formats::png_detail

// PNG rows through libpng (png_detail.h says how its errors are caught).
#include "formats/png_rows.h"

#include <algorithm>
#include <new>

#include "bitmap/byte_source.h"
#include "bitmap/errors.h"
#include "bitmap/gray_level.h"
#include "formats/png_detail.h"
#include "formats/png_io.h"

namespace formats {

using namespace png_detail;

namespace {

// One row into `row`; after the last one (`last`), the rest of the file.
bool readRow(png_structp png, png_infop info, std::uint8_t* row, bool last) {
    // libpng reports its errors by jumping back here, so the function returns false and the caller
    // builds the exception from the shared state.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    // Reading to the end with the last row makes a file cut short after its pixels fail on that
    // last next(), as readPng fails for it.
    if (last) png_read_end(png, info);
    return true;
}

bool writeHeadOf(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height, Tones form) {
    if (setjmp(png_jmpbuf(png))) return false;
    writeHead(png, info, width, height, form);
    return true;
}

bool writeRow(png_structp png, png_infop info, const std::uint8_t* row, bool last) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_row(png, row);
    if (last) png_write_end(png, info);
    return true;
}

// Only std::bad_alloc becomes EOutOfResources; any other exception from `allocate` passes through
// unchanged.
template <class Allocate>
void orOutOfResources(Allocate allocate) {
    try {
        allocate();
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("Out of system resources", "no memory for the rows of a PNG file");
    }
}

}  // namespace

bool streamablePng(ByteSource& source) {
    const std::optional<PictureSize> size = readPngSize(source);
    // readPngSize gives none without the signature and IHDR first; a zero side also refuses
    // streaming.
    if (!size || size->width == 0 || size->height == 0) return false;
    // The interlace method, the last byte of IHDR's data.
    std::uint8_t interlace = 1;
    // Offset 28 is 8 signature bytes, 4 length and 4 type bytes, then 12 bytes of width, height,
    // depth, colour type, compression and filter. A failed read returns false, as an interlaced
    // file does.
    source.seek(28);
    return source.read(&interlace, 1) == 1 && interlace == 0;
}

std::uint64_t pngRowBytes(int width) {
    // 1 MiB for zlib and libpng state plus 24 bytes a pixel. A width of 1000 gives 1048576 + 24000
    // = 1072576 bytes. A width below 1 counts as 1.
    return (std::uint64_t(1) << 20) + 24 * std::uint64_t(std::max(width, 1));
}

// The file and libpng's reader, at their addresses for libpng's callbacks.
struct PngRowSource::Reader {
    // The comma expression points state.source at `file` before `structs` is built from `state`;
    // this depends on the members being declared in this order.
    explicit Reader(const std::string& path) : file(path), structs((state.source = &file, true), state) {}
    FileSource file;
    PngState state;
    PngStructs structs;
};

PngRowSource::PngRowSource(const std::string& path, bool gray) : path_(path), gray_(gray) { open(); }

PngRowSource::~PngRowSource() = default;

void PngRowSource::open() {
    // The old reader and its file are released before the new one opens, so two are never held at
    // once.
    reader_.reset();
    reader_ = std::make_unique<Reader>(path_);
    png_structp png = reader_->structs.png;
    png_infop info = reader_->structs.info;
    png_set_read_fn(png, &reader_->state, readFromSource);
    // Streaming holds a few rows at a time, so the side limit is the format's maximum rather than
    // a pixel-storage limit.
    setReaderLimits(png, PNG_UINT_31_MAX);
    PngLayout layout;
    if (!readLayout(png, info, &layout)) {
        // An error from the file source itself is rethrown in preference to libpng's message about
        // it.
        if (reader_->state.sourceError) std::rethrow_exception(reader_->state.sourceError);
        throw pngError(reader_->state);
    }
    // Callers catch this and read the whole file with readPng instead.
    if (layout.passes != 1) throw PngNotStreamed("the rows of an interlaced PNG are read whole, not streamed");
    if ((layout.channels != 3 && layout.channels != 4) || layout.rowBytes != std::size_t(layout.width) * layout.channels)
        throw EInvalidGraphic("PNG: unexpected row layout after the transforms");
    width_ = int(layout.width);
    height_ = int(layout.height);
    grayFile_ = layout.grayFile;
    row_ = 0;
    orOutOfResources([&] {
        decoded_.resize(layout.rowBytes);
        // An empty pixels_ tells next() that the rows have no alpha; an empty levels_ means raw
        // pixels are handed out.
        pixels_.resize(layout.channels == 4 ? 3 * std::size_t(width_) : 0);
        levels_.resize(gray_ ? std::size_t(width_) : 0);
    });
}

void PngRowSource::restart() {
    // A source that has read no row is already at the first row and needs no reopening.
    if (row_ != 0) open();
}

const std::uint8_t* PngRowSource::next() {
    if (row_ >= height_) throw std::logic_error("read past the last row of a PNG file");
    ++row_;
    // row_ has already been incremented, so row_ == height_ marks the last row, which also reads
    // the rest of the file.
    if (!readRow(reader_->structs.png, reader_->structs.info, decoded_.data(), row_ == height_)) {
        if (reader_->state.sourceError) std::rethrow_exception(reader_->state.sourceError);
        throw pngError(reader_->state);
    }
    const std::uint8_t* pixels = decoded_.data();
    if (!pixels_.empty()) {
        compositeOnWhite(decoded_.data(), pixels_.data(), png_uint_32(width_));
        pixels = pixels_.data();
    }
    if (!gray_) return pixels;
    for (int x = 0; x < width_; ++x)
        levels_[std::size_t(x)] = grayLevel(pixels[3 * x], pixels[3 * x + 1], pixels[3 * x + 2]);
    return levels_.data();
}

// The sink and libpng's writer, at their addresses for libpng's callbacks.
struct PngRowSink::Writer {
    // As in Reader, `state.sink` is set before `structs` is built, relying on declaration order.
    explicit Writer(ByteSink to) : sink(std::move(to)), structs((state.sink = &sink, false), state) {}
    ByteSink sink;
    PngState state;
    PngStructs structs;
};

PngRowSink::PngRowSink(const std::string& path, int width, int height, Tones form)
    : PngRowSink(ByteSink(), width, height, form, path) {}

PngRowSink::PngRowSink(ByteSink sink, int width, int height, Tones form)
    : PngRowSink(std::move(sink), width, height, form, std::string()) {}

PngRowSink::PngRowSink(ByteSink sink, int width, int height, Tones form, const std::string& path)
    : width_(width), height_(height), form_(form) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("a PNG result needs at least one pixel");
    if (!sink) {
        // safe_ is declared before writer_, so it is destroyed after the writer whose sink lambda
        // calls it.
        safe_.emplace(path);
        sink = [this](const std::uint8_t* data, std::size_t count) { safe_->write(data, count); };
    }
    writer_ = std::make_unique<Writer>(std::move(sink));
    png_set_write_fn(writer_->structs.png, &writer_->state, writeToSink, noFlush);
    orOutOfResources([&] {
        pixels_.resize(3 * std::size_t(width));
        buffer_.resize(std::size_t(width));
    });
    // The header is written at construction, so its bytes reach the sink before any row.
    if (!writeHeadOf(writer_->structs.png, writer_->structs.info, png_uint_32(width), png_uint_32(height), form)) {
        if (writer_->state.sinkError) std::rethrow_exception(writer_->state.sinkError);
        throw EOutOfResources("Out of system resources", std::string("PNG: ") + writer_->state.message);
    }
}

PngRowSink::~PngRowSink() = default;

void PngRowSink::write(const std::uint8_t* pixels) {
    if (next_ >= height_) throw std::logic_error("a PNG row past the last");
    // tones_ only rises as rows arrive, so it ends as the tones of the whole result.
    tones_ = std::max(tones_, tonesOfRow(pixels, width_));
    // next_ counts every row, encoded or not, so commit() can check that all of them arrived.
    const bool last = ++next_ == height_;
    // A row the form cannot hold means another form, written anew.
    if (tones_ > form_) return;
    const std::uint8_t* row = pixels;
    if (form_ != Tones::Colour) {
        packGrayRow(pixels, png_uint_32(width_), form_, buffer_.data());
        row = buffer_.data();
    }
    if (!writeRow(writer_->structs.png, writer_->structs.info, row, last)) {
        if (writer_->state.sinkError) std::rethrow_exception(writer_->state.sinkError);
        throw EOutOfResources("Out of system resources", std::string("PNG: ") + writer_->state.message);
    }
}

void PngRowSink::levels(int y, const std::uint8_t* levels, std::span<const std::uint8_t>) {
    if (y != next_) throw std::logic_error("PNG rows out of order");
    // Levels become three equal bytes so the tone check and gray packing treat them as pixels()
    // rows; `fill` is not used.
    for (int x = 0; x < width_; ++x) {
        std::uint8_t* p = pixels_.data() + 3 * std::size_t(x);
        p[0] = p[1] = p[2] = levels[x];
    }
    write(pixels_.data());
}

void PngRowSink::pixels(int y, const std::uint8_t* pixels, std::span<const std::uint8_t>) {
    if (y != next_) throw std::logic_error("PNG rows out of order");
    write(pixels);
}

bool PngRowSink::commit() {
    if (next_ != height_)
        throw std::logic_error("a PNG result committed with " + std::to_string(next_) + " of " +
                               std::to_string(height_) + " rows");
    // A wrong form leaves the file unfinished and safe_ uncommitted, so the target stays as it
    // was.
    if (tones_ != form_) return false;
    if (safe_) safe_->commit();
    return true;
}

}  // namespace formats

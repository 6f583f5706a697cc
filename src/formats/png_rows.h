// PNG files as the band engine's row sources and sinks (imaging/engine.h):
// rows decoded and encoded one at a time through libpng's row interface,
// giving and writing the same bytes as readPng and writePng (png_io.h).
// Memory is a few rows of the picture's width and zlib's state, whatever
// its height.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bitmap/bmp_writer.h"
#include "bitmap/safe_files.h"
#include "formats/byte_sink.h"
#include "imaging/engine.h"
#include "imaging/recipe.h"

class ByteSource;

namespace formats {

// The memory a PngRowSource or a PngRowSink holds for a picture `width`
// pixels wide, beside what the engine holds: libpng's rows at up to 8 bytes
// a pixel, the rows handed out, and zlib's state; an upper bound.
std::uint64_t pngRowBytes(int width);

// Whether the file at `source`'s start is a PNG whose rows PngRowSource
// streams: the signature, IHDR first, a size of at least one pixel, and not
// interlaced. Reads its first bytes only.
bool streamablePng(ByteSource& source);

// An interlaced PNG, whose rows are whole only after its last pass: read it
// whole (readPng) instead.
class PngNotStreamed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The rows of a non-interlaced PNG file, row 0 the top, each exactly the
// row readPng gives: 24-bit pixels (every colour type and depth converted
// and alpha composited on white as readPng does), or with `gray` their gray
// levels (grayLevel). The whole picture's size is not limited by the pixel
// storage limit. Restartable: restart() opens the file again. A damaged or
// cut-short file throws from next() what readPng throws for it
// (EInvalidGraphic); the last row's next() reads the file to its end, so a
// file cut short after its pixels fails there, as readPng does.
class PngRowSource : public imaging::RowSource {
public:
    // Opens `path` and reads everything before the pixels. Throws
    // EFOpenError, EReadError, EInvalidGraphic, PngNotStreamed, and
    // EOutOfResources.
    PngRowSource(const std::string& path, bool gray);
    ~PngRowSource() override;

    int width() const override { return width_; }
    int height() const override { return height_; }
    bool grayRows() const override { return gray_; }
    const std::uint8_t* next() override;
    bool restartable() const override { return true; }
    void restart() override;
    // The file's colour type holds no colour (gray, with or without alpha).
    bool grayFile() const { return grayFile_; }

private:
    struct Reader;
    void open();
    std::string path_;
    bool gray_;
    std::unique_ptr<Reader> reader_;
    int width_ = 0;
    int height_ = 0;
    bool grayFile_ = false;
    int row_ = 0;
    std::vector<std::uint8_t> decoded_;  // libpng's row: blue, green, red (and alpha)
    std::vector<std::uint8_t> pixels_;   // with alpha: the row composited
    std::vector<std::uint8_t> levels_;   // with gray: the levels handed out
};

// Writes the result's rows as a PNG file of the form `form` (writeHead:
// 1-bit gray, 8-bit gray or 8-bit RGB), the bytes writePng writes for the
// whole-picture result when its tones are `form`. The sink notes the
// tones of the rows it is handed: writePng chooses the form from the whole
// result, which a sink learns only at its end. commit() says whether the
// form was the right one; if not, the caller writes the result again with
// tones() as the form. Rows with more tones than the form are not encoded.
// Into a SafeFileWriter's new file (made with a path: the target is
// replaced only by a commit() of the right form) or through a ByteSink.
class PngRowSink : public imaging::RowSink {
public:
    // Throws std::invalid_argument for an empty picture, what
    // SafeFileWriter's constructor throws, EOutOfResources.
    PngRowSink(const std::string& path, int width, int height, Tones form);
    PngRowSink(ByteSink sink, int width, int height, Tones form);
    ~PngRowSink() override;

    void levels(int y, const std::uint8_t* levels, std::span<const std::uint8_t> fill) override;
    void pixels(int y, const std::uint8_t* pixels, std::span<const std::uint8_t> fill) override;
    // The tones of the rows handed so far.
    Tones tones() const { return tones_; }
    // After the last row: true when the form was tones(), the file then
    // complete (and the target replaced, made with a path); false, nothing
    // replaced, when it was not. Throws std::logic_error when a row is
    // missing, what writing throws.
    bool commit();

private:
    struct Writer;
    PngRowSink(ByteSink sink, int width, int height, Tones form, const std::string& path);
    void write(const std::uint8_t* row);
    std::optional<SafeFileWriter> safe_;
    std::unique_ptr<Writer> writer_;
    int width_, height_;
    Tones form_;
    Tones tones_ = Tones::BlackAndWhite;
    int next_ = 0;
    std::vector<std::uint8_t> pixels_;  // a row of levels as pixels
    std::vector<std::uint8_t> buffer_;  // a row of a gray form
};

}  // namespace formats

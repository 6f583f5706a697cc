// BMP files as the band engine's row sources and sinks (engine.h): rows read
// from a file by positioned reads a few at a time, and a result written
// bottom-up by positioned writes into the new file of a safe replacement.
// Memory is a few rows of the picture's width, whatever its height.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bitmap/bmp_reader.h"
#include "bitmap/bmp_writer.h"
#include "bitmap/safe_files.h"
#include "imaging/engine.h"
#include "imaging/recipe.h"

class FileSource;

namespace imaging {

// Bytes of a BMP file read or written at once by the source and the sink.
inline constexpr std::size_t kBmpBlockBytes = std::size_t(1) << 20;

// The largest BMP file: its header holds the file's size in 32 bits.
inline constexpr std::uint64_t kBmpLargestFile = 0xFFFFFFFFu;

// The bytes of the BMP file of a width x height result at `depth` with
// `palette` (as bmpFileHead keeps it): its head and its rows.
std::uint64_t bmpFileBytes(int width, int height, BmpDepth depth, const std::vector<TColorEntry>& palette);

// A run-length encoded BMP (RLE8, RLE4), whose rows cannot be found without
// decoding the stream before them: read it whole (readBmp) instead. what()
// names the compression.
class BmpNotStreamed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The rows of an uncompressed BMP file (1, 2, 4, 8, 16, 24 or 32 bits per
// pixel, bit fields and colour tables; bottom-up or top-down), row 0 the
// top, each exactly the row readBmp gives: 24-bit pixels and, from a 24-bit
// file, the file's fill bytes (fillBytes()); or, with `gray`, the gray
// levels of those pixels (grayLevel), without fill bytes (so a 24-bit file
// whose fill bytes are not zero needs pixel rows for readBmp's bytes). Pixel data cut short reads as zero
// bytes, as in readBmp (report() says how much was missing, as readBmp's
// does). Restartable. Holds the header, the colour table and a block of up
// to about 1 MiB of file rows (at least one row).
class BmpRowSource : public RowSource {
public:
    // Opens `path` and reads everything before the pixels. Throws what
    // FileSource and readBmpLayout throw (EFOpenError, EReadError,
    // EInvalidGraphic; a zero-byte file is cut short), BmpNotStreamed, and
    // EOutOfResources when a row's memory cannot be had.
    // `blockBytes`: how much of the file is read at once (at least a row).
    BmpRowSource(const std::string& path, bool gray, std::size_t blockBytes = kBmpBlockBytes);
    ~BmpRowSource() override;

    int width() const override { return width_; }
    int height() const override { return height_; }
    bool grayRows() const override { return gray_; }
    std::size_t fillBytes() const override { return fill_; }
    const std::uint8_t* next() override;
    bool restartable() const override { return true; }
    void restart() override;

    const BmpHeader& header() const { return layout_.header; }
    // The colour table, which a result written at 24 bits keeps.
    const std::vector<TColorEntry>& palette() const { return layout_.palette; }
    // What the file's pixel data lacks, known before any row is read.
    TLoadReport report() const;

private:
    void readBlock();
    std::unique_ptr<FileSource> file_;
    BmpLayout layout_;
    BmpRowConverter converter_;
    int width_ = 0;
    int height_ = 0;
    bool gray_ = false;
    std::size_t fill_ = 0;
    std::uint64_t fileRow_ = 0;
    int blockRows_ = 1;
    std::vector<std::uint8_t> block_;   // file rows as read, in file order
    int blockFirst_ = 0;                // the first picture row the block holds
    int blockEnd_ = 0;                  // one past its last
    int row_ = 0;                       // the next picture row next() gives
    std::vector<std::uint8_t> pixels_;  // the row handed out: pixels and fill
    std::vector<std::uint8_t> levels_;  // with gray: the levels handed out
};

// Writes the result's rows as a BMP file at `depth` (bmp_writer.h), the same
// bytes writeBmpFile writes for the whole-picture result: at Bits24 with
// `palette` in the header and each row's fill bytes as the engine hands
// them (zeros where `keepFill` is false or none are handed); at Bits8 and
// Bits1 with the gray table and zero fill. Rows go bottom-up into the file
// at their places, gathered a block of about 1 MiB at a time, into the new
// file of a SafeFileWriter: the target is replaced only by commit(), after
// the last row; a sink destroyed before that leaves the target as it was.
// Or, made with a PositionedWrite, into a file its caller made and names.
class BmpRowSink : public RowSink {
public:
    // Writes `count` bytes at `offset` of a file (a gap left reads as
    // zeros); throws what writing throws.
    using PositionedWrite = std::function<void(std::uint64_t offset, const std::uint8_t* data, std::size_t count)>;

    // Throws what SafeFileWriter's constructor and write throw, EOutOfResources.
    // `blockBytes`: how many rows' bytes are gathered for a write (at least a
    // row). Throws std::invalid_argument for an empty picture and for a file
    // over kBmpLargestFile, before anything is written.
    BmpRowSink(const std::string& path, int width, int height, BmpDepth depth,
               const std::vector<TColorEntry>& palette, bool keepFill, std::size_t blockBytes = kBmpBlockBytes);
    // The same into `write`'s file, which commit() leaves as it is, complete.
    BmpRowSink(PositionedWrite write, int width, int height, BmpDepth depth,
               const std::vector<TColorEntry>& palette, bool keepFill, std::size_t blockBytes = kBmpBlockBytes);
    ~BmpRowSink() override;

    void levels(int y, const std::uint8_t* levels, std::span<const std::uint8_t> fill) override;
    void pixels(int y, const std::uint8_t* pixels, std::span<const std::uint8_t> fill) override;
    // The sink of `recipe`'s result from `source` at `depth`: the source's
    // palette and fill bytes kept where runRecipe keeps them.
    static std::unique_ptr<BmpRowSink> forResult(const std::string& path, const Recipe& recipe,
                                                 const BmpRowSource& source, BmpDepth depth,
                                                 std::size_t blockBytes = kBmpBlockBytes);
    static std::unique_ptr<BmpRowSink> forResult(PositionedWrite write, const Recipe& recipe,
                                                 const BmpRowSource& source, BmpDepth depth,
                                                 std::size_t blockBytes = kBmpBlockBytes);
    // The bytes of the file forResult(..., recipe, source, depth) writes.
    static std::uint64_t resultBytes(const Recipe& recipe, const BmpRowSource& source, BmpDepth depth);
    // Checks that every row came, and replaces the target (made with a
    // path). Throws std::logic_error when a row is missing, what
    // SafeFileWriter throws.
    void commit();

private:
    // Into `write`'s file, or without it a SafeFileWriter's at `path`.
    BmpRowSink(PositionedWrite write, int width, int height, BmpDepth depth, const std::vector<TColorEntry>& palette,
               bool keepFill, std::size_t blockBytes, const std::string& path);
    std::uint8_t* place(int y, std::span<const std::uint8_t> fill);
    void writeBlock();
    std::optional<SafeFileWriter> safe_;  // made with a path
    PositionedWrite write_;
    int width_, height_;
    BmpDepth depth_;
    bool keepFill_;
    std::uint64_t headBytes_ = 0;
    std::size_t fileRow_ = 0;
    int blockRows_ = 1;
    std::vector<std::uint8_t> block_;   // rows blockFirst_.. in file order (the last one first)
    int blockFirst_ = 0;
    int next_ = 0;                      // the row expected next
    std::vector<std::uint8_t> scratch_; // gray levels of a row of pixels at Bits1
};

}  // namespace imaging

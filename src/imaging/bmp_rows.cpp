/*
 * Streams an uncompressed BMP file as picture rows read a block at a time, and writes a result BMP
 * a block of rows at a time. BmpRowSource seeks to each block of file rows, reversing the file's
 * order for bottom-up files, and hands out each row as 24-bit pixels or gray levels. BmpRowSink
 * writes the head first, then takes rows 0 to height - 1 strictly in order, gathering each block
 * in file order and writing it at its final offset. The sink writes through a PositionedWrite, or
 * through a SafeFileWriter that only commit() finishes once every row has come.
 */
#include "imaging/bmp_rows.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bitmap/byte_source.h"
#include "bitmap/errors.h"
#include "bitmap/gray_level.h"

namespace imaging {

namespace {

// Rows read or written at once: about `blockBytes`, and at least one row.
int blockRowsFor(std::uint64_t rowBytes, int height, std::size_t blockBytes) {
    // Example: rows of 3000 bytes with blocks of 1 << 20 bytes give 349 rows a block; a zero row
    // size gives one row.
    const std::uint64_t rows = rowBytes == 0 ? 1 : std::max<std::uint64_t>(1, blockBytes / rowBytes);
    // Never more rows than the picture has, and at least one even for a zero height.
    return int(std::min<std::uint64_t>(rows, std::uint64_t(std::max(height, 1))));
}

template <class Allocate>
void orOutOfResources(Allocate allocate) {
    try {
        allocate();
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("Out of system resources", "no memory for the rows of a BMP file");
    }
}

// Any compression other than RLE8 is named RLE4.
const char* compressionName(const BmpHeader& header) {
    return header.compression == bmp::kCompressionRle8 ? "RLE8" : "RLE4";
}

}  // namespace

std::uint64_t bmpFileBytes(int width, int height, BmpDepth depth, const std::vector<TColorEntry>& palette) {
    // Negative sizes count as zero, so the file is then its head alone.
    const std::uint64_t rows = bmpRowStride(std::uint64_t(std::max(width, 0)), depth) * std::uint64_t(std::max(height, 0));
    // The head is sized by the colour table alone, whatever the picture's size.
    return bmpFileHead(1, 1, depth, palette).size() + rows;
}

BmpRowSource::BmpRowSource(const std::string& path, bool gray, std::size_t blockBytes)
    : file_(std::make_unique<FileSource>(path)), layout_(readBmpLayout(*file_)),
      converter_(layout_.header, layout_.palette), gray_(gray) {
    const BmpHeader& header = layout_.header;
    if (bmpCompressed(header))
        throw BmpNotStreamed(std::string("the rows of a ") + compressionName(header) +
                             " compressed BMP are read whole, not streamed");
    width_ = int(header.width);
    height_ = int(header.height);
    fileRow_ = bmpFileRow(header);
    // readBmp keeps a 24-bit file's fill bytes, which then has the stride of
    // a 24-bit row; other depths give zero fill.
    const std::size_t pixelBytes = 3 * std::size_t(width_);
    // Example: width 5 at 24 bits gives 15 pixel bytes in a 16-byte file row, so fill is 1; gray
    // rows carry no fill.
    fill_ = !gray_ && header.bitCount == 24 ? std::size_t(fileRow_) - pixelBytes : 0;
    blockRows_ = blockRowsFor(fileRow_, height_, blockBytes);
    orOutOfResources([&] {
        // The block holds blockRows_ whole file rows; pixels_ holds one converted row and its
        // fill.
        block_.resize(std::size_t(fileRow_) * std::size_t(blockRows_));
        pixels_.resize(pixelBytes + fill_);
        if (gray_) levels_.resize(std::size_t(width_));
    });
}

BmpRowSource::~BmpRowSource() = default;

TLoadReport BmpRowSource::report() const {
    TLoadReport report;
    const std::uint64_t whole = fileRow_ * std::uint64_t(height_);
    // An empty picture misses nothing.
    if (whole == 0) return report;
    // Example: 16-byte rows, height 10 and 100 data bytes give 60 missing bytes and 10 - 6 = 4
    // missing rows.
    report.missingBytes = whole - layout_.dataLength;
    report.missingRows = height_ - std::int64_t(layout_.dataLength / fileRow_);
    return report;
}

void BmpRowSource::restart() {
    row_ = 0;
    // A zero block end makes the next next() read the first block again.
    blockFirst_ = blockEnd_ = 0;
}

// Reads the block of picture rows from row_: consecutive file rows, the
// file's order reversed for a bottom-up picture. Bytes past the pixel data
// are zeros.
void BmpRowSource::readBlock() {
    // The last block may be shorter than blockRows_.
    const int rows = std::min(blockRows_, height_ - row_);
    const std::uint64_t firstFileRow =
        layout_.header.topDown ? std::uint64_t(row_) : std::uint64_t(height_ - row_ - rows);
    const std::uint64_t start = firstFileRow * fileRow_;
    const std::size_t bytes = std::size_t(fileRow_) * std::size_t(rows);
    const std::size_t inData =
        start >= layout_.dataLength ? 0 : std::size_t(std::min<std::uint64_t>(bytes, layout_.dataLength - start));
    file_->seek(layout_.dataStart + start);
    const std::size_t got = inData ? file_->read(block_.data(), inData) : 0;  // a file that shrank reads short
    // Zeroes what was not read, whether it lies past the data or past a short read.
    std::memset(block_.data() + got, 0, bytes - got);
    blockFirst_ = row_;
    blockEnd_ = row_ + rows;
}

const std::uint8_t* BmpRowSource::next() {
    if (row_ >= height_) throw std::logic_error("read past the last row of a BMP file");
    if (row_ >= blockEnd_) readBlock();
    // Bottom-up, the block's last file row is its first picture row: with blockFirst_ 0 and
    // blockEnd_ 4, row 0 is at index 3.
    const int index = layout_.header.topDown ? row_ - blockFirst_ : blockEnd_ - 1 - row_;
    const std::uint8_t* in = block_.data() + std::size_t(index) * std::size_t(fileRow_);
    ++row_;
    if (layout_.header.bitCount == 24) {
        // The pointer is into block_ and holds only until the next block is read.
        if (!gray_) return in;  // the file row is readBmp's row, fill bytes included
        for (int x = 0; x < width_; ++x) levels_[std::size_t(x)] = grayLevel(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
        return levels_.data();
    }
    // Every depth other than 24 goes through the converter into 24-bit pixels.
    converter_.convert(in, std::size_t(width_), pixels_.data());
    if (!gray_) return pixels_.data();
    const std::uint8_t* p = pixels_.data();
    for (int x = 0; x < width_; ++x) levels_[std::size_t(x)] = grayLevel(p[3 * x], p[3 * x + 1], p[3 * x + 2]);
    return levels_.data();
}

BmpRowSink::BmpRowSink(const std::string& path, int width, int height, BmpDepth depth,
                       const std::vector<TColorEntry>& palette, bool keepFill, std::size_t blockBytes)
    : BmpRowSink(PositionedWrite(), width, height, depth, palette, keepFill, blockBytes, path) {}

BmpRowSink::BmpRowSink(PositionedWrite write, int width, int height, BmpDepth depth,
                       const std::vector<TColorEntry>& palette, bool keepFill, std::size_t blockBytes)
    : BmpRowSink(std::move(write), width, height, depth, palette, keepFill, blockBytes, std::string()) {}

BmpRowSink::BmpRowSink(PositionedWrite write, int width, int height, BmpDepth depth,
                       const std::vector<TColorEntry>& palette, bool keepFill, std::size_t blockBytes,
                       const std::string& path)
    : write_(std::move(write)), width_(width), height_(height), depth_(depth),
      keepFill_(keepFill && depth == BmpDepth::Bits24) {
    // Both checks come before anything is written, so a rejected sink leaves no file.
    if (width <= 0 || height <= 0) throw std::invalid_argument("a BMP result needs at least one pixel");
    if (bmpFileBytes(width, height, depth, palette) > kBmpLargestFile)
        throw std::invalid_argument("a BMP file holds at most 4 GiB");
    // Without a PositionedWrite, every write goes to the SafeFileWriter's new file.
    if (!write_) {
        safe_.emplace(path);
        write_ = [this](std::uint64_t offset, const std::uint8_t* data, std::size_t count) {
            safe_->writeAt(offset, data, count);
        };
    }
    const std::vector<std::uint8_t> head = bmpFileHead(width, height, depth, palette);
    headBytes_ = head.size();
    // The head goes at offset 0; rows then lie from headBytes_ on.
    write_(0, head.data(), head.size());
    fileRow_ = std::size_t(bmpRowStride(std::uint64_t(width), depth));
    blockRows_ = blockRowsFor(fileRow_, height, blockBytes);
    orOutOfResources([&] {
        block_.assign(fileRow_ * std::size_t(blockRows_), 0);
        // Only Bits1 packing needs the scratch row.
        if (depth == BmpDepth::Bits1) scratch_.resize(std::size_t(width));
    });
}

BmpRowSink::~BmpRowSink() = default;

namespace {

// The palette a result written from `source` keeps: the source's where
// runRecipe keeps it, none otherwise.
std::vector<TColorEntry> keptPalette(const Recipe& recipe, const BmpRowSource& source) {
    // Both forResult overloads pass the same test as keepFill, so palette and fill are kept
    // together or dropped together.
    return keepsSourcePaletteAndFill(recipe) ? source.palette() : std::vector<TColorEntry>{};
}

}  // namespace

std::unique_ptr<BmpRowSink> BmpRowSink::forResult(const std::string& path, const Recipe& recipe,
                                                  const BmpRowSource& source, BmpDepth depth, std::size_t blockBytes) {
    return std::make_unique<BmpRowSink>(path, source.width(), source.height(), depth, keptPalette(recipe, source),
                                        keepsSourcePaletteAndFill(recipe), blockBytes);
}

std::unique_ptr<BmpRowSink> BmpRowSink::forResult(PositionedWrite write, const Recipe& recipe,
                                                  const BmpRowSource& source, BmpDepth depth, std::size_t blockBytes) {
    return std::make_unique<BmpRowSink>(std::move(write), source.width(), source.height(), depth,
                                        keptPalette(recipe, source), keepsSourcePaletteAndFill(recipe), blockBytes);
}

std::uint64_t BmpRowSink::resultBytes(const Recipe& recipe, const BmpRowSource& source, BmpDepth depth) {
    // Uses the same palette as forResult, so it gives the size that forResult's sink writes.
    return bmpFileBytes(source.width(), source.height(), depth, keptPalette(recipe, source));
}

// Where row y goes in the block, its fill bytes put in place already.
std::uint8_t* BmpRowSink::place(int y, std::span<const std::uint8_t> fill) {
    // Rows must come as 0, 1, 2 and so on; any other y throws.
    if (y != next_) throw std::logic_error("BMP rows out of order");
    const int rows = std::min(blockRows_, height_ - blockFirst_);
    // The block is in file order, so picture row y lies at blockFirst_ + rows - 1 - y: with
    // blockFirst_ 0 and 4 rows, row 0 goes last in the block.
    std::uint8_t* row = block_.data() + std::size_t(blockFirst_ + rows - 1 - y) * fileRow_;
    const std::size_t pixelBytes = depth_ == BmpDepth::Bits24 ? 3 * std::size_t(width_) : 0;
    if (depth_ == BmpDepth::Bits24) {
        const std::size_t rowFill = fileRow_ - pixelBytes;
        // Handed fill bytes beyond the row's fill are dropped, and missing ones become zeros.
        const std::size_t kept = keepFill_ ? std::min(rowFill, fill.size()) : 0;
        std::memcpy(row + pixelBytes, fill.data(), kept);
        std::memset(row + pixelBytes + kept, 0, rowFill - kept);
    }
    return row;
}

void BmpRowSink::writeBlock() {
    const int rows = std::min(blockRows_, height_ - blockFirst_);
    // Example: height 10, blockFirst_ 0 and 4 rows go to file rows 6..9, at headBytes_ + 6 *
    // fileRow_.
    const std::uint64_t firstFileRow = std::uint64_t(height_ - blockFirst_ - rows);
    write_(headBytes_ + firstFileRow * fileRow_, block_.data(), fileRow_ * std::size_t(rows));
    blockFirst_ += rows;
}

void BmpRowSink::levels(int y, const std::uint8_t* levels, std::span<const std::uint8_t> fill) {
    packBmpLevels(levels, width_, depth_, place(y, fill));
    // The block is written as soon as its last row, or the picture's last row, has been placed.
    if (++next_ == std::min(blockFirst_ + blockRows_, height_)) writeBlock();
}

void BmpRowSink::pixels(int y, const std::uint8_t* pixels, std::span<const std::uint8_t> fill) {
    packBmpPixels(pixels, width_, depth_, place(y, fill), scratch_.data());
    if (++next_ == std::min(blockFirst_ + blockRows_, height_)) writeBlock();
}

void BmpRowSink::commit() {
    // A sink made with a PositionedWrite only checks the count here; its file was complete with
    // the last block.
    if (next_ != height_)
        throw std::logic_error("a BMP result committed with " + std::to_string(next_) + " of " +
                               std::to_string(height_) + " rows");
    if (safe_) safe_->commit();
}

}  // namespace imaging

// BMP reader. The field layout is described in bmp_format.h.
//
// Every count taken from the file (sizes, colours, masks, RLE runs and
// deltas) is checked before it is used: the reader reads nothing past the
// end of the file and writes nothing outside the bitmap it allocates, and it
// allocates pixel storage only after the header has passed checkHeader and
// the size limit.
#include "bitmap/bmp_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/bmp_format.h"
#include "bitmap/byte_source.h"

namespace {

[[noreturn]] void invalid(const std::string& why) { throw EInvalidGraphic(why); }
[[noreturn]] void cutShort(const std::string& why) { throw EReadError(why); }

bool knownHeaderSize(std::uint32_t size) {
    switch (size) {
        case 12:   // OS/2 1.x core header
        case 16:   // OS/2 2.x header cut to its first fields
        case 40:   // BITMAPINFOHEADER
        case 52:   // with RGB masks
        case 56:   // with RGBA masks
        case 64:   // OS/2 2.x full header
        case 108:  // version 4
        case 124:  // version 5
            return true;
        default:
            return false;
    }
}

TPixelFormat formatFor(int bitCount) {
    switch (bitCount) {
        case 1: return pf1bit;
        case 4: return pf4bit;
        case 8: return pf8bit;
        case 16: return pf16bit;
        case 24: return pf24bit;
        case 32: return pf32bit;
        default: return pfCustom;  // 2 bits per pixel
    }
}

// Pixel data as a stream of bytes of known length. Bytes past the end of
// the data (or of the file) read as zero for take(), which counts them;
// next() reports the end.
class DataReader {
public:
    static constexpr std::size_t kCapacity = 1 << 20;

    DataReader(ByteSource& source, std::uint64_t length)
        : source_(source), left_(length), buffer_(new std::uint8_t[kCapacity]) {}  // not zeroed: only read bytes are used

    // Address of the next `count` bytes (count <= kCapacity), valid until the
    // next call.
    const std::uint8_t* take(std::size_t count) {
        if (end_ - begin_ < count) {
            refill();
            const std::size_t have = end_ - begin_;
            if (have < count) {  // past the end of the data: zeros
                std::memset(buffer_.get() + end_, 0, count - have);
                end_ += count - have;
                missing_ += count - have;
            }
        }
        const std::uint8_t* bytes = buffer_.get() + begin_;
        begin_ += count;
        return bytes;
    }

    // The next byte, or -1 at the end of the data.
    int next() {
        if (begin_ == end_) {
            if (left_ == 0) return -1;
            refill();
            if (begin_ == end_) return -1;
        }
        return buffer_[begin_++];
    }

    // Bytes take() has handed out as zeros because the data had ended.
    std::uint64_t missing() const noexcept { return missing_; }

private:
    void refill() {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        const std::size_t want = std::size_t(std::min<std::uint64_t>(left_, kCapacity - end_));
        const std::size_t got = source_.read(buffer_.get() + end_, want);
        left_ = got < want ? 0 : left_ - got;  // a file that shrank ends the data early
        end_ += got;
    }

    ByteSource& source_;
    std::uint64_t left_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t missing_ = 0;
};

// Colour of each possible palette index; indices beyond the table are black.
struct ColourTable {
    std::array<std::array<std::uint8_t, 3>, 256> bgr{};
    explicit ColourTable(const std::vector<TColorEntry>& palette) {
        for (std::size_t i = 0; i < palette.size() && i < 256; ++i)
            bgr[i] = {palette[i].Blue, palette[i].Green, palette[i].Red};
    }
};

// One colour channel selected by a bit mask and scaled to 8 bits. The
// channel spans from the mask's lowest to its highest set bit; a zero mask
// gives 0. Values are scaled with rounding so that all ones is 255 whatever
// the channel's width.
class MaskChannel {
public:
    explicit MaskChannel(std::uint32_t mask) : mask_(mask) {
        if (mask == 0) return;
        shift_ = std::countr_zero(mask);
        span_ = 32 - std::countl_zero(mask) - shift_;
        top_ = (std::uint64_t(1) << span_) - 1;
    }
    std::uint8_t operator()(std::uint32_t pixel) const {
        if (mask_ == 0) return 0;
        const std::uint64_t v = (pixel & mask_) >> shift_;
        if (span_ == 8) return std::uint8_t(v);
        return std::uint8_t((v * 255 + top_ / 2) / top_);
    }

private:
    std::uint32_t mask_;
    int shift_ = 0;
    int span_ = 0;
    std::uint64_t top_ = 1;
};

}  // namespace

// Converts `count` pixels of one file row segment into 24-bit pixels.
class BmpRowConverter::Impl {
public:
    Impl(const BmpHeader& header, const std::vector<TColorEntry>& palette) : bits_(header.bitCount) {
        if (bits_ <= 8) {
            table_ = std::make_unique<ColourTable>(palette);
            return;
        }
        std::uint32_t red = bits_ == 16 ? 0x7C00 : 0xFF0000;
        std::uint32_t green = bits_ == 16 ? 0x03E0 : 0x00FF00;
        std::uint32_t blue = bits_ == 16 ? 0x001F : 0x0000FF;
        if (header.compression == bmp::kCompressionBitFields) {
            const std::uint32_t pixelMask = bits_ == 16 ? 0xFFFFu : 0xFFFFFFFFu;
            red = header.masks[0] & pixelMask;
            green = header.masks[1] & pixelMask;
            blue = header.masks[2] & pixelMask;
        }
        if (bits_ == 16) {
            // Every 16-bit value's colour, looked up per pixel.
            const MaskChannel r(red), g(green), b(blue);
            lut16_.resize(65536 * 3);
            for (std::uint32_t v = 0; v < 65536; ++v) {
                lut16_[3 * v] = b(v);
                lut16_[3 * v + 1] = g(v);
                lut16_[3 * v + 2] = r(v);
            }
        } else if (bits_ == 32) {
            plain32_ = red == 0xFF0000 && green == 0x00FF00 && blue == 0x0000FF;
            red_ = MaskChannel(red);
            green_ = MaskChannel(green);
            blue_ = MaskChannel(blue);
        }
    }

    void convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out) const {
        switch (bits_) {
            case 1: case 2: case 4: case 8: {
                const int perByte = 8 / bits_;
                const unsigned mask = (1u << bits_) - 1;
                for (std::size_t i = 0; i < count; ++i) {
                    const int shift = 8 - bits_ * int(i % perByte + 1);
                    const auto& c = table_->bgr[(in[i / perByte] >> shift) & mask];
                    out[3 * i] = c[0];
                    out[3 * i + 1] = c[1];
                    out[3 * i + 2] = c[2];
                }
                break;
            }
            case 16:
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint8_t* c = &lut16_[3 * std::size_t(bmp::get16(in + 2 * i))];
                    out[3 * i] = c[0];
                    out[3 * i + 1] = c[1];
                    out[3 * i + 2] = c[2];
                }
                break;
            case 24:
                std::memcpy(out, in, 3 * count);
                break;
            case 32:
                if (plain32_) {
                    for (std::size_t i = 0; i < count; ++i) {
                        out[3 * i] = in[4 * i];
                        out[3 * i + 1] = in[4 * i + 1];
                        out[3 * i + 2] = in[4 * i + 2];
                    }
                } else {
                    for (std::size_t i = 0; i < count; ++i) {
                        const std::uint32_t v = bmp::get32(in + 4 * i);
                        out[3 * i] = blue_(v);
                        out[3 * i + 1] = green_(v);
                        out[3 * i + 2] = red_(v);
                    }
                }
                break;
        }
    }

private:
    int bits_;
    std::unique_ptr<ColourTable> table_;
    std::vector<std::uint8_t> lut16_;
    bool plain32_ = true;
    MaskChannel red_{0}, green_{0}, blue_{0};
};

BmpRowConverter::BmpRowConverter(const BmpHeader& header, const std::vector<TColorEntry>& palette)
    : impl_(std::make_unique<Impl>(header, palette)) {}
BmpRowConverter::~BmpRowConverter() = default;
BmpRowConverter::BmpRowConverter(BmpRowConverter&&) noexcept = default;
BmpRowConverter& BmpRowConverter::operator=(BmpRowConverter&&) noexcept = default;
void BmpRowConverter::convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out) const {
    impl_->convert(in, count, out);
}

namespace {

// Uncompressed rows. Each file row is taken in segments of whole pixels so
// that no buffer grows with the width of the picture. Returns what the data
// lacked: the bytes the rows needed beyond its end, and the rows they belong
// to (the missing bytes are always the last ones, so these are the rows read
// last).
TLoadReport decodeRows(DataReader& data, const BmpHeader& header, const std::vector<TColorEntry>& palette,
                       BitmapBuilder& out) {
    const BmpRowConverter converter(header, palette);
    const std::uint64_t fileRow = bmpFileRow(header);
    // A multiple of 12 bytes holds whole pixels at every bit depth.
    constexpr std::size_t kSegment = 12 * 43690;
    const std::size_t stride = out.stride();
    for (std::int64_t i = 0; i < header.height; ++i) {
        const std::int64_t y = header.topDown ? i : header.height - 1 - i;
        std::uint8_t* row = out.row(int(y));
        std::uint64_t rowLeft = fileRow;
        std::uint64_t pixel = 0;
        std::uint64_t byteInRow = 0;
        while (rowLeft > 0) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(rowLeft, kSegment));
            const std::uint8_t* in = data.take(n);
            if (header.bitCount == 24) {
                // 24-bit rows have the same stride in the file and in memory;
                // the fill bytes come along as they are.
                const std::size_t bytes = std::size_t(std::min<std::uint64_t>(n, stride - byteInRow));
                std::memcpy(row + byteInRow, in, bytes);
                byteInRow += bytes;
            } else {
                const std::uint64_t inSegment = std::uint64_t(n) * 8 / std::uint64_t(header.bitCount);
                const std::uint64_t count = std::min<std::uint64_t>(inSegment, std::uint64_t(header.width) - pixel);
                converter.convert(in, std::size_t(count), row + 3 * pixel);
                pixel += count;
            }
            rowLeft -= n;
        }
    }
    TLoadReport report;
    report.missingBytes = data.missing();
    const std::uint64_t whole = (fileRow * std::uint64_t(header.height) - report.missingBytes) / fileRow;
    report.missingRows = header.height - std::int64_t(whole);
    return report;
}

// Run-length encoded pixels (RLE8 or RLE4), bottom row first. Runs and
// absolute groups are clipped at the right edge; a move below the last row,
// the end-of-picture code or the end of the data ends decoding. Pixels the
// stream never sets keep colour index 0.
//
// Returns how many rows the data ended before: when the bytes run out before
// the stream has ended itself, the row being decoded (unless all its pixels
// are done) and every row above it were not wholly decoded. A stream that
// ends with its own codes, however early, lacks nothing.
std::int64_t decodeRle(DataReader& data, const BmpHeader& header, const std::vector<TColorEntry>& palette,
               BitmapBuilder& out) {
    const ColourTable table(palette);
    const std::int64_t width = header.width;
    const std::int64_t height = header.height;
    const bool four = header.compression == bmp::kCompressionRle4;

    if (!palette.empty() && (palette[0].Blue | palette[0].Green | palette[0].Red) != 0) {
        const auto& c = table.bgr[0];
        for (std::int64_t y = 0; y < height; ++y) {
            std::uint8_t* row = out.row(int(y));
            for (std::int64_t x = 0; x < width; ++x) std::memcpy(row + 3 * x, c.data(), 3);
        }
    }

    std::int64_t x = 0;
    std::int64_t y = 0;  // counted from the bottom row
    std::uint8_t* row = out.row(int(height - 1));
    auto put = [&](unsigned index) {
        if (x < width) std::memcpy(row + 3 * x, table.bgr[index].data(), 3);
        ++x;
    };
    auto rowsLeft = [&] { return height - y - (x >= width ? 1 : 0); };
    auto moveTo = [&](std::int64_t newX, std::int64_t newY) {
        x = std::min(newX, width);  // further pixels on this row are dropped anyway
        y = newY;
        if (y < height) row = out.row(int(height - 1 - y));
        return y < height;
    };

    for (;;) {
        const int count = data.next();
        const int value = data.next();
        if (count < 0 || value < 0) return rowsLeft();
        if (count > 0) {
            // A run: `count` pixels of one index, or of two alternating nibbles.
            const std::int64_t n = std::min<std::int64_t>(count, std::max<std::int64_t>(width - x, 0));
            for (std::int64_t k = 0; k < n; ++k)
                put(four ? ((k & 1) ? value & 0x0F : value >> 4) : unsigned(value));
            x = std::min(x + (count - n), width);
            continue;
        }
        switch (value) {
            case 0:  // end of line
                if (!moveTo(0, y + 1)) return 0;
                break;
            case 1:  // end of picture
                return 0;
            case 2: {  // delta: move right and up
                const int dx = data.next();
                const int dy = data.next();
                if (dx < 0 || dy < 0) return rowsLeft();
                if (!moveTo(x + dx, y + dy)) return 0;
                break;
            }
            default: {  // absolute group of `value` pixels, padded to 16 bits
                const int n = value;
                const int bytes = four ? (n + 1) / 2 : n;
                for (int k = 0; k < bytes; ++k) {
                    const int b = data.next();
                    if (b < 0) return rowsLeft();
                    if (four) {
                        put(unsigned(b) >> 4);
                        if (2 * k + 1 < n) put(unsigned(b) & 0x0F);
                    } else {
                        put(unsigned(b));
                    }
                }
                if (bytes & 1) data.next();
                break;
            }
        }
    }
}

}  // namespace

BmpHeader checkHeader(const std::uint8_t* bytes, std::uint32_t headerSize) {
    if (!knownHeaderSize(headerSize)) invalid("unknown info header length " + std::to_string(headerSize));
    BmpHeader h;
    h.headerSize = headerSize;
    int planes = 0;
    if (headerSize == bmp::kCoreHeaderSize) {
        h.core = true;
        h.width = bmp::get16(bytes + 4);
        h.height = bmp::get16(bytes + 6);
        planes = bmp::get16(bytes + 8);
        h.bitCount = bmp::get16(bytes + 10);
    } else {
        // Fields past a short header's length read as zero.
        std::uint8_t full[bmp::kMaxHeaderSize] = {};
        std::memcpy(full, bytes, headerSize);
        const auto width = std::int32_t(bmp::get32(full + 4));
        const auto height = std::int32_t(bmp::get32(full + 8));
        planes = bmp::get16(full + 12);
        h.bitCount = bmp::get16(full + 14);
        h.compression = bmp::get32(full + 16);
        h.imageSize = bmp::get32(full + 20);
        h.colours = bmp::get32(full + 32);
        if (width < 0) invalid("negative width");
        if (height == INT32_MIN) invalid("height -2^31 has no positive counterpart");
        h.width = width;
        h.topDown = height < 0;
        h.height = height < 0 ? -std::int64_t(height) : height;
        if (h.compression == bmp::kCompressionBitFields) {
            if (headerSize == bmp::kInfoHeaderSize) {
                h.masksAfterHeader = true;
            } else if (headerSize >= 52) {
                h.masks[0] = bmp::get32(full + 40);
                h.masks[1] = bmp::get32(full + 44);
                h.masks[2] = bmp::get32(full + 48);
            }
        }
    }
    if (planes != 1) invalid("planes " + std::to_string(planes) + ", not 1");
    switch (h.bitCount) {
        case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
        default: invalid("undefined bit depth " + std::to_string(h.bitCount));
    }
    switch (h.compression) {
        case bmp::kCompressionNone:
            break;
        case bmp::kCompressionRle8:
            if (h.bitCount != 8) invalid("RLE8 at " + std::to_string(h.bitCount) + " bits per pixel");
            break;
        case bmp::kCompressionRle4:
            if (h.bitCount != 4) invalid("RLE4 at " + std::to_string(h.bitCount) + " bits per pixel");
            break;
        case bmp::kCompressionBitFields:
            if (h.bitCount != 16 && h.bitCount != 32)
                invalid("bit fields at " + std::to_string(h.bitCount) + " bits per pixel");
            if (headerSize < bmp::kInfoHeaderSize || headerSize == 64) invalid("bit fields in an OS/2 header");
            break;
        default:
            invalid("unsupported compression " + std::to_string(h.compression));
    }
    const bool rle = h.compression == bmp::kCompressionRle8 || h.compression == bmp::kCompressionRle4;
    if (rle && h.topDown) invalid("top-down RLE picture");
    if (h.colours == 0 && h.bitCount <= 8) h.colours = 1u << h.bitCount;
    return h;
}

BmpHeader readBmpHeader(ByteSource& source, std::uint32_t* pixelOffset) {
    std::uint8_t fileHeader[bmp::kFileHeaderSize];
    if (source.read(fileHeader, sizeof fileHeader) < sizeof fileHeader) cutShort("file header cut short");
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') invalid("no BM signature");
    if (pixelOffset) *pixelOffset = bmp::get32(fileHeader + 10);

    std::uint8_t info[bmp::kMaxHeaderSize] = {};
    if (source.read(info, 4) < 4) cutShort("info header cut short");
    const std::uint32_t headerSize = bmp::get32(info);
    if (!knownHeaderSize(headerSize)) invalid("unknown info header length " + std::to_string(headerSize));
    if (source.read(info + 4, headerSize - 4) < headerSize - 4) cutShort("info header cut short");
    return checkHeader(info, headerSize);
}

BmpLayout readBmpLayout(ByteSource& source) {
    BmpLayout layout;
    std::uint32_t pixelOffset = 0;
    BmpHeader& header = layout.header;
    header = readBmpHeader(source, &pixelOffset);

    if (header.masksAfterHeader) {
        std::uint8_t masks[12];
        if (source.read(masks, sizeof masks) < sizeof masks) cutShort("colour masks cut short");
        for (int i = 0; i < 3; ++i) header.masks[i] = bmp::get32(masks + 4 * i);
    }

    // The colour table. Some encoders write fewer entries than the header
    // implies and point the pixel offset right after them: an offset that
    // lies inside the implied table ends the table there, with the whole
    // entries before it. That holds only for a table no longer than the
    // pixels can index (256 entries above 8 bits); a larger count is a broken
    // field, not a short table. The table must be in the file; the bitmap
    // keeps at most 256 entries and the rest is skipped unread.
    const std::uint32_t entrySize = header.core ? 3 : 4;
    const std::uint64_t tableStart = source.position();
    std::uint32_t entries = header.colours;
    const std::uint32_t indexable = header.bitCount <= 8 ? 1u << header.bitCount : 256;
    if (entries <= indexable && pixelOffset >= tableStart && pixelOffset < tableStart + std::uint64_t(entries) * entrySize)
        entries = std::uint32_t((pixelOffset - tableStart) / entrySize);
    if (std::uint64_t(entries) * entrySize > source.remaining()) cutShort("colour table cut short");
    layout.palette.resize(std::min<std::uint32_t>(entries, 256));
    for (auto& entry : layout.palette) {
        std::uint8_t bytes[4] = {};
        source.read(bytes, entrySize);
        entry = {bytes[0], bytes[1], bytes[2], 0};
    }
    source.seek(source.position() + std::uint64_t(entries - layout.palette.size()) * entrySize);

    // Pixel data starts at the header's pixel offset when that lies after the
    // colour table; otherwise right after the table. An offset at or past the
    // end of the file leaves no pixel data at all (seek stops at the end).
    if (pixelOffset >= source.position()) source.seek(pixelOffset);
    layout.dataStart = source.position();

    // Uncompressed rows take what they need whatever the image-size field
    // says (encoders that leave out the row fill write too small a value); a
    // run-length stream is as long as that field states, or runs to the end
    // of the file when it is 0. Either way the data ends with the file.
    const std::uint64_t length = bmpCompressed(header) ? (header.imageSize ? header.imageSize : source.remaining())
                                                       : bmpFileRow(header) * std::uint64_t(header.height);
    layout.dataLength = std::min(length, source.remaining());
    return layout;
}

TBitmap readBmp(ByteSource& source, TLoadReport* report) {
    if (report) *report = TLoadReport{};
    if (source.size() == 0) return TBitmap();

    const BmpLayout layout = readBmpLayout(source);
    const BmpHeader& header = layout.header;
    BitmapBuilder out(int(std::min<std::int64_t>(header.width, INT32_MAX)),
                      int(std::min<std::int64_t>(header.height, INT32_MAX)), formatFor(header.bitCount));
    out.setPalette(layout.palette);
    if (header.width == 0 || header.height == 0) return out.take();

    DataReader data(source, layout.dataLength);
    TLoadReport missing;
    if (bmpCompressed(header))
        missing.missingRows = decodeRle(data, header, layout.palette, out);  // a stream's length is unknown: no byte count
    else
        missing = decodeRows(data, header, layout.palette, out);
    if (report) *report = missing;
    return out.take();
}

// TIFF through libtiff, over file images in memory (TIFFClientOpenExt with
// read, write and seek functions of our own), with libtiff's messages kept
// for the error rather than printed.
#include "formats/tiff_io.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "bitmap/bmp_writer.h"
#include "bitmap/byte_source.h"
#include "bitmap/errors.h"

namespace formats {

namespace {

constexpr const char* kMorePages = "the TIFF file holds more than one page; only the first was read";

// A file image being written, in blocks of 1 MiB: it grows without copying
// what it holds, and libtiff may go back and write over any part of it.
class Blocks {
public:
    static constexpr std::size_t kBlock = std::size_t(1) << 20;

    std::uint64_t size() const { return size_; }

    // Writes `count` bytes at `at`; bytes skipped past the end read as zero.
    // Throws std::bad_alloc.
    void write(std::uint64_t at, const std::uint8_t* data, std::size_t count) {
        while (blocks_.size() * kBlock < at + count) blocks_.push_back(std::make_unique<std::uint8_t[]>(kBlock));
        for (std::size_t done = 0; done < count;) {
            const std::uint64_t offset = at + done;
            const std::size_t n = std::min<std::uint64_t>(count - done, kBlock - offset % kBlock);
            std::memcpy(blocks_[std::size_t(offset / kBlock)].get() + offset % kBlock, data + done, n);
            done += n;
        }
        size_ = std::max(size_, at + count);
    }
    void read(std::uint64_t at, std::uint8_t* destination, std::size_t count) const {
        for (std::size_t done = 0; done < count;) {
            const std::uint64_t offset = at + done;
            const std::size_t n = std::min<std::uint64_t>(count - done, kBlock - offset % kBlock);
            std::memcpy(destination + done, blocks_[std::size_t(offset / kBlock)].get() + offset % kBlock, n);
            done += n;
        }
    }
    // Each block's bytes in order, up to the size.
    void emit(const ByteSink& sink) const {
        for (std::size_t i = 0; std::uint64_t(i) * kBlock < size_; ++i)
            sink(blocks_[i].get(), std::size_t(std::min<std::uint64_t>(kBlock, size_ - std::uint64_t(i) * kBlock)));
    }

private:
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::uint64_t size_ = 0;
};

// A file image in memory: the input as given, or the output as it grows.
struct TiffMemory {
    const std::uint8_t* data = nullptr;  // reading
    Blocks* output = nullptr;            // writing
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    bool outOfMemory = false;
    char error[300] = {};  // libtiff's first error message ("" for none): no allocation in a C callback
};

tmsize_t readMemory(thandle_t handle, void* destination, tmsize_t count) {
    auto* memory = static_cast<TiffMemory*>(handle);
    if (count <= 0 || memory->position >= memory->size) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(count), memory->size - memory->position);
    if (memory->output) memory->output->read(memory->position, static_cast<std::uint8_t*>(destination), std::size_t(n));
    else std::memcpy(destination, memory->data + memory->position, std::size_t(n));
    memory->position += n;
    return tmsize_t(n);
}

tmsize_t writeMemory(thandle_t handle, void* data, tmsize_t count) {
    auto* memory = static_cast<TiffMemory*>(handle);
    if (!memory->output || count < 0) return -1;
    try {
        memory->output->write(memory->position, static_cast<const std::uint8_t*>(data), std::size_t(count));
    } catch (...) {
        memory->outOfMemory = true;
        return -1;
    }
    memory->position += std::uint64_t(count);
    memory->size = memory->output->size();
    return count;
}

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    auto* memory = static_cast<TiffMemory*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = memory->position;
    else if (whence == SEEK_END) base = memory->size;
    if (offset > ~std::uint64_t(0) - base) return toff_t(-1);
    memory->position = base + offset;
    return memory->position;
}

int closeMemory(thandle_t) { return 0; }

toff_t sizeOfMemory(thandle_t handle) { return static_cast<TiffMemory*>(handle)->size; }

// Reading maps the input directly: strips are then decoded from it in place.
int mapMemory(thandle_t handle, void** base, toff_t* size) {
    auto* memory = static_cast<TiffMemory*>(handle);
    if (memory->output) return 0;
    *base = const_cast<std::uint8_t*>(memory->data);
    *size = memory->size;
    return 1;
}

void unmapMemory(thandle_t, void*, toff_t) {}

// Keeps the text of libtiff's first error, without the name of the libtiff
// function that found it: the reason shown to the user.
int keepError(TIFF*, void* user, const char*, const char* format, va_list arguments) {
    auto* memory = static_cast<TiffMemory*>(user);
    if (memory->error[0] == '\0') std::vsnprintf(memory->error, sizeof memory->error, format, arguments);
    return 1;  // handled: nothing goes to stderr
}

int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The process-wide handlers stay silent too, for any message libtiff sends
// past the per-file ones.
void silenceGlobalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

// The largest block libtiff may allocate at once: a strip or tile of the
// largest picture within the storage limit, uncompressed at 16 bits a
// sample, fits.
tmsize_t largestAllocation(std::uint64_t maxPixelBytes) {
    const std::uint64_t bytes = 2 * maxPixelBytes + (1u << 20);
    return tmsize_t(std::min<std::uint64_t>(bytes, std::uint64_t(TIFF_TMSIZE_T_MAX)));
}

TIFF* openMemory(TiffMemory& memory, const char* mode, std::uint64_t maxPixelBytes) {
    silenceGlobalHandlers();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) throw EOutOfResources("Out of system resources", "no memory for the TIFF options");
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, largestAllocation(maxPixelBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, &memory);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, &memory);
    TIFF* tiff = TIFFClientOpenExt("TIFF", mode, &memory, readMemory, writeMemory, seekMemory, closeMemory,
                                   sizeOfMemory, mapMemory, unmapMemory, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

struct CloseTiff {
    TIFF* tiff;
    ~CloseTiff() {
        if (tiff) TIFFClose(tiff);
    }
};

EInvalidGraphic tiffError(const TiffMemory& memory, const char* fallback) {
    return EInvalidGraphic(std::string("TIFF: ") + (memory.error[0] ? memory.error : fallback));
}

// ---- the page's layout, from its directory alone ----

// What one sample of a pixel does to the pixel's blue, green and red bytes.
// The samples of a pixel are applied in their order in the file: colour
// samples first, then black (CMYK), then alpha.
enum class SampleRole : std::uint8_t {
    Gray,             // all three channels
    GrayInverted,     // min-is-white
    PaletteIndex,     // the colour map's entry
    Red, Green, Blue,
    Cyan, Magenta, Yellow,  // the channel's complement
    Black,            // scales all three channels down
    Alpha,            // straight (unassociated) alpha: composited on white
    AssociatedAlpha,  // premultiplied alpha: white added where it is clear
    Ignored,          // an extra sample of no stated meaning
};

// How the reader takes the first page: sample by sample (every gray, RGB,
// palette and CMYK page of 1, 2, 4, 8 or 16 bits a sample, with or without
// alpha, in any of the eight orientations), or through libtiff's RGBA reader
// (YCbCr other than JPEG, CIE Lab, LogLuv), and the most memory that reading
// holds besides the picture and the file image.
struct TiffLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool bySamples = false;
    std::vector<SampleRole> roles;  // one per sample of a pixel
    int bits = 0;
    bool separate = false;  // planar configuration 2: one plane per sample
    bool tiled = false;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    // Where the sample reader puts a stored pixel (x, y): at column x of row
    // y, or with `turned` (orientations 5 to 8: stored rows are the
    // picture's columns) at column y of row x; then mirrored left to right
    // with `flipX`, top to bottom with `flipY`.
    bool turned = false;
    bool flipX = false;
    bool flipY = false;
    std::uint32_t band = 0;  // the RGBA reader: rows decoded at once
    std::uint64_t readerBytes = 0;
};

// What libtiff and its codecs hold for their state besides the buffers
// counted below (zlib's and LZW's tables, libjpeg's component rows), with a
// margin.
constexpr std::uint64_t kCodecBytes = 2u << 20;

// The first page's layout, in a file of `fileSize` bytes. Sets JPEG pages stored as YCbCr to be decoded to
// RGB by libjpeg, as libtiff's RGBA reader does too.
TiffLayout describePage(TIFF* tiff, std::uint64_t fileSize) {
    TiffLayout layout;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
    std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    std::uint16_t compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT, inkSet = INKSET_CMYK;
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
    const bool hasPhotometric = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);

    layout.bits = bits;
    layout.separate = planar == PLANARCONFIG_SEPARATE;
    layout.tiled = TIFFIsTiled(tiff) != 0;
    if (layout.tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &layout.tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &layout.tileHeight);
    }
    if (hasPhotometric && photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && !layout.separate) {
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }

    std::vector<SampleRole> colours;
    if (hasPhotometric) {
        switch (photometric) {
        case PHOTOMETRIC_MINISBLACK: colours = {SampleRole::Gray}; break;
        case PHOTOMETRIC_MINISWHITE: colours = {SampleRole::GrayInverted}; break;
        case PHOTOMETRIC_PALETTE: colours = {SampleRole::PaletteIndex}; break;
        case PHOTOMETRIC_RGB: colours = {SampleRole::Red, SampleRole::Green, SampleRole::Blue}; break;
        case PHOTOMETRIC_SEPARATED:
            if (inkSet == INKSET_CMYK)
                colours = {SampleRole::Cyan, SampleRole::Magenta, SampleRole::Yellow, SampleRole::Black};
            break;
        default: break;
        }
    }
    const bool knownBits = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
    const bool oriented = orientation >= ORIENTATION_TOPLEFT && orientation <= ORIENTATION_LEFTBOT;
    layout.bySamples = !colours.empty() && samples >= colours.size() && knownBits && oriented &&
                       (format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID) &&
                       (!layout.tiled || (layout.tileWidth > 0 && layout.tileHeight > 0));
    const std::uint64_t striles = layout.tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    // The strip or tile offsets and byte counts, 64 bits each in memory.
    layout.readerBytes = kCodecBytes + 16 * striles;
    // Bits stored in reverse order are reversed in a copy of the raw data.
    if (fillOrder != FILLORDER_MSB2LSB) layout.readerBytes += fileSize;

    if (layout.bySamples) {
        layout.roles = colours;
        // The first extra sample is alpha when it says so; an extra sample
        // of no stated meaning (ExtraSamples 0) is left out.
        for (std::size_t i = colours.size(); i < samples; ++i) {
            const std::size_t extra = i - colours.size();
            SampleRole role = SampleRole::Ignored;
            if (extra == 0 && extraTypes && extra < extraCount) {
                if (extraTypes[extra] == EXTRASAMPLE_UNASSALPHA) role = SampleRole::Alpha;
                if (extraTypes[extra] == EXTRASAMPLE_ASSOCALPHA) role = SampleRole::AssociatedAlpha;
            }
            layout.roles.push_back(role);
        }
        layout.turned = orientation >= ORIENTATION_LEFTTOP;
        layout.flipX = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT ||
                       orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT;
        layout.flipY = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT ||
                       orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
        // One tile, or one row, of one plane at a time.
        layout.readerBytes += layout.tiled ? TIFFTileSize64(tiff) : TIFFScanlineSize64(tiff);
        return layout;
    }
    // libtiff's RGBA reader: a strip or a row of tiles at a time, the whole
    // picture when it must turn it round; its raster holds 4 bytes a pixel
    // of that band, and libtiff decodes a strip or a tile beside it.
    layout.band = layout.height;
    if (orientation == ORIENTATION_TOPLEFT) {
        std::uint32_t rows = 0;
        if (layout.tiled ? TIFFGetField(tiff, TIFFTAG_TILELENGTH, &rows)
                         : TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows))
            layout.band = std::clamp<std::uint32_t>(rows, 1, std::max<std::uint32_t>(layout.height, 1));
    }
    layout.readerBytes += 4ull * layout.width * layout.band + (layout.tiled ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff));
    return layout;
}

// ---- reading sample by sample ----

// The value of sample `index` (counted from the row's start) of `bits` bits
// in a row as libtiff decodes it: packed from the most significant bit,
// 16-bit samples in the machine's byte order.
inline unsigned sampleAt(const std::uint8_t* row, int bits, std::size_t index) {
    switch (bits) {
    case 8: return row[index];
    case 16: {
        std::uint16_t value;
        std::memcpy(&value, row + 2 * index, 2);
        return value;
    }
    default: {
        const std::size_t bit = index * std::size_t(bits);
        return (row[bit / 8] >> (8 - bits - int(bit % 8))) & ((1u << bits) - 1);
    }
    }
}

// A sample's 8-bit level: 16 bits rounded, fewer bits stretched to 0..255.
class Levels {
public:
    explicit Levels(int bits) : bits_(bits) {
        if (bits > 8) return;
        const unsigned top = (1u << bits) - 1;
        for (unsigned v = 0; v <= top; ++v) table_[v] = std::uint8_t(v * 255 / top);
    }
    std::uint8_t operator()(unsigned sample) const {
        return bits_ == 16 ? std::uint8_t((sample * 255 + 32767) / 65535) : table_[sample & 0xFF];
    }

private:
    int bits_;
    std::uint8_t table_[256] = {};
};

// The colour map as blue, green, red levels. Its entries are 16 bits,
// rounded to 8. Two kinds of map hold 8-bit levels instead, and are taken
// as such: one whose entries are all below 256 (written without scaling by
// mistake; libtiff's rule too), and one whose entries all have a low byte
// of 0 (8-bit levels shifted up, as Pillow writes them: rounding would
// darken 255 x 256 to 254).
std::vector<std::uint8_t> readColourMap(TIFF* tiff, const TiffMemory& memory, int bits) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
        throw tiffError(memory, "a palette picture without a colour map");
    const std::size_t entries = std::size_t(1) << bits;
    bool eightBit = true, shifted = true;
    for (std::size_t i = 0; i < entries; ++i)
        for (const std::uint16_t v : {red[i], green[i], blue[i]}) {
            if (v > 255) eightBit = false;
            if ((v & 0xFF) != 0) shifted = false;
        }
    const auto level = [&](std::uint16_t v) {
        return std::uint8_t(eightBit ? v : shifted ? v >> 8 : (v * 255u + 32767) / 65535);
    };
    std::vector<std::uint8_t> colours(3 * entries);
    for (std::size_t i = 0; i < entries; ++i) {
        colours[3 * i] = level(blue[i]);
        colours[3 * i + 1] = level(green[i]);
        colours[3 * i + 2] = level(red[i]);
    }
    return colours;
}

struct SampleReader {
    const TiffLayout& layout;
    Levels levels;
    std::vector<std::uint8_t> colours;  // palette pictures
    BitmapBuilder& builder;

    // Applies samples [first, last) of `count` pixels of `source`, which
    // holds `perPixel` samples a pixel starting with sample `first`, to the
    // picture's row `y` from column `x` on.
    void apply(const std::uint8_t* source, std::size_t first, std::size_t last, std::size_t perPixel,
               std::uint32_t count, std::uint32_t x, std::uint32_t y) {
        // The picture's column and row of the stored pixel (x, y), and the
        // step between the stored pixels of one row in the picture.
        const std::uint32_t across = layout.turned ? y : x, down = layout.turned ? x : y;
        const std::uint32_t width = layout.turned ? layout.height : layout.width;
        const std::uint32_t height = layout.turned ? layout.width : layout.height;
        const std::uint32_t column = layout.flipX ? width - 1 - across : across;
        const std::uint32_t row = layout.flipY ? height - 1 - down : down;
        const std::ptrdiff_t forward = layout.turned ? std::ptrdiff_t(builder.stride()) : 3;
        const std::ptrdiff_t step = (layout.turned ? layout.flipY : layout.flipX) ? -forward : forward;
        std::uint8_t* const start = builder.row(int(row)) + 3 * std::size_t(column);
        for (std::size_t s = first; s < last; ++s) {
            const SampleRole role = layout.roles[s];
            if (role == SampleRole::Ignored) continue;
            std::uint8_t* pixel = start;
            for (std::uint32_t i = 0; i < count; ++i, pixel += step) {
                const unsigned sample = sampleAt(source, layout.bits, std::size_t(i) * perPixel + (s - first));
                applyOne(role, sample, pixel);
            }
        }
    }

    void applyOne(SampleRole role, unsigned sample, std::uint8_t* bgr) const {
        const unsigned level = role == SampleRole::PaletteIndex ? 0 : levels(sample);
        switch (role) {
        case SampleRole::Gray: bgr[0] = bgr[1] = bgr[2] = std::uint8_t(level); break;
        case SampleRole::GrayInverted: bgr[0] = bgr[1] = bgr[2] = std::uint8_t(255 - level); break;
        case SampleRole::PaletteIndex: std::memcpy(bgr, colours.data() + 3 * std::size_t(sample), 3); break;
        case SampleRole::Red: bgr[2] = std::uint8_t(level); break;
        case SampleRole::Green: bgr[1] = std::uint8_t(level); break;
        case SampleRole::Blue: bgr[0] = std::uint8_t(level); break;
        case SampleRole::Cyan: bgr[2] = std::uint8_t(255 - level); break;
        case SampleRole::Magenta: bgr[1] = std::uint8_t(255 - level); break;
        case SampleRole::Yellow: bgr[0] = std::uint8_t(255 - level); break;
        case SampleRole::Black:
            for (int c = 0; c < 3; ++c) bgr[c] = std::uint8_t((bgr[c] * (255 - level) + 127) / 255);
            break;
        case SampleRole::Alpha:
            // As PNG alpha is composited: the same picture gives the same pixels.
            for (int c = 0; c < 3; ++c) bgr[c] = std::uint8_t((bgr[c] * level + 255 * (255 - level) + 127) / 255);
            break;
        case SampleRole::AssociatedAlpha:
            for (int c = 0; c < 3; ++c) bgr[c] = std::uint8_t(std::min(255u, bgr[c] + (255 - level)));
            break;
        case SampleRole::Ignored: break;
        }
    }
};

std::vector<std::uint8_t> bufferOf(std::uint64_t bytes, std::uint64_t maxPixelBytes, const TiffMemory& memory) {
    // The size comes from the header alone: held to the limit libtiff has
    // for its own blocks before it is allocated.
    if (bytes == 0 || bytes > std::uint64_t(largestAllocation(maxPixelBytes)))
        throw tiffError(memory, "the strips or tiles are larger than any picture");
    try {
        return std::vector<std::uint8_t>(std::size_t(bytes));
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("Out of system resources", "no memory for TIFF rows");
    }
}

void readBySamples(TIFF* tiff, const TiffMemory& memory, const TiffLayout& layout, BitmapBuilder& builder,
                   std::uint64_t maxPixelBytes) {
    SampleReader reader{layout, Levels(layout.bits), {}, builder};
    if (layout.roles[0] == SampleRole::PaletteIndex) {
        if (layout.bits > 8) throw tiffError(memory, "palette indices of more than 8 bits");
        reader.colours = readColourMap(tiff, memory, layout.bits);
    }
    const std::size_t samples = layout.roles.size();
    const std::size_t planes = layout.separate ? samples : 1;
    const std::size_t perPixel = layout.separate ? 1 : samples;
    // Planes one after the other: each sample's rule applies to what the
    // samples before it left in the picture.
    if (!layout.tiled) {
        std::vector<std::uint8_t> row = bufferOf(TIFFScanlineSize64(tiff), maxPixelBytes, memory);
        const std::uint64_t needed = (std::uint64_t(layout.width) * perPixel * layout.bits + 7) / 8;
        if (row.size() < needed) throw tiffError(memory, "bad row size");
        for (std::size_t plane = 0; plane < planes; ++plane) {
            for (std::uint32_t y = 0; y < layout.height; ++y) {
                if (TIFFReadScanline(tiff, row.data(), y, std::uint16_t(plane)) < 0)
                    throw tiffError(memory, "the pixel data is damaged");
                const std::size_t first = layout.separate ? plane : 0;
                reader.apply(row.data(), first, layout.separate ? plane + 1 : samples, perPixel, layout.width, 0, y);
            }
        }
        return;
    }
    std::vector<std::uint8_t> tile = bufferOf(TIFFTileSize64(tiff), maxPixelBytes, memory);
    const std::uint64_t rowBytes = TIFFTileRowSize64(tiff);
    if (rowBytes == 0 || rowBytes * layout.tileHeight > tile.size() ||
        rowBytes < (std::uint64_t(layout.tileWidth) * perPixel * layout.bits + 7) / 8)
        throw tiffError(memory, "bad tile size");
    for (std::uint32_t top = 0; top < layout.height; top += layout.tileHeight) {
        for (std::uint32_t left = 0; left < layout.width; left += layout.tileWidth) {
            const std::uint32_t rows = std::min(layout.tileHeight, layout.height - top);
            const std::uint32_t columns = std::min(layout.tileWidth, layout.width - left);
            for (std::size_t plane = 0; plane < planes; ++plane) {
                if (TIFFReadTile(tiff, tile.data(), left, top, 0, std::uint16_t(plane)) < 0)
                    throw tiffError(memory, "the pixel data is damaged");
                const std::size_t first = layout.separate ? plane : 0;
                for (std::uint32_t y = 0; y < rows; ++y)
                    reader.apply(tile.data() + y * rowBytes, first, layout.separate ? plane + 1 : samples, perPixel,
                                 columns, left, top + y);
            }
            if (layout.tileWidth > layout.width - left) break;  // no wrap past the last column
        }
        if (layout.tileHeight > layout.height - top) break;
    }
}

// ---- libtiff's RGBA reader ----

void readByRgba(TIFF* tiff, const TiffMemory& memory, const TiffLayout& layout, BitmapBuilder& builder) {
    char reason[1024] = {};
    if (!TIFFRGBAImageOK(tiff, reason)) throw EInvalidGraphic(std::string("TIFF: ") + reason);
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageBegin(&image, tiff, 1, reason)) throw tiffError(memory, reason);
    struct EndImage {
        TIFFRGBAImage* image;
        ~EndImage() { TIFFRGBAImageEnd(image); }
    } endImage{&image};
    image.req_orientation = ORIENTATION_TOPLEFT;
    std::vector<std::uint32_t> raster;
    try {
        raster.resize(std::size_t(layout.width) * layout.band);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("Out of system resources", "no memory for TIFF rows");
    }
    for (std::uint32_t top = 0; top < layout.height; top += layout.band) {
        const std::uint32_t rows = std::min(layout.band, layout.height - top);
        image.row_offset = int(top);
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, raster.data(), layout.width, rows)) throw tiffError(memory, "the pixel data is damaged");
        for (std::uint32_t y = 0; y < rows; ++y) {
            const std::uint32_t* source = raster.data() + std::size_t(y) * layout.width;
            std::uint8_t* target = builder.row(int(top + y));
            for (std::uint32_t x = 0; x < layout.width; ++x, target += 3) {
                // The raster is premultiplied whatever the file's alpha (libtiff
                // multiplies straight alpha in): white is added where it is clear.
                const std::uint32_t abgr = source[x];
                const unsigned clear = 255 - TIFFGetA(abgr);
                target[0] = std::uint8_t(std::min(255u, TIFFGetB(abgr) + clear));
                target[1] = std::uint8_t(std::min(255u, TIFFGetG(abgr) + clear));
                target[2] = std::uint8_t(std::min(255u, TIFFGetR(abgr) + clear));
            }
        }
    }
}

// True when the file holds a page after the first: a directory that reads,
// not one the chain already passed (a chain that loops back holds no more).
bool hasFurtherPage(TIFF* tiff) { return !TIFFLastDirectory(tiff) && TIFFReadDirectory(tiff) == 1; }

// A file read through a ByteSource, for the header alone: libtiff reads the
// first directory and nothing else.
struct TiffSource {
    ByteSource* source;
    TiffMemory messages;  // only its error buffer is used
};

tmsize_t readSource(thandle_t handle, void* destination, tmsize_t count) {
    if (count <= 0) return 0;
    return tmsize_t(static_cast<TiffSource*>(handle)->source->read(static_cast<std::uint8_t*>(destination),
                                                                   std::size_t(count)));
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekSource(thandle_t handle, toff_t offset, int whence) {
    ByteSource& source = *static_cast<TiffSource*>(handle)->source;
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = source.position();
    else if (whence == SEEK_END) base = source.size();
    if (offset > ~std::uint64_t(0) - base) return toff_t(-1);
    source.seek(base + offset);
    return base + offset;
}

toff_t sizeOfSource(thandle_t handle) { return static_cast<TiffSource*>(handle)->source->size(); }

int mapNothing(thandle_t, void**, toff_t*) { return 0; }

}  // namespace

TBitmap readTiff(const std::uint8_t* data, std::size_t size, std::string* note, std::uint64_t maxPixelBytes) {
    TiffMemory memory;
    memory.data = data;
    memory.size = size;
    CloseTiff tiff{openMemory(memory, "r", maxPixelBytes)};
    if (!tiff.tiff) throw tiffError(memory, "not a TIFF file");

    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.tiff, TIFFTAG_IMAGELENGTH, &height))
        throw tiffError(memory, "no picture size");
    // The directory alone (no pixel storage yet), then the bitmap library's
    // limit on the picture as it is seen, before any is allocated.
    const TiffLayout layout = describePage(tiff.tiff, size);
    const std::uint32_t columns = layout.turned ? height : width, rows = layout.turned ? width : height;
    checkPixelStorage(columns, rows, maxPixelBytes);
    BitmapBuilder builder(int(columns), int(rows), pf24bit);
    if (layout.bySamples) readBySamples(tiff.tiff, memory, layout, builder, maxPixelBytes);
    else readByRgba(tiff.tiff, memory, layout, builder);
    if (note && hasFurtherPage(tiff.tiff)) *note = kMorePages;
    return builder.take();
}

void writeTiff(const TBitmap& bitmap, const ByteSink& sink) {
    if (bitmap.Empty()) throw EInvalidGraphicOperation("No image to encode", "an empty bitmap has no TIFF form");
    const Tones tones = tonesOf(bitmap);
    const std::uint32_t width = std::uint32_t(bitmap.Width());
    const std::uint32_t height = std::uint32_t(bitmap.Height());
    Blocks output;
    TiffMemory memory;
    memory.output = &output;
    CloseTiff tiff{openMemory(memory, "w", kMaxPixelBytes)};
    if (!tiff.tiff) throw EOutOfResources("Out of system resources", std::string("TIFF: ") + memory.error);

    const std::uint16_t samples = tones == Tones::Colour ? 3 : 1;
    const std::size_t rowBytes = tones == Tones::BlackAndWhite ? (std::size_t(width) + 7) / 8 : std::size_t(width) * samples;
    TIFF* t = tiff.tiff;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (tones == Tones::BlackAndWhite) {
        // Group 4 is the fax and archive form of black and white, which
        // readers expect with min-is-white: a 1 bit is black.
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);  // one strip: the code runs over the whole page
    } else {
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, tones == Tones::Gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        // Strips of about 256 KiB: large enough for Deflate to find its
        // matches, small enough for readers that load a strip at a time.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(std::max<std::size_t>(1, (256u << 10) / rowBytes)));
    }

    std::vector<std::uint8_t> row(rowBytes);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* pixel = bitmap.ScanLine(int(y));
        if (tones == Tones::BlackAndWhite) {
            std::fill(row.begin(), row.end(), std::uint8_t(0));
            for (std::uint32_t x = 0; x < width; ++x)
                if (pixel[3 * std::size_t(x)] == 0) row[x / 8] |= std::uint8_t(0x80u >> (x % 8));
        } else if (tones == Tones::Gray) {
            for (std::uint32_t x = 0; x < width; ++x) row[x] = pixel[3 * std::size_t(x)];
        } else {
            for (std::uint32_t x = 0; x < width; ++x) {
                row[3 * std::size_t(x)] = pixel[3 * std::size_t(x) + 2];
                row[3 * std::size_t(x) + 1] = pixel[3 * std::size_t(x) + 1];
                row[3 * std::size_t(x) + 2] = pixel[3 * std::size_t(x)];
            }
        }
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) break;
    }
    const bool written = !memory.error[0] && !memory.outOfMemory && TIFFWriteDirectory(t);
    tiff.tiff = nullptr;
    TIFFClose(t);
    if (!written || memory.error[0] || memory.outOfMemory)
        throw EOutOfResources("Out of system resources",
                              std::string("TIFF: ") + (memory.error[0] ? memory.error : "out of memory"));
    output.emit(sink);
}

std::vector<std::uint8_t> encodeTiff(const TBitmap& bitmap) {
    std::vector<std::uint8_t> output;
    writeTiff(bitmap, [&](const std::uint8_t* data, std::size_t count) { output.insert(output.end(), data, data + count); });
    return output;
}

std::optional<PictureSize> readTiffSize(ByteSource& source) {
    silenceGlobalHandlers();
    TiffSource handle{&source, {}};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return std::nullopt;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, largestAllocation(kMaxPixelBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, &handle.messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, &handle.messages);
    // "rm": read, and never map the file.
    TIFF* opened = TIFFClientOpenExt("TIFF", "rm", &handle, readSource, refuseWrite, seekSource, closeMemory,
                                     sizeOfSource, mapNothing, unmapMemory, options);
    TIFFOpenOptionsFree(options);
    if (!opened) return std::nullopt;
    CloseTiff tiff{opened};
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.tiff, TIFFTAG_IMAGELENGTH, &height))
        return std::nullopt;
    // The picture as it is seen (a turned page's sides swapped); within the
    // limit the layout's figures cannot overflow.
    const TiffLayout layout = describePage(tiff.tiff, source.size());
    const std::uint32_t columns = layout.turned ? height : width, rows = layout.turned ? width : height;
    if (!fitsPixelStorage(columns, rows)) return PictureSize{columns, rows};
    return PictureSize{columns, rows, layout.readerBytes};
}

}  // namespace formats

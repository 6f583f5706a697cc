// TIFF through libtiff, over file images in memory (TIFFClientOpenExt with
// read, write and seek functions of our own), with libtiff's messages kept
// for the error rather than printed.
#include "formats/tiff_io.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "bitmap/bmp_writer.h"
#include "bitmap/byte_source.h"
#include "bitmap/errors.h"

namespace formats {

namespace {

constexpr const char* kMorePages = "the TIFF file holds more than one page; only the first was read";

// A file image in memory: the input as given, or the output as it grows.
struct TiffMemory {
    const std::uint8_t* data = nullptr;      // reading
    std::vector<std::uint8_t>* output = nullptr;  // writing
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    bool outOfMemory = false;
    char error[300] = {};  // libtiff's first error message ("" for none): no allocation in a C callback
};

tmsize_t readMemory(thandle_t handle, void* destination, tmsize_t count) {
    auto* memory = static_cast<TiffMemory*>(handle);
    if (count <= 0 || memory->position >= memory->size) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(count), memory->size - memory->position);
    const std::uint8_t* source = memory->output ? memory->output->data() : memory->data;
    std::memcpy(destination, source + memory->position, std::size_t(n));
    memory->position += n;
    return tmsize_t(n);
}

tmsize_t writeMemory(thandle_t handle, void* data, tmsize_t count) {
    auto* memory = static_cast<TiffMemory*>(handle);
    if (!memory->output || count < 0) return -1;
    const std::uint64_t end = memory->position + std::uint64_t(count);
    try {
        if (end > memory->output->size()) memory->output->resize(std::size_t(end));
    } catch (...) {
        memory->outOfMemory = true;
        return -1;
    }
    std::memcpy(memory->output->data() + memory->position, data, std::size_t(count));
    memory->position = end;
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

int keepError(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
    auto* memory = static_cast<TiffMemory*>(user);
    if (memory->error[0] == '\0') {
        char text[240];
        std::vsnprintf(text, sizeof text, format, arguments);
        std::snprintf(memory->error, sizeof memory->error, "%s%s%s", module ? module : "", module && *module ? ": " : "",
                      text);
    }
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

// One packed RGBA value over white, into blue, green, red.
inline void compositeOnWhite(std::uint32_t abgr, bool associated, std::uint8_t* bgr) {
    const unsigned alpha = TIFFGetA(abgr);
    const unsigned rgb[3] = {TIFFGetB(abgr), TIFFGetG(abgr), TIFFGetR(abgr)};
    for (int c = 0; c < 3; ++c) {
        const unsigned value = associated ? std::min(255u, rgb[c] + (255 - alpha))
                                          : (rgb[c] * alpha + 255 * (255 - alpha) + 127) / 255;
        bgr[c] = std::uint8_t(value);
    }
}

// True for 16-bit gray in tiles: libtiff 4.5's RGBA reader leaves the
// pixels of partial tiles at the right edge black in this one form, so the
// tiles are read and converted here, the way that reader converts strips of
// it (the high byte of each sample, inverted for min-is-white).
bool isTiledGray16(TIFF* tiff) {
    std::uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    return TIFFIsTiled(tiff) && bits == 16 && samples == 1 && planar == PLANARCONFIG_CONTIG &&
           (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
}

void readTiledGray16(TIFF* tiff, const TiffMemory& memory, BitmapBuilder& builder, std::uint32_t width,
                     std::uint32_t height, std::uint64_t maxPixelBytes) {
    std::uint32_t tileWidth = 0, tileHeight = 0;
    std::uint16_t photometric = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    const tmsize_t tileBytes = TIFFTileSize(tiff);
    if (tileWidth == 0 || tileHeight == 0 || tileBytes <= 0 ||
        std::uint64_t(tileBytes) < 2ull * tileWidth * tileHeight)
        throw tiffError(memory, "bad tile size");
    // The tile's size comes from the header alone: held to the limit libtiff
    // has for its own blocks, before the buffer is allocated.
    if (tileBytes > largestAllocation(maxPixelBytes)) throw tiffError(memory, "the tiles are larger than any picture");
    const bool inverted = photometric == PHOTOMETRIC_MINISWHITE;
    std::vector<std::uint16_t> tile;
    try {
        tile.resize(std::size_t(tileBytes) / 2 + 1);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("Out of system resources", "no memory for a TIFF tile");
    }
    for (std::uint32_t top = 0; top < height; top += tileHeight) {
        for (std::uint32_t left = 0; left < width; left += tileWidth) {
            if (TIFFReadTile(tiff, tile.data(), left, top, 0, 0) < 0) throw tiffError(memory, "the pixel data is damaged");
            const std::uint32_t rows = std::min(tileHeight, height - top);
            const std::uint32_t columns = std::min(tileWidth, width - left);
            for (std::uint32_t y = 0; y < rows; ++y) {
                const std::uint16_t* sample = tile.data() + std::size_t(y) * tileWidth;
                std::uint8_t* target = builder.row(int(top + y)) + 3 * std::size_t(left);
                for (std::uint32_t x = 0; x < columns; ++x, target += 3) {
                    const std::uint8_t level = std::uint8_t(sample[x] >> 8);
                    target[0] = target[1] = target[2] = inverted ? std::uint8_t(255 - level) : level;
                }
            }
        }
    }
}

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
    // The bitmap library's limit, before any pixel storage is allocated.
    checkPixelStorage(width, height, maxPixelBytes);

    char reason[1024] = {};
    if (!TIFFRGBAImageOK(tiff.tiff, reason)) throw EInvalidGraphic(std::string("TIFF: ") + reason);
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageBegin(&image, tiff.tiff, 1, reason)) throw tiffError(memory, reason);
    struct EndImage {
        TIFFRGBAImage* image;
        ~EndImage() { TIFFRGBAImageEnd(image); }
    } endImage{&image};
    image.req_orientation = ORIENTATION_TOPLEFT;

    // Decoded a strip or a row of tiles at a time; a picture stored in
    // another orientation is decoded whole, as libtiff turns it round in one
    // piece.
    std::uint32_t band = height;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff.tiff, TIFFTAG_ORIENTATION, &orientation);
    if (orientation == ORIENTATION_TOPLEFT) {
        std::uint32_t rows = 0;
        if (TIFFIsTiled(tiff.tiff) ? TIFFGetField(tiff.tiff, TIFFTAG_TILELENGTH, &rows)
                                   : TIFFGetFieldDefaulted(tiff.tiff, TIFFTAG_ROWSPERSTRIP, &rows))
            band = std::clamp<std::uint32_t>(rows, 1, height);
    }
    const bool associated = image.alpha == EXTRASAMPLE_ASSOCALPHA;

    BitmapBuilder builder(int(width), int(height), pf24bit);
    if (isTiledGray16(tiff.tiff)) {
        readTiledGray16(tiff.tiff, memory, builder, width, height, maxPixelBytes);
        if (note && !TIFFLastDirectory(tiff.tiff)) *note = kMorePages;
        return builder.take();
    }
    std::vector<std::uint32_t> raster;
    try {
        raster.resize(std::size_t(width) * band);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("Out of system resources", "no memory for TIFF rows");
    }
    for (std::uint32_t top = 0; top < height; top += band) {
        const std::uint32_t rows = std::min(band, height - top);
        image.row_offset = int(top);
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, raster.data(), width, rows)) throw tiffError(memory, "the pixel data is damaged");
        for (std::uint32_t y = 0; y < rows; ++y) {
            const std::uint32_t* source = raster.data() + std::size_t(y) * width;
            std::uint8_t* target = builder.row(int(top + y));
            for (std::uint32_t x = 0; x < width; ++x, target += 3) compositeOnWhite(source[x], associated, target);
        }
    }
    if (note && !TIFFLastDirectory(tiff.tiff)) *note = kMorePages;
    return builder.take();
}

std::vector<std::uint8_t> encodeTiff(const TBitmap& bitmap) {
    if (bitmap.Empty()) throw EInvalidGraphicOperation("No image to encode", "an empty bitmap has no TIFF form");
    const Tones tones = tonesOf(bitmap);
    const std::uint32_t width = std::uint32_t(bitmap.Width());
    const std::uint32_t height = std::uint32_t(bitmap.Height());
    std::vector<std::uint8_t> output;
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
    return PictureSize{width, height};
}

}  // namespace formats

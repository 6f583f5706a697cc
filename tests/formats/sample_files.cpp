/*
 * Builds test fixtures: PNG and TIFF files written through libpng and libtiff from seeded random
 * pixel data, each paired with the TBitmap a correct decoder should produce. It also has helpers
 * that build a single file from given sample values, that corrupt the first directory of a
 * little-endian TIFF, and that compare two bitmaps. Each sample maker generates the values of a
 * row and packs them with packRow, while setPixel mirrors every pixel into the expected bitmap.
 * PNG bytes go straight into a vector through a write callback, while TIFFs go through a temporary
 * file that readAndRemove reads back and deletes. The generators use fixed seeds and draw through
 * the kinds in array order, so inserting or reordering a kind changes the pixels of every later
 * kind.
 */
#include "sample_files.h"

#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <iterator>
#include <random>

namespace {

// The samples' size: odd, so that packed rows end inside a byte and tiles
// of 16 leave partial tiles at both edges.
constexpr int kWidth = 37;
// With 19 rows, 7-row strips end at rows 7, 14 and 19, and 16-row tiles leave a 3-row partial tile
// at the bottom.
constexpr int kHeight = 19;

// Makes an empty picture at the sample size; each sample maker then overwrites every pixel.
TBitmap blank() {
    TBitmap bitmap;
    bitmap.SetSize(kWidth, kHeight);
    return bitmap;
}

// Uses 3 bytes a pixel from ScanLine, in blue, green, red order, which samePixels also assumes;
// the casts keep only the low 8 bits, so callers pass levels 0..255.
void setPixel(TBitmap& bitmap, int x, int y, int red, int green, int blue) {
    std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
    p[0] = std::uint8_t(blue);
    p[1] = std::uint8_t(green);
    p[2] = std::uint8_t(red);
}

// Packs `values` (each below 2^bits) into a row, most significant bits
// first; 16-bit values big-endian as PNG wants them.
std::vector<std::uint8_t> packRow(const std::vector<unsigned>& values, int bits, bool bigEndian16) {
    // Rounds up to whole bytes: 37 one-bit values need (37 + 7) / 8 = 5 bytes, and the last byte
    // holds 5 value bits and 3 zero padding bits.
    std::vector<std::uint8_t> row((values.size() * std::size_t(bits) + 7) / 8, 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (bits == 16) {
            const unsigned v = values[i];
            // Two bytes at 2 * i; with bigEndian16 false the low byte comes first, which is how
            // the TIFF writers here call it.
            row[2 * i] = std::uint8_t(bigEndian16 ? v >> 8 : v & 0xFF);
            row[2 * i + 1] = std::uint8_t(bigEndian16 ? v & 0xFF : v >> 8);
        } else if (bits == 8) {
            row[i] = std::uint8_t(values[i]);
        } else {
            // Value i starts at bit i * bits, counted from the top bit of each byte; at 1, 2 or 4
            // bits no value crosses a byte boundary. For example, bits 2 and i 5 give bit 10, byte
            // 1 and shift 8 - 2 - 2 = 4. Values must stay below 2^bits or they overlap their
            // neighbour's bits.
            const std::size_t bit = i * std::size_t(bits);
            row[bit / 8] |= std::uint8_t(values[i] << (8 - bits - bit % 8));
        }
    }
    return row;
}

// ---- PNG ----

struct PngKind {
    // Suffix of the sample name after "png_".
    const char* name;
    // PNG colour type given to png_set_IHDR; its colour and alpha mask bits steer generation.
    int colorType;
    // Bit depth per sample, also the width of a palette index.
    int bits;
    // Selects Adam7; the pixel data is the same either way.
    bool interlaced;
    bool transparency;  // a tRNS chunk (or, with an alpha channel, alpha 0 pixels)
};

// libpng write callback: appends each chunk to the vector registered as the io pointer, so the
// whole file builds up in memory. No flush callback is set.
void pngWrite(png_structp png, png_bytep data, std::size_t count) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

bool writePngRows(png_structp png, png_infop info, png_bytepp rows) {
    // libpng reports write errors by longjmp to this point; a nonzero setjmp result means a later
    // call failed. The info, rows and end steps must run in this order.
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

// Builds one PNG of the given kind together with its expected bitmap, drawing every random value
// from the shared generator.
SampleFile makePng(const PngKind& kind, std::mt19937& random) {
    SampleFile sample{std::string("png_") + kind.name, {}, blank()};
    const bool palette = kind.colorType == PNG_COLOR_TYPE_PALETTE;
    // Palette colour types also carry the colour bit, so they are excluded here; palette pixels
    // take their colour from the colours table instead.
    const bool colour = kind.colorType & PNG_COLOR_MASK_COLOR && !palette;
    const bool alpha = kind.colorType & PNG_COLOR_MASK_ALPHA;
    // Largest sample at this depth: 1 at 1 bit, 3 at 2 bits, 65535 at 16 bits. It also sets the
    // palette size, top + 1 entries.
    const unsigned top = (1u << kind.bits) - 1;
    // An 8-bit level and its sample at the kind's depth: 16-bit samples are
    // level x 257 so that any correct scaling gives the level back.
    const auto level = [&](unsigned sample) { return kind.bits == 16 ? sample / 257 : sample * 255 / top; };
    // At 16 bits a sample is always a level times 257, so level() is exact; lower depths may draw
    // any sample from 0 to top.
    const auto randomSample = [&] { return kind.bits == 16 ? unsigned(random() % 256) * 257 : unsigned(random() % (top + 1)); };

    // One random entry per possible index, for example 16 at 4 bits, so every drawn index has an
    // entry.
    std::vector<png_color> colours(palette ? top + 1 : 0);
    for (png_color& c : colours) c = {png_byte(random()), png_byte(random()), png_byte(random())};
    std::vector<png_byte> paletteAlpha;
    // Indices with i % 3 == 1 (1, 4, 7, ...) are fully transparent and the rest are fully opaque.
    if (palette && kind.transparency)
        for (unsigned i = 0; i <= top; ++i) paletteAlpha.push_back(i % 3 == 1 ? 0 : 255);
    png_color_16 transparent{};
    // A single random sample is the tRNS colour for grey and RGB alike. Every field gets it, so an
    // RGB pixel matches only when all three of its channels equal this value.
    const unsigned transparentSample = randomSample();
    transparent.gray = transparent.red = transparent.green = transparent.blue = png_uint_16(transparentSample);

    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < kHeight; ++y) {
        std::vector<unsigned> values;
        for (int x = 0; x < kWidth; ++x) {
            unsigned channels[3];
            bool clear = false;
            if (palette) {
                // The expected colour is the palette entry itself; a transparent index is turned
                // into white below.
                const unsigned index = unsigned(random() % (top + 1));
                values.push_back(index);
                channels[0] = colours[index].red, channels[1] = colours[index].green, channels[2] = colours[index].blue;
                clear = !paletteAlpha.empty() && paletteAlpha[index] == 0;
            } else {
                // Every few pixels take the transparent colour, so tRNS shows.
                const bool pick = kind.transparency && !alpha && (x + y) % 5 == 0;
                // Grey pushes one sample and RGB three; channels receives their 8-bit levels.
                for (int c = 0; c < (colour ? 3 : 1); ++c) {
                    const unsigned s = pick ? transparentSample : randomSample();
                    values.push_back(s);
                    channels[c] = level(s);
                }
                // A grey pixel fills all three expected channels with its one level.
                if (!colour) channels[1] = channels[2] = channels[0];
                // Any pixel of the transparent colour is transparent, picked or not.
                clear = kind.transparency && !alpha &&
                        std::all_of(values.end() - (colour ? 3 : 1), values.end(),
                                    [&](unsigned v) { return v == transparentSample; });
                // With an alpha channel the tRNS match is replaced: when transparency is on, about
                // a third of pixels get alpha 0, and the rest get full alpha (top), never a
                // partial value.
                if (alpha) {
                    clear = kind.transparency && random() % 3 == 0;
                    values.push_back(clear ? 0 : top);
                }
            }
            // A transparent pixel is expected as white whatever its stored colour.
            if (clear) setPixel(sample.picture, x, y, 255, 255, 255);
            else setPixel(sample.picture, x, y, int(channels[0]), int(channels[1]), int(channels[2]));
        }
        // Packs the row big-endian, as PNG stores 16-bit samples.
        rows.push_back(packRow(values, kind.bits, true));
    }

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Sends the output to sample.bytes through pngWrite.
    png_set_write_fn(png, &sample.bytes, pngWrite, nullptr);
    png_set_IHDR(png, info, kWidth, kHeight, kind.bits, kind.colorType,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (palette) png_set_PLTE(png, info, colours.data(), int(colours.size()));
    // Palette tRNS holds one alpha byte per palette entry.
    if (!paletteAlpha.empty()) png_set_tRNS(png, info, paletteAlpha.data(), int(paletteAlpha.size()), nullptr);
    // Grey and RGB tRNS holds the single transparent colour; alpha and palette kinds skip it.
    if (kind.transparency && !alpha && !palette) png_set_tRNS(png, info, nullptr, 0, &transparent);
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    // A libpng write failure aborts the program instead of returning a partial file.
    if (!writePngRows(png, info, pointers.data())) std::abort();
    png_destroy_write_struct(&png, &info);
    return sample;
}

// ---- TIFF ----

struct TiffKind {
    const char* name;
    // TIFF photometric interpretation: MINISWHITE inverts the expected levels, and PALETTE adds a
    // colour map.
    int photometric;
    // Bits per sample; 16-bit samples are packed low byte first.
    int bits;
    int samples;        // 4: RGB with unassociated alpha
    // libtiff COMPRESSION_ code set on the page.
    int compression;
    // Writes 16 x 16 tiles instead of 7-row strips; only kinds with 8 or more bits a pixel set it.
    bool tiled;
};

// Names a file in the system temp directory. The process id keeps names apart across processes,
// and the static counter keeps them apart within one process.
std::string temporaryPath() {
    static int counter = 0;
    return (std::filesystem::temp_directory_path() /
            ("quarnel-sample-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tif"))
        .string();
}

// Reads the whole file as raw bytes and then deletes it, so no TIFF sample leaves a file behind.
std::vector<std::uint8_t> readAndRemove(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(path);
    return bytes;
}

// Fills the tags and image data of the current directory. The caller must close the file, or call
// TIFFWriteDirectory, before writing another page. rows hold already packed samples.
void writeTiffPage(TIFF* tiff, const TiffKind& kind, const std::vector<std::vector<std::uint8_t>>& rows,
                   const std::vector<std::uint16_t>* colourMap) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, kind.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, kind.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, kind.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, kind.compression);
    // A fourth sample is declared as one unassociated alpha extra sample.
    if (kind.samples == 4) {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (colourMap) {
        // The map holds all reds, then all greens, then all blues, n entries each; libtiff takes
        // the three runs as separate pointers.
        const std::size_t n = colourMap->size() / 3;
        TIFFSetField(tiff, TIFFTAG_COLORMAP, colourMap->data(), colourMap->data() + n, colourMap->data() + 2 * n);
    }
    if (kind.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        // libtiff's size for one 16 x 16 tile at this depth. Each tile is written at full size,
        // with zeros where it lies outside the picture.
        const tmsize_t tileBytes = TIFFTileSize(tiff);
        const std::size_t rowBytes = rows[0].size();
        const int sampleBits = kind.bits * kind.samples;
        for (int top = 0; top < kHeight; top += 16) {
            for (int left = 0; left < kWidth; left += 16) {
                std::vector<std::uint8_t> tile(std::size_t(tileBytes), 0);
                // Bytes per tile row; for example, 8-bit RGB gives 16 * 3 = 48.
                const std::size_t tileRowBytes = std::size_t(tileBytes) / 16;
                // The bottom tiles copy only rows 16 to 18 and leave their lower rows zero.
                for (int y = 0; y < 16 && top + y < kHeight; ++y) {
                    // Whole bytes only: the tiled kinds have 8 or more bits a pixel.
                    const std::size_t from = std::size_t(left) * std::size_t(sampleBits) / 8;
                    const std::size_t count = std::min(tileRowBytes, rowBytes - from);
                    std::memcpy(tile.data() + std::size_t(y) * tileRowBytes, rows[std::size_t(top + y)].data() + from, count);
                }
                // A negative return from libtiff means the write failed, so the program aborts.
                if (TIFFWriteTile(tiff, tile.data(), std::uint32_t(left), std::uint32_t(top), 0, 0) < 0) std::abort();
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 7);  // strips end inside the picture and at its last row
        // Rows are written in increasing order, which compressed strips require.
        for (int y = 0; y < kHeight; ++y)
            if (TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(rows[std::size_t(y)].data()), std::uint32_t(y), 0) < 0)
                std::abort();
    }
}

// Builds one TIFF of the given kind and its expected bitmap. It follows the same plan as makePng,
// but routes the file through a temporary path.
SampleFile makeTiff(const TiffKind& kind, std::mt19937& random) {
    SampleFile sample{std::string("tiff_") + kind.name, {}, blank()};
    const bool palette = kind.photometric == PHOTOMETRIC_PALETTE;
    const bool whiteIsZero = kind.photometric == PHOTOMETRIC_MINISWHITE;
    const int colourSamples = kind.samples >= 3 ? 3 : 1;
    // At 16 bits top is set directly to 65535; at other depths it is 2^bits - 1.
    const unsigned top = kind.bits == 16 ? 65535 : (1u << kind.bits) - 1;
    std::vector<std::uint16_t> colourMap;
    if (palette) {
        // The map has 3 x 2^bits entries. Each entry is a level times 257, so dividing by 257
        // gives the level back exactly.
        colourMap.resize(3 * (std::size_t(top) + 1));
        for (std::uint16_t& v : colourMap) v = std::uint16_t((random() % 256) * 257);
    }
    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < kHeight; ++y) {
        std::vector<unsigned> values;
        for (int x = 0; x < kWidth; ++x) {
            int channels[3];
            if (palette) {
                const unsigned index = unsigned(random() % (top + 1));
                values.push_back(index);
                const std::size_t n = colourMap.size() / 3;
                // Channel c of an index sits at c * n + index within the red, green and blue runs.
                for (int c = 0; c < 3; ++c) channels[c] = colourMap[std::size_t(c) * n + index] / 257;
            } else {
                for (int c = 0; c < colourSamples; ++c) {
                    // At 16 bits the sample is this level times 257. At lower depths a second draw
                    // picks the sample, and its level is s * 255 / top; for example, 4-bit 9 gives
                    // 153.
                    const unsigned levelValue = unsigned(random() % 256);
                    const unsigned s = kind.bits == 16 ? levelValue * 257 : unsigned(random() % (top + 1));
                    values.push_back(s);
                    int level = kind.bits == 16 ? int(levelValue) : int(s * 255 / top);
                    // MINISWHITE stores 0 as white, so the expected level is inverted: a 1-bit
                    // sample 0 is expected as 255.
                    if (whiteIsZero) level = 255 - level;
                    channels[c] = level;
                }
                if (colourSamples == 1) channels[1] = channels[2] = channels[0];
            }
            // The alpha sample is 0 or top; a cleared pixel is expected white, as with PNG
            // transparency.
            if (kind.samples == 4) {
                const bool clear = random() % 3 == 0;
                values.push_back(clear ? 0 : top);
                if (clear) channels[0] = channels[1] = channels[2] = 255;
            }
            setPixel(sample.picture, x, y, channels[0], channels[1], channels[2]);
        }
        rows.push_back(packRow(values, kind.bits, false));
    }
    const std::string path = temporaryPath();
    // libtiff writes to a real file, and the bytes are read back into memory once it is closed.
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) std::abort();
    writeTiffPage(tiff, kind, rows, palette ? &colourMap : nullptr);
    TIFFClose(tiff);
    sample.bytes = readAndRemove(path);
    return sample;
}

}  // namespace

// The kinds cover every bit depth each PNG colour type allows, cases with and without tRNS, and
// Adam7 interlacing.
std::vector<SampleFile> pngSamples() {
    static const PngKind kinds[] = {
        {"gray1", PNG_COLOR_TYPE_GRAY, 1, false, false},
        {"gray2", PNG_COLOR_TYPE_GRAY, 2, false, false},
        {"gray4", PNG_COLOR_TYPE_GRAY, 4, false, false},
        {"gray8", PNG_COLOR_TYPE_GRAY, 8, false, false},
        {"gray16", PNG_COLOR_TYPE_GRAY, 16, false, false},
        {"gray8_trns", PNG_COLOR_TYPE_GRAY, 8, false, true},
        {"gray2_trns", PNG_COLOR_TYPE_GRAY, 2, false, true},
        {"gray_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, true},
        {"gray_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, true},
        {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false},
        {"rgb16", PNG_COLOR_TYPE_RGB, 16, false, false},
        {"rgb8_trns", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"rgb16_trns", PNG_COLOR_TYPE_RGB, 16, false, true},
        {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, true},
        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, true},
        {"palette1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
        {"palette2", PNG_COLOR_TYPE_PALETTE, 2, false, false},
        {"palette4_trns", PNG_COLOR_TYPE_PALETTE, 4, false, true},
        {"palette8", PNG_COLOR_TYPE_PALETTE, 8, false, false},
        {"palette8_trns", PNG_COLOR_TYPE_PALETTE, 8, false, true},
        {"gray1_interlaced", PNG_COLOR_TYPE_GRAY, 1, true, false},
        {"rgb8_interlaced", PNG_COLOR_TYPE_RGB, 8, true, false},
        {"rgba8_interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, true},
        {"palette4_trns_interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, true},
    };
    // A fixed seed gives the same pixel values on every call.
    std::mt19937 random(20);
    std::vector<SampleFile> samples;
    for (const PngKind& kind : kinds) samples.push_back(makePng(kind, random));
    return samples;
}

// The kinds cover bilevel, grey, RGB, RGBA and palette pages across several compressions, in both
// strips and tiles.
std::vector<SampleFile> tiffSamples() {
    static const TiffKind kinds[] = {
        {"bw_minisblack", PHOTOMETRIC_MINISBLACK, 1, 1, COMPRESSION_NONE, false},
        {"bw_miniswhite_packbits", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_PACKBITS, false},
        {"bw_miniswhite_g3", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX3, false},
        {"bw_miniswhite_g4", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX4, false},
        {"gray4_minisblack", PHOTOMETRIC_MINISBLACK, 4, 1, COMPRESSION_NONE, false},
        {"gray8_minisblack_lzw", PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_LZW, false},
        {"gray8_miniswhite_deflate", PHOTOMETRIC_MINISWHITE, 8, 1, COMPRESSION_ADOBE_DEFLATE, false},
        {"gray8_tiled", PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_ADOBE_DEFLATE, true},
        {"gray16", PHOTOMETRIC_MINISBLACK, 16, 1, COMPRESSION_NONE, false},
        {"gray16_tiled", PHOTOMETRIC_MINISBLACK, 16, 1, COMPRESSION_LZW, true},
        {"rgb8", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_NONE, false},
        {"rgb8_tiled_lzw", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_LZW, true},
        {"rgb16_deflate", PHOTOMETRIC_RGB, 16, 3, COMPRESSION_ADOBE_DEFLATE, false},
        {"rgba8", PHOTOMETRIC_RGB, 8, 4, COMPRESSION_NONE, false},
        {"palette4", PHOTOMETRIC_PALETTE, 4, 1, COMPRESSION_PACKBITS, false},
        {"palette8", PHOTOMETRIC_PALETTE, 8, 1, COMPRESSION_NONE, false},
        {"palette8_tiled", PHOTOMETRIC_PALETTE, 8, 1, COMPRESSION_ADOBE_DEFLATE, true},
    };
    // Fixed seed, with one generator shared across the kinds in order.
    std::mt19937 random(21);
    std::vector<SampleFile> samples;
    for (const TiffKind& kind : kinds) samples.push_back(makeTiff(kind, random));
    return samples;
}

// Two 8-bit grey pages, the second the inverse of the first; the expected bitmap shows the first
// page only.
SampleFile twoPageTiff() {
    const TiffKind kind{"two_pages", PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_NONE, false};
    std::mt19937 random(22);
    SampleFile sample{"tiff_two_pages", {}, blank()};
    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < kHeight; ++y) {
        std::vector<std::uint8_t> row(kWidth);
        for (int x = 0; x < kWidth; ++x) {
            // Keeps the low 8 bits of each draw; 8-bit rows are already packed, so packRow is not
            // needed.
            row[std::size_t(x)] = std::uint8_t(random());
            setPixel(sample.picture, x, y, row[std::size_t(x)], row[std::size_t(x)], row[std::size_t(x)]);
        }
        rows.push_back(std::move(row));
    }
    const std::string path = temporaryPath();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) std::abort();
    writeTiffPage(tiff, kind, rows, nullptr);
    // Ends the first directory so the next writeTiffPage starts a second page.
    TIFFWriteDirectory(tiff);
    for (auto& row : rows)
        for (auto& v : row) v = std::uint8_t(255 - v);
    writeTiffPage(tiff, kind, rows, nullptr);
    TIFFClose(tiff);
    sample.bytes = readAndRemove(path);
    return sample;
}

// Builds a PNG straight from sample values given in row order. The values are split evenly across
// height rows, so their count must be a multiple of height. A palette image gets 2^bits entries
// made from the index.
std::vector<std::uint8_t> pngFile(int colourType, int bits, int width, int height, const std::vector<unsigned>& values,
                                  bool interlaced) {
    // For example, a 3 x 2 RGB image has 18 values, which gives 9 per row.
    const std::size_t perRow = values.size() / std::size_t(height);
    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < height; ++y)
        rows.push_back(packRow(std::vector<unsigned>(values.begin() + std::ptrdiff_t(perRow * std::size_t(y)),
                                                     values.begin() + std::ptrdiff_t(perRow * std::size_t(y + 1))),
                               bits, true));
    std::vector<std::uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &bytes, pngWrite, nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bits, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    // Entry i is (i, 255 - i, i * 7), each truncated to a byte by png_byte.
    for (unsigned i = 0; colourType == PNG_COLOR_TYPE_PALETTE && i < (1u << bits); ++i)
        colours.push_back({png_byte(i), png_byte(255 - i), png_byte(i * 7)});
    if (!colours.empty()) png_set_PLTE(png, info, colours.data(), int(colours.size()));
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    // Any write failure aborts the program.
    if (!writePngRows(png, info, pointers.data())) std::abort();
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// Writes a TIFF from values that hold each pixel's samples interleaved in row order, width x
// height x samples of them, whatever the planar layout; block picks out one plane when the layout
// is separate.
std::vector<std::uint8_t> tiffFile(const TiffLayout& tiffLayout, int width, int height, const std::vector<unsigned>& values) {
    // Adds one sample when extra is a non-negative EXTRASAMPLES code.
    const int samples = tiffLayout.colourSamples + (tiffLayout.extra >= 0 ? 1 : 0);
    // Separate layout writes one sample per pixel in each of samples planes; contiguous layout
    // puts all samples in one plane.
    const int planes = tiffLayout.separate ? samples : 1;
    const int perPixel = tiffLayout.separate ? 1 : samples;
    const std::string path = temporaryPath();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) std::abort();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, tiffLayout.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, tiffLayout.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, tiffLayout.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, tiffLayout.compression);
    if (tiffLayout.extra >= 0) {
        const std::uint16_t extra = std::uint16_t(tiffLayout.extra);
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (tiffLayout.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    // Has libtiff's JPEG codec convert the given RGB rows to YCbCr while writing.
    if (tiffLayout.photometric == PHOTOMETRIC_YCBCR && tiffLayout.compression == COMPRESSION_JPEG)
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // The orientation tag is written as given; the pixel data is stored unchanged.
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, tiffLayout.orientation);
    if (!tiffLayout.colourMap.empty()) {
        const std::size_t n = tiffLayout.colourMap.size() / 3;
        TIFFSetField(tiff, TIFFTAG_COLORMAP, tiffLayout.colourMap.data(), tiffLayout.colourMap.data() + n,
                     tiffLayout.colourMap.data() + 2 * n);
    }
    // The samples of `plane` of rows [top, top + rows) and columns [left,
    // left + columns), packed row by row, each row padded to `rowBytes`.
    const auto block = [&](int plane, int top, int rows, int left, int columns, std::size_t rowBytes) {
        std::vector<std::uint8_t> out;
        for (int y = top; y < top + rows; ++y) {
            std::vector<unsigned> row;
            for (int x = left; x < left + columns; ++x)
                for (int s = 0; s < perPixel; ++s) {
                    // Positions past the right or bottom edge, inside partial tiles, get sample 0.
                    const bool inside = y < height && x < width;
                    // Sample s of pixel (x, y) is at (y * width + x) * samples + s. For example,
                    // width 5 with 4 samples puts pixel (2, 1) in plane 3 at (5 + 2) * 4 + 3 = 31.
                    row.push_back(inside ? values[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(samples) +
                                                  std::size_t(tiffLayout.separate ? plane : s)]
                                         : 0);
                }
            std::vector<std::uint8_t> packed = packRow(row, tiffLayout.bits, false);
            // Pads each packed row to the row size libtiff expects, so every row, including
            // sub-byte rows, starts on a byte.
            packed.resize(rowBytes, 0);
            out.insert(out.end(), packed.begin(), packed.end());
        }
        return out;
    };
    if (tiffLayout.tiled) {
        const int side = tiffLayout.tileSize;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, side);
        // Bytes per tile row as libtiff computes it; with a separate layout this covers a single
        // plane.
        const std::size_t rowBytes = std::size_t(TIFFTileRowSize64(tiff));
        for (int plane = 0; plane < planes; ++plane)
            for (int top = 0; top < height; top += side)
                for (int left = 0; left < width; left += side) {
                    // Every tile covers the full side in both directions, even at the picture's
                    // edges.
                    std::vector<std::uint8_t> tile = block(plane, top, side, left, side, rowBytes);
                    if (TIFFWriteTile(tiff, tile.data(), std::uint32_t(left), std::uint32_t(top), 0,
                                      std::uint16_t(plane)) < 0)
                        std::abort();
                }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, tiffLayout.rowsPerStrip);
        // Writes every row of one plane before starting the next plane.
        const std::size_t rowBytes = std::size_t(TIFFScanlineSize64(tiff));
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < height; ++y) {
                std::vector<std::uint8_t> row = block(plane, y, 1, 0, width, rowBytes);
                if (TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), std::uint16_t(plane)) < 0) std::abort();
            }
    }
    TIFFClose(tiff);
    return readAndRemove(path);
}

namespace {

// Reads n bytes starting at at, lowest byte first; bytes.at throws std::out_of_range past the end.
// For example, 08 00 00 00 reads as 8.
std::uint32_t littleEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | bytes.at(at + std::size_t(i));
    return v;
}

// Writes the low n bytes of value starting at at, lowest byte first, with the same range check.
void putLittleEndian(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) bytes.at(at + std::size_t(i)) = std::uint8_t(value >> (8 * i));
}

}  // namespace

// Points the next-directory offset of the first IFD back at that IFD, so a reader that follows the
// chain loops. Only the first byte is checked, so a file must start with 'I'. For example, an IFD
// at 8 with 15 entries has its next offset at 8 + 2 + 180 = 190, which is set to 8.
void loopTiffDirectoryChain(std::vector<std::uint8_t>& bytes) {
    if (bytes.at(0) != 'I') throw std::invalid_argument("not a little-endian TIFF");
    const std::uint32_t directory = littleEndian(bytes, 4, 4);
    // The first IFD's offset is at byte 4. The IFD holds a 2-byte entry count and 12-byte entries,
    // followed by the 4-byte next offset.
    putLittleEndian(bytes, directory + 2 + 12 * std::size_t(littleEndian(bytes, directory, 2)), directory, 4);
}

// Rewrites every entry with this tag in the first IFD as one LONG whose value is stored inline. An
// entry is laid out as tag 2, type 2, count 4, value or offset 4. If the tag is absent nothing
// changes and no entry is added.
void setTiffTag(std::vector<std::uint8_t>& bytes, std::uint16_t tag, std::uint32_t value) {
    if (bytes.at(0) != 'I') throw std::invalid_argument("not a little-endian TIFF");
    const std::size_t directory = littleEndian(bytes, 4, 4);
    const std::size_t end = directory + 2 + 12 * std::size_t(littleEndian(bytes, directory, 2));
    for (std::size_t entry = directory + 2; entry < end; entry += 12)
        if (littleEndian(bytes, entry, 2) == tag) {
            putLittleEndian(bytes, entry + 2, TIFF_LONG, 2);
            putLittleEndian(bytes, entry + 4, 1, 4);
            putLittleEndian(bytes, entry + 8, value, 4);
        }
}

// Checks the size first, then compares bytes in blue, green, red order and stops at the first
// difference. why is written only on failure; for example, i 7 gives column 2, green.
bool samePixels(const TBitmap& actual, const TBitmap& expected, std::string& why) {
    if (actual.Width() != expected.Width() || actual.Height() != expected.Height()) {
        why = "size " + std::to_string(actual.Width()) + " x " + std::to_string(actual.Height()) + ", expected " +
              std::to_string(expected.Width()) + " x " + std::to_string(expected.Height());
        return false;
    }
    static const char* const names[] = {"blue", "green", "red"};
    for (int y = 0; y < actual.Height(); ++y) {
        const std::uint8_t* a = actual.ScanLine(y);
        const std::uint8_t* e = expected.ScanLine(y);
        for (int i = 0; i < 3 * actual.Width(); ++i) {
            if (a[i] == e[i]) continue;
            why = "row " + std::to_string(y) + ", column " + std::to_string(i / 3) + ": " + std::to_string(a[i]) +
                  ", expected " + std::to_string(e[i]) + " (" + names[i % 3] + ")";
            return false;
        }
    }
    return true;
}

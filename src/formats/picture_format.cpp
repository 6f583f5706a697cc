#include "formats/picture_format.h"

#include <cstring>
#include <vector>

#include "bitmap/bmp_reader.h"
#include "bitmap/bmp_writer.h"
#include "bitmap/byte_source.h"
#include "bitmap/errors.h"
#include "bitmap/picture_files.h"
#include "bitmap/safe_files.h"
#include "formats/png_io.h"
#include "formats/tiff_io.h"

namespace formats {

namespace {

// The extension of a path in lower case, without the "."; empty when it has
// none.
std::string lowerExtension(std::string_view path) {
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos) return {};
    const std::string_view extension = path.substr(dot + 1);
    if (extension.find_first_of("\\/:") != std::string_view::npos) return {};
    std::string lower(extension);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower;
}

// The largest file image read into memory: more than a PNG or TIFF of a
// picture within the pixel-storage limit needs (16-bit RGB samples
// uncompressed are twice the 24-bit storage), with room for its headers.
constexpr std::uint64_t kLargestEncodedFile = 2 * kMaxPixelBytes + (64u << 20);

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    FileSource file(path);
    if (file.size() > kLargestEncodedFile)
        throw EInvalidGraphic("the file is larger than any picture within the pixel storage limit");
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(std::size_t(file.size()));
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("Out of system resources", "no memory to read the file");
    }
    if (file.read(bytes.data(), bytes.size()) != bytes.size()) throw EReadError("the file got shorter while read");
    return bytes;
}

}  // namespace

PictureFormat formatOfContents(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(data, png, 8) == 0) return PictureFormat::Png;
    if (size >= 4) {
        // "II" little-endian or "MM" big-endian, then 42 (TIFF) or 43 (BigTIFF).
        if (data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0)
            return PictureFormat::Tiff;
        if (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43))
            return PictureFormat::Tiff;
    }
    return PictureFormat::Bmp;
}

std::optional<PictureFormat> formatOfName(std::string_view path) {
    const std::string extension = lowerExtension(path);
    if (extension == "bmp") return PictureFormat::Bmp;
    if (extension == "png") return PictureFormat::Png;
    if (extension == "tif" || extension == "tiff") return PictureFormat::Tiff;
    return std::nullopt;
}

std::optional<PictureFormat> parseFormatName(std::string_view name) {
    if (name == "bmp") return PictureFormat::Bmp;
    if (name == "png") return PictureFormat::Png;
    if (name == "tiff" || name == "tif") return PictureFormat::Tiff;
    return std::nullopt;
}

std::string_view extensionOf(PictureFormat format) {
    switch (format) {
    case PictureFormat::Png: return "png";
    case PictureFormat::Tiff: return "tif";
    case PictureFormat::Bmp: break;
    }
    return "bmp";
}

bool isReadablePictureName(std::string_view name) {
    return !pictures::isHiddenName(name) && formatOfName(name).has_value();
}

Tones tonesOf(const TBitmap& bitmap) {
    switch (smallestLosslessDepth(bitmap)) {
    case BmpDepth::Bits1: return Tones::BlackAndWhite;
    case BmpDepth::Bits8: return Tones::Gray;
    case BmpDepth::Bits24: break;
    }
    return Tones::Colour;
}

TBitmap readPicture(const std::uint8_t* data, std::size_t size, TLoadReport* report, std::string* note) {
    switch (formatOfContents(data, size)) {
    case PictureFormat::Png: return readPng(data, size);
    case PictureFormat::Tiff: return readTiff(data, size, note);
    case PictureFormat::Bmp: break;
    }
    MemorySource source(data, size);
    return readBmp(source, report);
}

TBitmap loadPicture(const std::string& path, TLoadReport* report, std::string* note) {
    std::uint8_t start[8] = {};
    std::size_t got = 0;
    {
        FileSource file(path);
        got = file.read(start, sizeof start);
    }
    if (formatOfContents(start, got) == PictureFormat::Bmp) {
        TBitmap bitmap;
        bitmap.LoadFromFile(path, report);
        return bitmap;
    }
    const std::vector<std::uint8_t> bytes = readWholeFile(path);
    return readPicture(bytes.data(), bytes.size(), report, note);
}

void encodePicture(const TBitmap& bitmap, PictureFormat format, const ByteSink& sink, BmpDepth bmpDepth) {
    if (bitmap.Empty()) return;
    std::vector<std::uint8_t> bytes;
    switch (format) {
    case PictureFormat::Bmp: encodeBmp(bitmap, bmpDepth, sink); return;
    case PictureFormat::Png: bytes = encodePng(bitmap); break;
    case PictureFormat::Tiff: bytes = encodeTiff(bitmap); break;
    }
    sink(bytes.data(), bytes.size());
}

void savePicture(const TBitmap& bitmap, const std::string& path, PictureFormat format, BmpDepth bmpDepth) {
    if (format == PictureFormat::Bmp) {
        writeBmpFile(bitmap, path, bmpDepth);
        return;
    }
    // Encoded before the file is made: an encoding failure leaves no trace.
    std::vector<std::uint8_t> bytes;
    if (!bitmap.Empty()) bytes = format == PictureFormat::Png ? encodePng(bitmap) : encodeTiff(bitmap);
    SafeFileWriter writer(path);
    writer.write(bytes.data(), bytes.size());
    writer.commit();
}

}  // namespace formats

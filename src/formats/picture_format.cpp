#include "formats/picture_format.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bitmap/bmp_reader.h"
#include "bitmap/bmp_writer.h"
#include "bitmap/byte_source.h"
#include "bitmap/errors.h"
#include "bitmap/safe_files.h"
#include "formats/png_io.h"
#include "formats/tiff_io.h"

namespace formats {

namespace {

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

// Runs `readBmp` on a file that matched no other format's signature
// (`head`: its first `headSize` bytes, at most 2). When the BMP reader
// refuses a file that does not begin with "BM" either, the file is no
// picture of any format the tool reads, and the error says so; a file that
// begins with "BM" keeps the BMP reader's reason.
template <typename ReadBmp>
TBitmap readAsBmp(const std::uint8_t (&head)[2], std::size_t headSize, ReadBmp readBmp) {
    try {
        return readBmp();
    } catch (const EInvalidGraphic&) {
        if (headSize == 2 && head[0] == 'B' && head[1] == 'M') throw;
        throw EInvalidGraphic("not a " + formatNames(true) + " file");
    }
}

}  // namespace

TBitmap readPicture(const std::uint8_t* data, std::size_t size, TLoadReport* report, std::string* note) {
    switch (formatOfContents(data, size)) {
    case PictureFormat::Png: return readPng(data, size);
    case PictureFormat::Tiff: return readTiff(data, size, note);
    case PictureFormat::Bmp: break;
    }
    std::uint8_t head[2] = {};
    std::memcpy(head, data, std::min<std::size_t>(size, 2));
    return readAsBmp(head, std::min<std::size_t>(size, 2), [&] {
        MemorySource source(data, size);
        return readBmp(source, report);
    });
}

TBitmap loadPicture(const std::string& path, TLoadReport* report, std::string* note) {
    PictureFormat format;
    std::uint8_t head[2] = {};
    std::size_t headSize = 0;
    {
        FileSource file(path);
        format = formatOfSource(file);
        headSize = file.read(head, sizeof head);
        file.seek(0);
        // A picture over the storage limit is refused from its header, before
        // a file decoded from memory is read into it.
        if (formatRow(format).decodedFromMemory)
            if (const std::optional<PictureSize> size = readPictureSize(file); size && size->width && size->height)
                checkPixelStorage(size->width, size->height);
    }
    if (!formatRow(format).decodedFromMemory)
        return readAsBmp(head, headSize, [&] {
            TBitmap bitmap;
            bitmap.LoadFromFile(path, report);
            return bitmap;
        });
    const std::vector<std::uint8_t> bytes = readWholeFile(path);
    return readPicture(bytes.data(), bytes.size(), report, note);
}

void encodePicture(const TBitmap& bitmap, PictureFormat format, const ByteSink& sink, BmpDepth bmpDepth) {
    if (bitmap.Empty()) return;
    switch (format) {
    case PictureFormat::Bmp: encodeBmp(bitmap, bmpDepth, sink); return;
    case PictureFormat::Png: writePng(bitmap, sink); return;
    case PictureFormat::Tiff: writeTiff(bitmap, sink); return;
    }
}

void savePicture(const TBitmap& bitmap, const std::string& path, PictureFormat format, BmpDepth bmpDepth) {
    if (format == PictureFormat::Bmp) {
        writeBmpFile(bitmap, path, bmpDepth);
        return;
    }
    SafeFileWriter writer(path);
    encodePicture(bitmap, format, [&](const std::uint8_t* data, std::size_t count) { writer.write(data, count); });
    writer.commit();
}

}  // namespace formats

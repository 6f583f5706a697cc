// The picture formats of the batch tool: which format a file is (from its
// first bytes), which format a result gets (from its name or --format), and
// one entry each for loading, encoding and saving any of them. BMP goes to
// the bitmap library's reader and writer; PNG and TIFF to png_io and tiff_io.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bitmap/TBitmap.h"
#include "bitmap/bmp_writer.h"

namespace formats {

enum class PictureFormat { Bmp, Png, Tiff };

// The format of a file image from its first bytes: the PNG signature, a
// TIFF or BigTIFF byte-order mark with its magic number, and BMP for
// anything else (the BMP reader then says whether it is one).
PictureFormat formatOfContents(const std::uint8_t* data, std::size_t size);

// The format a name's extension asks for: ".bmp", ".png", ".tif" or ".tiff"
// in any letter case; none for any other name (a "." followed later by "/",
// "\" or ":" starts no extension).
std::optional<PictureFormat> formatOfName(std::string_view path);

// The format a --format argument names: "bmp", "png", "tiff" or "tif".
std::optional<PictureFormat> parseFormatName(std::string_view name);

// The extension a result in `format` is named with, without the ".":
// "bmp", "png", "tif".
std::string_view extensionOf(PictureFormat format);

// The batch tool's picture rule, beside the window's (pictures::
// isPictureFileName, *.bmp only): a name that is not hidden and whose
// extension is one of the formats the tool reads.
bool isReadablePictureName(std::string_view name);

// Which colours a picture uses, for choosing the smallest lossless form.
enum class Tones { BlackAndWhite, Gray, Colour };
// BlackAndWhite when every pixel is (0, 0, 0) or (255, 255, 255), Gray when
// every pixel has three equal bytes, Colour otherwise (smallestLosslessDepth
// of the BMP writer). An empty bitmap is BlackAndWhite.
Tones tonesOf(const TBitmap& bitmap);

// Decodes a file image in any of the formats (by its contents). `report` is
// filled for BMP pixel data cut short; `note` gets a sentence about anything
// else the user should know (a TIFF's further pages), or stays as it is.
// A zero-byte image gives an empty bitmap. Throws what readBmp, readPng and
// readTiff throw.
TBitmap readPicture(const std::uint8_t* data, std::size_t size, TLoadReport* report = nullptr,
                    std::string* note = nullptr);

// The same for the file at `path`: BMP through TBitmap::LoadFromFile, PNG
// and TIFF read whole into memory first. Throws EFOpenError besides.
TBitmap loadPicture(const std::string& path, TLoadReport* report = nullptr, std::string* note = nullptr);

using ByteSink = std::function<void(const std::uint8_t*, std::size_t)>;

// Emits the file image of `bitmap` in `format` through `sink`: BMP at
// `bmpDepth` (24 bits: the file the window saves), PNG and TIFF as encodePng
// and encodeTiff make them, in their own smallest lossless form (`bmpDepth`
// is not read). An empty bitmap emits nothing.
void encodePicture(const TBitmap& bitmap, PictureFormat format, const ByteSink& sink,
                   BmpDepth bmpDepth = BmpDepth::Bits24);

// Writes the file with the safe save (SafeFileWriter): the target is
// replaced only once every byte is on disk. Throws EFCreateError or
// EWriteError, and what encoding throws.
void savePicture(const TBitmap& bitmap, const std::string& path, PictureFormat format,
                 BmpDepth bmpDepth = BmpDepth::Bits24);

}  // namespace formats

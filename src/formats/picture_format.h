// Loading, encoding and saving a picture in any format of the batch tool
// (format_table.h says which format a file or a name is). BMP goes to the
// bitmap library's reader and writer; PNG and TIFF to png_io and tiff_io.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "bitmap/TBitmap.h"
#include "bitmap/bmp_writer.h"
#include "formats/byte_sink.h"
#include "formats/format_table.h"

namespace formats {

// Decodes a file image in any of the formats (by its contents). `report` is
// filled for BMP pixel data cut short; `note` gets a sentence about anything
// else the user should know (a TIFF's further pages), or stays as it is.
// A zero-byte image gives an empty bitmap. Throws what readBmp, readPng and
// readTiff throw.
TBitmap readPicture(const std::uint8_t* data, std::size_t size, TLoadReport* report = nullptr,
                    std::string* note = nullptr);

// The same for the file at `path`: BMP through TBitmap::LoadFromFile, the
// formats decoded from memory (PNG, TIFF) read whole into memory first.
// Throws EFOpenError besides.
TBitmap loadPicture(const std::string& path, TLoadReport* report = nullptr, std::string* note = nullptr);

// Emits the file image of `bitmap` in `format` through `sink`: BMP at
// `bmpDepth` (24 bits: the file the window saves), PNG and TIFF as writePng
// and writeTiff make them, in their own smallest lossless form (`bmpDepth`
// is not read). An empty bitmap emits nothing. Throws what encoding and the
// sink throw; the sink may then have had part of the file.
void encodePicture(const TBitmap& bitmap, PictureFormat format, const ByteSink& sink,
                   BmpDepth bmpDepth = BmpDepth::Bits24);

// Writes the file with the safe save (SafeFileWriter): the target is
// replaced only once every byte is on disk, so a failure while encoding
// leaves it as it was. Throws EFCreateError or EWriteError, and what
// encoding throws.
void savePicture(const TBitmap& bitmap, const std::string& path, PictureFormat format,
                 BmpDepth bmpDepth = BmpDepth::Bits24);

}  // namespace formats

// The picture formats of the batch tool, one row each: the names --format
// takes, the extensions a file name may end in, the first bytes that mark a
// file and the probe that reads its size from the header. Every rule about
// which format a file or a name is reads this table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "formats/picture_size.h"

class ByteSource;

namespace formats {

enum class PictureFormat { Bmp, Png, Tiff };

// One row of the table. Lists end at their first empty entry.
struct FormatRow {
    PictureFormat format;
    // What --format takes, in lower case; messages and help show the first.
    std::array<std::string_view, 2> names;
    // What a file name may end in, in lower case without the ".", matched in
    // any letter case; a result in this format gets the first.
    std::array<std::string_view, 2> extensions;
    // The first bytes of a file in this format, any one of them. BMP has
    // none: it is the format of every file that matches no other row, and
    // the BMP reader then says whether it is one.
    std::array<std::string_view, 4> signatures;
    // The width and height from the header alone, the file's first bytes
    // being this format's (the source is at its start); none when the header
    // cannot be read.
    std::optional<PictureSize> (*readSize)(ByteSource& source);
    // Read whole into memory and decoded from there (PNG, TIFF); BMP is
    // decoded as it is read.
    bool decodedFromMemory;
};

// Every row, in the order of PictureFormat.
std::span<const FormatRow> formatTable();

// The row of `format`.
const FormatRow& formatRow(PictureFormat format);

// The format of a file image from its first bytes: the row whose signature
// it begins with, BMP for anything else.
PictureFormat formatOfContents(const std::uint8_t* data, std::size_t size);

// The same for the file `source` holds, from its first bytes; leaves the
// source at its start.
PictureFormat formatOfSource(ByteSource& source);

// The format a name's extension asks for, in any letter case (".bmp",
// ".png", ".tif", ".tiff"); none for any other name (a "." followed later by
// "/", "\" or ":" starts no extension).
std::optional<PictureFormat> formatOfName(std::string_view path);

// The format a --format argument names ("bmp", "png", "tiff" or "tif"),
// in lower case.
std::optional<PictureFormat> parseFormatName(std::string_view name);

// The extension a result in `format` is named with, without the ".":
// "bmp", "png", "tif".
std::string_view extensionOf(PictureFormat format);

// The batch tool's picture rule, beside the window's (pictures::
// isPictureFileName, *.bmp only): a name that is not hidden and whose
// extension is one of the formats the tool reads.
bool isReadablePictureName(std::string_view name);

// The format's first name in capitals, "BMP", for messages.
std::string capitalName(PictureFormat format);

// For messages and help: the formats' first names, "bmp, png or tiff"
// ("BMP, PNG or TIFF" with `capitals`); every extension a name may end in,
// ".bmp, .png, .tif or .tiff"; the extensions results get, ".bmp, .png or
// .tif".
std::string formatNames(bool capitals = false);
std::string pictureExtensions();
std::string resultExtensions();

// The width and height of the picture in the file `source` holds, from its
// header alone, through its format's row (BMP through the bitmap library's
// readBmpHeader, PNG's IHDR chunk, TIFF's first directory). None when the
// header cannot be read: loading the file then says why. Moves the source.
std::optional<PictureSize> readPictureSize(ByteSource& source);

}  // namespace formats

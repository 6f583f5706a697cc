/*
 * Every format lookup of the batch tool reads one constant table, kFormats, which has a row per
 * PictureFormat in the enum's order, checked at compile time. Contents are matched against each
 * row's signatures, with BMP as the fallback when none matches. Names are matched by extension,
 * and --format arguments by the rows' names. formatOfSource reads only as many leading bytes as
 * the longest signature, then rewinds. readPictureSize detects the format and then calls that
 * row's size probe on the rewound source.
 */
#include "formats/format_table.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "bitmap/bmp_reader.h"
#include "bitmap/errors.h"
#include "bitmap/byte_source.h"
#include "bitmap/picture_files.h"
#include "formats/png_io.h"
#include "formats/tiff_io.h"

namespace formats {

namespace {

using namespace std::string_view_literals;

// A header the reader refuses gives no size, so that loading the file later reports the reason; a
// negative width or height counts as 0.
std::optional<PictureSize> readBmpSize(ByteSource& source) {
    try {
        const BmpHeader header = readBmpHeader(source);
        // The reader decodes rows into the picture as it reads the file
        // through a buffer of 1 MiB, with tables for 16-bit pixels and the
        // palette: 2 MiB bounds them.
        return PictureSize{std::uint64_t(std::max<std::int64_t>(header.width, 0)),
                           std::uint64_t(std::max<std::int64_t>(header.height, 0)), 2u << 20};
    } catch (const Exception&) {
        return std::nullopt;
    }
}

// formatRow indexes this array by the enum's value, so the rows must follow PictureFormat. The row
// order is also the order of names in messages ("bmp, png or tiff"). The BMP row's empty signature
// list matches nothing, so BMP is reached only as the fallback.
constexpr FormatRow kFormats[] = {
    {PictureFormat::Bmp, {"bmp"}, {"bmp"}, {}, readBmpSize, false},
    {PictureFormat::Png, {"png"}, {"png"}, {"\x89PNG\r\n\x1A\n"sv}, readPngSize, true},
    // Little-endian "II" or big-endian "MM", then 42 (TIFF) or 43 (BigTIFF).
    {PictureFormat::Tiff, {"tiff", "tif"}, {"tif", "tiff"}, {"II*\0"sv, "II+\0"sv, "MM\0*"sv, "MM\0+"sv}, readTiffSize,
     true},
};

// Runs at compile time: a row moved out of enum order stops the build instead of giving formatRow
// the wrong row.
static_assert([] {
    for (std::size_t i = 0; i < std::size(kFormats); ++i)
        if (kFormats[i].format != PictureFormat(i)) return false;
    return true;
}(), "the rows stand in the order of PictureFormat");

// The length of the longest signature in any row, computed at compile time; it sizes
// formatOfSource's buffer, so adding a longer signature enlarges the buffer with it.
constexpr std::size_t kLongestSignature = [] {
    std::size_t longest = 0;
    for (const FormatRow& row : kFormats)
        for (const std::string_view& signature : row.signatures) longest = std::max(longest, signature.size());
    return longest;
}();

// The entries of a list up to its first empty one.
template <std::size_t N>
std::span<const std::string_view> entries(const std::array<std::string_view, N>& list) {
    // Empty entries are the padding of the fixed arrays: {"bmp"} in an array of 2 gives a span of
    // one, while TIFF's {"tiff", "tif"} gives two.
    const auto end = std::find(list.begin(), list.end(), std::string_view());
    return {list.begin(), end};
}

// "a, b or c", each item after `prefix`.
std::string joinWithOr(const std::vector<std::string_view>& items, std::string_view prefix) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // With three items, i = 1 adds ", " and i = 2 adds " or ", giving "a, b or c"; two items
        // give "a or b", and one item gives the item alone.
        if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
        text += prefix;
        text += items[i];
    }
    return text;
}

}  // namespace

std::span<const FormatRow> formatTable() { return kFormats; }

const FormatRow& formatRow(PictureFormat format) { return kFormats[std::size_t(format)]; }

PictureFormat formatOfContents(const std::uint8_t* data, std::size_t size) {
    for (const FormatRow& row : kFormats)
        for (const std::string_view signature : entries(row.signatures))
            if (size >= signature.size() && std::memcmp(data, signature.data(), signature.size()) == 0)
                return row.format;
    return PictureFormat::Bmp;
}

PictureFormat formatOfSource(ByteSource& source) {
    // The bytes past `got` are never compared, because formatOfContents receives only `got` as the
    // size.
    std::uint8_t head[kLongestSignature] = {};
    // Seeking to the start both before and after reading lets a caller pass a source at any
    // position, and leaves it at the start, which readSize requires.
    source.seek(0);
    const std::size_t got = source.read(head, sizeof head);
    source.seek(0);
    return formatOfContents(head, got);
}

std::optional<PictureFormat> formatOfName(std::string_view path) {
    for (const FormatRow& row : kFormats)
        for (const std::string_view extension : entries(row.extensions))
            if (pictures::hasExtension(path, extension)) return row.format;
    return std::nullopt;
}

std::optional<PictureFormat> parseFormatName(std::string_view name) {
    for (const FormatRow& row : kFormats)
        for (const std::string_view known : entries(row.names))
            if (name == known) return row.format;
    return std::nullopt;
}

std::string_view extensionOf(PictureFormat format) { return formatRow(format).extensions[0]; }

bool isReadablePictureName(std::string_view name) {
    return !pictures::isHiddenName(name) && formatOfName(name).has_value();
}

std::string capitalName(PictureFormat format) {
    std::string name(formatRow(format).names[0]);
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

std::string formatNames(bool capitals) {
    std::vector<std::string> names;
    // The vector of string_view built for joinWithOr points into `names`, which stays alive until
    // the call returns.
    for (const FormatRow& row : kFormats) names.push_back(capitals ? capitalName(row.format) : std::string(row.names[0]));
    return joinWithOr({names.begin(), names.end()}, "");
}

std::string pictureExtensions() {
    std::vector<std::string_view> extensions;
    for (const FormatRow& row : kFormats)
        for (const std::string_view extension : entries(row.extensions)) extensions.push_back(extension);
    return joinWithOr(extensions, ".");
}

std::string resultExtensions() {
    std::vector<std::string_view> extensions;
    // Only each row's first extension is listed, the one a result gets, so ".tiff" does not
    // appear.
    for (const FormatRow& row : kFormats) extensions.push_back(row.extensions[0]);
    return joinWithOr(extensions, ".");
}

std::optional<PictureSize> readPictureSize(ByteSource& source) {
    // formatOfSource leaves the source at its start, as every row's readSize expects.
    return formatRow(formatOfSource(source)).readSize(source);
}

}  // namespace formats

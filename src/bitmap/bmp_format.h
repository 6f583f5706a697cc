// The Windows bitmap (BMP) file format, as far as this library reads and
// writes it. All multi-byte fields are little-endian.
//
//   File header (14 bytes)
//     0  2  type            "BM"
//     2  4  file size       (not used when reading)
//     6  4  reserved
//    10  4  pixel offset    where the pixel rows begin
//
//   Core header (OS/2, 12 bytes)        Info header (40 bytes and longer)
//    14  4  header length = 12           14  4  header length (40, 52, 56, 64, 108, 124)
//    18  2  width (unsigned)             18  4  width (signed; negative is invalid)
//    20  2  height (unsigned)            22  4  height (negative: rows stored top-down)
//    22  2  planes = 1                   26  2  planes = 1
//    24  2  bits per pixel               28  2  bits per pixel: 1, 2, 4, 8, 16, 24, 32
//                                        30  4  compression: 0 none, 1 RLE8, 2 RLE4, 3 bit fields
//                                        34  4  image size (0: rows x row length)
//                                        38  8  pixels per metre, x and y
//                                        46  4  colours used (0: 2^bits for up to 8 bits)
//                                        50  4  colours important
//                                        54 12  red, green, blue masks (52-byte and longer headers)
//
//   After a 40-byte header with compression 3: the three masks (12 bytes).
//   Then the colour table: 3-byte entries (blue, green, red) after a core
//   header, 4-byte entries (blue, green, red, 0) otherwise.
//   Then the pixel rows, bottom row first unless the height is negative, each
//   padded to a multiple of 4 bytes; or the RLE stream.
#pragma once

#include <cstdint>

namespace bmp {

inline constexpr std::uint32_t kFileHeaderSize = 14;
inline constexpr std::uint32_t kCoreHeaderSize = 12;
inline constexpr std::uint32_t kInfoHeaderSize = 40;
inline constexpr std::uint32_t kMaxHeaderSize = 124;

inline constexpr std::uint32_t kCompressionNone = 0;
inline constexpr std::uint32_t kCompressionRle8 = 1;
inline constexpr std::uint32_t kCompressionRle4 = 2;
inline constexpr std::uint32_t kCompressionBitFields = 3;

inline std::uint16_t get16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

}  // namespace bmp

// Builds BMP file images byte by byte, so tests can state exactly which
// header field is odd.
#pragma once

#include <cstdint>
#include <vector>

struct BmpBytes {
    std::uint32_t headerSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t coloursUsed = 0;
    std::vector<std::uint32_t> masks;    // written after a 40-byte header, or into a longer one
    std::vector<std::uint32_t> palette;  // 0x00RRGGBB entries
    std::vector<std::uint8_t> pixels;    // raw pixel data as stored in the file
    std::int64_t pixelOffset = -1;       // -1: right after the colour table
    std::uint32_t gap = 0;               // bytes between the table and the pixels

    std::vector<std::uint8_t> build() const {
        std::vector<std::uint8_t> out;
        auto u16 = [&](std::uint32_t v) { out.push_back(std::uint8_t(v)); out.push_back(std::uint8_t(v >> 8)); };
        auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
        out.push_back('B');
        out.push_back('M');
        u32(0);  // file size, unused by readers
        u32(0);
        const std::size_t offsetField = out.size();
        u32(0);
        u32(headerSize);
        if (headerSize == 12) {
            u16(std::uint32_t(width));
            u16(std::uint32_t(height));
            u16(planes);
            u16(bitCount);
        } else {
            u32(std::uint32_t(width));
            u32(std::uint32_t(height));
            u16(planes);
            u16(bitCount);
            u32(compression);
            u32(imageSize);
            u32(2835);
            u32(2835);
            u32(coloursUsed);
            u32(0);
            std::size_t written = 40;
            if (headerSize > 40) {
                for (std::size_t i = 0; i < masks.size() && written + 4 <= headerSize; ++i, written += 4) u32(masks[i]);
                while (written < headerSize && written < 124) { out.push_back(0); ++written; }
            } else {
                for (auto m : masks) u32(m);
            }
        }
        for (auto c : palette) {
            out.push_back(std::uint8_t(c));
            out.push_back(std::uint8_t(c >> 8));
            out.push_back(std::uint8_t(c >> 16));
            if (headerSize != 12) out.push_back(0);
        }
        out.insert(out.end(), gap, 0xEE);
        const std::uint32_t offset = pixelOffset >= 0 ? std::uint32_t(pixelOffset) : std::uint32_t(out.size());
        for (int i = 0; i < 4; ++i) out[offsetField + i] = std::uint8_t(offset >> (8 * i));
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }
};

// The little-endian 32-bit and 16-bit fields at byte `at` of a file image.
inline std::uint32_t field32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}
inline std::uint32_t field16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8;
}

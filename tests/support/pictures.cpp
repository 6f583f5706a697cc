/*
 * Makes, loads, reads and compares 24-bit bitmaps for tests. Each pixel is three bytes, blue,
 * green and red, at 3 * x of its row. makeBitmap fills the row padding with a pattern, and
 * firstDifference compares rows up to the full stride, so a stray write into the padding is
 * reported as a fill byte.
 */
#include "pictures.h"

#include <sstream>

TBitmap makeBitmap(int width, int height, const std::function<Pixel(int, int)>& at) {
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    bitmap.SetPixelFormat(pf24bit);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const Pixel p = at(x, y);
            row[3 * x] = p.blue;
            row[3 * x + 1] = p.green;
            row[3 * x + 2] = p.red;
        }
        // The pattern depends on the byte and the row and wraps modulo 256. With width 5 and
        // stride 16, byte 15 of row 0 gets 165 + 105 = 270, stored as 14.
        for (std::size_t i = 3 * std::size_t(width); i < bitmap.RowStride(); ++i)
            row[i] = std::uint8_t(0xA5 + 7 * i + 13 * std::size_t(y));
    }
    return bitmap;
}

TBitmap loadBmp(const std::vector<std::uint8_t>& bytes) {
    TBitmap bitmap;
    bitmap.LoadFromMemory(bytes.data(), bytes.size());
    return bitmap;
}

Bgr pixelAt(const TBitmap& bitmap, int x, int y) {
    const std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

std::string firstDifference(const TBitmap& actual, const TBitmap& expected) {
    std::ostringstream out;
    if (actual.Width() != expected.Width() || actual.Height() != expected.Height()) {
        out << "size " << actual.Width() << " x " << actual.Height() << ", expected " << expected.Width() << " x "
            << expected.Height();
        return out.str();
    }
    // These are checked before the bytes, so a mismatch is named and rows are compared only when
    // they have the same length.
    if (actual.Palette() != expected.Palette()) return "palettes differ";
    if (actual.PixelFormat() != expected.PixelFormat()) return "pixel formats differ";
    if (actual.RowStride() != expected.RowStride()) return "strides differ";
    const std::size_t pixelBytes = 3 * std::size_t(actual.Width());
    for (int y = 0; y < actual.Height(); ++y) {
        const std::uint8_t* a = actual.ScanLine(y);
        const std::uint8_t* e = expected.ScanLine(y);
        for (std::size_t i = 0; i < actual.RowStride(); ++i) {
            if (a[i] == e[i]) continue;
            out << "row " << y;
            // Byte i is column i / 3 and colour i % 3 in blue, green, red order: byte 22 is column
            // 7, green. Bytes from 3 * width on are fill.
            if (i < pixelBytes)
                out << ", column " << i / 3 << ": " << int(a[i]) << ", expected " << int(e[i]) << " ("
                    << (i % 3 == 0 ? "blue" : i % 3 == 1 ? "green" : "red") << ")";
            else
                out << ", fill byte " << i << ": " << int(a[i]) << ", expected " << int(e[i]);
            return out.str();
        }
    }
    return "";
}

// Pictures for the window tests to browse: 24-bit bitmaps made from a
// colour function, and files written from them or from raw bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "bitmap/TBitmap.h"

struct Pixel {
    std::uint8_t blue, green, red;
};

// A 24-bit bitmap of width x height whose pixels come from `colour(x, y)`.
template <typename Colour>
TBitmap makeBitmap(int width, int height, Colour colour) {
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const Pixel p = colour(x, y);
            row[3 * x] = p.blue;
            row[3 * x + 1] = p.green;
            row[3 * x + 2] = p.red;
        }
    }
    return bitmap;
}

// The pixel at (x, y) of a 24-bit bitmap.
Pixel pixelAt(const TBitmap& bitmap, int x, int y);

// Writes `bitmap` as a .bmp file at `path`; true when it was written.
bool savePicture(const TBitmap& bitmap, const QString& path);

// Writes `bytes` as the whole file at `path`; true when it was written.
bool writeFile(const QString& path, const QByteArray& bytes);

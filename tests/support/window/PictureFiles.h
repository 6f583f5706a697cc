// Pictures for the window tests to browse: files written from bitmaps
// (made with makeBitmap of the shared test support) or from raw bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "bitmap/TBitmap.h"
#include "pictures.h"

// The colour at (x, y) of a 24-bit bitmap.
Pixel colourAt(const TBitmap& bitmap, int x, int y);

// Writes `bitmap` as a .bmp file at `path`; true when it was written.
bool savePicture(const TBitmap& bitmap, const QString& path);

// Writes `bytes` as the whole file at `path`; true when it was written.
bool writeFile(const QString& path, const QByteArray& bytes);

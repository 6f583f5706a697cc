/*
 * Writes test pictures and reads pixels back, returning false where a write fails instead of
 * passing on an exception.
 */
#include "window/PictureFiles.h"

#include <QFile>
#include <exception>

Pixel colourAt(const TBitmap& bitmap, int x, int y) {
    const std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

bool savePicture(const TBitmap& bitmap, const QString& path) {
    try {
        // encodeName turns the path into the file system's local encoding.
        bitmap.SaveToFile(QFile::encodeName(path).toStdString());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

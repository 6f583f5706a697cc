// What the window benchmarks share: counting paints, a large test picture
// and the median of the times taken.
#pragma once

#include <QEvent>
#include <QObject>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "bitmap/TBitmap.h"

// Counts the paints a control receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Soft gradients with sharp rings: gray levels over the whole range and
// plenty of edges. `seed` shifts the rings and the blue ramp, so that files
// made with different seeds differ.
inline TBitmap makePicture(int width, int height, int seed = -1) {
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    const int shift = seed < 0 ? 0 : 200 * seed;
    const int spacing = seed < 0 ? 4000 : 3000 + 500 * seed;
    const int blue = seed < 0 ? 0 : 30 * seed;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const int dx = x - width / 2 - shift, dy = y - height / 2;
            const int ring = (dx * dx + dy * dy) / spacing;
            row[3 * x] = std::uint8_t(x * 255 / width + blue);
            row[3 * x + 1] = std::uint8_t((ring & 1) ? 220 : 40);
            row[3 * x + 2] = std::uint8_t(y * 255 / height);
        }
    }
    return bitmap;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The picture the benchmarks time: smooth colour gradients with some noise,
// so that edges are neither everywhere nor nowhere. The same bytes in every
// benchmark and in the file make_bench_picture writes.
#pragma once

#include <cstdint>
#include <random>

#include "bitmap/TBitmap.h"

inline TBitmap makeBenchPicture(int width, int height) {
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    std::mt19937 random(1);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const unsigned noise = random() & 31;
            row[3 * x] = std::uint8_t((x / 24 + noise) & 255);
            row[3 * x + 1] = std::uint8_t((y / 16 + noise) & 255);
            row[3 * x + 2] = std::uint8_t(((x + y) / 40 + noise) & 255);
        }
    }
    return bitmap;
}

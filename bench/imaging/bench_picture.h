// The picture the benchmarks time: smooth colour gradients with some noise,
// so that edges are neither everywhere nor nowhere. The same bytes in every
// benchmark and in the file make_bench_picture writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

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

// A photographed page's stand-in, for the document methods: lines of
// glyph-like strokes (a 3-pixel stem and a bar or bowl side of 20 x 30-pixel
// cells, words of 3 to 8 cells) in dark ink on paper that a vignette dims
// towards the corners, with a few levels of sensor noise.
inline TBitmap makeBenchPage(int width, int height) {
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    std::mt19937 random(2);
    std::vector<std::uint8_t> ink(std::size_t(width) * std::size_t(height), 0);
    constexpr int kCell = 20, kLine = 48, kGlyph = 30;
    for (int top = 60; top + kGlyph < height - 60; top += kLine)
        for (int left = 60; left + 8 * kCell < width - 60;) {
            const int letters = 3 + int(random() % 6);
            for (int letter = 0; letter < letters; ++letter, left += kCell) {
                const unsigned shape = random();
                const auto stroke = [&](int x0, int y0, int x1, int y1) {
                    for (int y = top + y0; y < top + y1; ++y)
                        for (int x = left + x0; x < left + x1; ++x) ink[std::size_t(y) * std::size_t(width) + std::size_t(x)] = 1;
                };
                stroke(2 + int(shape % 3) * 5, 0, 5 + int(shape % 3) * 5, kGlyph);      // a stem
                if (shape & 8) stroke(2, 12, 17, 15);                                   // a bar
                if (shape & 16) stroke(14, 12, 17, kGlyph);                              // a bowl's side
                if (shape & 32) stroke(2, kGlyph - 3, 17, kGlyph);                       // a foot
            }
            left += kCell;  // the space between words
        }
    const double cx = width / 2.0, cy = height / 2.0, reach = cx * cx + cy * cy;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const double fall = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / reach;  // 0 centre, 1 corners
            const int paper = int(235 - 90 * fall);
            const int level = (ink[std::size_t(y) * std::size_t(width) + std::size_t(x)] ? 40 : paper) +
                              int(random() % 9) - 4;
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = std::uint8_t(std::clamp(level, 0, 255));
        }
    }
    return bitmap;
}

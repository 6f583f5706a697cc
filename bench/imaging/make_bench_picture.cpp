// Writes the test picture of the batch-tool comparison: a 24-bit BMP file of
// WIDTH x HEIGHT pixels (6000 x 4000 by default) with smooth colour gradients
// and some noise.
//   make_bench_picture OUT.bmp [WIDTH HEIGHT]

#include <cstdio>
#include <cstdlib>
#include <random>

#include "bitmap/TBitmap.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: make_bench_picture OUT.bmp [WIDTH HEIGHT]\n");
        return 2;
    }
    const int width = argc == 4 ? std::atoi(argv[2]) : 6000;
    const int height = argc == 4 ? std::atoi(argv[3]) : 4000;
    try {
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
        bitmap.SaveToFile(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

// Writes the test picture of the batch-tool comparison: a 24-bit BMP file of
// WIDTH x HEIGHT pixels (6000 x 4000 by default) with smooth colour gradients
// and some noise.
//   make_bench_picture OUT.bmp [WIDTH HEIGHT]

#include <cstdio>
#include <cstdlib>

#include "bench_picture.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: make_bench_picture OUT.bmp [WIDTH HEIGHT]\n");
        return 2;
    }
    const int width = argc == 4 ? std::atoi(argv[2]) : 6000;
    const int height = argc == 4 ? std::atoi(argv[3]) : 4000;
    try {
        makeBenchPicture(width, height).SaveToFile(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

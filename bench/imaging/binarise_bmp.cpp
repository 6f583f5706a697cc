// Binarises a BMP file with one of the library's thresholds, for the
// binarisation quality benchmark (binarisation_quality.py):
//   binarise_bmp IN.bmp OUT.bmp local mean|niblack|sauvola|phansalkar RADIUS K C
//   binarise_bmp IN.bmp OUT.bmp global otsu|triangle|li|yen|isodata|mean|minimum|maxentropy
// A local method writes localThreshold's result; a global one the binary
// pass at the method's level (all black when it finds none) and prints the
// level.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bitmap/TBitmap.h"
#include "imaging/local_threshold.h"
#include "imaging/operations.h"
#include "imaging/thresholds.h"

int main(int argc, char** argv) {
    const std::string kind = argc > 3 ? argv[3] : "";
    if (!((kind == "local" && argc == 8) || (kind == "global" && argc == 5))) {
        std::fprintf(stderr,
                     "usage: binarise_bmp IN.bmp OUT.bmp local mean|niblack|sauvola|phansalkar RADIUS K C\n"
                     "       binarise_bmp IN.bmp OUT.bmp global "
                     "otsu|triangle|li|yen|isodata|mean|minimum|maxentropy\n");
        return 2;
    }
    try {
        TBitmap source;
        source.LoadFromFile(argv[1]);
        TBitmap result;
        const std::string method = argv[4];
        if (kind == "local") {
            imaging::LocalThreshold parameters;
            if (method == "mean") parameters.method = imaging::LocalMethod::Mean;
            else if (method == "niblack") parameters.method = imaging::LocalMethod::Niblack;
            else if (method == "sauvola") parameters.method = imaging::LocalMethod::Sauvola;
            else if (method == "phansalkar") parameters.method = imaging::LocalMethod::Phansalkar;
            else {
                std::fprintf(stderr, "unknown local method %s\n", method.c_str());
                return 2;
            }
            parameters.radius = std::atoi(argv[5]);
            parameters.k = std::atof(argv[6]);
            parameters.c = std::atoi(argv[7]);
            imaging::localThreshold(source, result, parameters);
        } else {
            const auto found = imaging::globalMethodNamed(method);
            if (!found) {
                std::fprintf(stderr, "unknown global method %s\n", method.c_str());
                return 2;
            }
            const auto level = imaging::globalThreshold(*found, imaging::grayHistogram(source));
            std::printf("%d\n", level ? *level : -1);
            imaging::applyOperation(imaging::Operation::Binary, source, result, level ? *level : 255);
        }
        result.SaveToFile(argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

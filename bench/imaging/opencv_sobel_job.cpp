// The job of `quarnel-cli sobel -t T IN OUT`, written with OpenCV as a user
// would: imread, gray, Sobel in x and y, magnitude, compare with the
// threshold, back to three channels, imwrite. The yardstick of
// compare_cli.sh.
//   opencv_sobel_job IN OUT [THRESHOLD]

#include <cstdio>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: opencv_sobel_job IN OUT [THRESHOLD]\n");
        return 2;
    }
    const double threshold = argc == 4 ? std::atof(argv[3]) : 128;
    const cv::Mat source = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (source.empty()) {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    cv::Mat gray, dx, dy, magnitude, mask, result;
    cv::cvtColor(source, gray, cv::COLOR_BGR2GRAY);
    cv::Sobel(gray, dx, CV_32F, 1, 0, 3);
    cv::Sobel(gray, dy, CV_32F, 0, 1, 3);
    cv::magnitude(dx, dy, magnitude);
    cv::compare(magnitude, threshold, mask, cv::CMP_LE);
    cv::cvtColor(mask, result, cv::COLOR_GRAY2BGR);
    if (!cv::imwrite(argv[2], result)) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}

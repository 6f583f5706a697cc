#include "imaging/local_threshold.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "imaging/operations.h"

namespace imaging {
namespace {

void grayRow(const std::uint8_t* pixels, int width, std::uint8_t* gray) {
    for (int x = 0; x < width; ++x)
        gray[x] = std::uint8_t(grayLevel(pixels[3 * x], pixels[3 * x + 1], pixels[3 * x + 2]));
}

// The decision of one method for a pixel of level g whose clipped window
// holds n pixels with level sum S and sum of squares Q. One function per
// method so that the row loop below is compiled once for each, with the
// method's constants folded in.
struct MeanRule {
    std::int64_t c;
    bool white(int g, std::int64_t n, std::int64_t sum, std::int64_t) const { return n * (g + c) > sum; }
};

// m and s from the exact sums, as the header states them.
inline double meanOf(std::int64_t n, std::int64_t sum) { return double(sum) / double(n); }
inline double deviationOf(std::int64_t n, std::int64_t sum, std::int64_t squares) {
    return std::sqrt(double(n * squares - sum * sum)) / double(n);
}

struct NiblackRule {
    double k;
    bool white(int g, std::int64_t n, std::int64_t sum, std::int64_t squares) const {
        const double m = meanOf(n, sum);
        const double s = deviationOf(n, sum, squares);
        return double(g) > m + k * s;
    }
};

struct SauvolaRule {
    double k;
    bool white(int g, std::int64_t n, std::int64_t sum, std::int64_t squares) const {
        const double m = meanOf(n, sum);
        const double s = deviationOf(n, sum, squares);
        return double(g) > m * (1 + k * (s / 128.0 - 1));
    }
};

struct PhansalkarRule {
    double k;
    bool white(int g, std::int64_t n, std::int64_t sum, std::int64_t squares) const {
        constexpr double p = 2, q = 10, r = 0.5;
        const double m = meanOf(n, sum) / 255.0;
        const double s = deviationOf(n, sum, squares) / 255.0;
        return double(g) / 255.0 > m * (1 + p * std::exp(-q * m) + k * (s / r - 1));
    }
};

// Column sums of the rows a window covers: for each column, the sum of
// gray levels and of their squares over rows [top, bottom]. At most
// 2001 x 255 and 2001 x 255^2, so 32 bits hold them.
class ColumnSums {
public:
    ColumnSums(const TBitmap& source) : source_(source), width_(source.Width()) {
        try {
            sums_.assign(std::size_t(width_), 0);
            squares_.assign(std::size_t(width_), 0);
            gray_.assign(std::size_t(width_), 0);
        } catch (const std::bad_alloc&) {
            throw EOutOfResources();
        }
    }
    void add(int row) { change(row, true); }
    void remove(int row) { change(row, false); }
    const std::uint32_t* sums() const { return sums_.data(); }
    const std::uint32_t* squares() const { return squares_.data(); }

private:
    void change(int row, bool add) {
        grayRow(source_.ScanLine(row), width_, gray_.data());
        std::uint32_t* sums = sums_.data();
        std::uint32_t* squares = squares_.data();
        const std::uint8_t* gray = gray_.data();
        if (add) {
            for (int x = 0; x < width_; ++x) {
                sums[x] += gray[x];
                squares[x] += std::uint32_t(gray[x]) * gray[x];
            }
        } else {
            for (int x = 0; x < width_; ++x) {
                sums[x] -= gray[x];
                squares[x] -= std::uint32_t(gray[x]) * gray[x];
            }
        }
    }

    const TBitmap& source_;
    int width_;
    std::vector<std::uint32_t> sums_, squares_;
    std::vector<std::uint8_t> gray_;
};

template <class Rule>
void thresholdRows(const TBitmap& source, TBitmap& result, int radius, const Rule& rule, bool invert, int first,
                   int end) {
    const int width = source.Width();
    const int height = source.Height();
    if (first >= end || width == 0) return;
    ColumnSums columns(source);
    std::vector<std::int64_t> sumBefore, squaresBefore;  // over columns [0, x)
    std::vector<std::uint8_t> gray;
    try {
        sumBefore.assign(std::size_t(width) + 1, 0);
        squaresBefore.assign(std::size_t(width) + 1, 0);
        gray.assign(std::size_t(width), 0);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources();
    }
    const std::uint8_t white = invert ? 0 : 255;
    const std::uint8_t black = invert ? 255 : 0;

    int top = std::max(0, first - radius);
    int bottom = std::min(height - 1, first + radius);
    for (int y = top; y <= bottom; ++y) columns.add(y);
    for (int y = first; y < end; ++y) {
        // The window moves down one row: the row below comes in, the row
        // above goes out (each only while the window is inside the picture).
        if (y > first) {
            if (y + radius <= height - 1) columns.add(++bottom);
            if (y - radius - 1 >= 0) columns.remove(top++);
        }
        const std::int64_t rows = bottom - top + 1;
        const std::uint32_t* sums = columns.sums();
        const std::uint32_t* squares = columns.squares();
        for (int x = 0; x < width; ++x) {
            sumBefore[std::size_t(x) + 1] = sumBefore[std::size_t(x)] + sums[x];
            squaresBefore[std::size_t(x) + 1] = squaresBefore[std::size_t(x)] + squares[x];
        }
        grayRow(source.ScanLine(y), width, gray.data());
        std::uint8_t* out = result.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const int left = std::max(0, x - radius);
            const int right = std::min(width, x + radius + 1);  // one past the window
            const std::int64_t n = rows * (right - left);
            const std::int64_t sum = sumBefore[std::size_t(right)] - sumBefore[std::size_t(left)];
            const std::int64_t sq = squaresBefore[std::size_t(right)] - squaresBefore[std::size_t(left)];
            const std::uint8_t value = rule.white(gray[std::size_t(x)], n, sum, sq) ? white : black;
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = value;
        }
        std::fill(out + 3 * std::size_t(width), out + result.RowStride(), std::uint8_t(0));
    }
}

}  // namespace

LocalThreshold LocalThreshold::defaults(LocalMethod method) {
    LocalThreshold parameters;
    parameters.method = method;
    switch (method) {
    case LocalMethod::Mean: parameters.k = 0; break;
    case LocalMethod::Niblack: parameters.k = -0.2; break;
    case LocalMethod::Sauvola: parameters.k = 0.5; break;
    case LocalMethod::Phansalkar: parameters.k = 0.25; break;
    }
    return parameters;
}

void localThresholdRows(const TBitmap& source, TBitmap& result, const LocalThreshold& parameters, bool invert,
                        int first, int end) {
    const int radius = parameters.radius;
    switch (parameters.method) {
    case LocalMethod::Mean:
        thresholdRows(source, result, radius, MeanRule{parameters.c}, invert, first, end);
        break;
    case LocalMethod::Niblack:
        thresholdRows(source, result, radius, NiblackRule{parameters.k}, invert, first, end);
        break;
    case LocalMethod::Sauvola:
        thresholdRows(source, result, radius, SauvolaRule{parameters.k}, invert, first, end);
        break;
    case LocalMethod::Phansalkar:
        thresholdRows(source, result, radius, PhansalkarRule{parameters.k}, invert, first, end);
        break;
    }
}

void localThreshold(const TBitmap& source, TBitmap& result, const LocalThreshold& parameters, bool invert) {
    if (parameters.radius < 0 || parameters.radius > kMaxLocalRadius)
        throw std::invalid_argument("local threshold radius outside 0..1000");
    if (&source == &result) {
        const TBitmap original = source;  // shares the pixels; result gets its own below
        localThreshold(original, result, parameters, invert);
        return;
    }
    const int width = source.Width();
    const int height = source.Height();
    if (result.Width() != width || result.Height() != height || result.Empty() != source.Empty())
        result.SetSize(width, height);
    result.SetPixelFormat(pf24bit);
    result.SetPalette({});
    if (result.Empty()) return;
    result.ScanLine(0);  // a private copy now, should result share the source's pixels
    localThresholdRows(source, result, parameters, invert, 0, height);
}

void invertResult(TBitmap& bitmap, bool keepFrame) {
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    const int margin = keepFrame ? 1 : 0;
    if (width - 2 * margin <= 0 || height - 2 * margin <= 0) return;
    for (int y = margin; y < height - margin; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int i = 3 * margin; i < 3 * (width - margin); ++i) row[i] = std::uint8_t(255 - row[i]);
    }
}

}  // namespace imaging

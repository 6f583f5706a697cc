#include "TImage.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>

namespace {

// Rows [first, end) of the picture reduced K times (K a power of 2 up to
// 16): each target pixel, RGB32, is the mean of a K x K block of the 24-bit
// source (blue, green, red), over every column of the block and over rows
// spread evenly over it (all of them up to 4, then 4, and 2 of 16, so that
// a large picture reduced to fit reads an eighth of its rows); blocks cut by
// the right or bottom edge take what they have.
template <int K>
void reduceRows(const uchar* source, qsizetype sourceStride, int width, int height, uchar* target,
                qsizetype targetStride, int targetWidth, int first, int end) {
    constexpr int kSampledRows = K <= 4 ? K : K == 8 ? 4 : 2;
    std::vector<std::uint16_t> sums(std::size_t(width) * 3);
    const int whole = width / K;
    for (int y = first; y < end; ++y) {
        const int top = y * K, rows = std::min(K, height - top);
        const int taken = std::min(kSampledRows, rows);
        std::fill(sums.begin(), sums.end(), std::uint16_t(0));
        std::uint16_t* __restrict column = sums.data();
        for (int r = 0; r < taken; ++r) {
            const uchar* __restrict row = source + qsizetype(top + (2 * r + 1) * rows / (2 * taken)) * sourceStride;
            for (int i = 0; i < 3 * width; ++i) column[i] += row[i];
        }
        uchar* out = target + qsizetype(y) * targetStride;
        // A sum times `scale`, shifted down 24 bits, is the rounded mean.
        const unsigned scale = (1u << 24) / unsigned(K * taken);
        for (int x = 0; x < whole; ++x) {
            const std::uint16_t* p = column + 3 * K * x;
            unsigned blue = 0, green = 0, red = 0;
            for (int j = 0; j < K; ++j) {
                blue += p[3 * j];
                green += p[3 * j + 1];
                red += p[3 * j + 2];
            }
            out[4 * x] = uchar((blue * scale + (1u << 23)) >> 24);
            out[4 * x + 1] = uchar((green * scale + (1u << 23)) >> 24);
            out[4 * x + 2] = uchar((red * scale + (1u << 23)) >> 24);
            out[4 * x + 3] = 255;
        }
        for (int x = whole; x < targetWidth; ++x) {
            const int cols = width - x * K;
            const unsigned count = unsigned(cols * taken);
            for (int c = 0; c < 3; ++c) {
                unsigned sum = 0;
                for (int j = 0; j < cols; ++j) sum += column[3 * (x * K + j) + c];
                out[4 * x + c] = uchar((sum + count / 2) / count);
            }
            out[4 * x + 3] = 255;
        }
    }
}

// `source` (24-bit) reduced 2^halvings times into `target`, which is reused
// when it has the right size; large pictures are split into bands of rows,
// one thread each.
void reduce(const QImage& source, int halvings, QImage& target) {
    const int k = 1 << halvings;
    const QSize size((source.width() + k - 1) / k, (source.height() + k - 1) / k);
    if (target.size() != size || target.format() != QImage::Format_RGB32)
        target = QImage(size, QImage::Format_RGB32);
    using Rows = void (*)(const uchar*, qsizetype, int, int, uchar*, qsizetype, int, int, int);
    const Rows rows = halvings == 1   ? reduceRows<2>
                      : halvings == 2 ? reduceRows<4>
                      : halvings == 3 ? reduceRows<8>
                                      : reduceRows<16>;
    const uchar* from = source.constBits();
    uchar* to = target.bits();
    const auto run = [&](int first, int end) {
        rows(from, source.bytesPerLine(), source.width(), source.height(), to, target.bytesPerLine(),
             target.width(), first, end);
    };
    const int height = target.height();
    const int bands = qsizetype(source.width()) * source.height() < (1 << 20)
                          ? 1
                          : int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    std::vector<std::thread> helpers;
    for (int band = 1; band < bands; ++band)
        helpers.emplace_back(run, height * band / bands, height * (band + 1) / bands);
    run(0, height / bands);
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace

TImage::TImage(QWidget* parent) : QWidget(parent) {
    Picture.OnChange = [this] { takePicture(); };
}

TImage::~TImage() {
    Picture.OnChange = nullptr;
}

void TImage::setAutoSize(bool on) {
    autoSize_ = on;
    fitToPicture();
}

void TImage::setZoom(double zoom) {
    if (zoom == zoom_) return;
    zoom_ = zoom;
    fitToPicture();
    update();
}

QSize TImage::pictureSize() const {
    const qreal step = zoom_ / devicePixelRatioF();
    // The tolerance keeps a size that comes out whole from rounding up.
    return {int(std::ceil(image_.width() * step - 1e-6)), int(std::ceil(image_.height() * step - 1e-6))};
}

QPoint TImage::pictureAt(QPointF point) const {
    const qreal step = zoom_ / devicePixelRatioF();
    return {int(std::floor(point.x() / step)), int(std::floor(point.y() / step))};
}

void TImage::fitToPicture() {
    if (autoSize_ && !image_.isNull() && size() != pictureSize()) resize(pictureSize());
}

void TImage::takePicture() {
    const TBitmap* graphic = Picture.Graphic();
    // The reduced copies are out of date; their storage serves the next.
    for (Reduced& copy : reduced_) copy.current = false;
    if (graphic && !graphic->Empty()) {
        shown_ = *graphic;  // shares the storage, no pixel copy
        image_ = QImage(shown_.Bits(), shown_.Width(), shown_.Height(),
                        qsizetype(shown_.RowStride()), QImage::Format_BGR888);
        fitToPicture();
    } else {
        image_ = QImage();
        shown_ = TBitmap();
    }
    update();
    emit pictureChanged();
}

const QImage& TImage::reduced(int halvings) {
    if (int(reduced_.size()) < halvings) reduced_.resize(std::size_t(halvings));
    Reduced& copy = reduced_[std::size_t(halvings - 1)];
    if (!copy.current) {
        reduce(image_, halvings, copy.image);
        copy.current = true;
    }
    return copy.image;
}

void TImage::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect exposed = event->rect();
    const qreal scale = devicePixelRatioF();
    const qreal step = zoom_ / scale;  // logical pixels per picture pixel
    // Outside the logical pixels the picture covers whole, the control
    // shows its parent's background.
    const QRect covered(0, 0, int(image_.width() * step), int(image_.height() * step));
    for (const QRect& rest : QRegion(exposed) - covered) painter.fillRect(rest, palette().window());
    if (image_.isNull()) return;

    if (zoom_ != 1.0) {
        painter.setClipRect(QRectF(0, 0, image_.width() * step, image_.height() * step), Qt::IntersectClip);
        // Enlarged: the exposed picture pixels, each drawn as a square.
        // Reduced: from the reduced copy that is at most twice the size
        // shown, filtered smoothly, or from the picture itself down to half.
        int halvings = 0;
        while (zoom_ < 1.0 && halvings < kMostHalvings && zoom_ * double(2 << halvings) <= 1.0 + 1e-9)
            ++halvings;
        const QImage& source = halvings ? reduced(halvings) : image_;
        const qreal unit = step * double(1 << halvings);  // logical pixels per source pixel
        QRect pixels = QRectF(exposed.x() / unit, exposed.y() / unit, exposed.width() / unit,
                              exposed.height() / unit)
                           .toAlignedRect();
        if (zoom_ < 1.0) pixels.adjust(-1, -1, 1, 1);  // the filter's neighbours
        pixels = pixels.intersected(source.rect());
        if (pixels.isEmpty()) return;
        const int bytes = source.depth() / 8;
        QImage part(source.constBits() + qsizetype(pixels.y()) * source.bytesPerLine() +
                        qsizetype(pixels.x()) * bytes,
                    pixels.width(), pixels.height(), source.bytesPerLine(), source.format());
        painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1.0);
        painter.drawImage(QRectF(pixels.x() * unit, pixels.y() * unit, pixels.width() * unit,
                                 pixels.height() * unit),
                          part);
        return;
    }

    // The picture pixels under the exposed logical pixels.
    const QRect pixels = QRectF(exposed.x() * scale, exposed.y() * scale, exposed.width() * scale,
                                exposed.height() * scale)
                             .toAlignedRect()
                             .intersected(image_.rect());
    if (pixels.isEmpty()) return;
    // A view of just those rows and columns, so that converting to the
    // screen's format touches no more pixels than are shown; at the screen's
    // own scale it is drawn one pixel on one device pixel.
    const uchar* first = image_.constBits() + qsizetype(pixels.y()) * image_.bytesPerLine() +
                         qsizetype(pixels.x()) * 3;
    QImage part(first, pixels.width(), pixels.height(), image_.bytesPerLine(), QImage::Format_BGR888);
    part.setDevicePixelRatio(scale);
    painter.drawImage(QPointF(pixels.x() / scale, pixels.y() / scale), part);
}

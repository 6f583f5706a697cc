#include "view/TImage.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>

#include "imaging/reduce.h"

namespace {

// `source` (24-bit) reduced 2^halvings times into `target`, which is reused
// when it has the right size.
void reduce(const QImage& source, int halvings, bool darkest, QImage& target) {
    const int k = 1 << halvings;
    const QSize size((source.width() + k - 1) / k, (source.height() + k - 1) / k);
    if (target.size() != size || target.format() != QImage::Format_RGB32)
        target = QImage(size, QImage::Format_RGB32);
    (darkest ? imaging::reduceDarkestForDrawing : imaging::reduceForDrawing)(
        source.constBits(), source.bytesPerLine(), source.width(), source.height(), k, target.bits(),
        target.bytesPerLine(), imaging::ThreadPolicy{});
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

void TImage::setDarkestReduction(bool on) {
    if (on == darkest_) return;
    darkest_ = on;
    for (Reduced& copy : reduced_) copy.current = false;
    if (zoom_ < 1.0) update();
}

void TImage::setReducedMaker(ReducedMaker maker) {
    maker_ = std::move(maker);
    for (Reduced& copy : reduced_) copy.current = false;
    if (zoom_ < 1.0) update();
}

std::shared_ptr<imaging::SourceBlocks> TImage::sourceBlocks() {
    if (!blocks_ && !shown_.Empty()) blocks_ = std::make_shared<imaging::SourceBlocks>(shown_);
    return blocks_;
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
    // The device pixel under the point (a pointer sits on a device pixel's
    // top-left corner, which in logical pixels can be a fraction), counted
    // from the device pixel the control's first row and column are drawn on
    // (its place in the window, scaled and rounded as painting rounds it;
    // a thousandth of a device pixel absorbs the error of converting the
    // pointer to logical pixels and back);
    // then the picture pixel under that device pixel's centre when enlarged,
    // or the first of those it stands for when reduced.
    const qreal scale = devicePixelRatioF();
    const QPointF origin(mapTo(window(), QPoint(0, 0)));
    const double within = zoom_ >= 1 ? 0.5 : 0.0;
    const auto picturePixel = [&](qreal logical, qreal offset) {
        const double device =
            std::floor((logical + offset) * scale + 1e-3) - std::floor(offset * scale + 0.5) + within;
        return int(std::floor(device / zoom_));
    };
    return {picturePixel(point.x(), origin.x()), picturePixel(point.y(), origin.y())};
}

void TImage::fitToPicture() {
    if (autoSize_ && !image_.isNull() && size() != pictureSize()) resize(pictureSize());
}

void TImage::takePicture() {
    const TBitmap* graphic = Picture.Graphic();
    // The reduced copies are out of date; their storage serves the next.
    for (Reduced& copy : reduced_) copy.current = false;
    maker_ = nullptr;
    blocks_.reset();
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
        if (maker_) {
            const int k = 1 << halvings;
            const QSize size((image_.width() + k - 1) / k, (image_.height() + k - 1) / k);
            if (copy.image.size() != size || copy.image.format() != QImage::Format_RGB32)
                copy.image = QImage(size, QImage::Format_RGB32);
            maker_(k, copy.image.bits(), copy.image.bytesPerLine());
        } else {
            reduce(image_, halvings, darkest_, copy.image);
        }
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

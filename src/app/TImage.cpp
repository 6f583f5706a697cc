#include "TImage.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>

TImage::TImage(QWidget* parent) : QWidget(parent) {
    Picture.OnChange = [this] { pictureChanged(); };
}

TImage::~TImage() {
    Picture.OnChange = nullptr;
}

void TImage::setAutoSize(bool on) {
    autoSize_ = on;
    fitToPicture();
}

QSize TImage::pictureSize() const {
    const qreal scale = devicePixelRatioF();
    return {int(std::ceil(image_.width() / scale)), int(std::ceil(image_.height() / scale))};
}

void TImage::fitToPicture() {
    if (autoSize_ && !image_.isNull() && size() != pictureSize()) resize(pictureSize());
}

void TImage::pictureChanged() {
    const TBitmap* graphic = Picture.Graphic();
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
}

void TImage::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect exposed = event->rect();
    const qreal scale = devicePixelRatioF();
    // Outside the logical pixels the picture covers whole, the control
    // shows its parent's background.
    const QRect covered(0, 0, int(image_.width() / scale), int(image_.height() / scale));
    for (const QRect& rest : QRegion(exposed) - covered) painter.fillRect(rest, palette().window());
    if (image_.isNull()) return;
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

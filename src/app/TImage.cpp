#include "TImage.h"

#include <QPaintEvent>
#include <QPainter>

TImage::TImage(QWidget* parent) : QWidget(parent) {
    // Every paint covers what it is asked to; no background fill needed
    // beneath the picture.
    Picture.OnChange = [this] { pictureChanged(); };
}

TImage::~TImage() {
    Picture.OnChange = nullptr;
}

void TImage::setAutoSize(bool on) {
    autoSize_ = on;
    if (on && !image_.isNull()) resize(image_.size());
}

void TImage::pictureChanged() {
    const TBitmap* graphic = Picture.Graphic();
    if (graphic && !graphic->Empty()) {
        shown_ = *graphic;  // shares the storage, no pixel copy
        image_ = QImage(shown_.Bits(), shown_.Width(), shown_.Height(),
                        qsizetype(shown_.RowStride()), QImage::Format_BGR888);
        if (autoSize_ && size() != image_.size()) resize(image_.size());
    } else {
        image_ = QImage();
        shown_ = TBitmap();
    }
    update();
}

void TImage::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect exposed = event->rect();
    const QRect area = exposed.intersected(image_.rect());
    if (!area.isEmpty()) {
        // A view of just the exposed rows and columns, so that converting
        // to the screen's format touches no more pixels than are shown.
        const uchar* first = image_.constBits() + qsizetype(area.y()) * image_.bytesPerLine() +
                             qsizetype(area.x()) * 3;
        const QImage part(first, area.width(), area.height(), image_.bytesPerLine(),
                          QImage::Format_BGR888);
        painter.drawImage(area.topLeft(), part);
    }
    // Outside the picture the control shows its parent's background.
    const QRegion rest = QRegion(exposed) - area;
    for (const QRect& r : rest) painter.fillRect(r, palette().window());
}

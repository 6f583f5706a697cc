#include "view/PixelReadout.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

#include "imaging/operations.h"
#include "view/TImage.h"

namespace {

QString formatName(TPixelFormat format) {
    switch (format) {
        case pf1bit: return QStringLiteral("1-bit palette");
        case pfCustom: return QStringLiteral("2-bit palette");
        case pf4bit: return QStringLiteral("4-bit palette");
        case pf8bit: return QStringLiteral("8-bit palette");
        case pf15bit: return QStringLiteral("15-bit");
        case pf16bit: return QStringLiteral("16-bit");
        case pf32bit: return QStringLiteral("32-bit");
        default: return QStringLiteral("24-bit");
    }
}

QString percent(double zoom) {
    const double value = zoom * 100;
    return (value >= 10 ? QString::number(qRound(value)) : QString::number(value, 'f', 1)) + QStringLiteral(" %");
}

}  // namespace

PixelReadout::PixelReadout(TImage* source, TImage* processed, QLabel* label, QObject* parent)
    : QObject(parent), source_(source), processed_(processed), label_(label) {
    for (TImage* image : {source_, processed_}) {
        image->setMouseTracking(true);
        image->installEventFilter(this);
        connect(image, &TImage::pictureChanged, this, &PixelReadout::update);
    }
}

QString PixelReadout::text(const TImage* image, QPointF point) const {
    const QImage& source = source_->displayedImage();
    if (source.isNull()) return {};
    const QPoint pixel = image ? image->pictureAt(point) : QPoint(-1, -1);
    if (!source.rect().contains(pixel))
        return QStringLiteral("%1 × %2 · %3 · %4")
            .arg(source.width())
            .arg(source.height())
            .arg(formatName(fileFormat_), percent(source_->Zoom()));
    // The displayed images are 24-bit rows in blue, green, red order.
    const uchar* s = source.constScanLine(pixel.y()) + 3 * pixel.x();
    QString processed = QStringLiteral("–");
    const QImage& result = processed_->displayedImage();
    if (result.rect().contains(pixel)) {
        const uchar* r = result.constScanLine(pixel.y()) + 3 * pixel.x();
        processed = r[0] == r[1] && r[1] == r[2]
                        ? QString::number(r[0])
                        : QStringLiteral("%1 %2 %3").arg(r[2]).arg(r[1]).arg(r[0]);
    }
    return QStringLiteral("x %1, y %2 · RGB %3 %4 %5 · gray %6 · processed %7")
        .arg(pixel.x())
        .arg(pixel.y())
        .arg(s[2])
        .arg(s[1])
        .arg(s[0])
        .arg(imaging::grayLevel(s[0], s[1], s[2]))
        .arg(processed);
}

void PixelReadout::update() {
    label_->setText(text(hovered_, hoverPoint_));
}

bool PixelReadout::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove:
            if (watched == source_ || watched == processed_) {
                hovered_ = static_cast<TImage*>(watched);
                // From the global position, which keeps the fraction of a
                // logical pixel that a device pixel is at a scale above 1
                // (the local position is rounded to whole logical pixels).
                hoverPoint_ = static_cast<QMouseEvent*>(event)->globalPosition() -
                              QPointF(hovered_->mapToGlobal(QPoint(0, 0)));
                update();
            }
            break;
        case QEvent::Leave:
            if (watched == hovered_) {
                hovered_ = nullptr;
                update();
            }
            break;
        default: break;
    }
    return false;
}

/*
 * Keeps the status bar's readout current as the pointer moves over either picture and as the
 * pictures change. An event filter on both pictures and on their top-level window records the
 * hovered picture and the pointer position. The window reports the position with its fraction and
 * the widgets report it rounded, so the window's point is preferred when the two agree. text
 * builds the readout from the source picture's displayed image, with the processed picture's pixel
 * at the same coordinates.
 */
#include "view/PixelReadout.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWindow>
#include <cmath>

#include "bitmap/gray_level.h"
#include "imaging/operations.h"
#include "view/TImage.h"

namespace {

// pfCustom is labelled 2-bit, and any format not listed here, pf24bit among them, reads as 24-bit.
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

// Whole percents from 10 up, one decimal below: 1.5 gives "150 %" and 0.05 gives "5.0 %".
QString percent(double zoom) {
    const double value = zoom * 100;
    return (value >= 10 ? QString::number(qRound(value)) : QString::number(value, 'f', 1)) + QStringLiteral(" %");
}

}  // namespace

PixelReadout::PixelReadout(TImage* source, TImage* processed, QLabel* label, QObject* parent)
    : QObject(parent), source_(source), processed_(processed), label_(label) {
    // Mouse tracking sends moves with no button held; a new picture rewrites the text even if the
    // pointer stays still.
    for (TImage* image : {source_, processed_}) {
        image->setMouseTracking(true);
        image->installEventFilter(this);
        connect(image, &TImage::pictureChanged, this, &PixelReadout::update);
    }
}

QString PixelReadout::text(const TImage* image, QPointF point) const {
    const QImage& source = source_->displayedImage();
    if (source.isNull()) return {};
    // (-1, -1) lies outside any picture, so a null image falls through to the summary.
    const QPoint pixel = image ? image->pictureAt(point) : QPoint(-1, -1);
    // Both pictures are mapped against the source's rectangle; off it the summary is shown.
    if (!source.rect().contains(pixel))
        return QStringLiteral("%1 × %2 · %3 · %4")
            .arg(source.width())
            .arg(source.height())
            .arg(formatName(fileFormat_), percent(source_->Zoom()));
    // The displayed images are 24-bit rows in blue, green, red order.
    const uchar* s = source.constScanLine(pixel.y()) + 3 * pixel.x();
    QString processed = QStringLiteral("–");
    const QImage& result = processed_->displayedImage();
    // The processed picture may be missing or smaller; the dash then stays.
    if (result.rect().contains(pixel)) {
        const uchar* r = result.constScanLine(pixel.y()) + 3 * pixel.x();
        // A gray pixel shows one number, otherwise red, green and blue, reversing the byte order.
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
        .arg(grayLevel(s[0], s[1], s[2]))
        .arg(processed);
}

void PixelReadout::update() {
    // hovered_ is a QPointer, so it reads null after a Leave or once the picture is destroyed.
    label_->setText(text(hovered_, hoverPoint_));
}

void PixelReadout::watchWindow(const QWidget* image) {
    QWindow* window = image->window()->windowHandle();
    // No native window yet, or the same one already watched: nothing to change.
    if (!window || window == window_) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    window_->installEventFilter(this);
}

bool PixelReadout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        // The window gets the pointer as the window system sends it, a
        // fraction of a logical pixel included; its widgets get it rounded
        // to whole logical pixels, which at a scale above 1 skips device
        // pixels.
        if (event->type() == QEvent::MouseMove) windowPoint_ = static_cast<QMouseEvent*>(event)->position();
        // Only records the position; the window still handles the event.
        return false;
    }
    switch (event->type()) {
        // The window handle may exist only once the widget is shown, so watching starts then.
        case QEvent::Show: watchWindow(static_cast<QWidget*>(watched)); break;
        case QEvent::MouseMove:
            if (watched == source_ || watched == processed_) {
                hovered_ = static_cast<TImage*>(watched);
                watchWindow(hovered_);
                const QPointF rounded = static_cast<QMouseEvent*>(event)->position();
                // The window's point in this picture's coordinates, made by subtracting the
                // picture's offset in the window.
                const QPointF exact = windowPoint_ - QPointF(hovered_->mapTo(hovered_->window(), QPoint(0, 0)));
                // The window's point when it is the same move (within the
                // rounding), else the widget's own.
                const QPointF apart = exact - rounded;
                // Rounded (10, 5) against exact (10.4, 5.6) uses the exact point; a windowPoint_
                // left from an earlier move, many pixels away, falls back to the rounded one.
                hoverPoint_ = window_ && std::abs(apart.x()) <= 1 && std::abs(apart.y()) <= 1 ? exact : rounded;
                update();
            }
            break;
        case QEvent::Leave:
            // A Leave from the other picture, arriving after the pointer entered this one, is
            // ignored.
            if (watched == hovered_) {
                hovered_ = nullptr;
                update();
            }
            break;
        default: break;
    }
    return false;
}

// The pixel readout, a field at the right of the status bar: over either
// picture it shows the pixel under the pointer (its position, its colour in
// the source picture, its gray level and its value in the processed
// picture), elsewhere the source picture's size, the file's pixel format and
// the zoom.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include "bitmap/TBitmap.h"

class QLabel;
class QWidget;
class QWindow;
class TImage;

class PixelReadout : public QObject {
    Q_OBJECT

public:
    // Reads the pointer over `source` and `processed` and writes `label`.
    PixelReadout(TImage* source, TImage* processed, QLabel* label, QObject* parent = nullptr);

    // The pixel format the loaded file came in.
    void setFileFormat(TPixelFormat format) { fileFormat_ = format; }

    // The readout's text for the pointer at `point` of `image` (null: not
    // over a picture).
    QString text(const TImage* image, QPointF point) const;

public slots:
    // Writes the text for where the pointer is now.
    void update();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Watches the window of `image` for the pointer's exact position.
    void watchWindow(const QWidget* image);

    TImage* source_;
    TImage* processed_;
    QLabel* label_;
    TPixelFormat fileFormat_ = pf24bit;
    QPointer<TImage> hovered_;
    QPointF hoverPoint_;
    QPointer<QWindow> window_;
    QPointF windowPoint_;  // the pointer's last position in window_
};

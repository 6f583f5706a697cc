// The image control: shows its Picture from the top-left corner, one
// picture pixel on one device pixel, so a picture stays crisp at any screen
// scale (at a scale of 2 the control is half as many logical pixels wide).
//
// The pixels are never converted as a whole: the control keeps a copy of the
// picture's bitmap (which shares the bitmap's storage) and wraps its 24-bit
// rows in a QImage without copying them; a paint converts only the part of
// the picture that is exposed. With AutoSize on, the control takes the size
// of every non-empty picture assigned to it; an empty one leaves its size as
// it was and shows nothing.
#pragma once

#include <QImage>
#include <QWidget>

#include "bitmap/TBitmap.h"
#include "bitmap/TPicture.h"

class TImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)

public:
    explicit TImage(QWidget* parent = nullptr);
    ~TImage() override;

    bool AutoSize() const { return autoSize_; }
    void setAutoSize(bool on);

    // The picture shown; changes to it reach the control through OnChange.
    TPicture Picture;

    // The image as displayed (no copy of the pixels), null when nothing shows.
    const QImage& displayedImage() const { return image_; }
    // The size in logical pixels that shows the picture one picture pixel
    // per device pixel.
    QSize pictureSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void pictureChanged();
    void fitToPicture();

    bool autoSize_ = false;
    TBitmap shown_;  // keeps the displayed pixels alive
    QImage image_;   // refers to shown_'s pixels
};

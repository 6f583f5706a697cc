// The image control: shows its Picture from the top-left corner at its zoom,
// by default one picture pixel on one device pixel, so a picture stays crisp
// at any screen scale (at a scale of 2 the control is half as many logical
// pixels wide).
//
// The pixels are never converted as a whole: the control keeps a copy of the
// picture's bitmap (which shares the bitmap's storage) and wraps its 24-bit
// rows in a QImage without copying them; a paint converts only the part of
// the picture that is exposed. Enlarged, each picture pixel is drawn as a
// crisp square. Reduced, the picture is drawn smoothly from reduced copies
// (each half the size of the one before, averaging 2 x 2 pixels), made once
// per picture when first needed, so a paint never goes over the whole
// picture again. With AutoSize on, the control takes the size of every
// non-empty picture assigned to it at its zoom; an empty one leaves its size
// as it was and shows nothing.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bitmap/TBitmap.h"
#include "bitmap/TPicture.h"
#include "imaging/reduce.h"

class TImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)

public:
    explicit TImage(QWidget* parent = nullptr);
    ~TImage() override;

    bool AutoSize() const { return autoSize_; }
    void setAutoSize(bool on);

    // Device pixels per picture pixel: 1 shows one picture pixel on one
    // device pixel.
    double Zoom() const { return zoom_; }
    void setZoom(double zoom);

    // The picture shown; changes to it reach the control through OnChange.
    TPicture Picture;

    // Reduced, each block of picture pixels is drawn as its darkest pixel
    // (on), so thin black lines of a black-and-white result stay visible,
    // or as their mean (off, at start).
    bool darkestReduction() const { return darkest_; }
    void setDarkestReduction(bool on);

    // Makes the reduced copies of the picture now shown: called with the
    // factor (2, 4, 8 or 16) and the target's 32-bit rows, it writes the
    // bytes the darkest reduction would, without reading the picture (a
    // result drawn from its source's blocks, imaging::SourceBlocks). The
    // next picture assigned drops it.
    using ReducedMaker = std::function<void(int factor, std::uint8_t* target, std::ptrdiff_t targetStride)>;
    void setReducedMaker(ReducedMaker maker);

    // The block values of the picture shown, for drawing results made from
    // it reduced; made when first asked for, dropped with the picture.
    std::shared_ptr<imaging::SourceBlocks> sourceBlocks();

    // The image as displayed (no copy of the pixels), null when nothing shows.
    const QImage& displayedImage() const { return image_; }
    // The size in logical pixels that shows the whole picture at the zoom.
    QSize pictureSize() const;
    // The picture pixel under a point of the control (it may lie outside the
    // picture).
    QPoint pictureAt(QPointF point) const;

signals:
    // The picture was replaced (or emptied).
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void takePicture();
    void fitToPicture();
    // The picture reduced 2^halvings times (1: half size, at most 16 times),
    // made when first asked for.
    const QImage& reduced(int halvings);
    static constexpr int kMostHalvings = 4;

    bool autoSize_ = false;
    bool darkest_ = false;
    ReducedMaker maker_;
    std::shared_ptr<imaging::SourceBlocks> blocks_;
    double zoom_ = 1.0;
    TBitmap shown_;  // keeps the displayed pixels alive
    QImage image_;   // refers to shown_'s pixels
    struct Reduced {
        QImage image;
        bool current = false;  // made from the picture shown
    };
    std::vector<Reduced> reduced_;  // [0] half size, [1] a quarter, ...
};

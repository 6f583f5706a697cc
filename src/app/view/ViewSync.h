// Keeps the two picture panes in step and carries the zoom commands.
//
// Both pictures are shown at one zoom, and both panes show the same region:
// scrolling either pane scrolls the other, zooming works on both, and
// resizing either pane refits both when the view is at fit. A newly loaded
// picture starts at the top-left corner in both panes and keeps the zoom
// (at fit, the new picture is fitted). The zoom is in device pixels per
// picture pixel; it starts at 1, one picture pixel on one device pixel.
#pragma once

#include <QObject>
#include <QPointF>

class QScrollBar;
class TImage;
class TScrollBox;

class ViewSync : public QObject {
    Q_OBJECT

public:
    static constexpr double kMinZoom = 1.0 / 16;
    static constexpr double kMaxZoom = 32;

    ViewSync(TScrollBox* box1, TImage* image1, TScrollBox* box2, TImage* image2, QObject* parent = nullptr);

    double zoom() const { return zoom_; }
    bool isFit() const { return fit_; }

public slots:
    // The next zoom step up or down (steps of the square root of 2 from 1/16
    // to 32), about the middle of the left pane.
    void zoomIn();
    void zoomOut();
    // The whole picture inside each pane (enlarged only by whole factors, so
    // pixels stay equal squares); it stays fitted until another zoom is
    // chosen.
    void fit();
    // One picture pixel on one device pixel.
    void actualSize();
    // On: each newly loaded picture is shown at fit. Off (at start): a new
    // picture keeps the zoom.
    void setFitNewPictures(bool on) { fitNewPictures_ = on; }

signals:
    // Both pictures were set to a zoom (possibly the one they had).
    void zoomChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Sets the zoom on both pictures, keeping the picture point under
    // `anchor` (a point of `box`'s viewport) where it is.
    void zoomTo(double zoom, TScrollBox* box, QPointF anchor);
    void zoomSteps(int steps, TScrollBox* box, QPointF anchor);
    double fitZoom() const;
    void refit();
    void follow(QScrollBar* leader, QScrollBar* follower);
    // Both panes scrolled to the picture's top-left corner.
    void scrollHome();
    void newPicture();

    TScrollBox* box1_;
    TImage* image1_;
    TScrollBox* box2_;
    TImage* image2_;
    double zoom_ = 1.0;
    bool fit_ = false;
    bool following_ = false;  // a scroll bar is being moved to match the other
    bool refitting_ = false;
    bool fitNewPictures_ = false;
    int wheelRest_ = 0;       // wheel turn short of a whole step
};

// The threshold tools of the main window: the histogram and threshold window
// (Ctrl+H, and the pictures' context menu) and Otsu's threshold of the
// source picture (Ctrl+T), with the source picture's gray-level histogram
// kept between them.
//
// The threshold slider stays the one place the global threshold lives: a
// pick in the window moves the slider, whose own change handler re-runs the
// operation, and the slider's position is shown back in the window. The
// window's local threshold and "Invert result" are settings the form's
// binary and Sobel operations ask for when they run (localThreshold,
// invert); settingsChanged says when to re-run them. Until the window has
// been opened both are off, and the operations are the plain ones.
#pragma once

#include <QObject>
#include <QList>
#include <optional>

#include "imaging/local_threshold.h"
#include "imaging/operations.h"

class HistogramWindow;
class TBitmap;
class QScrollBar;
class QWidget;
class TImage;

class ThresholdTools : public QObject {
    Q_OBJECT

public:
    // Tools for the picture in `source`, moving `threshold`; the histogram
    // window is a tool window of `mainWindow`, placed so that it covers as
    // little of `pictures` (when given) as the screen allows.
    ThresholdTools(TImage* source, QScrollBar* threshold, QWidget* mainWindow, const QList<const QWidget*>& pictures = {});

    // The histogram window once it has been opened, else null.
    HistogramWindow* window() const { return window_; }

    // The local threshold binary uses instead of the slider's, while the
    // window's "Local threshold" is on.
    std::optional<imaging::LocalThreshold> localThreshold() const;
    // Whether binary and Sobel results are shown with black and white swapped.
    bool invert() const;

    // While `held`, the slider is off, its tool tip saying why (the local
    // threshold decides binary); released, it is on again with its own tool
    // tip. Releasing a slider that was not held changes nothing.
    void holdSlider(bool held);

public slots:
    // Shows the histogram window, beside the main window the first time.
    void showHistogram();
    // Moves the slider to Otsu's threshold of the source picture; with the
    // histogram window open, or when the picture has no threshold, the
    // window shows what was chosen or why nothing was.
    void applyOtsuThreshold();

signals:
    // The local threshold's settings or "Invert result" changed: the shown
    // binary or Sobel result is to be made again.
    void settingsChanged();

private:
    // The gray-level histogram of the source picture, computed once per
    // picture when first needed; none while no picture is loaded.
    const std::optional<imaging::GrayHistogram>& histogram();
    // A new source picture: the histogram is recomputed, for an open window
    // at once.
    void sourceChanged();
    HistogramWindow* createWindow();

    TImage* source_;
    QScrollBar* threshold_;
    QWidget* mainWindow_;
    QList<const QWidget*> pictures_;
    std::optional<imaging::GrayHistogram> histogram_;
    bool histogramCurrent_ = false;
    HistogramWindow* window_ = nullptr;
    bool sliderHeld_ = false;
    QString sliderToolTip_;
};

// The threshold tools of the main window: the histogram and threshold window
// (Ctrl+H, and the pictures' context menu) and Otsu's threshold of the
// source picture (Ctrl+T), with the source picture's gray-level histogram
// kept between them.
//
// The threshold slider stays the one place the global threshold lives: a
// pick in the window moves the slider, whose own change handler re-runs the
// operation, and the slider's position is shown back in the window. The
// window's other settings reach the main window as the values they change
// to (localThresholdChanged, invertChanged, methodChosen). The window is made
// when first opened; until then the local threshold and "Invert result" are
// off and Manual is chosen.
#pragma once

#include <QList>
#include <QObject>
#include <optional>

#include "imaging/local_threshold.h"
#include "imaging/methods.h"
#include "imaging/thresholds.h"

class HistogramWindow;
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

    // Whether the window's Apply may be pressed, also for a window not yet
    // opened.
    void setApplyEnabled(bool enabled);

public slots:
    // Shows the histogram window, beside the main window the first time.
    void showHistogram();
    // Moves the slider to Otsu's threshold of the source picture; with the
    // histogram window open, or when the picture has no threshold, the
    // window shows what was chosen or why nothing was.
    void applyOtsuThreshold();

signals:
    // The window's settings as the user changes them (HistogramWindow).
    void localThresholdChanged(const std::optional<imaging::LocalThreshold>& local);
    void invertChanged(bool invert);
    void methodChosen(std::optional<imaging::GlobalMethod> method);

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
    bool applyEnabled_ = false;
};

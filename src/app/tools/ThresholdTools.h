// The threshold tools of the main window: the histogram and threshold panel
// (Ctrl+H, and the pictures' context menu) and Otsu's threshold of the
// source picture (Ctrl+T), with the histogram of the levels binary compares
// kept between them: the source picture's gray levels, flattened while the
// panel's "Flatten the light" is on.
//
// The threshold slider stays the one place the global threshold lives: a
// pick in the panel moves the slider, whose own change handler re-runs the
// operation, and the slider's position is shown back in the panel. The
// panel's other settings reach the main window as the values they change
// to (localThresholdChanged, invertChanged, methodChosen). The panel is made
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
class QMainWindow;
class QScrollBar;
class QWidget;
class TImage;

class ThresholdTools : public QObject {
    Q_OBJECT

public:
    // Tools for the picture in `source` with its result in `result`, moving
    // `threshold`; the panel docks in `mainWindow` and, made floating, keeps
    // off `keepClear` (the menus and the tool bar) and off `keepInView` (the
    // pictures) as far as the screen allows.
    ThresholdTools(TImage* source, TImage* result, QScrollBar* threshold, QMainWindow* mainWindow,
                   const QList<const QWidget*>& keepClear = {}, const QList<const QWidget*>& keepInView = {});

    // Whether the panel's Apply may be pressed, also for a panel not yet
    // opened.
    void setApplyEnabled(bool enabled);
    // Whether the result shown is the local threshold's, or a despeckled
    // binary result (the main window's updateActions): the panel then counts
    // that result's black and white pixels instead of the histogram's sides
    // of the slider's threshold. `local`: made by the local threshold.
    void setResultCountsShown(bool shown, bool local);

public slots:
    // Shows or hides the panel; where it was, docked or floating, it opens
    // again, for as long as the program runs.
    void setHistogramShown(bool shown);
    // Moves the slider to Otsu's threshold of the source picture; with the
    // panel open, or when the picture has no threshold, the panel shows
    // what was chosen or why nothing was.
    void applyOtsuThreshold();

signals:
    // The panel was shown or hidden, by setHistogramShown or its own close
    // button.
    void histogramShownChanged(bool shown);
    // The panel's settings as the user changes them (HistogramWindow).
    void localThresholdChanged(const std::optional<imaging::LocalThreshold>& local);
    void invertChanged(bool invert);
    void despeckleChanged(int below);
    void flattenChanged(int reach);
    void methodChosen(std::optional<imaging::GlobalMethod> method);

private:
    // The histogram of the source picture's gray levels, flattened with
    // reach flatten_ when it is not 0, computed once per picture and reach
    // when first needed; none while no picture is loaded.
    const std::optional<imaging::GrayHistogram>& histogram();
    // Flattening turned on (a reach) or off (0): the histogram follows.
    void setFlatten(int reach);
    // A new source picture: the histogram is recomputed, for an open panel
    // at once.
    void sourceChanged();
    // The result's black and white pixels sent to an open panel while the
    // local threshold made it, else none.
    void updateResultCounts();
    HistogramWindow* createWindow();

    TImage* source_;
    TImage* result_;
    QScrollBar* threshold_;
    QMainWindow* mainWindow_;
    QList<const QWidget*> keepClear_;
    QList<const QWidget*> keepInView_;
    std::optional<imaging::GrayHistogram> histogram_;
    bool histogramCurrent_ = false;
    int flatten_ = 0;
    bool resultCountsShown_ = false;
    bool localResult_ = true;
    HistogramWindow* window_ = nullptr;
    bool applyEnabled_ = false;
};

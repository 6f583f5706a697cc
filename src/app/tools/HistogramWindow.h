// The threshold tool panel: the gray-level histogram of the source picture
// (flattened while "Flatten the light" is on) with the threshold drawn on
// it, the share of pixels on either side, the automatic global methods on a
// chooser, the local threshold's settings, despeckling and "Invert result". The choosers and the local threshold's number boxes are
// made from the method tables (imaging/methods.h): a method or a number
// added there appears here.
//
// The panel is a dock widget of the main window: docked at its right (or
// left) edge, beside the panes and under the tool bar, or floating where the
// user puts it. Its controls sit in one column in a scroll area, so the
// panel fits any screen; growing controls push the ones below them down and
// never move those above.
//
// The panel only shows and asks: it never changes the slider or a picture
// itself. A click or drag in the histogram, and Apply of a global method,
// emit thresholdPicked; the main window moves its slider and reports the new
// position back through setThreshold. Every other setting is sent as its new
// value when the user changes it: localThresholdChanged, invertChanged and
// methodChosen. Apply is on only while the main window says so
// (setApplyEnabled).
#pragma once

#include <QDockWidget>
#include <QList>
#include <optional>
#include <vector>

#include "imaging/local_threshold.h"
#include "imaging/methods.h"
#include "imaging/thresholds.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QMainWindow;
class QPushButton;

// The histogram itself: 256 bars over the gray levels, the axes with their
// labels, and the threshold as a vertical line. While the line is shown,
// pressing or dragging the left button anywhere over it picks the level
// under the pointer.
class HistogramPlot : public QWidget {
    Q_OBJECT

public:
    explicit HistogramPlot(QWidget* parent);

    // The counts drawn, none while no picture is loaded.
    void setHistogram(const std::optional<imaging::GrayHistogram>& histogram);
    void setThreshold(int level);
    // Whether the threshold is drawn and can be picked: not while a local
    // threshold, which has no one level, makes the result.
    void setThresholdShown(bool shown);
    // Bar heights as the logarithm of the counts, for faint levels beside
    // a tall peak.
    void setLogarithmic(bool on);

    // The level whose bar lies under x, clamped to 0..255.
    int levelAt(double x) const;
    // The middle of a level's bar.
    double xOf(int level) const;

    // As wide and tall as its labels need, in text heights.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void levelPicked(int level);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF plotArea() const;

    std::optional<imaging::GrayHistogram> histogram_;
    int threshold_;
    bool thresholdShown_ = true;
    bool logarithmic_ = false;
};

class HistogramWindow : public QDockWidget {
    Q_OBJECT

public:
    // How many pixels of the result shown are black and how many white.
    struct ResultCounts {
        std::uint64_t black = 0;
        std::uint64_t white = 0;
        bool local = true;  // made by the local threshold, else a despeckled binary result
    };

    // A panel of `mainWindow`, docked at its right edge. Made floating by
    // its button or a double click, it opens beside the main window where
    // the screen has room, else below `keepClear` (the menus and the tool
    // bar) over as little of `keepInView` (the pictures) as it can
    // (placeBeside).
    HistogramWindow(QMainWindow* mainWindow, const QList<const QWidget*>& keepClear = {},
                    const QList<const QWidget*>& keepInView = {});

    // The histogram of the picture just loaded, or none when nothing is.
    void setHistogram(const std::optional<imaging::GrayHistogram>& histogram);
    // Moves the threshold line and recounts the two sides. A threshold
    // other than the one the chosen method picked leaves the method's
    // choice behind: Manual is chosen again and the method's note cleared.
    void setThreshold(int threshold);
    // The black and white pixels of the local threshold's result shown, or
    // none while the slider's threshold makes the result: the counts then
    // describe that result, and the threshold line is not drawn.
    void setResultCounts(const std::optional<ResultCounts>& counts);
    // Whether Apply may be pressed (the main window's updateActions).
    void setApplyEnabled(bool enabled);

    // Otsu's threshold of the shown histogram as a pick, with Otsu chosen,
    // or a note in the panel when the picture has no split (one gray level).
    void pickOtsu();

signals:
    void thresholdPicked(int threshold);
    // The local threshold binary is to use instead of the slider's one, or
    // none once "Local threshold" is off.
    void localThresholdChanged(const std::optional<imaging::LocalThreshold>& local);
    // "Invert result": binary and Sobel results with black and white swapped.
    void invertChanged(bool invert);
    // "Flatten the light": binary's rule, the histogram and its methods work
    // on the gray levels divided by the paper's light, estimated with reach
    // `reach` (imaging::kFlattenRow); 0 once it is off.
    void flattenChanged(int reach);
    // "Despeckle below": black specks and white holes of fewer pixels take
    // the colour around them in binary results (imaging::kDespeckleRow).
    void despeckleChanged(int below);
    // The global method Apply would pick, none for Manual.
    void methodChosen(std::optional<imaging::GlobalMethod> method);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateCounts();
    // The global method chosen in the chooser, none for Manual.
    std::optional<imaging::GlobalMethod> chosenMethod() const;
    // The pick of global method `method`, or the note why it has none.
    void pickMethod(imaging::GlobalMethod method);
    // A local method chosen: the boxes of the numbers it takes (makeParameterBoxes).
    void localMethodChosen(int index);
    // One number box for each number the method's row lists, with the row's
    // label, range, step and decimals. A number keeps its value where the
    // previous method took it under the same row; else it starts at the
    // row's default.
    void makeParameterBoxes(imaging::LocalMethod method);
    // The local settings as they now stand, sent when the box is on.
    void sendLocalThreshold();
    // The note under the method: the slider is off, and the steps the
    // method brings.
    void showLocalNote();
    // Made floating by its button or a double click (not dragged off): placed
    // as the constructor says, once the floating window is shown.
    void placeFloating();

    QMainWindow* mainWindow_;
    QList<const QWidget*> keepClear_;
    QList<const QWidget*> keepInView_;
    std::optional<imaging::GrayHistogram> histogram_;
    int threshold_;
    std::optional<ResultCounts> resultCounts_;
    // The level the chosen method picked, while the slider stands there.
    std::optional<int> picked_;
    // The local settings the boxes show, whether or not the box is on.
    imaging::LocalThreshold local_ = imaging::LocalThreshold::defaults(imaging::LocalMethod::Auto);
    // A mouse button is down on the panel: a float that starts now is a
    // drag, which leaves the panel where the user lets it go.
    bool pressed_ = false;

    HistogramPlot* plot_;
    QLabel* black_;
    QLabel* white_;
    QLabel* note_;
    QComboBox* methods_;
    QPushButton* apply_;
    QGroupBox* localBox_;
    QComboBox* localMethod_;
    QFormLayout* localLayout_;
    // The number boxes of the chosen local method, in its row's order.
    std::vector<QDoubleSpinBox*> parameterBoxes_;
    QLabel* localNote_;
};

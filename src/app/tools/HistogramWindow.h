// The threshold tool window: the gray-level histogram of the source picture
// with the threshold drawn on it, the share of pixels on either side, the
// automatic global methods on a chooser, the local threshold's settings and
// "Invert result". The choosers and the local threshold's number boxes are
// made from the method tables (imaging/methods.h): a method or a number
// added there appears here.
//
// The window only shows and asks: it never changes the slider or a picture
// itself. A click or drag in the histogram, and Apply of a global method,
// emit thresholdPicked; the main window moves its slider and reports the new
// position back through setThreshold. Every other setting is sent as its new
// value when the user changes it: localThresholdChanged, invertChanged and
// methodChosen. Apply is on only while the main window says so
// (setApplyEnabled).
#pragma once

#include <QWidget>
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
class QPushButton;

// The histogram itself: 256 bars over the gray levels, the axes with their
// labels, and the threshold as a vertical line. Pressing or dragging the
// left button anywhere over it picks the level under the pointer.
class HistogramPlot : public QWidget {
    Q_OBJECT

public:
    explicit HistogramPlot(QWidget* parent);

    // The counts drawn, none while no picture is loaded.
    void setHistogram(const std::optional<imaging::GrayHistogram>& histogram);
    void setThreshold(int level);
    // Bar heights as the logarithm of the counts, for faint levels beside
    // a tall peak.
    void setLogarithmic(bool on);

    // The level whose bar lies under x, clamped to 0..255.
    int levelAt(double x) const;
    // The middle of a level's bar.
    double xOf(int level) const;

    QSize sizeHint() const override { return {420, 220}; }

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
    bool logarithmic_ = false;
};

class HistogramWindow : public QWidget {
    Q_OBJECT

public:
    // A tool window of `mainWindow`: it stays above it and closes with it.
    explicit HistogramWindow(QWidget* mainWindow);

    // The histogram of the picture just loaded, or none when nothing is.
    void setHistogram(const std::optional<imaging::GrayHistogram>& histogram);
    // Moves the threshold line and recounts the two sides.
    void setThreshold(int threshold);
    // Whether Apply may be pressed (the main window's updateActions).
    void setApplyEnabled(bool enabled);

    // Shows the window; the first time, beside the main window where the
    // screen has room, so that it does not cover the pictures; where there
    // is none, over as little of `pictures` (when given) as it can.
    void showBesideMainWindow(const QList<const QWidget*>& pictures = {});

    // Otsu's threshold of the shown histogram as a pick, with Otsu chosen,
    // or a note in the window when the picture has no split (one gray level).
    void pickOtsu();

signals:
    void thresholdPicked(int threshold);
    // The local threshold binary is to use instead of the slider's one, or
    // none once "Local threshold" is off.
    void localThresholdChanged(const std::optional<imaging::LocalThreshold>& local);
    // "Invert result": binary and Sobel results with black and white swapped.
    void invertChanged(bool invert);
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

    std::optional<imaging::GrayHistogram> histogram_;
    int threshold_;
    bool placed_ = false;
    // The local settings the boxes show, whether or not the box is on.
    imaging::LocalThreshold local_;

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

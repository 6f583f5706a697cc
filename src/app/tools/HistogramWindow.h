// The threshold tool window: the gray-level histogram of the source picture
// with the threshold drawn on it, the share of pixels on either side, the
// automatic global methods on a chooser, the local threshold's settings and
// "Invert result".
//
// The window only shows and asks: it never changes the slider or a picture
// itself. A click or drag in the histogram, and Apply of a global method,
// emit thresholdPicked; the main window moves its slider, whose own change
// handler then re-runs the operation, and reports the new position back
// through setThreshold. A change to the local settings or to "Invert
// result" emits settingsChanged, and the main window's operations ask
// localThreshold() and invert() when they run.
#pragma once

#include <QWidget>
#include <optional>

#include "imaging/local_threshold.h"
#include "imaging/operations.h"
#include "imaging/thresholds.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

// The histogram itself: 256 bars over the gray levels, the axes with their
// labels, and the threshold as a vertical line. Pressing or dragging the
// left button anywhere over it picks the level under the pointer.
class HistogramPlot : public QWidget {
    Q_OBJECT

public:
    explicit HistogramPlot(QWidget* parent);

    const std::optional<imaging::GrayHistogram>* histogram = nullptr;
    int threshold = 128;
    bool logarithmic = false;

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
    bool hasPicture() const { return histogram && histogram->has_value(); }
    QRectF plotArea() const;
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
    int threshold() const { return threshold_; }
    const std::optional<imaging::GrayHistogram>& histogram() const { return histogram_; }
    HistogramPlot* plot() const { return plot_; }
    // The two count lines under the plot.
    QString blackText() const;
    QString whiteText() const;

    // Shows the window; the first time, beside the main window where the
    // screen has room, so that it does not cover the pictures; where there
    // is none, over as little of `pictures` (when given) as it can.
    void showBesideMainWindow(const QList<const QWidget*>& pictures = {});

    // Otsu's threshold of the shown histogram as a pick, or a note in the
    // window when the picture has no split (one gray level).
    void pickOtsu();
    // The threshold of the global method chosen in methodChooser() as a
    // pick, with a note naming it; when the method finds none, only a note
    // saying why, so the threshold stays. Manual picks nothing.
    void applyChosenMethod();

    // The note under the counts ("One gray level: no threshold splits it."),
    // empty when there is none.
    QString note() const;

    // The local threshold's settings while "Local threshold" is on, else
    // nothing: binary then compares each pixel with its neighbourhood.
    std::optional<imaging::LocalThreshold> localThreshold() const;
    // "Invert result": binary and Sobel results with black and white swapped.
    bool invert() const;

    // The controls, for the tests to drive as a user would. The chooser lists
    // Manual, then the global methods in imaging::kGlobalMethods order.
    QComboBox* methodChooser() const { return methods_; }
    QPushButton* applyButton() const { return apply_; }
    // Checkable: checked is "Local threshold" on.
    QGroupBox* localBox() const { return local_; }
    // The local methods in imaging::LocalMethod order.
    QComboBox* localMethodChooser() const { return localMethod_; }
    QSpinBox* radiusBox() const { return radius_; }
    // k for Niblack, Sauvola and Phansalkar, C for Mean; only the one the
    // method uses is shown.
    QDoubleSpinBox* kBox() const { return k_; }
    QSpinBox* cBox() const { return c_; }
    QCheckBox* invertBox() const { return invert_; }
    // Why the slider is off while the local threshold is on.
    QString localNote() const;

signals:
    void thresholdPicked(int threshold);
    // The local settings or "Invert result" changed.
    void settingsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateCounts();
    // The picks of global method `method`, or the note why it has none.
    void pickMethod(imaging::GlobalMethod method);
    // A new local method: its usual k or C, and the box for it shown.
    void localMethodChosen();
    void showLocalParameters();

    std::optional<imaging::GrayHistogram> histogram_;
    int threshold_ = 128;
    bool placed_ = false;

    HistogramPlot* plot_;
    QCheckBox* logScale_;
    QLabel* black_;
    QLabel* white_;
    QLabel* note_;
    QComboBox* methods_;
    QPushButton* apply_;
    QGroupBox* local_;
    QComboBox* localMethod_;
    QSpinBox* radius_;
    QLabel* kLabel_;
    QDoubleSpinBox* k_;
    QLabel* cLabel_;
    QSpinBox* c_;
    QLabel* localNote_;
    QCheckBox* invert_;
};

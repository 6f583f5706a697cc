// The threshold tool window: the gray-level histogram of the source picture
// with the threshold drawn on it, the share of pixels on either side, and
// Otsu's threshold on a button.
//
// The window only shows and asks: it never changes the slider itself. A
// click or drag in the histogram, and the Otsu button, emit thresholdPicked;
// the main window moves its slider, whose own change handler then re-runs
// the operation, and reports the new position back through setThreshold.
#pragma once

#include <QWidget>
#include <optional>

#include "imaging/operations.h"

class QCheckBox;
class QLabel;
class QPushButton;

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

    // The note under the counts ("One gray level: no threshold splits it."),
    // empty when there is none.
    QString note() const;

signals:
    void thresholdPicked(int threshold);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateCounts();

    std::optional<imaging::GrayHistogram> histogram_;
    int threshold_ = 128;
    bool placed_ = false;

    HistogramPlot* plot_;
    QCheckBox* logScale_;
    QLabel* black_;
    QLabel* white_;
    QLabel* note_;
    QPushButton* otsu_;
};

/*
 * Caches the histogram the panel and Otsu's threshold work on, and connects the panel to the
 * slider and to the main window. The histogram is recomputed only after sourceChanged or
 * setFlatten clear histogramCurrent_, and only when next asked for. The panel is built on first
 * show by createWindow, which gives it the slider's value and the stored Apply state that it could
 * not have received earlier. Result counts and histograms go only to a visible panel;
 * setHistogramShown brings a hidden one up to date as it opens.
 */
#include "tools/ThresholdTools.h"

#include <QAction>
#include <QMainWindow>
#include <QScrollBar>

#include "bitmap/TBitmap.h"
#include "imaging/recipe.h"
#include "tools/HistogramWindow.h"
#include "view/TImage.h"

ThresholdTools::ThresholdTools(TImage* source, TImage* result, QScrollBar* threshold, QMainWindow* mainWindow,
                               const QList<const QWidget*>& keepClear, const QList<const QWidget*>& keepInView)
    : QObject(mainWindow),
      source_(source),
      result_(result),
      threshold_(threshold),
      mainWindow_(mainWindow),
      keepClear_(keepClear),
      keepInView_(keepInView) {
    // A new source picture invalidates the histogram; a new result is only recounted.
    connect(source_, &TImage::pictureChanged, this, &ThresholdTools::sourceChanged);
    connect(result_, &TImage::pictureChanged, this, &ThresholdTools::updateResultCounts);
}

const std::optional<imaging::GrayHistogram>& ThresholdTools::histogram() {
    // Cleared by sourceChanged, so the histogram is computed once per picture and flatten reach
    // however often it is asked for.
    if (!histogramCurrent_) {
        const TBitmap* picture = source_->Picture.Graphic();
        histogram_.reset();
        imaging::Recipe binary;
        binary.operation = imaging::Operation::Binary;
        binary.flatten = flatten_;
        // An empty or missing picture leaves none but still counts as current, so it is not
        // examined again until the next change.
        if (picture && !picture->Empty()) histogram_ = imaging::ruleHistogram(binary, *picture);
        histogramCurrent_ = true;
    }
    return histogram_;
}

void ThresholdTools::sourceChanged() {
    histogramCurrent_ = false;
    // A hidden panel is skipped; setHistogramShown hands it the histogram when it next opens.
    if (window_ && window_->isVisible()) window_->setHistogram(histogram());
}

void ThresholdTools::setFlatten(int reach) {
    flatten_ = reach;
    // Invalidates the histogram first, so it is rebuilt with the new reach before anyone hears of
    // the change.
    sourceChanged();
    emit flattenChanged(reach);
}

void ThresholdTools::setApplyEnabled(bool enabled) {
    applyEnabled_ = enabled;
    if (window_) window_->setApplyEnabled(enabled);
}

void ThresholdTools::setResultCountsShown(bool shown, bool local) {
    // Nothing changed: no recount.
    if (shown == resultCountsShown_ && local == localResult_) return;
    resultCountsShown_ = shown;
    localResult_ = local;
    updateResultCounts();
}

void ThresholdTools::updateResultCounts() {
    // Skipped for a closed panel; setHistogramShown calls this again after showing it.
    if (!window_ || !window_->isVisible()) return;
    const TBitmap* result = result_->Picture.Graphic();
    if (!resultCountsShown_ || !result || result->Empty()) {
        window_->setResultCounts(std::nullopt);
        return;
    }
    // A local result is black and white only: its levels 0 and 255.
    const imaging::GrayHistogram levels = imaging::grayHistogram(*result);
    // Level 0 counts as black and 255 as white.
    window_->setResultCounts(HistogramWindow::ResultCounts{levels[0], levels[255], localResult_});
}

HistogramWindow* ThresholdTools::createWindow() {
    if (!window_) {
        window_ = new HistogramWindow(mainWindow_, keepClear_, keepInView_);
        // The panel did not exist for earlier changes, so it starts from the slider's value and
        // the stored Apply state.
        window_->setThreshold(threshold_->value());
        window_->setApplyEnabled(applyEnabled_);
        // A pick comes back through the slider's valueChanged, so the panel always shows the
        // slider's own position.
        connect(window_, &HistogramWindow::thresholdPicked, threshold_, &QScrollBar::setValue);
        connect(threshold_, &QScrollBar::valueChanged, window_, &HistogramWindow::setThreshold);
        connect(window_, &HistogramWindow::localThresholdChanged, this, &ThresholdTools::localThresholdChanged);
        connect(window_, &HistogramWindow::invertChanged, this, &ThresholdTools::invertChanged);
        connect(window_, &HistogramWindow::despeckleChanged, this, &ThresholdTools::despeckleChanged);
        connect(window_, &HistogramWindow::flattenChanged, this, &ThresholdTools::setFlatten);
        connect(window_, &HistogramWindow::methodChosen, this, &ThresholdTools::methodChosen);
        // Checked while the panel is not closed, whoever shows or hides it.
        connect(window_->toggleViewAction(), &QAction::toggled, this, &ThresholdTools::histogramShownChanged);
    }
    return window_;
}

void ThresholdTools::setHistogramShown(bool shown) {
    if (!shown) {
        if (window_) window_->hide();
        return;
    }
    HistogramWindow* window = createWindow();
    // A panel already open is kept current as the pictures change.
    if (!window->isHidden()) return;
    window->setHistogram(histogram());
    window->show();
    // Bring a floating panel in front of other windows.
    if (window->isFloating()) window->raise();
    updateResultCounts();
}

void ThresholdTools::applyOtsuThreshold() {
    const std::optional<imaging::GrayHistogram>& counts = histogram();
    const std::optional<int> otsu = counts ? imaging::otsuThreshold(*counts) : std::nullopt;
    // The slider moves silently only with a threshold and a closed panel; an open panel, or a
    // picture of one gray level with no threshold, goes through pickOtsu instead.
    if (otsu && !(window_ && window_->isVisible())) {
        threshold_->setValue(*otsu);
        return;
    }
    // The panel says what was chosen, or why nothing was.
    setHistogramShown(true);
    window_->pickOtsu();
}

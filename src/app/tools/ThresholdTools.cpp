#include "tools/ThresholdTools.h"

#include <QScrollBar>

#include "bitmap/TBitmap.h"
#include "tools/HistogramWindow.h"
#include "view/TImage.h"

ThresholdTools::ThresholdTools(TImage* source, QScrollBar* threshold, QWidget* mainWindow, const QList<const QWidget*>& pictures)
    : QObject(mainWindow), source_(source), threshold_(threshold), mainWindow_(mainWindow), pictures_(pictures) {
    connect(source_, &TImage::pictureChanged, this, &ThresholdTools::sourceChanged);
}

const std::optional<imaging::GrayHistogram>& ThresholdTools::histogram() {
    if (!histogramCurrent_) {
        const TBitmap* picture = source_->Picture.Graphic();
        histogram_.reset();
        if (picture && !picture->Empty()) histogram_ = imaging::grayHistogram(*picture);
        histogramCurrent_ = true;
    }
    return histogram_;
}

void ThresholdTools::sourceChanged() {
    histogramCurrent_ = false;
    if (window_ && window_->isVisible()) window_->setHistogram(histogram());
}

void ThresholdTools::setApplyEnabled(bool enabled) {
    applyEnabled_ = enabled;
    if (window_) window_->setApplyEnabled(enabled);
}

HistogramWindow* ThresholdTools::createWindow() {
    if (!window_) {
        window_ = new HistogramWindow(mainWindow_);
        window_->setThreshold(threshold_->value());
        window_->setApplyEnabled(applyEnabled_);
        connect(window_, &HistogramWindow::thresholdPicked, threshold_, &QScrollBar::setValue);
        connect(threshold_, &QScrollBar::valueChanged, window_, &HistogramWindow::setThreshold);
        connect(window_, &HistogramWindow::localThresholdChanged, this, &ThresholdTools::localThresholdChanged);
        connect(window_, &HistogramWindow::invertChanged, this, &ThresholdTools::invertChanged);
        connect(window_, &HistogramWindow::methodChosen, this, &ThresholdTools::methodChosen);
    }
    window_->setHistogram(histogram());
    return window_;
}

void ThresholdTools::showHistogram() {
    createWindow()->showBesideMainWindow(pictures_);
}

void ThresholdTools::applyOtsuThreshold() {
    const std::optional<imaging::GrayHistogram>& counts = histogram();
    const std::optional<int> otsu = counts ? imaging::otsuThreshold(*counts) : std::nullopt;
    if (otsu && !window_) {
        threshold_->setValue(*otsu);
        return;
    }
    // The histogram window says what was chosen, or why nothing was.
    showHistogram();
    window_->pickOtsu();
}

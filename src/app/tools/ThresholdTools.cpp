#include "tools/ThresholdTools.h"

#include <QScrollBar>
#include <algorithm>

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
    // A new picture starts in gray, with the slider on (LoadAndGray).
    if (sliderHeld_) {
        threshold_->setToolTip(sliderToolTip_);
        sliderHeld_ = false;
    }
    if (window_ && window_->isVisible()) window_->setHistogram(histogram());
}

HistogramWindow* ThresholdTools::createWindow() {
    if (!window_) {
        window_ = new HistogramWindow(mainWindow_);
        window_->setThreshold(threshold_->value());
        connect(window_, &HistogramWindow::thresholdPicked, threshold_, &QScrollBar::setValue);
        connect(threshold_, &QScrollBar::valueChanged, window_, &HistogramWindow::setThreshold);
        connect(window_, &HistogramWindow::settingsChanged, this, &ThresholdTools::settingsChanged);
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

std::optional<imaging::LocalThreshold> ThresholdTools::localThreshold() const {
    return window_ ? window_->localThreshold() : std::nullopt;
}

bool ThresholdTools::invert() const {
    return window_ && window_->invert();
}

void ThresholdTools::holdSlider(bool held) {
    if (held) {
        if (!sliderHeld_) sliderToolTip_ = threshold_->toolTip();
        threshold_->setEnabled(false);
        threshold_->setToolTip(tr("Off while the local threshold is on: binary finds a threshold for every pixel "
                                  "from its neighbourhood (Histogram and threshold window)."));
    } else if (sliderHeld_) {
        threshold_->setEnabled(true);
        threshold_->setToolTip(sliderToolTip_);
    }
    sliderHeld_ = held;
}

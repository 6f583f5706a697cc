#include "tools/ThresholdTools.h"

#include <QScrollBar>
#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "bitmap/TBitmap.h"

#include "tools/HistogramWindow.h"
#include "view/TImage.h"

ThresholdTools::ThresholdTools(TImage* source, QScrollBar* threshold, QWidget* mainWindow)
    : QObject(mainWindow), source_(source), threshold_(threshold), mainWindow_(mainWindow) {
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
    createWindow()->showBesideMainWindow();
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

void ThresholdTools::applyLocalThreshold(const TBitmap& source, TBitmap& result,
                                         const imaging::LocalThreshold& parameters, bool invert) {
    // Below about a million pixels one thread is quick enough and spares the
    // threads' start.
    constexpr std::size_t kPixelsPerThread = 1 << 20;
    const int height = source.Height();
    const std::size_t pixels = std::size_t(source.Width()) * std::size_t(std::max(height, 0));
    int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    threads = int(std::min<std::size_t>(std::size_t(threads), pixels / kPixelsPerThread));
    threads = std::min(threads, height);
    if (threads <= 1 || &source == &result) {
        imaging::localThreshold(source, result, parameters, invert);
        return;
    }
    // The result as localThreshold makes it (pf24bit, no palette), owning
    // its storage before any thread writes a row.
    result.SetSize(source.Width(), height);
    result.SetPixelFormat(pf24bit);
    result.ScanLine(0);
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(threads));
    const auto band = [&](int index) noexcept {
        try {
            imaging::localThresholdRows(source, result, parameters, invert,
                                        int(std::int64_t(height) * index / threads),
                                        int(std::int64_t(height) * (index + 1) / threads));
        } catch (...) {
            failures[std::size_t(index)] = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(std::size_t(threads - 1));
    for (int index = 1; index < threads; ++index) {
        try {
            workers.emplace_back(band, index);
        } catch (const std::system_error&) {
            band(index);  // no thread to be had: this one does that band too
        }
    }
    band(0);
    for (std::thread& worker : workers) worker.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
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

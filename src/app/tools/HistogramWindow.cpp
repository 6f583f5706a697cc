#include "tools/HistogramWindow.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "frame/WindowPlacement.h"

namespace {
constexpr double kRampHeight = 6;  // the black-to-white key under the axis
}  // namespace

HistogramPlot::HistogramPlot(QWidget* parent) : QWidget(parent) {
    setMinimumSize(300, 160);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCursor(Qt::SizeHorCursor);
    setAccessibleName(tr("Gray-level histogram"));
}

int HistogramPlot::levelAt(double x) const {
    const QRectF area = plotArea();
    return std::clamp(int(std::floor((x - area.left()) / area.width() * 256)), 0, 255);
}

double HistogramPlot::xOf(int level) const {
    const QRectF area = plotArea();
    return area.left() + (level + 0.5) * area.width() / 256;
}

void HistogramPlot::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !hasPicture()) return;
    emit levelPicked(levelAt(event->position().x()));
}

void HistogramPlot::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !hasPicture()) return;
    emit levelPicked(levelAt(event->position().x()));
}

QRectF HistogramPlot::plotArea() const {
    // Room is left for the count labels at the left, the y title at the
    // top and the level labels and x title at the bottom.
    const QFontMetrics metrics = fontMetrics();
    const double left = metrics.horizontalAdvance(QStringLiteral("000,000,000")) + 8;
    const double top = metrics.height() + 6;
    const double bottom = 2 * metrics.height() + kRampHeight + 10;
    return QRectF(left, top, std::max(1.0, width() - left - 10), std::max(1.0, height() - top - bottom));
}

void HistogramPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QRectF area = plotArea();
    const QFontMetrics metrics = fontMetrics();
    painter.setPen(palette().text().color());
    // Without a picture the counts' label below says so.
    if (!hasPicture()) return;
    const imaging::GrayHistogram& counts = **histogram;
    const std::uint64_t most = *std::max_element(counts.begin(), counts.end());
    auto height = [&](std::uint64_t count) {
        if (most == 0 || count == 0) return 0.0;
        return logarithmic ? std::log1p(double(count)) / std::log1p(double(most)) : double(count) / double(most);
    };

    // Bars in the text colour; under the axis a ramp from black to white
    // keys the levels.
    const double barWidth = area.width() / 256;
    const QColor barColour = palette().text().color();
    for (int level = 0; level < 256; ++level) {
        const double h = height(counts[std::size_t(level)]) * area.height();
        if (h > 0) painter.fillRect(QRectF(area.left() + level * barWidth, area.bottom() - h, barWidth, h), barColour);
        painter.fillRect(QRectF(area.left() + level * barWidth, area.bottom() + 1, barWidth, kRampHeight),
                         QColor(level, level, level));
    }

    // Axes and their labels.
    painter.setPen(palette().text().color());
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.bottomLeft(), area.topLeft());
    const double labels = area.bottom() + kRampHeight + 2;
    for (int level : {0, 64, 128, 192, 255}) {
        const double x = xOf(level);
        painter.drawLine(QPointF(x, labels - 1), QPointF(x, labels + 2));
        const QString text = QString::number(level);
        painter.drawText(QPointF(x - metrics.horizontalAdvance(text) / 2.0, labels + 3 + metrics.ascent()), text);
    }
    const QString xTitle = tr("gray level");
    painter.drawText(QPointF(area.right() - metrics.horizontalAdvance(xTitle),
                             labels + 3 + metrics.height() + metrics.ascent()),
                     xTitle);
    const QString top = QLocale().toString(qulonglong(most));
    painter.drawText(QPointF(area.left() - 4 - metrics.horizontalAdvance(top), area.top() + metrics.ascent() / 2.0),
                     top);
    painter.drawText(QPointF(area.left() - 4 - metrics.horizontalAdvance(QStringLiteral("0")),
                             area.bottom() + metrics.ascent() / 2.0),
                     QStringLiteral("0"));
    const QString yTitle = logarithmic ? tr("pixels (log)") : tr("pixels");
    painter.drawText(QPointF(area.left(), metrics.ascent()), yTitle);

    // The threshold: levels at or left of the line turn black.
    QPen line(QColor(220, 30, 30));
    line.setWidthF(std::max(1.0, barWidth / 2));
    painter.setPen(line);
    const double x = xOf(threshold);
    painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
}

HistogramWindow::HistogramWindow(QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Tool),
      plot_(new HistogramPlot(this)),
      logScale_(new QCheckBox(tr("&Logarithmic counts"), this)),
      black_(new QLabel(this)),
      white_(new QLabel(this)),
      note_(new QLabel(this)),
      otsu_(new QPushButton(tr("&Otsu threshold"), this)) {
    setObjectName(QStringLiteral("HistogramWindow"));
    setWindowTitle(tr("Histogram"));
    plot_->histogram = &histogram_;
    plot_->setObjectName(QStringLiteral("HistogramPlot"));
    note_->setWordWrap(true);
    otsu_->setToolTip(tr("Set the threshold that best separates dark from light (Ctrl+T)"));

    auto* controls = new QHBoxLayout;
    controls->addWidget(logScale_);
    controls->addStretch();
    controls->addWidget(otsu_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plot_, 1);
    layout->addWidget(black_);
    layout->addWidget(white_);
    layout->addWidget(note_);
    layout->addLayout(controls);

    connect(plot_, &HistogramPlot::levelPicked, this, &HistogramWindow::thresholdPicked);
    connect(otsu_, &QPushButton::clicked, this, &HistogramWindow::pickOtsu);
    connect(logScale_, &QCheckBox::toggled, this, [this](bool on) {
        plot_->logarithmic = on;
        plot_->update();
    });
    // Closes with the main window.
    mainWindow->installEventFilter(this);
    updateCounts();
}

bool HistogramWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Close) close();
    return QWidget::eventFilter(watched, event);
}

void HistogramWindow::setHistogram(const std::optional<imaging::GrayHistogram>& histogram) {
    histogram_ = histogram;
    note_->clear();
    updateCounts();
}

void HistogramWindow::setThreshold(int threshold) {
    threshold_ = std::clamp(threshold, 0, 255);
    plot_->threshold = threshold_;
    updateCounts();
}

QString HistogramWindow::note() const { return note_->text(); }
QString HistogramWindow::blackText() const { return black_->text(); }
QString HistogramWindow::whiteText() const { return white_->text(); }

void HistogramWindow::pickOtsu() {
    if (!histogram_) return;
    const std::optional<int> otsu = imaging::otsuThreshold(*histogram_);
    if (!otsu) {
        note_->setText(tr("The picture has one gray level: no threshold splits it, so the threshold stays."));
        return;
    }
    note_->setText(tr("Otsu's threshold: %1.").arg(*otsu));
    emit thresholdPicked(*otsu);
}

void HistogramWindow::updateCounts() {
    otsu_->setEnabled(histogram_.has_value());
    plot_->update();
    if (!histogram_) {
        black_->setText(tr("No picture loaded."));
        white_->clear();
        return;
    }
    std::uint64_t atOrBelow = 0;
    std::uint64_t total = 0;
    for (int level = 0; level < 256; ++level) {
        total += (*histogram_)[std::size_t(level)];
        if (level <= threshold_) atOrBelow += (*histogram_)[std::size_t(level)];
    }
    const QLocale locale;
    auto share = [&](std::uint64_t count) {
        return locale.toString(total ? 100.0 * double(count) / double(total) : 0.0, 'f', 1);
    };
    auto pixels = [&](std::uint64_t count) {
        return (count == 1 ? tr("%1 pixel") : tr("%1 pixels")).arg(locale.toString(qulonglong(count)));
    };
    black_->setText(tr("At or below %1 (black after binary): %2, %3 %")
                        .arg(threshold_)
                        .arg(pixels(atOrBelow), share(atOrBelow)));
    white_->setText(tr("Above %1 (white): %2, %3 %")
                        .arg(threshold_)
                        .arg(pixels(total - atOrBelow), share(total - atOrBelow)));
}

void HistogramWindow::showBesideMainWindow(const QList<const QWidget*>& pictures) {
    if (!placed_) {
        placed_ = true;
        adjustSize();
        placeBeside(*this, *parentWidget(), pictures);
    }
    show();
    raise();
}

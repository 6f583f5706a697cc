#include "tools/HistogramWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "frame/WindowPlacement.h"
#include "imaging/recipe.h"

namespace {
constexpr double kRampHeight = 6;  // the black-to-white key under the axis

// "Sauvola (T = m (1 + k (s/128 - 1)))": the chooser's text for a method.
QString localMethodName(const imaging::LocalMethodRow& row);

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString localMethodName(const imaging::LocalMethodRow& row) {
    return QObject::tr("%1 (%2)").arg(fromView(row.title), fromView(row.formula));
}

imaging::LocalMethod localMethodAt(int index) {
    return imaging::kLocalMethodRows[std::size_t(std::max(0, index))].method;
}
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
      methods_(new QComboBox(this)),
      apply_(new QPushButton(tr("&Apply"), this)),
      local_(new QGroupBox(tr("&Local threshold"), this)),
      localMethod_(new QComboBox(local_)),
      radius_(new QSpinBox(local_)),
      kLabel_(new QLabel(tr("&k:"), local_)),
      k_(new QDoubleSpinBox(local_)),
      cLabel_(new QLabel(tr("&C:"), local_)),
      c_(new QSpinBox(local_)),
      localNote_(new QLabel(local_)),
      invert_(new QCheckBox(tr("&Invert result (dark background)"), this)) {
    setObjectName(QStringLiteral("HistogramWindow"));
    setWindowTitle(tr("Histogram and threshold"));
    plot_->histogram = &histogram_;
    plot_->setObjectName(QStringLiteral("HistogramPlot"));
    note_->setWordWrap(true);

    // The global methods: Manual leaves the threshold to the slider.
    methods_->addItem(tr("Manual"));
    for (const imaging::GlobalMethodRow& row : imaging::kGlobalMethodRows) methods_->addItem(fromView(row.title));
    methods_->setToolTip(tr("An automatic threshold from the histogram; Apply moves the slider to it"));
    auto* methodLabel = new QLabel(tr("&Method:"), this);
    methodLabel->setBuddy(methods_);

    // The local threshold: off until its box is checked.
    local_->setCheckable(true);
    local_->setChecked(false);
    local_->setToolTip(tr("Binary compares each pixel with the pixels around it, for pages under uneven light"));
    for (const imaging::LocalMethodRow& row : imaging::kLocalMethodRows) localMethod_->addItem(localMethodName(row));
    localMethod_->setCurrentIndex(imaging::indexOf(imaging::LocalMethod::Sauvola));
    radius_->setRange(1, imaging::kMaxLocalRadius);
    radius_->setValue(imaging::kDefaultLocalRadius);
    radius_->setToolTip(tr("The window is the square of side 2r + 1 around each pixel"));
    k_->setRange(-5.0, 5.0);
    k_->setDecimals(2);
    k_->setSingleStep(0.05);
    c_->setRange(-255, 255);
    kLabel_->setBuddy(k_);
    cLabel_->setBuddy(c_);
    localNote_->setWordWrap(true);
    localNote_->setText(tr("While the local threshold is on, binary finds a threshold for every pixel from "
                           "its neighbourhood, so the slider's one threshold is not used and the slider is off."));
    auto* localLayout = new QFormLayout(local_);
    localLayout->addRow(tr("M&ethod:"), localMethod_);
    localLayout->addRow(tr("&Radius r:"), radius_);
    localLayout->addRow(kLabel_, k_);
    localLayout->addRow(cLabel_, c_);
    localLayout->addRow(localNote_);
    invert_->setToolTip(tr("Binary and Sobel results with black and white swapped, for light objects on a dark ground"));

    auto* controls = new QHBoxLayout;
    controls->addWidget(logScale_);
    controls->addStretch();
    controls->addWidget(methodLabel);
    controls->addWidget(methods_);
    controls->addWidget(apply_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plot_, 1);
    layout->addWidget(black_);
    layout->addWidget(white_);
    layout->addWidget(note_);
    layout->addLayout(controls);
    layout->addWidget(local_);
    layout->addWidget(invert_);

    connect(plot_, &HistogramPlot::levelPicked, this, &HistogramWindow::thresholdPicked);
    connect(apply_, &QPushButton::clicked, this, &HistogramWindow::applyChosenMethod);
    connect(methods_, &QComboBox::currentIndexChanged, this, &HistogramWindow::updateCounts);
    connect(logScale_, &QCheckBox::toggled, this, [this](bool on) {
        plot_->logarithmic = on;
        plot_->update();
    });
    connect(local_, &QGroupBox::toggled, this, [this] {
        localNote_->setVisible(local_->isChecked());
        emit settingsChanged();
    });
    connect(localMethod_, &QComboBox::currentIndexChanged, this, &HistogramWindow::localMethodChosen);
    auto localValueChanged = [this] {
        if (local_->isChecked()) emit settingsChanged();
    };
    connect(radius_, &QSpinBox::valueChanged, this, localValueChanged);
    connect(k_, &QDoubleSpinBox::valueChanged, this, localValueChanged);
    connect(c_, &QSpinBox::valueChanged, this, localValueChanged);
    connect(invert_, &QCheckBox::toggled, this, &HistogramWindow::settingsChanged);
    // Closes with the main window.
    mainWindow->installEventFilter(this);
    localMethodChosen();
    localNote_->setVisible(false);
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
QString HistogramWindow::localNote() const { return local_->isChecked() ? localNote_->text() : QString(); }

std::optional<imaging::LocalThreshold> HistogramWindow::localThreshold() const {
    if (!local_->isChecked()) return std::nullopt;
    imaging::LocalThreshold parameters;
    parameters.method = localMethodAt(localMethod_->currentIndex());
    parameters.radius = radius_->value();
    parameters.k = k_->value();
    parameters.c = c_->value();
    return parameters;
}

bool HistogramWindow::invert() const { return invert_->isChecked(); }

void HistogramWindow::localMethodChosen() {
    const imaging::LocalThreshold defaults =
        imaging::LocalThreshold::defaults(localMethodAt(localMethod_->currentIndex()));
    {
        // One change, one re-run: the method with its usual k or C.
        const QSignalBlocker blockK(k_);
        const QSignalBlocker blockC(c_);
        k_->setValue(defaults.k);
        c_->setValue(defaults.c);
    }
    showLocalParameters();
    if (local_->isChecked()) emit settingsChanged();
}

void HistogramWindow::showLocalParameters() {
    const bool mean = localMethodAt(localMethod_->currentIndex()) == imaging::LocalMethod::Mean;
    kLabel_->setVisible(!mean);
    k_->setVisible(!mean);
    cLabel_->setVisible(mean);
    c_->setVisible(mean);
}
QString HistogramWindow::blackText() const { return black_->text(); }
QString HistogramWindow::whiteText() const { return white_->text(); }

void HistogramWindow::pickOtsu() {
    methods_->setCurrentIndex(1 + imaging::indexOf(imaging::GlobalMethod::Otsu));
    pickMethod(imaging::GlobalMethod::Otsu);
}

void HistogramWindow::applyChosenMethod() {
    const int chosen = methods_->currentIndex() - 1;  // Manual first
    if (chosen < 0 || chosen >= int(std::size(imaging::kGlobalMethodRows))) return;
    pickMethod(imaging::kGlobalMethodRows[std::size_t(chosen)].method);
}

void HistogramWindow::pickMethod(imaging::GlobalMethod method) {
    if (!histogram_) return;
    const QString name = fromView(imaging::rowOf(method).title);
    const std::optional<int> level = imaging::globalThreshold(method, *histogram_);
    if (!level) {
        QString reason = QString::fromStdString(imaging::noThresholdReason(method, *histogram_));
        reason[0] = reason[0].toUpper();
        note_->setText(tr("%1, so the threshold stays.").arg(reason));
        return;
    }
    note_->setText(method == imaging::GlobalMethod::Otsu ? tr("Otsu's threshold: %1.").arg(*level)
                                                         : tr("%1 threshold: %2.").arg(name).arg(*level));
    emit thresholdPicked(*level);
}

void HistogramWindow::updateCounts() {
    apply_->setEnabled(histogram_.has_value() && methods_->currentIndex() > 0);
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

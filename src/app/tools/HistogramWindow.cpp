/*
 * Draws a gray-level histogram with a draggable threshold line and builds the dock panel around
 * it, whose controls turn the user's choices into signals for binary's settings. HistogramPlot
 * maps mouse x positions to levels 0 to 255 and emits levelPicked, which the panel passes on as
 * thresholdPicked; setThreshold then moves the line and recounts. A global method picks a level
 * from the histogram through pickMethod, and picked_ remembers it so the note and the chosen
 * method stay only while the threshold is still that level. The local threshold's number boxes are
 * rebuilt for each local method, carrying over values whose rows match. setResultCounts switches
 * the counts from the threshold's split to a shown result's own pixels and hides the line.
 */
#include "tools/HistogramWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <span>

#include "frame/WindowPlacement.h"
#include "imaging/recipe.h"

namespace {
// Height in pixels of the gray ramp; plotArea leaves this room under the axis, and paintEvent puts
// the level labels below it.
constexpr double kRampHeight = 6;  // the black-to-white key under the axis

// A string_view need not end in a null, so the length is passed explicitly rather than read up to
// a terminator.
QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The text with its first letter in upper case, to begin a sentence.
QString capitalised(QString text) {
    // Only the first QChar changes; an empty string is returned as it came.
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

// "Sauvola (T = m (1 + k (s/R - 1)) - C)": the chooser's text for a method.
QString localMethodName(const imaging::LocalMethodRow& row) {
    // The title and formula come from the method's row, so the chooser's text follows that table.
    return QObject::tr("%1 (%2)").arg(fromView(row.title), fromView(row.formula));
}

// A spin box for whole numbers of a row (the flattening reach, the
// despeckling size): its range, step and default, named `name`.
QSpinBox* wholeNumberBox(const imaging::ParameterRow& row, const char* name, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    // The row's limits are doubles, truncated here to whole numbers.
    box->setRange(int(row.minimum), int(row.maximum));
    box->setValue(int(row.defaultValue));
    box->setSingleStep(int(row.step));
    box->setSuffix(QObject::tr(" pixels"));
    return box;
}

// Whether two methods take a number under the same row: the same meaning,
// range, step and default.
bool sameRow(const imaging::ParameterRow& a, const imaging::ParameterRow& b) {
    // Every field that sets a box's behaviour must match, so a value is carried to a new method
    // only where its box would accept it unchanged.
    return a.parameter == b.parameter && a.minimum == b.minimum && a.maximum == b.maximum &&
           a.defaultValue == b.defaultValue && a.step == b.step && a.decimals == b.decimals;
}

// The histogram is a chart to assistive technology, which reads its counts
// from the description.
QAccessibleInterface* plotAccessible(const QString& className, QObject* object) {
    // Any other class or object gets nullptr, which leaves it to Qt's other factories.
    if (className == QLatin1String("HistogramPlot") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Chart);
    return nullptr;
}
}  // namespace

HistogramPlot::HistogramPlot(QWidget* parent) : QWidget(parent), threshold_(imaging::kDefaultThreshold) {
    // The static local installs the factory once for the program, however many plots are made.
    static const bool described = (QAccessible::installFactory(plotAccessible), true);
    Q_UNUSED(described);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::SizeHorCursor);
    setAccessibleName(tr("Gray-level histogram"));
}

QSize HistogramPlot::sizeHint() const {
    // Sized in text heights so the chart grows with the font; the policy keeps the height at this
    // hint.
    const int text = fontMetrics().height();
    return {20 * text, 14 * text};
}

QSize HistogramPlot::minimumSizeHint() const {
    const int text = fontMetrics().height();
    return {14 * text, 14 * text};
}

void HistogramPlot::setThresholdShown(bool shown) {
    // A repeated call is ignored, so no needless repaint; the cursor shows a draggable line only
    // while the threshold is drawn.
    if (shown == thresholdShown_) return;
    thresholdShown_ = shown;
    setCursor(shown ? Qt::SizeHorCursor : Qt::ArrowCursor);
    update();
}

void HistogramPlot::setHistogram(const std::optional<imaging::GrayHistogram>& histogram) {
    histogram_ = histogram;
    update();
}

void HistogramPlot::setThreshold(int level) {
    threshold_ = level;
    update();
}

void HistogramPlot::setLogarithmic(bool on) {
    logarithmic_ = on;
    update();
}

// Divides the plot area's width into 256 equal bins and clamps, so a drag past either edge gives 0
// or 255. With the area starting at 100 and 512 wide, x = 300 gives 200 / 512 * 256 = 100.
int HistogramPlot::levelAt(double x) const {
    const QRectF area = plotArea();
    return std::clamp(int(std::floor((x - area.left()) / area.width() * 256)), 0, 255);
}

// The centre of the level's bar, the inverse of levelAt: with the same area, level 100 lies at 100
// + 100.5 * 2 = 301.
double HistogramPlot::xOf(int level) const {
    const QRectF area = plotArea();
    return area.left() + (level + 0.5) * area.width() / 256;
}

void HistogramPlot::mousePressEvent(QMouseEvent* event) {
    // Clicks are ignored with no picture, or while a result's counts are shown and the line is
    // hidden.
    if (event->button() != Qt::LeftButton || !histogram_ || !thresholdShown_) return;
    emit levelPicked(levelAt(event->position().x()));
}

void HistogramPlot::mouseMoveEvent(QMouseEvent* event) {
    // buttons(), not button(): a move reports no button of its own, only those held down.
    if (!(event->buttons() & Qt::LeftButton) || !histogram_ || !thresholdShown_) return;
    emit levelPicked(levelAt(event->position().x()));
}

QRectF HistogramPlot::plotArea() const {
    // Room is left for the count labels at the left, the y title at the
    // top, the level labels and x title at the bottom, and at the right
    // for the half of the label "255" that lies past its bar.
    const QFontMetrics metrics = fontMetrics();
    // Wide enough for a nine-digit count with group separators, the largest label the y axis is
    // measured for.
    const double left = metrics.horizontalAdvance(QStringLiteral("000,000,000")) + 8;
    const double right = std::max(10.0, metrics.horizontalAdvance(QStringLiteral("255")) / 2.0 + 4);
    const double top = metrics.height() + 6;
    const double bottom = 2 * metrics.height() + kRampHeight + 10;
    // Width and height never fall below 1, so levelAt's division and the bar sizes stay finite in
    // a tiny widget.
    return QRectF(left, top, std::max(1.0, width() - left - right), std::max(1.0, height() - top - bottom));
}

void HistogramPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QRectF area = plotArea();
    const QFontMetrics metrics = fontMetrics();
    painter.setPen(palette().text().color());
    // Without a picture the counts' label below says so.
    if (!histogram_) return;
    const imaging::GrayHistogram& counts = *histogram_;
    // The tallest bar's count scales every bar; a histogram of all zeros gives 0 here, handled in
    // the lambda.
    const std::uint64_t most = *std::max_element(counts.begin(), counts.end());
    auto height = [&](std::uint64_t count) {
        if (most == 0 || count == 0) return 0.0;
        // log1p maps a count of 0 to 0 and keeps small counts visible: with most = 1000, a count
        // of 10 is 0.01 of the height linearly but log(11) / log(1001), about 0.35,
        // logarithmically.
        return logarithmic_ ? std::log1p(double(count)) / std::log1p(double(most)) : double(count) / double(most);
    };

    // Bars in the text colour; under the axis a ramp from black to white
    // keys the levels.
    const double barWidth = area.width() / 256;
    const QColor barColour = palette().text().color();
    for (int level = 0; level < 256; ++level) {
        const double h = height(counts[std::size_t(level)]) * area.height();
        // Empty levels draw no bar, but their ramp cell below is still filled, so the key is
        // unbroken.
        if (h > 0) painter.fillRect(QRectF(area.left() + level * barWidth, area.bottom() - h, barWidth, h), barColour);
        painter.fillRect(QRectF(area.left() + level * barWidth, area.bottom() + 1, barWidth, kRampHeight),
                         QColor(level, level, level));
    }

    // Axes and their labels.
    painter.setPen(palette().text().color());
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.bottomLeft(), area.topLeft());
    const double labels = area.bottom() + kRampHeight + 2;
    // 255 rather than 256, the last level; its label's right half is what plotArea's right margin
    // leaves room for.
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
    // The y axis is labelled only at 0 and the tallest count, in the user's locale with group
    // separators.
    const QString top = QLocale().toString(qulonglong(most));
    painter.drawText(QPointF(area.left() - 4 - metrics.horizontalAdvance(top), area.top() + metrics.ascent() / 2.0),
                     top);
    painter.drawText(QPointF(area.left() - 4 - metrics.horizontalAdvance(QStringLiteral("0")),
                             area.bottom() + metrics.ascent() / 2.0),
                     QStringLiteral("0"));
    const QString yTitle = logarithmic_ ? tr("pixels (log)") : tr("pixels");
    painter.drawText(QPointF(area.left(), metrics.ascent()), yTitle);

    // The threshold: levels at or left of the line turn black. A local
    // threshold has no one level to draw.
    if (!thresholdShown_) return;
    QPen line(QColor(220, 30, 30));
    // At least a pixel wide, and half a bar where bars are wider, so the line stays visible
    // without hiding its own level's bar.
    line.setWidthF(std::max(1.0, barWidth / 2));
    painter.setPen(line);
    // Drawn through the centre of the threshold's bar, the same place levelAt maps back to that
    // level.
    const double x = xOf(threshold_);
    painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
}

HistogramWindow::HistogramWindow(QMainWindow* mainWindow, const QList<const QWidget*>& keepClear,
                                 const QList<const QWidget*>& keepInView)
    : QDockWidget(tr("Histogram and threshold"), mainWindow),
      mainWindow_(mainWindow),
      keepClear_(keepClear),
      keepInView_(keepInView),
      threshold_(imaging::kDefaultThreshold) {
    // Object names give each control a stable name, independent of the translated texts.
    setObjectName(QStringLiteral("HistogramWindow"));
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    auto* contents = new QWidget;
    contents->setObjectName(QStringLiteral("HistogramContents"));
    plot_ = new HistogramPlot(contents);
    black_ = new QLabel(contents);
    white_ = new QLabel(contents);
    note_ = new QLabel(contents);
    methods_ = new QComboBox(contents);
    apply_ = new QPushButton(tr("&Apply"), contents);
    // The group box's child layout is kept in localLayout_ so makeParameterBoxes can replace the
    // method's rows later.
    localBox_ = new QGroupBox(tr("&Local threshold"), contents);
    localMethod_ = new QComboBox(localBox_);
    localLayout_ = new QFormLayout(localBox_);
    localNote_ = new QLabel(localBox_);

    plot_->setObjectName(QStringLiteral("HistogramPlot"));
    black_->setObjectName(QStringLiteral("blackCount"));
    white_->setObjectName(QStringLiteral("whiteCount"));
    // Each count takes two lines, what is counted and the count, in either
    // mode: the controls below stay where they are when the mode changes.
    for (QLabel* label : {black_, white_}) label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    note_->setObjectName(QStringLiteral("note"));
    note_->setWordWrap(true);
    auto* logScale = new QCheckBox(tr("Lo&garithmic counts"), contents);
    logScale->setObjectName(QStringLiteral("logarithmic"));

    // The global methods: Manual leaves the threshold to the slider.
    methods_->setObjectName(QStringLiteral("method"));
    // Index 0 is Manual; the global method rows follow from index 1, the offset chosenMethod and
    // pickOtsu rely on.
    methods_->addItem(tr("Manual"));
    for (const imaging::GlobalMethodRow& row : imaging::kGlobalMethodRows) {
        methods_->addItem(fromView(row.title));
        methods_->setItemData(methods_->count() - 1, capitalised(fromView(row.summary)), Qt::ToolTipRole);
    }
    methods_->setToolTip(tr("An automatic threshold from the histogram; Apply moves the slider to it"));
    auto* methodLabel = new QLabel(tr("&Method:"), contents);
    methodLabel->setBuddy(methods_);
    apply_->setObjectName(QStringLiteral("apply"));
    // Off until setApplyEnabled turns it on.
    apply_->setEnabled(false);

    // The local threshold: off until its box is checked; its number boxes
    // are those of the chosen method (makeParameterBoxes). The chooser is
    // as narrow as a method's name; its list shows the formulas in full.
    localBox_->setObjectName(QStringLiteral("localThreshold"));
    localBox_->setCheckable(true);
    localBox_->setChecked(false);
    localBox_->setToolTip(tr("Binary compares each pixel with the pixels around it, for pages under uneven light"));
    localMethod_->setObjectName(QStringLiteral("localMethod"));
    // Keeps the closed chooser about 12 characters wide, so the long formula texts do not widen
    // the panel.
    localMethod_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    localMethod_->setMinimumContentsLength(12);
    for (const imaging::LocalMethodRow& row : imaging::kLocalMethodRows) {
        localMethod_->addItem(localMethodName(row));
        localMethod_->setItemData(localMethod_->count() - 1, capitalised(fromView(row.summary)), Qt::ToolTipRole);
    }
    // Set before the currentIndexChanged connection below, so no localMethodChosen runs during
    // construction.
    localMethod_->setCurrentIndex(imaging::indexOf(local_.method));
    localNote_->setObjectName(QStringLiteral("localNote"));
    localNote_->setWordWrap(true);
    localNote_->setVisible(false);
    // In a narrow panel a label goes above its box.
    localLayout_->setRowWrapPolicy(QFormLayout::WrapLongRows);
    localLayout_->addRow(tr("Me&thod:"), localMethod_);
    localLayout_->addRow(localNote_);
    // Called with the current method, so every row matches itself and the values are local_'s own;
    // it fills the rows between the method's and the note.
    makeParameterBoxes(local_.method);
    showLocalNote();
    // Flattening the light, before binary's rule: a check box, and the
    // reach with its row's range and default.
    const imaging::ParameterRow& flattenRow = imaging::kFlattenRow;
    auto* flatten = new QCheckBox(fromView(flattenRow.label), contents);
    flatten->setObjectName(QStringLiteral("flatten"));
    flatten->setToolTip(capitalised(fromView(flattenRow.help)) +
                        tr(", before binary's rule: the histogram, its methods and the slider then work on the "
                           "flattened levels"));
    // The reach box stays enabled while the check box is off; its value is sent only through the
    // connections below.
    QSpinBox* flattenReach = wholeNumberBox(flattenRow, "flattenReach", contents);
    flattenReach->setAccessibleName(tr("Flattening reach R"));
    flattenReach->setToolTip(tr("Ink narrower than R pixels is looked past when the paper's light is estimated"));
    auto* flattenRowLayout = new QHBoxLayout;
    flattenRowLayout->addWidget(flatten);
    flattenRowLayout->addWidget(flattenReach, 1);
    // Despeckling, after binary's rule, with its row's range and default.
    const imaging::ParameterRow& despeckleRow = imaging::kDespeckleRow;
    QSpinBox* despeckle = wholeNumberBox(despeckleRow, "despeckle", contents);
    // Qt shows this text in place of the number at the spin box's minimum.
    despeckle->setSpecialValueText(tr("off"));
    despeckle->setToolTip(capitalised(fromView(despeckleRow.help)) + tr(", in binary results; 0 and 1: off"));
    auto* despeckleLabel = new QLabel(fromView(despeckleRow.label), contents);
    despeckleLabel->setBuddy(despeckle);
    auto* despeckleRowLayout = new QHBoxLayout;
    despeckleRowLayout->addWidget(despeckleLabel);
    despeckleRowLayout->addWidget(despeckle, 1);
    auto* invert = new QCheckBox(tr("&Invert result (dark background)"), contents);
    invert->setObjectName(QStringLiteral("invert"));
    invert->setToolTip(tr("Binary and Sobel results with black and white swapped, for light objects on a dark ground"));

    // One column, top to bottom; the room left over stays below the last
    // control, so a control that grows moves only those under it.
    auto* methodRow = new QHBoxLayout;
    methodRow->addWidget(methodLabel);
    methodRow->addWidget(methods_, 1);
    methodRow->addWidget(apply_);
    auto* layout = new QVBoxLayout(contents);
    layout->addWidget(plot_);
    layout->addWidget(black_);
    layout->addWidget(white_);
    layout->addWidget(note_);
    layout->addWidget(logScale);
    layout->addLayout(flattenRowLayout);
    layout->addLayout(methodRow);
    layout->addWidget(localBox_);
    layout->addLayout(despeckleRowLayout);
    layout->addWidget(invert);
    // The stretch takes the spare height, so the controls keep their sizes at the top.
    layout->addStretch(1);

    // The panel's contents scroll where the panel is smaller than they are.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("HistogramScroll"));
    // The contents follow the scroll area's width and scroll only vertically once the panel is
    // shorter than they are.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(contents);
    setWidget(scroll);

    connect(plot_, &HistogramPlot::levelPicked, this, &HistogramWindow::thresholdPicked);
    connect(apply_, &QPushButton::clicked, this, [this] {
        // Manual gives no method, and the click then does nothing.
        if (const std::optional<imaging::GlobalMethod> method = chosenMethod()) pickMethod(*method);
    });
    // Emitted on every change, including the reset to Manual in setThreshold, as methodChosen with
    // no method.
    connect(methods_, &QComboBox::currentIndexChanged, this, [this] { emit methodChosen(chosenMethod()); });
    connect(logScale, &QCheckBox::toggled, plot_, &HistogramPlot::setLogarithmic);
    connect(localBox_, &QGroupBox::toggled, this, [this](bool on) {
        localNote_->setVisible(on);
        // Off sends no local threshold, on sends the current values; sendLocalThreshold sends
        // later changes only while the box is checked.
        emit localThresholdChanged(on ? std::optional(local_) : std::nullopt);
    });
    connect(localMethod_, &QComboBox::currentIndexChanged, this, &HistogramWindow::localMethodChosen);
    connect(invert, &QCheckBox::toggled, this, &HistogramWindow::invertChanged);
    connect(despeckle, &QSpinBox::valueChanged, this, &HistogramWindow::despeckleChanged);
    connect(flatten, &QCheckBox::toggled, this, [this, flattenReach](bool on) {
        // A reach of 0 stands for flattening off, so one signal carries both the check box and the
        // reach.
        emit flattenChanged(on ? flattenReach->value() : 0);
    });
    connect(flattenReach, &QSpinBox::valueChanged, this, [this, flatten](int reach) {
        if (flatten->isChecked()) emit flattenChanged(reach);
    });
    connect(this, &QDockWidget::topLevelChanged, this, [this](bool floating) {
        // Placed once the floating window is shown and Qt has given it the
        // place it had while docked.
        if (floating && !pressed_) QMetaObject::invokeMethod(this, &HistogramWindow::placeFloating, Qt::QueuedConnection);
    });
    // Watches its own mouse presses to keep pressed_ for the floating handler above.
    installEventFilter(this);
    // Closes with the main window.
    mainWindow->installEventFilter(this);
    updateCounts();

    // Hidden before it is added, so the panel starts docked on the right but not shown.
    hide();
    mainWindow->addDockWidget(Qt::RightDockWidgetArea, this);
}

bool HistogramWindow::eventFilter(QObject* watched, QEvent* event) {
    // Closing the main window closes the panel too; the event still reaches the main window, as
    // the base filter is returned.
    if (watched == mainWindow_ && event->type() == QEvent::Close) close();
    if (watched == this) {
        // A press may start a drag off the main window; a double click
        // floats or docks the panel where it stands.
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::NonClientAreaMouseButtonPress: pressed_ = true; break;
            case QEvent::MouseButtonRelease:
            case QEvent::NonClientAreaMouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            // A double click also clears the flag: the float it triggers is then placed beside the
            // main window, not left where a drag would leave it.
            case QEvent::NonClientAreaMouseButtonDblClick: pressed_ = false; break;
            default: break;
        }
    }
    return QDockWidget::eventFilter(watched, event);
}

void HistogramWindow::placeFloating() {
    // Checked again when the queued call runs, as the panel may have been docked or hidden in
    // between.
    if (isFloating() && isVisible()) placeBeside(*this, *mainWindow_, keepClear_, keepInView_);
}

void HistogramWindow::setHistogram(const std::optional<imaging::GrayHistogram>& histogram) {
    histogram_ = histogram;
    plot_->setHistogram(histogram);
    // A method's note refers to the previous picture, so it is dropped with it.
    note_->clear();
    updateCounts();
}

void HistogramWindow::setThreshold(int threshold) {
    // Out-of-range levels are clamped, so the line and the counts always name a level from 0 to
    // 255.
    threshold_ = std::clamp(threshold, 0, 255);
    plot_->setThreshold(threshold_);
    // The note and the method speak of the level picked: a threshold moved
    // elsewhere since is the user's own.
    if (!picked_ || *picked_ != threshold_) {
        note_->clear();
        if (picked_) methods_->setCurrentIndex(0);
        picked_.reset();
    }
    updateCounts();
}

void HistogramWindow::setResultCounts(const std::optional<ResultCounts>& counts) {
    resultCounts_ = counts;
    // With result counts the threshold line is hidden and the plot stops answering clicks and
    // drags.
    plot_->setThresholdShown(!counts);
    updateCounts();
}

void HistogramWindow::setApplyEnabled(bool enabled) { apply_->setEnabled(enabled); }

void HistogramWindow::localMethodChosen(int index) {
    // A cleared chooser reports index -1, read here as the first method rather than past the
    // table.
    makeParameterBoxes(imaging::kLocalMethodRows[std::size_t(std::max(0, index))].method);
    showLocalNote();
    sendLocalThreshold();
}

void HistogramWindow::makeParameterBoxes(imaging::LocalMethod method) {
    // The old method's rows are read before local_ changes; taken after the assignment below,
    // every row would match itself.
    const std::span<const imaging::ParameterRow> before = imaging::rowOf(local_.method).parameters;
    const std::span<const imaging::ParameterRow> rows = imaging::rowOf(method).parameters;
    imaging::LocalThreshold next = imaging::LocalThreshold::defaults(method);
    for (const imaging::ParameterRow& row : rows)
        if (std::any_of(before.begin(), before.end(), [&](const auto& old) { return sameRow(old, row); }))
            next.setValue(row.parameter, local_.value(row.parameter));
    local_ = next;

    // Removing a row also removes and deletes its label and box, so the pointers are cleared at
    // once.
    for (QDoubleSpinBox* box : parameterBoxes_) localLayout_->removeRow(box);
    parameterBoxes_.clear();
    // Rows go in after the method's row and before the note, which moves down as rows are
    // inserted.
    int at = 1;  // below the method's row
    for (const imaging::ParameterRow& row : rows) {
        auto* box = new QDoubleSpinBox(localBox_);
        box->setObjectName(fromView(row.option));
        box->setDecimals(row.decimals);
        box->setRange(row.minimum, row.maximum);
        box->setSingleStep(row.step);
        box->setValue(local_.value(row.parameter));
        box->setToolTip(capitalised(fromView(row.help) + (row.unit.empty() ? QString() : ", " + fromView(row.unit))));
        auto* label = new QLabel(fromView(row.label), localBox_);
        label->setBuddy(box);
        localLayout_->insertRow(at++, label, box);
        // Shown at once, not when the layout's queued show comes.
        label->show();
        box->show();
        // Each box writes its own parameter into local_, captured by value, and resends while the
        // box is checked.
        connect(box, &QDoubleSpinBox::valueChanged, this, [this, parameter = row.parameter](double value) {
            local_.setValue(parameter, value);
            sendLocalThreshold();
        });
        parameterBoxes_.push_back(box);
    }
}

void HistogramWindow::showLocalNote() {
    QString note = tr("While the local threshold is on, binary finds a threshold for every pixel from its "
                      "neighbourhood, so the slider's one threshold is not used and the slider is off.");
    const imaging::MethodSteps steps = imaging::rowOf(local_.method).steps;
    // The extra sentence names the method's built-in flattening reach and despeckling size; a
    // method with neither gets the first sentence alone.
    if (steps.flatten || steps.despeckle)
        note += ' ' + tr("%1 also flattens the light (reach %2) and despeckles below %3 where the boxes here set "
                         "no reach or size of their own.")
                          .arg(fromView(imaging::rowOf(local_.method).title))
                          .arg(steps.flatten)
                          .arg(steps.despeckle);
    localNote_->setText(note);
}

void HistogramWindow::sendLocalThreshold() {
    if (localBox_->isChecked()) emit localThresholdChanged(local_);
}

std::optional<imaging::GlobalMethod> HistogramWindow::chosenMethod() const {
    // Index 0 (Manual) and -1 (nothing chosen) both fall below zero and give no method, as does an
    // index past the table.
    const int chosen = methods_->currentIndex() - 1;  // Manual first
    if (chosen < 0 || chosen >= int(std::size(imaging::kGlobalMethodRows))) return std::nullopt;
    return imaging::kGlobalMethodRows[std::size_t(chosen)].method;
}

void HistogramWindow::pickOtsu() {
    // The chooser shows Otsu first, and the level is then computed as an Apply click would compute
    // it.
    methods_->setCurrentIndex(1 + imaging::indexOf(imaging::GlobalMethod::Otsu));
    pickMethod(imaging::GlobalMethod::Otsu);
}

void HistogramWindow::pickMethod(imaging::GlobalMethod method) {
    // No picture, no histogram to pick from: the call does nothing.
    if (!histogram_) return;
    const QString name = fromView(imaging::rowOf(method).title);
    const std::optional<int> level = imaging::globalThreshold(method, *histogram_);
    if (!level) {
        // Where the method finds no level, the note gives its reason and the threshold is left
        // where it is.
        const QString reason = QString::fromStdString(imaging::noThresholdReason(method, *histogram_));
        note_->setText(tr("%1, so the threshold stays.").arg(capitalised(reason)));
        return;
    }
    // Set before the signal, so a setThreshold with this level that follows keeps the note and the
    // method.
    picked_ = level;
    note_->setText(method == imaging::GlobalMethod::Otsu ? tr("Otsu's threshold: %1.").arg(*level)
                                                         : tr("%1 threshold: %2.").arg(name).arg(*level));
    emit thresholdPicked(*level);
}

void HistogramWindow::updateCounts() {
    if (!histogram_) {
        black_->setText(tr("No picture loaded."));
        white_->clear();
        // The plot's accessible description always mirrors what the counts' labels say.
        plot_->setAccessibleDescription(black_->text());
        return;
    }
    const QLocale locale;
    auto share = [&](std::uint64_t count, std::uint64_t total) {
        // An empty result or histogram gives 0.0 % rather than dividing by zero; shares have one
        // decimal in the user's locale.
        return locale.toString(total ? 100.0 * double(count) / double(total) : 0.0, 'f', 1);
    };
    auto pixels = [&](std::uint64_t count) {
        // Plural chosen by count: exactly 1 reads "1 pixel", 0 and others "pixels".
        return (count == 1 ? tr("%1 pixel") : tr("%1 pixels")).arg(locale.toString(qulonglong(count)));
    };
    if (resultCounts_) {
        // The local or despeckled result shown, as it is: its own black and
        // white pixels.
        const std::uint64_t total = resultCounts_->black + resultCounts_->white;
        const bool local = resultCounts_->local;
        black_->setText((local ? tr("Black in the local result:\n%1, %2 %") : tr("Black in the despeckled result:\n%1, %2 %"))
                            .arg(pixels(resultCounts_->black), share(resultCounts_->black, total)));
        white_->setText((local ? tr("White in the local result:\n%1, %2 %") : tr("White in the despeckled result:\n%1, %2 %"))
                            .arg(pixels(resultCounts_->white), share(resultCounts_->white, total)));
    } else {
        std::uint64_t atOrBelow = 0;
        std::uint64_t total = 0;
        for (int level = 0; level < 256; ++level) {
            total += (*histogram_)[std::size_t(level)];
            // Levels up to and including the threshold are the black side. With threshold 127 and
            // 600 of 1,000 pixels at or below it, the labels read 600 pixels, 60.0 % and 400
            // pixels, 40.0 %.
            if (level <= threshold_) atOrBelow += (*histogram_)[std::size_t(level)];
        }
        black_->setText(tr("At or below %1 (black after binary):\n%2, %3 %")
                            .arg(threshold_)
                            .arg(pixels(atOrBelow), share(atOrBelow, total)));
        white_->setText(tr("Above %1 (white):\n%2, %3 %")
                            .arg(threshold_)
                            .arg(pixels(total - atOrBelow), share(total - atOrBelow, total)));
    }
    // The histogram's shape and the counts, as text.
    const auto peak = std::max_element(histogram_->begin(), histogram_->end());
    // Newlines in the labels become spaces so the description reads as one line of text.
    plot_->setAccessibleDescription(tr("Most pixels at gray level %1: %2. %3. %4.")
                                        .arg(int(peak - histogram_->begin()))
                                        .arg(pixels(*peak), black_->text().replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                             white_->text().replace(QLatin1Char('\n'), QLatin1Char(' '))));
}

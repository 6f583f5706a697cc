// The threshold tool window driven as a user would on Qt's offscreen
// platform: the global methods' Apply, the local threshold (on and off, its
// result in Image2 and in the saved file, the slider off meanwhile) and
// "Invert result" for binary and Sobel. Each shown result is compared pixel
// by pixel with the imaging library's own result for the source picture.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <tuple>

#include "bitmap/TBitmap.h"
#include "form/Unit1.h"
#include "imaging/local_threshold.h"
#include "imaging/recipe.h"
#include "imaging/methods.h"
#include "imaging/operations.h"
#include "imaging/thresholds.h"
#include "tools/HistogramWindow.h"
#include "view/TImage.h"
#include "window/FormFixture.h"
#include "window/PictureFiles.h"
#include "window/ThresholdToolDriver.h"

Q_DECLARE_METATYPE(imaging::LocalMethod)
Q_DECLARE_METATYPE(imaging::GlobalMethod)

namespace {

// A small page under uneven light: paper brightening from left to right,
// a shadow down the left edge, and dark strokes every few pixels.
TBitmap shadedPage() {
    return makeBitmap(37, 23, [](int x, int y) {
        int level = 90 + 4 * x - (x < 6 ? 40 : 0) + (y % 5);
        if ((x % 7 == 3 || y % 9 == 4) && x > 2) level -= 60;
        const auto l = std::uint8_t(std::clamp(level, 0, 255));
        return Pixel{l, std::uint8_t(std::min(255, l + 7)), std::uint8_t(std::max(0, l - 5))};
    });
}

// One row of the given gray levels.
TBitmap grayRow(std::initializer_list<int> levels) {
    const std::vector<int> row(levels);
    return makeBitmap(int(row.size()), 1, [&](int x, int) {
        const auto level = std::uint8_t(row[std::size_t(x)]);
        return Pixel{level, level, level};
    });
}

}  // namespace

class ThresholdToolTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    FormFixture fixture_;
    std::unique_ptr<TFormMain>& form_ = fixture_.form;
    HistogramWindow* window_ = nullptr;

    void select(const QString& name) {
        fixture_.select(name);
        QVERIFY(form_->windowTitle().endsWith(name));
    }

    // Opens the threshold tool window (Ctrl+H).
    void openTool() {
        window_ = openThresholdTool(*form_);
        QVERIFY(window_);
    }

    // The tool window's control named `name`.
    template <class Control>
    Control* control(const char* name) const {
        Control* found = window_->findChild<Control*>(QString::fromLatin1(name));
        if (!found) qWarning("no control named %s", name);
        return found;
    }

    // The number box of the local threshold's parameter, by its option name.
    QDoubleSpinBox* parameterBox(std::string_view option) const {
        return window_->findChild<QDoubleSpinBox*>(QString::fromUtf8(option.data(), qsizetype(option.size())));
    }

    QString note() const { return control<QLabel>("note")->text(); }
    // The note on the slider, as shown: empty while it is hidden.
    QString localNote() const {
        const QLabel* label = control<QLabel>("localNote");
        return label->isVisibleTo(window_) ? label->text() : QString();
    }

    const TBitmap& source() const { return *form_->Image1->Picture.Bitmap(); }

    static void compareShown(const TBitmap& shown, const TBitmap& expected) {
        const std::string difference = firstDifference(shown, expected);
        QVERIFY2(difference.empty(), difference.c_str());
    }

    void compareImage2(const TBitmap& expected) { compareShown(*form_->Image2->Picture.Bitmap(), expected); }

    // The library's local threshold of the source picture.
    // The library's binary result with a local threshold, with the steps its
    // method brings (auto's flattening and despeckling).
    TBitmap localResult(const imaging::LocalThreshold& parameters, bool invert = false) const {
        imaging::Recipe recipe;
        recipe.operation = imaging::Operation::Binary;
        recipe.local = parameters;
        recipe.invert = invert;
        TBitmap result;
        imaging::runRecipe(imaging::withMethodSteps(recipe), source(), result);
        return result;
    }

    // The black and white pixels of a black-and-white picture.
    static std::pair<qulonglong, qulonglong> blackAndWhite(const TBitmap& picture) {
        qulonglong black = 0;
        qulonglong white = 0;
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x) {
                const Bgr pixel = pixelAt(picture, x, y);
                if (pixel == Bgr{0, 0, 0}) ++black;
                if (pixel == Bgr{255, 255, 255}) ++white;
            }
        return {black, white};
    }

    // Whether the plot, as drawn, shows the red threshold line.
    bool plotShowsThresholdLine() const {
        const QImage drawn = window_->findChild<HistogramPlot*>()->grab().toImage();
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor colour = drawn.pixelColor(x, y);
                if (colour.red() > 180 && colour.green() < 80 && colour.blue() < 80) return true;
            }
        return false;
    }

    TBitmap operationResult(imaging::Operation operation, int threshold) const {
        TBitmap result;
        imaging::applyOperation(operation, source(), result, threshold);
        return result;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(savePicture(shadedPage(), dir_.filePath("page.bmp")));
        QVERIFY(savePicture(grayRow({40, 40, 40, 200, 200}), dir_.filePath("two.bmp")));
        QVERIFY(savePicture(grayRow({77, 77, 77}), dir_.filePath("flat.bmp")));
        QVERIFY(QDir::setCurrent(dir_.path()));
    }

    void init() { QVERIFY(fixture_.start(FormFixture::Show::Plainly)); }
    void cleanup() {
        window_ = nullptr;
        fixture_.stop();
    }

    void applyMovesSliderToMethodsThreshold_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<imaging::GlobalMethod>("method");
        QTest::addColumn<QString>("note");  // with no threshold: what the note says
        QTest::newRow("Triangle") << "page.bmp" << imaging::GlobalMethod::Triangle << "";
        QTest::newRow("Li") << "page.bmp" << imaging::GlobalMethod::Li << "";
        QTest::newRow("MaxEntropy") << "page.bmp" << imaging::GlobalMethod::MaxEntropy << "";
        QTest::newRow("Minimum, never two peaks") << "two.bmp" << imaging::GlobalMethod::Minimum
                                                  << "does not smooth down to two peaks";
        QTest::newRow("Yen, one level") << "flat.bmp" << imaging::GlobalMethod::Yen << "one gray level";
    }
    void applyMovesSliderToMethodsThreshold() {
        QFETCH(QString, file);
        QFETCH(imaging::GlobalMethod, method);
        QFETCH(QString, note);
        select(file);
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        form_->ScrollBar1->setValue(201);
        openTool();

        // Manual, then the global methods in the library's order.
        auto* chooser = control<QComboBox>("method");
        auto* apply = control<QPushButton>("apply");
        QVERIFY(chooser && apply);
        QCOMPARE(chooser->count(), 1 + int(std::size(imaging::kGlobalMethodRows)));
        QCOMPARE(chooser->itemText(0), QStringLiteral("Manual"));
        for (const imaging::GlobalMethodRow& row : imaging::kGlobalMethodRows)
            QCOMPARE(chooser->itemText(1 + imaging::indexOf(row.method)), QString::fromUtf8(row.title.data()));
        QVERIFY(!apply->isEnabled());
        const int index = chooser->findText(QString::fromUtf8(imaging::rowOf(method).title.data()));
        QVERIFY(index > 0);
        chooser->setCurrentIndex(index);
        QVERIFY(apply->isEnabled());
        QTest::mouseClick(apply, Qt::LeftButton);

        const std::optional<int> level =
            imaging::globalThreshold(method, imaging::grayHistogram(source()));
        QCOMPARE(level.has_value(), note.isEmpty());
        if (level) {
            QCOMPARE(form_->ScrollBar1->value(), *level);
            QVERIFY(this->note().contains(QString::number(*level)));
        } else {
            QCOMPARE(form_->ScrollBar1->value(), 201);
            QVERIFY2(this->note().contains(note), qPrintable(this->note()));
        }
        compareImage2(operationResult(imaging::Operation::Binary, form_->ScrollBar1->value()));
        if (!level) return;

        // The slider moved on by hand leaves the method's pick behind: Manual
        // is chosen again and the note is gone. Back at the picked level
        // by hand, the choice stays Manual.
        form_->ScrollBar1->setFocus();
        for (int step = 0; step < 20; ++step) QTest::keyClick(form_->ScrollBar1, Qt::Key_Left);
        QCOMPARE(form_->ScrollBar1->value(), *level - 20);
        QCOMPARE(chooser->currentIndex(), 0);
        QVERIFY2(this->note().isEmpty(), qPrintable(this->note()));
        form_->ScrollBar1->setValue(*level);
        QCOMPARE(chooser->currentIndex(), 0);
        QVERIFY(this->note().isEmpty());
    }

    // The local method chooser and number boxes are the method table's: each
    // method with its formula, and for the chosen one exactly the numbers
    // its row lists, each box at the row's label, range, step and default.
    // A number stays as typed when the method changes only where both
    // methods take it under the same row (range, step and default): the
    // radius typed for the first method (auto) stays for the methods that
    // share its default, the others start at their own.
    void localControlsFollowTheTable_data() {
        QTest::addColumn<imaging::LocalMethod>("method");
        for (const imaging::LocalMethodRow& row : imaging::kLocalMethodRows)
            QTest::newRow(std::string(row.name).c_str()) << row.method;
    }
    void localControlsFollowTheTable() {
        QFETCH(imaging::LocalMethod, method);
        openTool();
        auto* chooser = control<QComboBox>("localMethod");
        QCOMPARE(chooser->count(), int(std::size(imaging::kLocalMethodRows)));
        const imaging::LocalMethodRow& row = imaging::rowOf(method);
        const QString item = chooser->itemText(imaging::indexOf(method));
        QVERIFY2(item.startsWith(QString::fromUtf8(row.title.data(), qsizetype(row.title.size()))) &&
                     item.contains(QString::fromUtf8(row.formula.data(), qsizetype(row.formula.size()))),
                 qPrintable(item));

        setCheckedByKey(control<QGroupBox>("localThreshold"), true);
        typeNumber(parameterBox("radius"), 7);
        chooser->setCurrentIndex(imaging::indexOf(method));
        const QList<QDoubleSpinBox*> boxes = control<QGroupBox>("localThreshold")->findChildren<QDoubleSpinBox*>();
        QCOMPARE(boxes.size(), qsizetype(row.parameters.size()));
        for (const imaging::ParameterRow& parameter : row.parameters) {
            QDoubleSpinBox* box = parameterBox(parameter.option);
            QVERIFY2(box && boxes.contains(box), std::string(parameter.option).c_str());
            QCOMPARE(box->minimum(), parameter.minimum);
            QCOMPARE(box->maximum(), parameter.maximum);
            QCOMPARE(box->singleStep(), parameter.step);
            QCOMPARE(box->decimals(), parameter.decimals);
            const bool radius = parameter.parameter == imaging::LocalParameter::Radius;
            const bool kept = radius && parameter.defaultValue == imaging::parameterOf(imaging::kLocalMethodRows[0].method,
                                                                                      parameter.parameter)->defaultValue;
            QCOMPARE(box->value(), kept ? 7.0 : parameter.defaultValue);
            const QList<QLabel*> labels = window_->findChildren<QLabel*>();
            const auto label = std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->buddy() == box; });
            QVERIFY(label != labels.end());
            QCOMPARE((*label)->text(), QString::fromUtf8(parameter.label.data(), qsizetype(parameter.label.size())));
            QVERIFY(box->isVisibleTo(window_));
        }
    }

    // Each number typed re-makes the result with it, as the library makes
    // it; every number typed here changes the picture. NaN: not typed.
    void localResultFollowsSettings_data() {
        constexpr double kNot = std::numeric_limits<double>::quiet_NaN();
        QTest::addColumn<imaging::LocalMethod>("method");
        QTest::addColumn<int>("radius");
        QTest::addColumn<double>("k");
        QTest::addColumn<double>("range");
        QTest::addColumn<double>("c");
        QTest::newRow("Mean, C -6") << imaging::LocalMethod::Mean << 2 << kNot << kNot << -6.0;
        QTest::newRow("Mean, C 9, r beyond the picture") << imaging::LocalMethod::Mean << 40 << kNot << kNot << 9.0;
        QTest::newRow("Niblack") << imaging::LocalMethod::Niblack << 4 << 0.1 << kNot << kNot;
        QTest::newRow("Niblack, C 2") << imaging::LocalMethod::Niblack << 4 << 0.1 << kNot << 2.0;
        QTest::newRow("Auto, C -10") << imaging::LocalMethod::Auto << 60 << kNot << kNot << -10.0;
        QTest::newRow("Sauvola") << imaging::LocalMethod::Sauvola << 3 << 0.2 << kNot << kNot;
        QTest::newRow("Sauvola, R 64.5, C -7") << imaging::LocalMethod::Sauvola << 3 << 0.2 << 64.5 << -7.0;
        QTest::newRow("Phansalkar") << imaging::LocalMethod::Phansalkar << 3 << 0.35 << kNot << kNot;
        QTest::newRow("Phansalkar, R 0.3") << imaging::LocalMethod::Phansalkar << 3 << 0.35 << 0.3 << kNot;
        QTest::newRow("Wolf-Jolion") << imaging::LocalMethod::WolfJolion << 6 << 0.35 << kNot << kNot;
    }
    void localResultFollowsSettings() {
        QFETCH(imaging::LocalMethod, method);
        QFETCH(int, radius);
        QFETCH(double, k);
        QFETCH(double, range);
        QFETCH(double, c);
        select("page.bmp");
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        openTool();
        setCheckedByKey(control<QGroupBox>("localThreshold"), true);
        control<QComboBox>("localMethod")->setCurrentIndex(imaging::indexOf(method));
        settle();
        imaging::LocalThreshold expected = imaging::LocalThreshold::defaults(method);
        compareImage2(localResult(expected));

        // Each change is shown as soon as the window has taken it in.
        const auto type = [&](imaging::LocalParameter parameter, std::string_view option, double value) {
            QDoubleSpinBox* box = parameterBox(option);
            QVERIFY2(box, std::string(option).c_str());
            const TBitmap before = localResult(expected);
            typeNumber(box, value);
            expected.setValue(parameter, value);
            const TBitmap after = localResult(expected);
            QVERIFY2(!firstDifference(before, after).empty(), std::string(option).c_str());
            compareImage2(after);
        };
        type(imaging::LocalParameter::Radius, "radius", radius);
        if (QTest::currentTestFailed()) return;
        for (const auto& [parameter, option, value] :
             {std::tuple{imaging::LocalParameter::K, "k", k}, std::tuple{imaging::LocalParameter::Range, "R", range},
              std::tuple{imaging::LocalParameter::C, "C", c}}) {
            if (std::isnan(value)) continue;
            type(parameter, option, value);
            if (QTest::currentTestFailed()) return;
        }
        QCOMPARE(form_->Mode, int(mdBinary));
    }

    // R and C are offered to the methods that take them: C to every method
    // whose threshold it moves, R to Sauvola's and Phansalkar's rule, each
    // in its own unit. Choosing another method gives C and R the new
    // method's defaults.
    void rangeAndOffsetFollowTheMethod() {
        openTool();
        setCheckedByKey(control<QGroupBox>("localThreshold"), true);
        auto* chooser = control<QComboBox>("localMethod");
        const std::pair<imaging::LocalMethod, std::pair<bool, bool>> offered[] = {
            {imaging::LocalMethod::Auto, {false, true}},       {imaging::LocalMethod::Mean, {false, true}},
                  {imaging::LocalMethod::Gaussian, {false, true}},
            {imaging::LocalMethod::Niblack, {false, true}},    {imaging::LocalMethod::Sauvola, {true, true}},
            {imaging::LocalMethod::Phansalkar, {true, false}}, {imaging::LocalMethod::WolfJolion, {false, false}}};
        for (const auto& [method, boxes] : offered) {
            chooser->setCurrentIndex(imaging::indexOf(method));
            const char* name = imaging::rowOf(method).name.data();
            QVERIFY2(bool(parameterBox("R")) == boxes.first, name);
            QVERIFY2(bool(parameterBox("C")) == boxes.second, name);
        }

        // What the window sends is what the boxes show, R to the hundredth.
        QSignalSpy sent(window_, &HistogramWindow::localThresholdChanged);
        const auto lastSent = [&] {
            return sent.isEmpty() ? std::nullopt : sent.last().at(0).value<std::optional<imaging::LocalThreshold>>();
        };
        chooser->setCurrentIndex(imaging::indexOf(imaging::LocalMethod::Sauvola));
        typeNumber(parameterBox("R"), 127.5);
        typeNumber(parameterBox("C"), 11);
        QVERIFY(lastSent());
        QCOMPARE(lastSent()->rangeHundredths, 12750);
        QCOMPARE(lastSent()->c, 11);
        // Each method's C has its own default: another method starts at its
        // own, and so does this one when it is chosen again.
        const auto defaultC = [](imaging::LocalMethod method) {
            return imaging::parameterOf(method, imaging::LocalParameter::C)->defaultValue;
        };
        QVERIFY(defaultC(imaging::LocalMethod::Niblack) != 11.0);
        chooser->setCurrentIndex(imaging::indexOf(imaging::LocalMethod::Niblack));
        QCOMPARE(parameterBox("C")->value(), defaultC(imaging::LocalMethod::Niblack));
        chooser->setCurrentIndex(imaging::indexOf(imaging::LocalMethod::Sauvola));
        QCOMPARE(parameterBox("C")->value(), defaultC(imaging::LocalMethod::Sauvola));
        QCOMPARE(parameterBox("R")->value(),
                 imaging::parameterOf(imaging::LocalMethod::Sauvola, imaging::LocalParameter::Range)->defaultValue);
        typeNumber(parameterBox("R"), 127.5);
        chooser->setCurrentIndex(imaging::indexOf(imaging::LocalMethod::Phansalkar));
        QCOMPARE(parameterBox("R")->value(), 0.5);
        QCOMPARE(parameterBox("R")->decimals(), 2);
        QCOMPARE(lastSent()->method, imaging::LocalMethod::Phansalkar);
        QCOMPARE(lastSent()->rangeHundredths, 50);
    }

    // A burst of changes (a held arrow key) costs one run, of the last
    // setting: nothing is made while the keys come, the last radius once
    // the window has taken them in.
    void aBurstOfChangesMakesTheLastSettingOnce() {
        select("page.bmp");
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        openTool();
        setCheckedByKey(control<QGroupBox>("localThreshold"), true);
        imaging::LocalThreshold expected = imaging::LocalThreshold::defaults(imaging::LocalMethod::Auto);
        compareImage2(localResult(expected));
        QSignalSpy made(form_->Image2, &TImage::pictureChanged);
        for (int step = 0; step < 10; ++step) QTest::keyClick(parameterBox("radius"), Qt::Key_Up);
        QCOMPARE(made.count(), 0);
        settle();
        QCOMPARE(made.count(), 1);
        expected.radius += 10;
        compareImage2(localResult(expected));
    }

    // "Despeckle below" re-makes binary's result at the slider's level
    // despeckled, counts that result's own pixels, names it in the result
    // pane, and leaves Sobel alone; back at "off" all is as before.
    void despeckleOnAndOff() {
        select("page.bmp");
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        form_->ScrollBar1->setValue(150);
        const TBitmap atSlider = operationResult(imaging::Operation::Binary, 150);
        openTool();
        auto* despeckle = control<QSpinBox>("despeckle");
        QCOMPARE(despeckle->value(), 0);
        QCOMPARE(despeckle->text(), QStringLiteral("off"));

        despeckle->setValue(40);
        settle();
        imaging::Recipe recipe;
        recipe.operation = imaging::Operation::Binary;
        recipe.threshold = 150;
        recipe.despeckle = 40;
        TBitmap despeckled;
        imaging::runRecipe(recipe, source(), despeckled);
        QVERIFY(!firstDifference(despeckled, atSlider).empty());  // the page has specks to remove
        compareImage2(despeckled);
        QVERIFY(form_->ScrollBar1->isEnabled());
        const auto [black, white] = blackAndWhite(despeckled);
        QCOMPARE(control<QLabel>("blackCount")->text(),
                 QStringLiteral("Black in the despeckled result:\n%1 pixels, %2 %")
                     .arg(QLocale().toString(black), QLocale().toString(100.0 * black / (black + white), 'f', 1)));
        QVERIFY(form_->Image2->accessibleName().contains(QStringLiteral("despeckled below 40 pixels")));

        form_->Sobel1->trigger();
        compareImage2(operationResult(imaging::Operation::Sobel, 150));
        QVERIFY(control<QLabel>("blackCount")->text().startsWith(QStringLiteral("At or below 150 ")));

        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        despeckle->setValue(0);
        settle();
        compareImage2(atSlider);
        QVERIFY(control<QLabel>("blackCount")->text().startsWith(QStringLiteral("At or below 150 ")));
    }

    // "Flatten the light" re-makes binary's result from the flattened levels
    // at the slider's level, with the reach beside it (whose changes while
    // off change nothing); the panel shows the flattened levels' histogram,
    // whose sides then count the result shown, and Ctrl+T's Otsu level comes
    // from it; the result pane names it; off, all is as before.
    void flattenOnAndOff() {
        select("page.bmp");
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        form_->ScrollBar1->setValue(200);
        const TBitmap atSlider = operationResult(imaging::Operation::Binary, 200);
        openTool();
        auto* flatten = control<QCheckBox>("flatten");
        auto* reach = control<QSpinBox>("flattenReach");
        QVERIFY(flatten && reach);
        QVERIFY(!flatten->isChecked());
        QCOMPARE(reach->value(), int(imaging::kFlattenRow.defaultValue));
        QCOMPARE(reach->minimum(), int(imaging::kFlattenRow.minimum));
        QCOMPARE(reach->maximum(), int(imaging::kFlattenRow.maximum));
        reach->setValue(12);
        settle();
        compareImage2(atSlider);

        flatten->click();
        settle();
        imaging::Recipe recipe;
        recipe.operation = imaging::Operation::Binary;
        recipe.threshold = 200;
        recipe.flatten = 12;
        const auto made = [&] {
            TBitmap result;
            imaging::runRecipe(recipe, source(), result);
            return result;
        };
        QVERIFY(!firstDifference(made(), atSlider).empty());  // the shaded page reads otherwise flattened
        compareImage2(made());
        const auto [black, white] = blackAndWhite(made());
        QCOMPARE(control<QLabel>("blackCount")->text(),
                 QStringLiteral("At or below 200 (black after binary):\n%1 pixels, %2 %")
                     .arg(QLocale().toString(black), QLocale().toString(100.0 * black / (black + white), 'f', 1)));
        QVERIFY(form_->Image2->accessibleName().contains(QStringLiteral("light flattened (reach 12 pixels)")));

        const std::optional<int> otsu = imaging::otsuThreshold(imaging::ruleHistogram(recipe, source()));
        QVERIFY(otsu && otsu != imaging::otsuThreshold(imaging::grayHistogram(source())));
        form_->OtsuThreshold1->trigger();
        settle();
        QCOMPARE(form_->ScrollBar1->value(), *otsu);
        recipe.threshold = *otsu;
        compareImage2(made());

        reach->setValue(30);
        settle();
        recipe.flatten = 30;
        compareImage2(made());
        QVERIFY(form_->Image2->accessibleName().contains(QStringLiteral("light flattened (reach 30 pixels)")));

        flatten->click();
        settle();
        compareImage2(operationResult(imaging::Operation::Binary, *otsu));
        QVERIFY(!form_->Image2->accessibleName().contains(QStringLiteral("flattened")));
    }

    void localModeOnAndOff() {
        select("page.bmp");
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        form_->ScrollBar1->setValue(150);
        const TBitmap atSlider = operationResult(imaging::Operation::Binary, 150);
        compareImage2(atSlider);
        openTool();
        auto* localBox = control<QGroupBox>("localThreshold");
        QVERIFY(!localBox->isChecked());
        QVERIFY(localNote().isEmpty());
        QVERIFY(form_->ScrollBar1->toolTip().isEmpty());

        // On: binary shows the local result, the slider is off and says why.
        setCheckedByKey(localBox, true);
        const TBitmap local = localResult(imaging::LocalThreshold::defaults(imaging::LocalMethod::Auto));
        compareImage2(local);
        QVERIFY(!form_->ScrollBar1->isEnabled());
        QVERIFY(!form_->ScrollBar1->toolTip().isEmpty());
        QVERIFY(localNote().contains(QStringLiteral("slider")));
        QCOMPARE(form_->Edit1->text(), QStringLiteral("150"));
        // The counts are those of the result shown, and the plot draws no
        // threshold line.
        const auto [black, white] = blackAndWhite(local);
        QVERIFY(black > 0 && white > 0);
        QCOMPARE(control<QLabel>("blackCount")->text(),
                 QStringLiteral("Black in the local result:\n%1 pixels, %2 %")
                     .arg(QLocale().toString(black), QLocale().toString(100.0 * black / (black + white), 'f', 1)));
        QCOMPARE(control<QLabel>("whiteCount")->text(),
                 QStringLiteral("White in the local result:\n%1 pixels, %2 %")
                     .arg(QLocale().toString(white), QLocale().toString(100.0 * white / (black + white), 'f', 1)));
        QVERIFY(!plotShowsThresholdLine());
        // Where the slider is, the status line says why it is off while the
        // pointer is over it (a disabled control shows no tool tip).
        QTest::mouseMove(form_->ScrollBar1);
        QTRY_COMPARE(form_->StatusBar1->currentMessage(), form_->ScrollBar1->toolTip());

        // File > Save writes the local result.
        const QString saved = dir_.filePath("local.bmp");
        fixture_.dialogs->saveAnswer = saved;
        form_->Save1->trigger();
        TBitmap written;
        written.LoadFromFile(QFile::encodeName(saved).toStdString());
        compareShown(written, local);

        // Sobel uses the slider's threshold: the slider is on there, and
        // says no more than before.
        form_->Sobel1->trigger();
        QVERIFY(form_->ScrollBar1->isEnabled());
        QVERIFY(form_->ScrollBar1->toolTip().isEmpty());
        compareImage2(operationResult(imaging::Operation::Sobel, 150));
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        QVERIFY(!form_->ScrollBar1->isEnabled());
        compareImage2(local);

        // Off: the slider is on again and binary is at its threshold.
        setCheckedByKey(localBox, false);
        QVERIFY(form_->ScrollBar1->isEnabled());
        QVERIFY(control<QLabel>("blackCount")->text().startsWith(QStringLiteral("At or below 150 ")));
        QVERIFY(plotShowsThresholdLine());
        QVERIFY(localNote().isEmpty());
        compareImage2(atSlider);
        form_->ScrollBar1->setValue(120);
        compareImage2(operationResult(imaging::Operation::Binary, 120));
    }

    void invertResult_data() {
        QTest::addColumn<bool>("sobel");
        QTest::addColumn<bool>("local");
        QTest::newRow("binary") << false << false;
        QTest::newRow("binary, local") << false << true;
        QTest::newRow("Sobel, frame kept") << true << false;
    }
    void invertResult() {
        QFETCH(bool, sobel);
        QFETCH(bool, local);
        select("page.bmp");
        form_->ScrollBar1->setValue(140);
        if (sobel)
            form_->Sobel1->trigger();
        else
            QTest::mouseClick(form_->Button2, Qt::LeftButton);
        openTool();
        setCheckedByKey(control<QGroupBox>("localThreshold"), local);
        const imaging::LocalThreshold parameters = imaging::LocalThreshold::defaults(imaging::LocalMethod::Auto);
        const imaging::Operation operation = sobel ? imaging::Operation::Sobel : imaging::Operation::Binary;
        const TBitmap plain = local ? localResult(parameters) : operationResult(operation, 140);
        compareImage2(plain);

        // Black and white swap after the rule; Sobel's gray frame stays.
        auto* invert = control<QCheckBox>("invert");
        setCheckedByKey(invert, true);
        TBitmap inverted = plain;
        imaging::invertResult(inverted, sobel);
        compareImage2(inverted);
        if (sobel) QCOMPARE(pixelAt(*form_->Image2->Picture.Bitmap(), 0, 5), pixelAt(plain, 0, 5));

        // It holds as the slider moves, and is saved as shown.
        if (!local) {
            form_->ScrollBar1->setValue(100);
            inverted = operationResult(operation, 100);
            imaging::invertResult(inverted, sobel);
            compareImage2(inverted);
        }
        const QString saved = dir_.filePath("inverted.bmp");
        fixture_.dialogs->saveAnswer = saved;
        form_->Save1->trigger();
        TBitmap written;
        written.LoadFromFile(QFile::encodeName(saved).toStdString());
        compareShown(written, inverted);

        setCheckedByKey(invert, false);
        TBitmap again = local ? localResult(parameters) : operationResult(operation, form_->ScrollBar1->value());
        compareImage2(again);
    }
};

QTEST_MAIN(ThresholdToolTest)
#include "test_threshold_tool.moc"

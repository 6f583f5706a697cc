// The threshold tool window driven as a user would on Qt's offscreen
// platform: the global methods' Apply, the local threshold (on and off, its
// result in Image2 and in the saved file, the slider off meanwhile) and
// "Invert result" for binary and Sobel. Each shown result is compared pixel
// by pixel with the imaging library's own result for the source picture.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QPushButton>
#include <QCheckBox>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <string>

#include "bitmap/TBitmap.h"
#include "form/Unit1.h"
#include "imaging/local_threshold.h"
#include "imaging/operations.h"
#include "imaging/thresholds.h"
#include "tools/HistogramWindow.h"
#include "window/FormFixture.h"
#include "window/PictureFiles.h"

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
        const auto items = form_->FileListBox1->findItems(name, Qt::MatchExactly);
        QVERIFY2(items.size() == 1, qPrintable(name));
        form_->FileListBox1->setCurrentItem(items.first());
        QVERIFY(form_->windowTitle().endsWith(name));
    }

    // Opens the threshold tool window (Ctrl+H).
    void openTool() {
        QTest::keyClick(form_.get(), Qt::Key_H, Qt::ControlModifier);
        window_ = form_->histogramWindow();
        QVERIFY(window_ && window_->isVisible());
    }

    const TBitmap& source() const { return *form_->Image1->Picture.Bitmap(); }

    static void compareShown(const TBitmap& shown, const TBitmap& expected) {
        const std::string difference = firstDifference(shown, expected);
        QVERIFY2(difference.empty(), difference.c_str());
    }

    void compareImage2(const TBitmap& expected) { compareShown(*form_->Image2->Picture.Bitmap(), expected); }

    // The library's local threshold of the source picture.
    TBitmap localResult(const imaging::LocalThreshold& parameters, bool invert = false) const {
        TBitmap result;
        imaging::localThreshold(source(), result, parameters, invert);
        return result;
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
        QComboBox* chooser = window_->methodChooser();
        QCOMPARE(chooser->count(), 1 + int(std::size(imaging::kGlobalMethodRows)));
        QCOMPARE(chooser->itemText(0), QStringLiteral("Manual"));
        QVERIFY(!window_->applyButton()->isEnabled());
        const int index = chooser->findText(QString::fromUtf8(imaging::rowOf(method).title.data()));
        QVERIFY(index > 0);
        chooser->setCurrentIndex(index);
        QTest::mouseClick(window_->applyButton(), Qt::LeftButton);

        const std::optional<int> level =
            imaging::globalThreshold(method, imaging::grayHistogram(source()));
        QCOMPARE(level.has_value(), note.isEmpty());
        if (level) {
            QCOMPARE(form_->ScrollBar1->value(), *level);
            QVERIFY(window_->note().contains(QString::number(*level)));
        } else {
            QCOMPARE(form_->ScrollBar1->value(), 201);
            QVERIFY2(window_->note().contains(note), qPrintable(window_->note()));
        }
        compareImage2(operationResult(imaging::Operation::Binary, form_->ScrollBar1->value()));
    }

    void localResultFollowsSettings_data() {
        QTest::addColumn<imaging::LocalMethod>("method");
        QTest::addColumn<int>("radius");
        QTest::addColumn<double>("k");
        QTest::addColumn<int>("c");
        QTest::newRow("Mean, C -6") << imaging::LocalMethod::Mean << 2 << 0.0 << -6;
        QTest::newRow("Mean, C 9, r beyond the picture") << imaging::LocalMethod::Mean << 40 << 0.0 << 9;
        QTest::newRow("Niblack") << imaging::LocalMethod::Niblack << 4 << -0.3 << 0;
        QTest::newRow("Sauvola") << imaging::LocalMethod::Sauvola << 3 << 0.2 << 0;
        QTest::newRow("Phansalkar") << imaging::LocalMethod::Phansalkar << 5 << 0.25 << 0;
    }
    void localResultFollowsSettings() {
        QFETCH(imaging::LocalMethod, method);
        QFETCH(int, radius);
        QFETCH(double, k);
        QFETCH(int, c);
        select("page.bmp");
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        openTool();
        window_->localBox()->setChecked(true);
        window_->localMethodChooser()->setCurrentIndex(int(method));
        // Only the parameter the method uses is offered.
        const bool mean = method == imaging::LocalMethod::Mean;
        QCOMPARE(window_->cBox()->isVisibleTo(window_), mean);
        QCOMPARE(window_->kBox()->isVisibleTo(window_), !mean);

        // Each change is shown at once.
        window_->radiusBox()->setValue(radius);
        imaging::LocalThreshold expected = imaging::LocalThreshold::defaults(method);
        expected.radius = radius;
        compareImage2(localResult(expected));
        if (mean) {
            window_->cBox()->setValue(c);
            expected.c = c;
        } else {
            window_->kBox()->setValue(k);
            expected.k = k;
        }
        compareImage2(localResult(expected));
        QCOMPARE(form_->Mode, int(mdBinary));
    }

    void localModeOnAndOff() {
        select("page.bmp");
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        form_->ScrollBar1->setValue(150);
        const TBitmap atSlider = operationResult(imaging::Operation::Binary, 150);
        compareImage2(atSlider);
        openTool();
        QVERIFY(!window_->localThreshold());
        QVERIFY(window_->localNote().isEmpty());

        // On: binary shows the local result, the slider is off and says why.
        window_->localBox()->setChecked(true);
        const TBitmap local = localResult(imaging::LocalThreshold::defaults(imaging::LocalMethod::Sauvola));
        compareImage2(local);
        QVERIFY(!form_->ScrollBar1->isEnabled());
        QVERIFY(!form_->ScrollBar1->toolTip().isEmpty());
        QVERIFY(window_->localNote().contains(QStringLiteral("slider")));
        QCOMPARE(form_->Edit1->text(), QStringLiteral("150"));

        // File > Save writes the local result.
        const QString saved = dir_.filePath("local.bmp");
        fixture_.dialogs->saveAnswer = saved;
        form_->Save1->trigger();
        TBitmap written;
        written.LoadFromFile(QFile::encodeName(saved).toStdString());
        compareShown(written, local);

        // Sobel uses the slider's threshold: the slider is on there.
        form_->Sobel1->trigger();
        QVERIFY(form_->ScrollBar1->isEnabled());
        compareImage2(operationResult(imaging::Operation::Sobel, 150));
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        QVERIFY(!form_->ScrollBar1->isEnabled());
        compareImage2(local);

        // Off: the slider is on again and binary is at its threshold.
        window_->localBox()->setChecked(false);
        QVERIFY(form_->ScrollBar1->isEnabled());
        QVERIFY(window_->localNote().isEmpty());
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
        window_->localBox()->setChecked(local);
        const imaging::LocalThreshold parameters = imaging::LocalThreshold::defaults(imaging::LocalMethod::Sauvola);
        const imaging::Operation operation = sobel ? imaging::Operation::Sobel : imaging::Operation::Binary;
        const TBitmap plain = local ? localResult(parameters) : operationResult(operation, 140);
        compareImage2(plain);

        // Black and white swap after the rule; Sobel's gray frame stays.
        window_->invertBox()->setChecked(true);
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

        window_->invertBox()->setChecked(false);
        TBitmap again = local ? localResult(parameters) : operationResult(operation, form_->ScrollBar1->value());
        compareImage2(again);
    }
};

QTEST_MAIN(ThresholdToolTest)
#include "test_threshold_tool.moc"

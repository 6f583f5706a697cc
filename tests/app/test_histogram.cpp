// The threshold tools of the main window, driven as a user would on Qt's
// offscreen platform: the histogram window (Ctrl+H), picks in it that move
// the slider, and Otsu's threshold (Ctrl+T).
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <vector>

#include "tools/HistogramWindow.h"
#include "form/Unit1.h"
#include "bitmap/TBitmap.h"
#include "window/FormFixture.h"
#include "window/PictureFiles.h"
#include "window/ThresholdToolDriver.h"
#include "imaging/operations.h"

namespace {

// A one-row picture of the given gray levels.
TBitmap grayRow(const std::vector<int>& levels) {
    return makeBitmap(int(levels.size()), 1, [&](int x, int) {
        const auto level = std::uint8_t(levels[std::size_t(x)]);
        return Pixel{level, level, level};
    });
}

// The text of the tool window's label named `name`.
QString labelText(HistogramWindow* window, const char* name) {
    const auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("(no label %1)").arg(name);
}

// The gray level of Image2's pixel x in the top row.
int shownLevel(TFormMain& form, int x) {
    const TBitmap* shown = form.Image2->Picture.Graphic();
    return shown ? shown->ScanLine(0)[3 * x] : -1;
}

}  // namespace

class HistogramTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    FormFixture fixture_;
    std::unique_ptr<TFormMain>& form_ = fixture_.form;

    void select(const QString& name) {
        fixture_.select(name);
        QVERIFY(form_->windowTitle().endsWith(name));
    }

    // A press, moves and a release of the left button over the plot, at the
    // middle of the bars of the given levels.
    static void dragOver(HistogramWindow* window, const std::vector<int>& levels) {
        auto* plot = window->findChild<HistogramPlot*>();
        QVERIFY(plot);
        auto at = [plot](int level) { return QPointF(plot->xOf(level), plot->height() / 2.0); };
        auto send = [plot](QEvent::Type type, QPointF point, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(type, point, plot->mapToGlobal(point), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(plot, &event);
        };
        send(QEvent::MouseButtonPress, at(levels.front()), Qt::LeftButton, Qt::LeftButton);
        for (std::size_t i = 1; i < levels.size(); ++i) send(QEvent::MouseMove, at(levels[i]), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, at(levels.back()), Qt::LeftButton, Qt::NoButton);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(savePicture(grayRow({10, 60, 120, 200}), dir_.filePath("levels.bmp")));
        QVERIFY(savePicture(grayRow({40, 40, 40, 200, 200}), dir_.filePath("two.bmp")));
        QVERIFY(savePicture(grayRow({77, 77, 77}), dir_.filePath("flat.bmp")));
        QVERIFY(QDir::setCurrent(dir_.path()));
    }

    void init() {
        QVERIFY(fixture_.start(FormFixture::Show::Plainly));
    }

    void cleanup() { fixture_.stop(); }

    void dragInHistogramMovesSliderAndRerunsBinary() {
        select("levels.bmp");
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        QCOMPARE(form_->Mode, int(mdBinary));
        HistogramWindow* window = openThresholdTool(*form_);
        QVERIFY(window);
        // Docked beside the panes, over none of them.
        QVERIFY(!window->isFloating());
        QCOMPARE(form_->dockWidgetArea(window), Qt::RightDockWidgetArea);
        QVERIFY(window->geometry().left() > form_->ClientArea->geometry().right());
        // Levels 10, 60, 120 and 200, one pixel each.
        QCOMPARE(labelText(window, "blackCount"), QStringLiteral("At or below 128 (black after binary):\n3 pixels, 75.0 %"));

        // A drag ends where the button is released; every step on the way
        // re-ran binary, as any slider move does.
        dragOver(window, {100, 130, 150});
        QCOMPARE(form_->ScrollBar1->value(), 150);
        QCOMPARE(form_->Edit1->text(), QStringLiteral("150"));
        const int expected[] = {0, 0, 0, 255};
        for (int x = 0; x < 4; ++x) QCOMPARE(shownLevel(*form_, x), expected[x]);
        QCOMPARE(form_->Mode, int(mdBinary));
        QCOMPARE(labelText(window, "blackCount"), QStringLiteral("At or below 150 (black after binary):\n3 pixels, 75.0 %"));

        // The slider moved by hand moves the line and the counts.
        form_->ScrollBar1->setValue(30);
        QCOMPARE(labelText(window, "blackCount"), QStringLiteral("At or below 30 (black after binary):\n1 pixel, 25.0 %"));
        QCOMPARE(labelText(window, "whiteCount"), QStringLiteral("Above 30 (white):\n3 pixels, 75.0 %"));
        QCOMPARE(shownLevel(*form_, 1), 255);

        // The window follows the next file: levels 40 (3 pixels) and 200.
        select("two.bmp");
        QCOMPARE(labelText(window, "blackCount"), QStringLiteral("At or below 30 (black after binary):\n0 pixels, 0.0 %"));
        form_->ScrollBar1->setValue(60);
        QCOMPARE(labelText(window, "blackCount"), QStringLiteral("At or below 60 (black after binary):\n3 pixels, 60.0 %"));

        // It closes with the main window.
        form_->close();
        QVERIFY(!window->isVisible());
    }

    void otsuThreshold() {
        select("two.bmp");
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        QTest::keyClick(form_.get(), Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(form_->ScrollBar1->value(), 40);
        QCOMPARE(shownLevel(*form_, 2), 0);
        QCOMPARE(shownLevel(*form_, 3), 255);

        // One gray level: the slider stays, and the histogram window says why.
        select("flat.bmp");
        form_->ScrollBar1->setValue(90);
        QTest::keyClick(form_.get(), Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(form_->ScrollBar1->value(), 90);
        HistogramWindow* window = thresholdTool(*form_);
        QVERIFY(window && window->isVisible());
        QVERIFY(labelText(window, "note").contains(QStringLiteral("one gray level")));
    }

    void nothingLoaded() {
        HistogramWindow* window = openThresholdTool(*form_);
        QVERIFY(window);
        QCOMPARE(labelText(window, "blackCount"), QStringLiteral("No picture loaded."));
        QVERIFY(labelText(window, "whiteCount").isEmpty());
        dragOver(window, {10});
        QCOMPARE(form_->ScrollBar1->value(), 128);
        // A method has no histogram to find a level in: Apply stays off.
        auto* chooser = window->findChild<QComboBox*>(QStringLiteral("method"));
        QVERIFY(chooser);
        chooser->setCurrentIndex(1);
        QVERIFY(!window->findChild<QPushButton*>(QStringLiteral("apply"))->isEnabled());
        // Both pictures offer the tools in their context menu.
        QVERIFY(form_->ScrollBox1->actions().contains(form_->Histogram1));
        QVERIFY(form_->ScrollBox2->actions().contains(form_->OtsuThreshold1));
    }
};

QTEST_MAIN(HistogramTest)
#include "test_histogram.moc"

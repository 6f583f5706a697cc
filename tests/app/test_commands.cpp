// The window's commands beyond the tool bar and the context menu: the View
// menu, Ctrl+S, full screen, the next and previous file from any control,
// fitting new pictures, and black-and-white results drawn reduced so that
// thin black lines stay visible; on Qt's offscreen platform.
#include <QDir>
#include <QMenuBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "form/Unit1.h"
#include "view/ViewSync.h"
#include "window/FormFixture.h"
#include "window/PictureFiles.h"
#include "window/WindowTestMain.h"

namespace {

// White, with one black column at x = 101: a one-pixel line.
TBitmap linePicture() {
    return makeBitmap(400, 300, [](int x, int) {
        const std::uint8_t v = x == 101 ? 0 : 255;
        return Pixel{v, v, v};
    });
}

// The darkest channel value drawn anywhere in `widget`.
int darkest(QWidget* widget) {
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int least = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) least = std::min(least, qGray(image.pixel(x, y)));
    return least;
}

}  // namespace

class CommandsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    FormFixture fixture_;
    std::unique_ptr<TFormMain>& form_ = fixture_.form;

    QString path(const QString& name) const { return dir_.filePath(name); }

    void select(const QString& name) {
        fixture_.select(name);
    }

    QString loaded() const { return QFileInfo(form_->FileListBox1->FileName()).fileName(); }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(savePicture(linePicture(), path("a_line.bmp")));
        QVERIFY(savePicture(makeBitmap(3000, 2000, [](int x, int y) { return Pixel{std::uint8_t(x), std::uint8_t(y), 0}; }),
                            path("b_large.bmp")));
        QVERIFY(savePicture(makeBitmap(8, 8, [](int, int) { return Pixel{9, 9, 9}; }), path("c_small.bmp")));
    }

    void init() {
        QVERIFY(QDir::setCurrent(dir_.path()));
        QVERIFY(fixture_.start());
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    }

    void cleanup() { fixture_.stop(); }

    // The View menu follows EdgeDetection and holds the view's commands with
    // their shortcuts.
    void viewMenu() {
        QCOMPARE(form_->MainMenu1->actions(),
                 (QList<QAction*>{form_->File1->menuAction(), form_->EdgeDetection1->menuAction(),
                                  form_->View1->menuAction()}));
        const QList<QAction*> commands = form_->View1->actions();
        for (QAction* action : {form_->ZoomIn1, form_->ZoomOut1, form_->Fit1, form_->ActualSize1, form_->Histogram1,
                                form_->OtsuThreshold1, form_->FullScreen1}) {
            QVERIFY2(commands.contains(action), qPrintable(action->text()));
            QVERIFY2(!action->shortcut().isEmpty(), qPrintable(action->text()));
        }
        QVERIFY(commands.contains(form_->FitNewPictures1));
        QVERIFY(form_->FitNewPictures1->isCheckable() && !form_->FitNewPictures1->isChecked());
        QCOMPARE(form_->Save1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    }

    // Ctrl+S is File > Save: the save dialog with a picture, the notice
    // without one.
    void ctrlSSaves() {
        QTest::keyClick(form_.get(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(fixture_.dialogs->messages, QStringList{"No image to save!"});
        select("c_small.bmp");
        QTest::keyClick(form_->FileListBox1, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(fixture_.dialogs->saveAsked, 1);
    }

    // F11 shows the window full screen; Esc, or F11 again, leaves it.
    void fullScreen_data() {
        QTest::addColumn<int>("leaveKey");
        QTest::newRow("Esc") << int(Qt::Key_Escape);
        QTest::newRow("F11") << int(Qt::Key_F11);
    }
    void fullScreen() {
        QFETCH(int, leaveKey);
        form_->FileListBox1->setFocus();
        QTest::keyClick(form_->FileListBox1, Qt::Key_F11);
        QTRY_VERIFY(form_->isFullScreen());
        QVERIFY(form_->FullScreen1->isChecked());
        QTest::keyClick(form_->FileListBox1, Qt::Key(leaveKey));
        QTRY_VERIFY(!form_->isFullScreen());
        QVERIFY(!form_->FullScreen1->isChecked());
    }

    // Ctrl+PgDn and Ctrl+PgUp move the file list's selection whichever
    // control has the focus, loading the file; nothing past either end.
    void nextAndPreviousFile_data() {
        QTest::addColumn<QString>("control");
        for (const char* name : {"FileListBox1", "DirectoryListBox1", "ScrollBox1", "Button2", "ScrollBar1", "Edit1"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void nextAndPreviousFile() {
        QFETCH(QString, control);
        select("a_line.bmp");
        QSignalSpy changes(form_->FileListBox1, &TFileListBox::changed);
        auto* widget = form_->findChild<QWidget*>(control);
        QVERIFY(widget);
        widget->setFocus();
        const auto press = [&](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key, Qt::ControlModifier); };
        press(Qt::Key_PageUp);  // at the top: nothing
        QCOMPARE(changes.count(), 0);
        press(Qt::Key_PageDown);
        QCOMPARE(loaded(), QStringLiteral("b_large.bmp"));
        QCOMPARE(form_->windowTitle(), QStringLiteral("Thanks to Halvorik ") + QDir::toNativeSeparators(path("b_large.bmp")));
        press(Qt::Key_PageDown);
        press(Qt::Key_PageDown);  // at the bottom: nothing
        QCOMPARE(loaded(), QStringLiteral("c_small.bmp"));
        press(Qt::Key_PageUp);
        QCOMPARE(loaded(), QStringLiteral("b_large.bmp"));
        QCOMPARE(changes.count(), 3);
        QCOMPARE(form_->Image1->Picture.Graphic()->Width(), 3000);
    }

    // The arrow keys still scroll a pane.
    void arrowKeysScrollThePanes() {
        select("b_large.bmp");
        form_->ScrollBox1->setFocus();
        QTest::keyClick(form_->ScrollBox1, Qt::Key_Right);
        QTest::keyClick(form_->ScrollBox1, Qt::Key_Down);
        QVERIFY(form_->ScrollBox1->horizontalScrollBar()->value() > 0);
        QVERIFY(form_->ScrollBox1->verticalScrollBar()->value() > 0);
        QCOMPARE(loaded(), QStringLiteral("b_large.bmp"));
    }

    // With Fit new pictures checked, each new picture is shown at fit; with
    // it unchecked, a new picture keeps the zoom (100 % from the start).
    void fitNewPictures_data() {
        QTest::addColumn<bool>("checked");
        QTest::newRow("unchecked") << false;
        QTest::newRow("checked") << true;
    }
    void fitNewPictures() {
        QFETCH(bool, checked);
        form_->FitNewPictures1->setChecked(checked);
        select("b_large.bmp");
        QCOMPARE(form_->View->isFit(), checked);
        QCOMPARE(form_->View->zoom() < 1, checked);
        QCOMPARE(form_->Image1->Zoom(), form_->View->zoom());
        form_->ActualSize1->trigger();
        select("c_small.bmp");
        QCOMPARE(form_->View->isFit(), checked);
        QCOMPARE(form_->View->zoom() > 1, checked);  // fit enlarges the small one
    }

    // Zoomed out to a quarter, a one-pixel black line of a binary or Sobel
    // result is still drawn black; the source and the gray picture are
    // drawn smoothly (the line a light gray).
    void thinLinesStayVisibleReduced_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("processedDarkest");
        QTest::newRow("gray") << "" << false;
        QTest::newRow("binary") << "binary" << true;
        QTest::newRow("Sobel") << "Sobel" << true;
    }
    void thinLinesStayVisibleReduced() {
        QFETCH(QString, command);
        QFETCH(bool, processedDarkest);
        select("a_line.bmp");
        if (command == "binary") form_->Button2->click();
        if (command == "Sobel") form_->Sobel1->trigger();
        for (int i = 0; i < 4; ++i) form_->ZoomOut1->trigger();  // 1/4
        QCOMPARE(form_->Image2->Zoom(), 0.25);
        QVERIFY2(darkest(form_->Image1) > 128, qPrintable(QString::number(darkest(form_->Image1))));
        const int processed = darkest(form_->Image2);
        QVERIFY2(processedDarkest ? processed < 64 : processed > 128, qPrintable(QString::number(processed)));
    }
};

int main(int argc, char* argv[]) {
    std::vector<std::unique_ptr<QObject>> tests;
    tests.push_back(std::make_unique<CommandsTest>());
    return runWindowTests(argc, argv, tests);
}

#include "test_commands.moc"

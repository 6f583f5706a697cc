// Start-up state and layout of the main window, where it opens on the
// screen, and how the program starts and ends.
// The main window driven through its controls, as a user would drive it, on
// Qt's offscreen platform (a 1280 x 1024 screen, see CMakeLists.txt).
#include <QFocusFrame>
#include <cmath>
#include <QProcess>
#include <QScreen>

#include "WindowTest.h"
#include "controls/TextScale.h"
#include "controls/TDirectoryListBox.h"
#include "controls/Volumes.h"
#include "frame/WindowPlacement.h"

class LayoutTest : public WindowTest {
    Q_OBJECT

private slots:
    void startUpState() {
        QCOMPARE(form_->windowTitle(), QStringLiteral("Quarnel"));
        QCOMPARE(statusText(), QStringLiteral("Thanks to Halvorik"));
        QCOMPARE(form_->Mode, int(mdNone));
        QVERIFY(!form_->Button1->isEnabled());
        QVERIFY(!form_->Button2->isEnabled());
        QVERIFY(form_->ScrollBar1->isEnabled());
        QCOMPARE(form_->ScrollBar1->value(), 128);
        QCOMPARE(form_->ScrollBar1->minimum(), 0);
        QCOMPARE(form_->ScrollBar1->maximum(), 255);
        QCOMPARE(form_->Edit1->text(), QStringLiteral("128"));
        QVERIFY(!form_->Image1->Picture.HasGraphic());
        QVERIFY(!form_->Image2->Picture.HasGraphic());
        // The browser starts at the current directory: .bmp files in any
        // case, no hidden ones, sorted, none selected; read once.
        QCOMPARE(form_->DirectoryListBox1->Directory(), dir_.path());
        QCOMPARE(listed(), (QStringList{"colour.bmp", "dot.bmp", "empty.bmp", "notbitmap.bmp",
                                        "primaries.bmp", "short.bmp", "UPPER.BMP"}));
        QVERIFY(form_->FileListBox1->selectedItems().isEmpty());
        QCOMPARE(changes_->count(), 1);
        QCOMPARE(form_->DriveComboBox1->Drive(), volumeRootOf(dir_.path(), mountedVolumeRoots()));
        // The stored place and sizes where the screen has room for them: at
        // the design text height Panel2 is 677 x 443 and the left picture
        // pane half of it, rounded down.
        const QRect available = form_->screen()->availableGeometry();
        const QRect stored(QPoint(186, 169), QSize(825, form_->height() - form_->ClientArea->height() + 484));
        QVERIFY(available.contains(form_->frameGeometry()));
        if (available.contains(stored)) QCOMPARE(form_->pos(), stored.topLeft());
        if (available.contains(stored) && form_->ClientArea->fontMetrics().height() == kDesignTextHeight) {
            QCOMPARE(form_->ClientArea->width(), 825);
            QCOMPARE(form_->Panel3->height(), 41);
            QCOMPARE(form_->Panel1->size(), QSize(145, 443));
            QCOMPARE(form_->Panel2->size(), QSize(677, 443));
            QCOMPARE(form_->Panel4->height(), 24);
            QCOMPARE(form_->DirectoryListBox1->height(), 97);
            QCOMPARE(form_->Panel5->width(), 338);
            QCOMPARE(form_->Panel6->width(), 334);
            QCOMPARE(form_->Button2->size(), QSize(qMax(75, form_->Button2->sizeHint().width()), 25));
        }
        QCOMPARE(form_->Panel5->width(), form_->Panel2->width() / 2);
        // Top to bottom: menu, tool bar, the panes, the status bar; left to
        // right: the browser, Splitter1, the pictures.
        QVERIFY(form_->Panel3->mapTo(form_.get(), QPoint(0, 0)).y() >= form_->MainMenu1->height());
        QCOMPARE(form_->Splitter1->y(), form_->Panel3->y() + form_->Panel3->height());
        QCOMPARE(form_->StatusBar1->geometry().bottom(), form_->rect().bottom());
        QCOMPARE(form_->Panel2->x(), form_->Panel1->width() + form_->Splitter1->handleWidth());
    }

    void scaledForAnotherTextHeight() {
        // A font twice as tall as the layout was made for: the stored sizes
        // scale with it, and list rows are tall enough for their text.
        auto big = std::make_unique<TFormMain>(*dialogs_);
        QFont font = big->ClientArea->font();
        font.setPixelSize(2 * QFontMetrics(font).height());
        big->ClientArea->setFont(font);
        const int textHeight = big->ClientArea->fontMetrics().height();
        QVERIFY(textHeight > 20);
        showMainForm(*big);
        QVERIFY(QTest::qWaitForWindowExposed(big.get()));
        // A stored size of n design pixels is n text heights of 13 pixels.
        const auto scaled = [&](int designPixels) {
            return int(std::lround(designPixels * double(textHeight) / 13));
        };
        QCOMPARE(big->Panel1->width(), scaled(145));
        QCOMPARE(big->Panel4->height(), scaled(24));
        QCOMPARE(big->DirectoryListBox1->height(), scaled(97));
        QVERIFY(big->Panel3->height() > 41);
        QVERIFY(big->Button1->height() >= textHeight);
        QVERIFY(big->FileListBox1->sizeHintForRow(0) >= textHeight);
        QVERIFY(big->DirectoryListBox1->sizeHintForRow(0) >= textHeight);
        QCOMPARE(big->Panel5->width(), big->Panel2->width() / 2);
        // The whole window stays on the screen.
        QVERIFY(big->screen()->availableGeometry().contains(big->frameGeometry()));
        big.reset();
    }

    void iconOfApplicationAndWindow() {
        QVERIFY(QApplication::windowIcon().availableSizes().contains(QSize(32, 32)));
        QVERIFY(form_->windowIcon().availableSizes().contains(QSize(32, 32)));
    }

    // The keyboard starts in the browser and Tab follows the stored order.
    void tabOrder() {
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form_->DriveComboBox1));
        clickFile("colour.bmp");  // enables the buttons
        form_->DriveComboBox1->setFocus(Qt::TabFocusReason);
        const QList<QWidget*> order{form_->DirectoryListBox1, form_->FileListBox1, form_->ScrollBox1,
                                    form_->ScrollBox2, form_->Button1, form_->Button2,
                                    form_->ScrollBar1, form_->Edit1, form_->DriveComboBox1};
        for (QWidget* next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), next->objectName());
        }
    }

    // Every control that Tab stops on shows that it has the focus: its
    // drawing changes when it takes it.
    void focusIsShown_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("ScrollBox1") << "ScrollBox1";
        QTest::newRow("ScrollBox2") << "ScrollBox2";
        QTest::newRow("FileListBox1") << "FileListBox1";
    }
    void focusIsShown() {
        QFETCH(QString, control);
        auto* widget = form_->findChild<QWidget*>(control);
        QVERIFY(widget);
        QVERIFY(widget->focusPolicy() & Qt::TabFocus);
        form_->Button1->setEnabled(true);
        form_->Button1->setFocus(Qt::TabFocusReason);
        QWidget* around = widget->parentWidget()->parentWidget();
        const QImage without = around->grab().toImage();
        widget->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(widget->hasFocus());
        QTRY_VERIFY(around->grab().toImage() != without);
    }

    // Where the window opens: at the stored place where it fits, moved in
    // where it does not, never larger than the screen's area.
    void windowPlacement_data() {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("placed");
        QTest::newRow("fits") << QRect(186, 169, 825, 545) << QRect(0, 0, 1280, 1024) << QRect(186, 169, 825, 545);
        QTest::newRow("too far right and down") << QRect(186, 169, 825, 545) << QRect(0, 0, 1024, 600)
                                                << QRect(186, 55, 825, 545);
        QTest::newRow("larger than the screen") << QRect(186, 169, 825, 545) << QRect(0, 0, 640, 512)
                                                << QRect(0, 0, 640, 512);
        QTest::newRow("area not at the origin") << QRect(186, 169, 825, 545) << QRect(1280, 30, 1280, 994)
                                                << QRect(1280, 169, 825, 545);
    }
    void windowPlacement() {
        QFETCH(QRect, stored);
        QFETCH(QRect, available);
        QFETCH(QRect, placed);
        QCOMPARE(fitInside(stored, available), placed);
    }

    // A window manager's frame (title bar 19 pixels, borders 1) is fitted in
    // with the window: the client area gives way.
    void framedWindowPlacement_data() {
        QTest::addColumn<QRect>("client");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("fitted");
        QTest::newRow("fits") << QRect(186, 169, 825, 545) << QRect(0, 0, 1280, 1024) << QRect(186, 169, 825, 545);
        QTest::newRow("whole screen at scale 2") << QRect(0, 0, 1600, 1000) << QRect(0, 0, 1600, 1000)
                                                 << QRect(1, 19, 1598, 980);
        QTest::newRow("bottom edge below the screen") << QRect(100, 500, 800, 600) << QRect(0, 0, 1600, 1000)
                                                      << QRect(100, 399, 800, 600);
    }
    void framedWindowPlacement() {
        QFETCH(QRect, client);
        QFETCH(QRect, available);
        QFETCH(QRect, fitted);
        QCOMPARE(fitFramedClient(client, QMargins(1, 19, 1, 1), available), fitted);
    }

    // At any screen scale (the test also runs with QT_SCALE_FACTOR=2) the
    // window opens inside the screen's area, and a picture at its own size
    // shows one picture pixel on one device pixel.
    void opensOnScreenWithCrispPictures() {
        const QRect available = form_->screen()->availableGeometry();
        QVERIFY2(available.contains(form_->frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(form_->x()).arg(form_->y())
                                .arg(form_->width()).arg(form_->height())));
        clickFile("colour.bmp");
        const QImage shown = form_->Image1->grab().toImage();
        const qreal scale = form_->devicePixelRatioF();
        QCOMPARE(shown.devicePixelRatio(), scale);
        const TBitmap picture = colourPicture();
        QVERIFY(shown.width() >= picture.Width() && shown.height() >= picture.Height());
        QVERIFY(shown.width() < picture.Width() + scale && shown.height() < picture.Height() + scale);
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x) {
                const Pixel p = colourAt(picture, x, y);
                const QRgb s = shown.pixel(x, y);
                QVERIFY2(qRed(s) == p.red && qGreen(s) == p.green && qBlue(s) == p.blue,
                         qPrintable(QStringLiteral("row %1, column %2").arg(y).arg(x)));
            }
    }

    // Without a display the program says so in one line and ends with 1; a
    // wrong command line is refused as it is with a display, with status 2.
    void noDisplay_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");
        QTest::newRow("none named") << "" << QStringList() << 1 << "display";
        QTest::newRow("one that does not answer") << ":4711" << QStringList() << 1 << "display";
        QTest::newRow("unknown option, none named") << "" << QStringList{"--bogus"} << 2 << "Unknown option 'bogus'";
        QTest::newRow("two files, one that does not answer")
            << ":4711" << QStringList{"a.bmp", "b.bmp"} << 2 << "one FILE or FOLDER at most";
        QTest::newRow("Qt's own option and a file, none named")
            << "" << QStringList{"-style", "fusion", "a.bmp"} << 1 << "display";
    }
    void noDisplay() {
        QFETCH(QString, display);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, said);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR"})
            environment.remove(QString::fromLatin1(name));
        if (!display.isEmpty()) environment.insert("DISPLAY", display);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QUARNEL_PROGRAM), arguments);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        const QString text = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(text.contains(said), qPrintable(text));
        QCOMPARE(program.exitCode(), status);
        if (status == 1) QCOMPARE(text.count('\n'), 1);
        if (status == 2) QVERIFY2(text.contains("quarnel --help"), qPrintable(text));
    }

    void closeEndsTheWindow() {
        clickFile("colour.bmp");
        menuKeys(Qt::Key_F, Qt::Key_C);
        QTRY_VERIFY(!form_->isVisible());
        QVERIFY(dialogs_->messages.isEmpty());
    }
};

std::unique_ptr<QObject> layoutTests() {
    return std::make_unique<LayoutTest>();
}

#include "test_window_layout.moc"

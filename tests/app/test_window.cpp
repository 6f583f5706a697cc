// The main window driven through its controls, as a user would drive it, on
// Qt's offscreen platform (a 1280 x 1024 screen, see CMakeLists.txt). The
// application's dialogs are answered by a recording stand-in.
#include <QDir>
#include <QFile>
#include <QFocusFrame>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <new>
#include <optional>

#include "frame/Dialogs.h"
#include "RecordingDialogs.h"
#include "frame/TApplication.h"
#include "controls/TDirectoryListBox.h"
#include "controls/TSplitter.h"
#include "controls/TextScale.h"
#include "form/Unit1.h"
#include "controls/Volumes.h"
#include "frame/WindowPlacement.h"
#include "bitmap/TBitmap.h"
#include "imaging/operations.h"

namespace {

// Same order as the bytes of a 24-bit row: blue, green, red.
struct Pixel {
    std::uint8_t blue, green, red;
};

// A 24-bit bitmap of width x height whose pixels come from `colour(x, y)`.
template <typename Colour>
TBitmap makeBitmap(int width, int height, Colour colour) {
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        // Only the first 3 x width bytes of each row are written, blue first, through the row
        // pointer ScanLine returns.
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const Pixel p = colour(x, y);
            row[3 * x] = p.blue;
            row[3 * x + 1] = p.green;
            row[3 * x + 2] = p.red;
        }
    }
    return bitmap;
}

// Reads back the three bytes at column x in the order makeBitmap writes them.
Pixel pixelAt(const TBitmap& bitmap, int x, int y) {
    const std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

// Empty when the two bitmaps hold the same pixels, else where they differ.
QString differences(const TBitmap& actual, const TBitmap& expected) {
    // Sizes are compared before any pixel, so the loop below only indexes pixels that both bitmaps
    // have.
    if (actual.Width() != expected.Width() || actual.Height() != expected.Height())
        return QStringLiteral("size %1 x %2, expected %3 x %4")
            .arg(actual.Width()).arg(actual.Height()).arg(expected.Width()).arg(expected.Height());
    // Scans row by row and stops at the first differing pixel, so the message names only the first
    // difference in reading order.
    for (int y = 0; y < actual.Height(); ++y)
        for (int x = 0; x < actual.Width(); ++x) {
            const Pixel a = pixelAt(actual, x, y), e = pixelAt(expected, x, y);
            if (a.blue != e.blue || a.green != e.green || a.red != e.red)
                return QStringLiteral("row %1, column %2: (%3, %4, %5), expected (%6, %7, %8)")
                    .arg(y).arg(x).arg(a.blue).arg(a.green).arg(a.red)
                    .arg(e.blue).arg(e.green).arg(e.red);
        }
    // An empty result means equal, so QCOMPARE against QString() prints the first difference when
    // a test fails.
    return {};
}

// The colour fixture: a gradient with a bright square, 6 x 5.
TBitmap colourPicture() {
    // Inside x 2..3, y 1..3 every pixel is blue 240, green 250, red 230; elsewhere, e.g. at (5,
    // 4): blue 100, green 120, red 110, all within a byte.
    return makeBitmap(6, 5, [](int x, int y) {
        if (x >= 2 && x <= 3 && y >= 1 && y <= 3) return Pixel{240, 250, 230};
        return Pixel{std::uint8_t(20 * x), std::uint8_t(30 * y), std::uint8_t(10 + 5 * x * y)};
    });
}

// Pure red, green and blue: gray levels 76, 150 and 27.
TBitmap primariesPicture() {
    // Pixel x 0 has red 255, x 1 green 255, x 2 blue 255. With the weights (28 blue + 151 green +
    // 77 red) >> 8, red gives 77 x 255 >> 8 = 76.
    return makeBitmap(3, 1, [](int x, int) {
        return x == 0 ? Pixel{0, 0, 255} : x == 1 ? Pixel{0, 255, 0} : Pixel{255, 0, 0};
    });
}

// Black 5 x 5 with one pixel of gray level 100 in the middle: the pixels
// beside it have a Sobel magnitude of exactly 200.
TBitmap dotPicture() {
    // At (1, 2) the dot sits under a weight of 2 in the horizontal Sobel kernel: 2 x 100 = 200,
    // with no vertical part. At the diagonal (1, 1) both gradients are 100, a magnitude of about
    // 141.4.
    return makeBitmap(5, 5, [](int x, int y) {
        return x == 2 && y == 2 ? Pixel{100, 100, 100} : Pixel{0, 0, 0};
    });
}

// The expected gray picture comes from the library's own grayPass on a copy, so the test checks
// that the window shows that pass's result.
TBitmap grayOf(const TBitmap& source) {
    TBitmap gray;
    gray.Assign(source);
    imaging::grayPass(gray);
    return gray;
}

// Expected binary picture: white in all three channels where the gray level is strictly above the
// threshold, else black.
TBitmap binaryOf(const TBitmap& source, int threshold) {
    return makeBitmap(source.Width(), source.Height(), [&](int x, int y) {
        const Pixel p = pixelAt(source, x, y);
        const std::uint8_t v = imaging::grayLevel(p.blue, p.green, p.red) > threshold ? 255 : 0;
        return Pixel{v, v, v};
    });
}

// A failed open returns only from this helper; the calling test is marked failed and goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Raises `text` (or another kind of error) when it receives any event.
class Thrower : public QObject {
public:
    // Set by each test before it sends an event.
    std::function<void()> raise;
    // Every event, of any type, calls raise, so the exception leaves event() during delivery;
    // errorBoxText expects it to come back as exactly one recorded error text.
    bool event(QEvent*) override {
        raise();
        return true;
    }
};

}  // namespace

// init gives each test function a fresh window and fresh dialogs and cleanup drops them, while the
// temporary folder and its files stay for the whole run.
class WindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // The test owns the window; the global FormMain points at the same object while a test runs.
    std::unique_ptr<TFormMain> form_;
    // Made anew in init, so every test starts counting with the one change from the list's
    // start-up read.
    std::unique_ptr<QSignalSpy> changes_;  // FileListBox1's changed()
    // Replaced in each init; setDialogs takes ownership, so this pointer is only read, never
    // deleted here.
    RecordingDialogs* dialogs_ = nullptr;   // owned by the application

    // The cast holds because main constructs a TApplication.
    TApplication* app() const { return static_cast<TApplication*>(qApp); }
    QString statusText() const { return form_->StatusBar1Text->text(); }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // Entry texts in the order the list shows them.
    QStringList listed() const {
        QStringList names;
        for (int i = 0; i < form_->FileListBox1->count(); ++i) names << form_->FileListBox1->item(i)->text();
        return names;
    }

    // Clicks the entry `name` of the file list.
    void clickFile(const QString& name) {
        // The name must match exactly one entry; scrolling first keeps its rectangle inside the
        // viewport for the click.
        auto items = form_->FileListBox1->findItems(name, Qt::MatchExactly);
        QVERIFY2(items.size() == 1, qPrintable(name));
        form_->FileListBox1->scrollToItem(items.first());
        const QPoint at = form_->FileListBox1->visualItemRect(items.first()).center();
        QTest::mouseClick(form_->FileListBox1->viewport(), Qt::LeftButton, {}, at);
    }

    // Opens a menu with Alt and its access key, then picks an item by key.
    void menuKeys(Qt::Key menu, Qt::Key item) {
        // The popup can appear after the key event returns, so QTRY_VERIFY polls until it is
        // active before the item key is sent.
        QTest::keyClick(form_.get(), menu, Qt::AltModifier);
        QWidget* popup = nullptr;
        QTRY_VERIFY((popup = QApplication::activePopupWidget()) != nullptr);
        QTest::keyClick(popup, item);
    }

    void clickButton(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // The slider moved one step left with the keyboard, then set to `value`.
    void moveSlider(int value) {
        form_->ScrollBar1->setFocus();
        // From the start value 128 the key takes the slider to 127 before setValue, so a target of
        // 127 would yield only the key's change.
        QTest::keyClick(form_->ScrollBar1, Qt::Key_Left);
        form_->ScrollBar1->setValue(value);
    }

    // Null while the image has no graphic; callers check where that can happen.
    const TBitmap* shown(TImage* image) const { return image->Picture.Graphic(); }

    // Sends a drag to a splitter's handle: press at its centre, move by
    // `delta`, then release, or press Esc before releasing.
    static void drag(TSplitter* splitter, QPoint delta, bool cancel) {
        // handle(1) is the handle between the splitter's two widgets; events go straight to it, so
        // each needs its global position from mapToGlobal.
        QWidget* handle = splitter->handle(1);
        const QPoint from = handle->rect().center();
        const QPoint to = from + delta;
        auto send = [handle](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, handle->mapToGlobal(at), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(handle, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        // A move to the midpoint first, then to the end point, while the left button stays held.
        send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        // Esc arrives while the button is still down, before the release.
        if (cancel) QTest::keyClick(handle, Qt::Key_Escape);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

private slots:
    // Valid pictures next to broken files: zero bytes, 20 bytes of 'x', and 5 bytes starting with
    // BM. It also writes names without a lone .bmp extension, a hidden file, a sub folder holding
    // one picture and an empty out folder for saves.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        colourPicture().SaveToFile(path("colour.bmp").toStdString());
        primariesPicture().SaveToFile(path("primaries.bmp").toStdString());
        dotPicture().SaveToFile(path("dot.bmp").toStdString());
        colourPicture().SaveToFile(path("UPPER.BMP").toStdString());
        colourPicture().SaveToFile(path(".hidden.bmp").toStdString());
        writeFile(path("empty.bmp"), {});
        writeFile(path("notbitmap.bmp"), QByteArray(20, 'x'));
        writeFile(path("short.bmp"), QByteArray("BM\x10\0\0", 5));
        writeFile(path("notes.txt"), "text");
        writeFile(path("photo.bmp.txt"), "text");
        QVERIFY(QDir(dir_.path()).mkpath("sub"));
        QVERIFY(QDir(dir_.path()).mkpath("out"));
        primariesPicture().SaveToFile(path("sub/inner.bmp").toStdString());

    }

    // Clears the application's dialogs after the last test.
    void cleanupTestCase() { app()->setDialogs(nullptr); }

    void init() {
        // The browser starts at the current directory, so each test points it at the temporary
        // folder before the window exists.
        QVERIFY(QDir::setCurrent(dir_.path()));
        auto dialogs = std::make_unique<RecordingDialogs>();
        dialogs_ = dialogs.get();
        // The dialogs are installed before the window is made, and each test gets a fresh
        // recording with empty lists.
        app()->setDialogs(std::move(dialogs));
        form_ = std::make_unique<TFormMain>();
        FormMain = form_.get();
        changes_ = std::make_unique<QSignalSpy>(form_->FileListBox1, &TFileListBox::changed);
        TApplication::showMainForm(*form_);
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }

    void cleanup() {
        // The spy goes before the form that owns the list it watches; FormMain is then cleared so
        // no pointer outlives the window.
        changes_.reset();
        form_.reset();
        FormMain = nullptr;
    }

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
        // Sorted without regard to case (UPPER.BMP after short.bmp); .hidden.bmp, the .txt names
        // and the folders are absent.
        QCOMPARE(listed(), (QStringList{"colour.bmp", "dot.bmp", "empty.bmp", "notbitmap.bmp",
                                        "primaries.bmp", "short.bmp", "UPPER.BMP"}));
        QVERIFY(form_->FileListBox1->selectedItems().isEmpty());
        QCOMPARE(changes_->count(), 1);
        // The drive box shows the root of the mounted volume that holds the current folder.
        QCOMPARE(form_->DriveComboBox1->Drive(), volumeRootOf(dir_.path(), mountedVolumeRoots()));
        // The stored place and sizes where the screen has room for them: at
        // the design text height Panel2 is 677 x 443 and the left picture
        // pane half of it, rounded down.
        const QRect available = form_->screen()->availableGeometry();
        // The stored client area is 825 x 484; its frame height is the form's height minus
        // ClientArea's, added to 484.
        const QRect stored(QPoint(186, 169), QSize(825, form_->height() - form_->ClientArea->height() + 484));
        QVERIFY(available.contains(form_->frameGeometry()));
        // Where the stored rectangle does not fit, the placement rules tested in windowPlacement
        // move it, so only the fitting case checks the exact position.
        if (available.contains(stored)) QCOMPARE(form_->pos(), stored.topLeft());
        // Exact sizes hold only at the design text height: 145 + 3 + 677 = 825 across with a
        // 3-pixel handle, and 41 + 443 = 484 down.
        if (available.contains(stored) && form_->ClientArea->fontMetrics().height() == kDesignTextHeight) {
            QCOMPARE(form_->ClientArea->width(), 825);
            QCOMPARE(form_->Panel3->height(), 41);
            QCOMPARE(form_->Panel1->size(), QSize(145, 443));
            QCOMPARE(form_->Panel2->size(), QSize(677, 443));
            QCOMPARE(form_->Panel4->height(), 24);
            QCOMPARE(form_->DirectoryListBox1->height(), 97);
            // Panel5 is 677 / 2 = 338; Panel6 gets 677 - 2 bevel pixels - 338 - 3 = 334.
            QCOMPARE(form_->Panel5->width(), 338);
            QCOMPARE(form_->Panel6->width(), 334);
            // At least 75 wide, more when the button's text needs it.
            QCOMPARE(form_->Button2->size(), QSize(qMax(75, form_->Button2->sizeHint().width()), 25));
        }
        // This half-width rule holds at any text height.
        QCOMPARE(form_->Panel5->width(), form_->Panel2->width() / 2);
        // Top to bottom: menu, tool bar, the panes, the status bar; left to
        // right: the browser, Splitter1, the pictures.
        QVERIFY(form_->Panel3->mapTo(form_.get(), QPoint(0, 0)).y() >= form_->MainMenu1->height());
        QCOMPARE(form_->Splitter1->y(), form_->Panel3->y() + form_->Panel3->height());
        QCOMPARE(form_->StatusBar1->geometry().bottom(), form_->rect().bottom());
        // Panel2 starts just after Panel1 and Splitter1's handle.
        QCOMPARE(form_->Panel2->x(), form_->Panel1->width() + form_->Splitter1->handleWidth());
    }

    void loadFromFileList_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width");
        QTest::newRow("colour") << "colour.bmp" << 6;
        QTest::newRow("upper-case name") << "UPPER.BMP" << 6;
        // A zero-byte file loads as an empty picture without an error.
        QTest::newRow("zero-byte file") << "empty.bmp" << 0;
    }
    void loadFromFileList() {
        QFETCH(QString, name);
        QFETCH(int, width);
        clickFile(name);
        // Two changes: the start-up read and this selection.
        QCOMPARE(changes_->count(), 2);
        QVERIFY(dialogs_->errors.isEmpty());
        // The title carries the full path of the loaded file.
        QCOMPARE(form_->windowTitle(), "Thanks to Halvorik " + path(name));
        QCOMPARE(statusText(), QStringLiteral("gray"));
        QCOMPARE(form_->Mode, int(mdGray));
        QVERIFY(form_->Button1->isEnabled());
        QVERIFY(form_->Button2->isEnabled());
        const TBitmap* source = shown(form_->Image1);
        const TBitmap* gray = shown(form_->Image2);
        QVERIFY(source && gray);
        QCOMPARE(source->Width(), width);
        // For the zero-byte file both panes hold empty bitmaps and nothing more is checked.
        if (width == 0) {
            QVERIFY(source->Empty() && gray->Empty());
            return;
        }
        QCOMPARE(differences(*source, colourPicture()), QString());
        QCOMPARE(differences(*gray, grayOf(colourPicture())), QString());
        // Shown at 1:1 straight from the bitmap's own rows.
        QCOMPARE(form_->Image1->size(), QSize(6, 5));
        // Same address: the pane shows the bitmap's rows without a copy.
        QCOMPARE(form_->Image2->displayedImage().constBits(), gray->Bits());
    }

    void selectionThatLoadsNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("no extension .bmp") << "notes.txt";
        QTest::newRow("two extensions") << "photo.bmp.txt";
    }
    void selectionThatLoadsNothing() {
        QFETCH(QString, name);
        // The mask "*" lists every file, so names that do not end in a lone .bmp can be clicked.
        form_->FileListBox1->setMask("*");
        clickFile(name);
        QCOMPARE(changes_->count(), 3);  // start-up, new mask, selection
        QCOMPARE(form_->windowTitle(), QStringLiteral("Quarnel"));
        QCOMPARE(form_->Mode, int(mdNone));
        QCOMPARE(statusText(), QStringLiteral("Thanks to Halvorik"));
        QVERIFY(!form_->Image1->Picture.HasGraphic());
        QVERIFY(!form_->Button1->isEnabled());
        QVERIFY(dialogs_->errors.isEmpty());
    }

    void thresholdOperations_data() {
        QTest::addColumn<bool>("sobel");
        QTest::newRow("binary") << false;
        QTest::newRow("Sobel") << true;
    }
    void thresholdOperations() {
        QFETCH(bool, sobel);
        const QString file = sobel ? "dot.bmp" : "primaries.bmp";
        const QString status = sobel ? "Sobel edge detection" : "binary";
        clickFile(file);
        // Sobel comes from the menu by its keys, binary from Button2.
        if (sobel)
            menuKeys(Qt::Key_E, Qt::Key_S);
        else
            clickButton(form_->Button2);
        QCOMPARE(form_->Mode, sobel ? int(mdSobel) : int(mdBinary));
        QCOMPARE(statusText(), status);
        // Switching the operation keeps the threshold at 128.
        QCOMPARE(form_->Edit1->text(), QStringLiteral("128"));

        // Each slider position recomputes from the source picture; the
        // threshold sits exactly on a boundary: one step flips the pixel.
        struct Step {
            int threshold;
            int x, y;
            std::uint8_t expected;
        };
        // Sobel turns a pixel white once the threshold reaches its magnitude: 199 black and 200
        // white at (1, 2), 141 black and 142 white at (1, 1) for about 141.4. Binary turns it
        // white only above the gray level: red's 76 is white at 75 and black at 76, green's 150 is
        // black at 150 and white at 149.
        const std::vector<Step> steps =
            sobel ? std::vector<Step>{{199, 1, 2, 0}, {200, 1, 2, 255}, {141, 1, 1, 0}, {142, 1, 1, 255}}
                  : std::vector<Step>{{75, 0, 0, 255}, {76, 0, 0, 0}, {150, 1, 0, 0}, {149, 1, 0, 255}};
        for (const Step& step : steps) {
            moveSlider(step.threshold);
            QCOMPARE(form_->Edit1->text(), QString::number(step.threshold));
            const TBitmap* result = shown(form_->Image2);
            QVERIFY(result);
            // The result is gray, so the green channel stands for all three.
            QCOMPARE(pixelAt(*result, step.x, step.y).green, step.expected);
            QCOMPARE(statusText(), status);
            QCOMPARE(form_->Mode, sobel ? int(mdSobel) : int(mdBinary));
        }
        // The last step leaves threshold 149: red 76 and blue 27 black, green 150 white.
        if (!sobel) QCOMPARE(differences(*shown(form_->Image2), binaryOf(primariesPicture(), 149)), QString());
        // The source picture is never touched.
        QCOMPARE(differences(*shown(form_->Image1), sobel ? dotPicture() : primariesPicture()), QString());
    }

    void sliderIdle_data() {
        QTest::addColumn<bool>("loaded");
        QTest::newRow("mdNone") << false;
        QTest::newRow("mdGray") << true;
    }
    // In the gray mode and with nothing loaded the slider moves, but Edit1, the status text, the
    // mode and the shown bitmap stay as they were.
    void sliderIdle() {
        QFETCH(bool, loaded);
        if (loaded) clickFile("colour.bmp");
        const TBitmap* before = shown(form_->Image2);
        // The pixel address is kept too, so a recompute into the same bitmap would also be caught.
        const std::uint8_t* pixels = before ? before->Bits() : nullptr;
        const QString status = statusText();
        moveSlider(40);
        QCOMPARE(form_->ScrollBar1->value(), 40);
        QCOMPARE(form_->Edit1->text(), QStringLiteral("128"));
        QCOMPARE(statusText(), status);
        QCOMPARE(form_->Mode, loaded ? int(mdGray) : int(mdNone));
        QCOMPARE(shown(form_->Image2), before);
        if (before) QCOMPARE(before->Bits(), pixels);
    }

    void sobelBeforeAnyLoad() {
        // Sobel can be chosen with nothing loaded; Image2 then holds an empty bitmap and Edit1
        // follows the slider (7 below).
        menuKeys(Qt::Key_E, Qt::Key_S);
        QCOMPARE(form_->Mode, int(mdSobel));
        QCOMPARE(statusText(), QStringLiteral("Sobel edge detection"));
        QCOMPARE(form_->Edit1->text(), QStringLiteral("128"));
        QVERIFY(shown(form_->Image2) && shown(form_->Image2)->Empty());
        moveSlider(7);
        QCOMPARE(form_->Edit1->text(), QStringLiteral("7"));
        // Save with only that empty result reports there is nothing to save and asks for no file
        // name.
        menuKeys(Qt::Key_F, Qt::Key_S);
        QCOMPARE(dialogs_->messages, QStringList{"No image to save!"});
        QCOMPARE(dialogs_->saveAsked, 0);
        QVERIFY(dialogs_->errors.isEmpty());
    }

    void failedLoadChangesNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("not a bitmap") << "notbitmap.bmp" << "Bitmap image is not valid.";
        QTest::newRow("cut short") << "short.bmp" << "Stream read error.";
        QTest::newRow("gone since listed") << "gone.bmp" << "Cannot open file %1.";
    }
    void failedLoadChangesNothing() {
        QFETCH(QString, name);
        QFETCH(QString, error);
        // Creates the file, lets the list read it, then deletes it, so the list offers a file that
        // no longer exists.
        if (name == "gone.bmp") {
            colourPicture().SaveToFile(path(name).toStdString());
            form_->FileListBox1->Update();
            QVERIFY(QFile::remove(path(name)));
        }
        clickFile("colour.bmp");
        clickButton(form_->Button2);
        const TBitmap* source = shown(form_->Image1);
        const TBitmap* result = shown(form_->Image2);
        const QString caption = form_->windowTitle();

        clickFile(name);
        // One error, with the full path put into %1 for the missing file.
        QCOMPARE(dialogs_->errors, QStringList{error.contains("%1") ? error.arg(path(name)) : error});
        QCOMPARE(form_->windowTitle(), caption);
        QCOMPARE(form_->Mode, int(mdBinary));
        QCOMPARE(statusText(), QStringLiteral("binary"));
        // The same bitmap objects as before: a failed load replaces nothing.
        QCOMPARE(shown(form_->Image1), source);
        QCOMPARE(shown(form_->Image2), result);
        QCOMPARE(differences(*source, colourPicture()), QString());
        QVERIFY(form_->Button2->isEnabled());
        // The window goes on working: the slider still re-runs binary.
        moveSlider(10);
        QCOMPARE(differences(*shown(form_->Image2), binaryOf(colourPicture(), 10)), QString());
    }

    void saveWithNothingToSave() {
        menuKeys(Qt::Key_F, Qt::Key_S);
        QCOMPARE(dialogs_->messages, QStringList{"No image to save!"});
        QCOMPARE(dialogs_->saveAsked, 0);
        // Asking for the bitmap leaves an empty one in Image2, nothing else.
        QVERIFY(shown(form_->Image2) && shown(form_->Image2)->Empty());
        QCOMPARE(statusText(), QStringLiteral("Thanks to Halvorik"));
    }

    void save_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension gets .bmp") << "out/result" << "out/result.bmp";
        QTest::newRow("other extension kept") << "out/result.png" << "out/result.png";
        QTest::newRow("cancelled") << "" << "";
    }
    void save() {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        // The out folder is emptied for each row, so the listing below holds only this row's file.
        QDir(path("out")).removeRecursively();
        QVERIFY(QDir(dir_.path()).mkpath("out"));
        // An existing file is replaced without a question.
        if (!written.isEmpty()) writeFile(path(written), "old");

        clickFile("colour.bmp");
        // The cancelled row leaves saveAnswer unset and expects no file at all.
        if (!typed.isEmpty()) dialogs_->saveAnswer = path(typed);
        menuKeys(Qt::Key_F, Qt::Key_S);
        QCOMPARE(dialogs_->saveAsked, 1);
        QVERIFY(dialogs_->messages.isEmpty());
        QVERIFY(dialogs_->errors.isEmpty());
        QCOMPARE(statusText(), QStringLiteral("gray"));
        const QStringList files = QDir(path("out")).entryList(QDir::Files);
        if (written.isEmpty()) {
            QVERIFY(files.isEmpty());
            return;
        }
        // Exactly one file, the earlier "old" content replaced.
        QCOMPARE(files, QStringList{QFileInfo(written).fileName()});
        TBitmap reread;
        reread.LoadFromFile(path(written).toStdString());
        // What is saved is the gray result shown in Image2, not the source.
        QCOMPARE(differences(reread, grayOf(colourPicture())), QString());
    }

    void saveToUncreatableFile() {
        clickFile("colour.bmp");
        dialogs_->saveAnswer = path("missing-folder/result");
        menuKeys(Qt::Key_F, Qt::Key_S);
        // The .bmp extension is added before creating the file fails, so the error names the path
        // with it.
        QCOMPARE(dialogs_->errors, QStringList{"Cannot create file " + path("missing-folder/result.bmp") + "."});
        QCOMPARE(statusText(), QStringLiteral("gray"));
    }

    void errorBoxText_data() {
        QTest::addColumn<int>("kind");  // 0 the library's error, 1 out of memory, 2 anything else
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ends in a letter") << 0 << "Bitmap image is not valid" << "Bitmap image is not valid.";
        QTest::newRow("ends in a period") << 0 << "Done." << "Done.";
        QTest::newRow("ends in !") << 0 << "No image!" << "No image!";
        QTest::newRow("ends in a blank") << 0 << "Trailing " << "Trailing ";
        QTest::newRow("ends in a digit") << 0 << "Code: 8" << "Code: 8.";
        QTest::newRow("ends in /") << 0 << "Cannot create file /tmp/" << "Cannot create file /tmp/.";
        QTest::newRow("ends in non-ASCII") << 0 << "Fehler ä" << "Fehler ä.";
        QTest::newRow("empty") << 0 << "" << "";
        QTest::newRow("out of memory") << 1 << "" << "Out of memory.";
        QTest::newRow("other kind") << 2 << "" << "An unexpected error stopped the operation.";
    }
    // Rows show the rule for library errors: a period is added after a letter, a digit, '/' or a
    // non-ASCII letter, but not after '.', '!' or a blank, and an empty text stays empty. Out of
    // memory and any other thrown value get fixed texts.
    void errorBoxText() {
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        Thrower thrower;
        thrower.raise = [&] {
            if (kind == 0) throw EInvalidGraphicOperation(message.toStdString());
            if (kind == 1) throw std::bad_alloc();
            // An int, not a standard exception, covers the last kind.
            throw 42;
        };
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&thrower, &event);  // through the application frame
        QCOMPARE(dialogs_->errors, QStringList{shown});
    }

    void panel2ResizeRounding_data() {
        QTest::addColumn<int>("panel2Width");
        QTest::addColumn<int>("panel5Width");
        QTest::newRow("677") << 677 << 338;
        QTest::newRow("678") << 678 << 339;
        QTest::newRow("1001") << 1001 << 500;
    }
    void panel2ResizeRounding() {
        QFETCH(int, panel2Width);
        QFETCH(int, panel5Width);
        // Everything outside Panel2, so the window width gives Panel2 exactly the row's width.
        const int others = form_->width() - form_->Panel2->width();
        form_->resize(panel2Width + others, form_->height());
        // Waits for the layout to apply the new window size.
        QTRY_COMPARE(form_->Panel2->width(), panel2Width);
        // Rounded down: 1001 gives 500.
        QCOMPARE(form_->Panel5->width(), panel5Width);
        // Splitter4's handle right after Panel5, Panel6 the rest of Panel2's
        // inside (a one-pixel bevel on each side).
        const QList<int> sizes = form_->Splitter4->sizes();
        QCOMPARE(sizes.at(0), panel5Width);
        // E.g. for 678: 678 - 2 - 339 - handle width.
        QCOMPARE(sizes.at(1), panel2Width - 2 - panel5Width - form_->Splitter4->handleWidth());
        QCOMPARE(form_->Panel6->width(), sizes.at(1));
    }

    void fileListChangeEvents() {
        clickFile("colour.bmp");
        QCOMPARE(changes_->count(), 2);
        // Clicking the selected entry again announces nothing.
        clickFile("colour.bmp");  // the same entry again: silent
        QCOMPARE(changes_->count(), 2);
        // Neither a click below the entries nor Ctrl+click leaves the list
        // without its selection.
        QTest::mouseClick(form_->FileListBox1->viewport(), Qt::LeftButton, {},
                          QPoint(5, form_->FileListBox1->viewport()->height() - 3));
        auto colour = form_->FileListBox1->findItems("colour.bmp", Qt::MatchExactly);
        QTest::mouseClick(form_->FileListBox1->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          form_->FileListBox1->visualItemRect(colour.first()).center());
        // Neither click changed the selection, so the count stays at 2.
        QCOMPARE(changes_->count(), 2);
        QCOMPARE(form_->FileListBox1->FileName(), path("colour.bmp"));
        // The keyboard moves the selection like the mouse.
        QTest::keyClick(form_->FileListBox1, Qt::Key_Down);
        // Down moves to the next sorted entry, dot.bmp, with one change.
        QCOMPARE(changes_->count(), 3);
        QCOMPARE(form_->FileListBox1->FileName(), path("dot.bmp"));
        clickFile("primaries.bmp");
        QCOMPARE(changes_->count(), 4);
        const QString caption = form_->windowTitle();

        // Opening a sub-directory reads the list again with nothing selected.
        auto lines = form_->DirectoryListBox1->findItems("sub", Qt::MatchEndsWith);
        QCOMPARE(lines.size(), 1);
        const QPoint at = form_->DirectoryListBox1->visualItemRect(lines.first()).center();
        // A double click as the system delivers it: press and release, then
        // the double-click event.
        QTest::mouseClick(form_->DirectoryListBox1->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(form_->DirectoryListBox1->viewport(), Qt::LeftButton, {}, at);
        // One change for the new folder; the list holds only inner.bmp, nothing selected.
        QCOMPARE(changes_->count(), 5);
        QCOMPARE(form_->FileListBox1->Directory(), path("sub"));
        QCOMPARE(listed(), QStringList{"inner.bmp"});
        QVERIFY(form_->FileListBox1->FileName().isEmpty());
        // The current directory follows the browser.
        QCOMPARE(QDir::currentPath(), path("sub"));
        // The title and the shown pictures stay from before the folder change.
        QCOMPARE(form_->windowTitle(), caption);
        QCOMPARE(statusText(), QStringLiteral("gray"));
        // "gray" with nothing selected does nothing either.
        clickButton(form_->Button1);
        QCOMPARE(form_->windowTitle(), caption);

        // Enter on the parent's line goes back up.
        auto parent = form_->DirectoryListBox1->findItems(QFileInfo(dir_.path()).fileName(), Qt::MatchEndsWith);
        QCOMPARE(parent.size(), 1);
        form_->DirectoryListBox1->setCurrentItem(parent.first());
        QTest::keyClick(form_->DirectoryListBox1, Qt::Key_Return);
        // Enter on it reads the list again: the sixth change.
        QCOMPARE(changes_->count(), 6);
        QCOMPARE(QDir::currentPath(), dir_.path());
    }

    // Choosing a volume moves the directory list and the file list there,
    // each change announced once; coming back returns to the last folder.
    void driveChoice() {
        const QString home = form_->DriveComboBox1->Drive();
        // Takes the last readable root other than the current one.
        int other = -1;
        for (int i = 0; i < form_->DriveComboBox1->count(); ++i)
            if (form_->DriveComboBox1->itemText(i) != home && QFileInfo(form_->DriveComboBox1->itemText(i)).isReadable())
                other = i;
        if (other < 0) QSKIP("only one mounted volume");
        const QString root = form_->DriveComboBox1->itemText(other);
        QSignalSpy directories(form_->DirectoryListBox1, &TDirectoryListBox::directoryChanged);
        form_->DriveComboBox1->setCurrentIndex(other);
        // QComboBox emits activated only on a user choice, not on setCurrentIndex, so the test
        // emits it itself.
        emit form_->DriveComboBox1->activated(other);
        // One directory change and one file-list change for the switch.
        QCOMPARE(directories.count(), 1);
        QCOMPARE(changes_->count(), 2);
        QCOMPARE(form_->DirectoryListBox1->Directory(), root);
        QCOMPARE(form_->FileListBox1->Directory(), root);
        const int back = form_->DriveComboBox1->findText(home);
        form_->DriveComboBox1->setCurrentIndex(back);
        emit form_->DriveComboBox1->activated(back);
        QCOMPARE(changes_->count(), 3);
        // Back on the first volume the lists return to the folder used there before.
        QCOMPARE(form_->FileListBox1->Directory(), dir_.path());
        QCOMPARE(form_->DriveComboBox1->Drive(), home);
    }

    void splitters_data() {
        QTest::addColumn<QString>("splitter");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("change");  // expected size change; INT_MIN = collapsed
        QTest::newRow("Splitter1 wider") << "Splitter1" << QPoint(40, 0) << false << "Panel1" << 40;
        QTest::newRow("Esc cancels") << "Splitter1" << QPoint(40, 0) << true << "Panel1" << 0;
        QTest::newRow("Splitter2 down") << "Splitter2" << QPoint(0, 20) << false << "Panel4" << 20;
        QTest::newRow("Splitter3 up") << "Splitter3" << QPoint(0, -30) << false << "DirectoryListBox1" << -30;
        // At the design text height Panel5 is 338, so 320 to the left leaves 18 and the row
        // expects the first pane collapsed to zero.
        QTest::newRow("Splitter4 collapses") << "Splitter4" << QPoint(-320, 0) << false << "Panel5" << INT_MIN;
        QTest::newRow("31 pixels stay") << "Splitter2" << QPoint(0, 7) << false << "Panel4" << 7;
    }
    void splitters() {
        QFETCH(QString, splitter);
        QFETCH(QPoint, delta);
        QFETCH(bool, cancel);
        QFETCH(QString, control);
        QFETCH(int, change);
        auto* bar = form_->findChild<TSplitter*>(splitter);
        auto* resized = form_->findChild<QWidget*>(control);
        QVERIFY(bar && resized);
        QCOMPARE(bar->resizedControl(), resized);
        // A horizontal delta means the splitter moves across, so widths are compared; else
        // heights.
        const bool across = delta.x() != 0;
        const int before = across ? resized->width() : resized->height();
        const QSize otherPane = bar->widget(1)->size();
        const int panel2 = form_->Panel2->width();
        drag(bar, delta, cancel);
        const int after = across ? resized->width() : resized->height();
        // firstSize is 0 when collapsed, otherwise the old size plus the change.
        QCOMPARE(bar->firstSize(), change == INT_MIN ? 0 : before + change);
        if (change != INT_MIN) QCOMPARE(after, before + change);
        // The handle sits right after the control it resized, and the other
        // pane takes the rest.
        QWidget* handle = bar->handle(1);
        // The handle's geometry less its margins is the 3-pixel line, placed exactly at firstSize.
        const QRect line = handle->geometry() - handle->contentsMargins();
        QCOMPARE(across ? line.x() : line.y(), bar->firstSize());
        QCOMPARE(across ? line.width() : line.height(), 3);
        // The second widget gets the splitter's extent minus the line and the first size.
        const int rest = bar->extent() - 3 - bar->firstSize();
        QCOMPARE(across ? bar->widget(1)->width() : bar->widget(1)->height(), rest);
        // After Esc the other pane keeps its exact size.
        if (cancel) QCOMPARE(bar->widget(1)->size(), otherPane);
        // The left picture pane is back at half of Panel2 whenever Panel2
        // changed size.
        if (splitter == "Splitter1") {
            // Widening Panel1 by 40 narrows Panel2 by 40, and Panel5 is set back to half of the
            // new width.
            QCOMPARE(form_->Panel2->width(), panel2 - change);
            QCOMPARE(form_->Panel5->width(), form_->Panel2->width() / 2);
        }
    }

    void draggingShowsAHatchedLineAndAppliesOnRelease() {
        QWidget* handle = form_->Splitter4->handle(1);
        const int before = form_->Panel5->width();
        const QPoint from = handle->rect().center();
        auto send = [handle](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, handle->mapToGlobal(at), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(handle, &event);
        };
        const QPoint to = from + QPoint(-50, 0);
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        // During the drag no pane moves; only the line follows the pointer.
        QCOMPARE(form_->Panel5->width(), before);  // nothing moves yet
        // The line: a visible child of the splitter, drawn over the panes at
        // the new place, half of its pixels dark.
        auto* line = form_->findChild<QWidget*>("dragLine");
        QVERIFY(line && line->isVisible());
        QCOMPARE(form_->Splitter4->mapFrom(line->parentWidget(), line->pos()).x(), before - 50);
        // The line is not one of the splitter's widgets; it still has two.
        QCOMPARE(form_->Splitter4->count(), 2);
        const QImage drawn = line->grab().toImage();
        int dark = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) dark += qGray(drawn.pixel(x, y)) < 64;
        // More than a quarter of the grabbed pixels dark, but not all, i.e. a pattern rather than
        // a solid line.
        QVERIFY2(dark * 4 > drawn.width() * drawn.height(), qPrintable(QString::number(dark)));
        QVERIFY(dark < drawn.width() * drawn.height());
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        // The release applies the move: Panel5 is 50 narrower and the line is hidden.
        QCOMPARE(form_->Panel5->width(), before - 50);
        QVERIFY(!line->isVisible());
    }

    void splitterKeepsRoomForTheRest_data() {
        QTest::addColumn<QString>("splitter");
        QTest::addColumn<QString>("rest");  // the control left with 30 pixels
        QTest::newRow("Splitter4") << "Splitter4" << "Panel6";
        QTest::newRow("Splitter1") << "Splitter1" << "Panel2";
        QTest::newRow("Splitter2: DirectoryListBox1 keeps its height") << "Splitter2" << "FileListBox1";
    }
    void splitterKeepsRoomForTheRest() {
        QFETCH(QString, splitter);
        QFETCH(QString, rest);
        auto* bar = form_->findChild<TSplitter*>(splitter);
        auto* left = form_->findChild<QWidget*>(rest);
        const int directoryList = form_->DirectoryListBox1->height();
        const bool across = bar->orientation() == Qt::Horizontal;
        // A drag of 2000 pixels toward the far side stops where the row's control keeps 30 pixels.
        drag(bar, across ? QPoint(2000, 0) : QPoint(0, 2000), false);
        QCOMPARE(across ? left->width() : left->height(), 30);
        // DirectoryListBox1's height must not change in any row.
        QCOMPARE(form_->DirectoryListBox1->height(), directoryList);
    }

    void scaledForAnotherTextHeight() {
        // A font twice as tall as the layout was made for: the stored sizes
        // scale with it, and list rows are tall enough for their text.
        auto big = std::make_unique<TFormMain>();
        QFont font = big->ClientArea->font();
        // The pixel size becomes twice the current text height, so the layout sees a text height
        // about twice the design one.
        font.setPixelSize(2 * QFontMetrics(font).height());
        big->ClientArea->setFont(font);
        const int textHeight = big->ClientArea->fontMetrics().height();
        QVERIFY(textHeight > 20);
        TApplication::showMainForm(*big);
        QVERIFY(QTest::qWaitForWindowExposed(big.get()));
        // The design sizes 145, 24 and 97 scale with the text height through textScaled.
        QCOMPARE(big->Panel1->width(), textScaled(big->ClientArea, 145));
        QCOMPARE(big->Panel4->height(), textScaled(big->ClientArea, 24));
        QCOMPARE(big->DirectoryListBox1->height(), textScaled(big->ClientArea, 97));
        QVERIFY(big->Panel3->height() > 41);
        QVERIFY(big->Button1->height() >= textHeight);
        // The list rows grow with the text.
        QVERIFY(big->FileListBox1->sizeHintForRow(0) >= textHeight);
        QVERIFY(big->DirectoryListBox1->sizeHintForRow(0) >= textHeight);
        QCOMPARE(big->Panel5->width(), big->Panel2->width() / 2);
        // The whole window stays on the screen.
        QVERIFY(big->screen()->availableGeometry().contains(big->frameGeometry()));
        // The second window is gone; FormMain again names the form that init made and cleanup
        // releases.
        big.reset();
        FormMain = form_.get();
    }

    void iconOfApplicationAndWindow() {
        QVERIFY(QApplication::windowIcon().availableSizes().contains(QSize(32, 32)));
        QVERIFY(form_->windowIcon().availableSizes().contains(QSize(32, 32)));
    }

    void volumeOfAPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        // The longest root that contains the path on a whole name wins: /workshop is not under
        // /work, /media/disk/photos goes to /media/disk.
        QTest::newRow("on the root volume") << "/home/user" << "/";
        QTest::newRow("a volume's root itself") << "/work" << "/work";
        QTest::newRow("inside a volume") << "/work/main/src" << "/work";
        QTest::newRow("same prefix, other name") << "/workshop/pictures" << "/";
        QTest::newRow("deeper mount") << "/media/disk/photos" << "/media/disk";
    }
    void volumeOfAPath() {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QCOMPARE(volumeRootOf(path, {"/", "/media/disk", "/work"}), root);
        // Joining to "/" gives one slash, "/a.bmp", not "//a.bmp".
        QCOMPARE(joinPath(root, "a.bmp"), root == "/" ? QString("/a.bmp") : root + "/a.bmp");
    }

    // The threshold slider's keys and buttons: Right and the right arrow
    // raise the position, Left and the left arrow lower it.
    void sliderKeysAndButtons_data() {
        // A nonzero key sends that key; 0 clicks the style sub-control in the next column.
        QTest::addColumn<int>("key");  // 0: click the sub-control instead
        QTest::addColumn<int>("control");
        QTest::addColumn<int>("expected");
        QTest::newRow("Right") << int(Qt::Key_Right) << 0 << 129;
        QTest::newRow("Left") << int(Qt::Key_Left) << 0 << 127;
        // Up and Page Up lower the value like Left, Down and Page Down raise it; from 128 every
        // step is 1, so the page step is 1 as well.
        QTest::newRow("Up") << int(Qt::Key_Up) << 0 << 127;
        QTest::newRow("Down") << int(Qt::Key_Down) << 0 << 129;
        QTest::newRow("Page Up") << int(Qt::Key_PageUp) << 0 << 127;
        QTest::newRow("Page Down") << int(Qt::Key_PageDown) << 0 << 129;
        // Home and End go to the range ends 0 and 255.
        QTest::newRow("Home") << int(Qt::Key_Home) << 0 << 0;
        QTest::newRow("End") << int(Qt::Key_End) << 0 << 255;
        QTest::newRow("right arrow button") << 0 << int(QStyle::SC_ScrollBarAddLine) << 129;
        QTest::newRow("left arrow button") << 0 << int(QStyle::SC_ScrollBarSubLine) << 127;
        QTest::newRow("trough right of the thumb") << 0 << int(QStyle::SC_ScrollBarAddPage) << 129;
        QTest::newRow("trough left of the thumb") << 0 << int(QStyle::SC_ScrollBarSubPage) << 127;
    }
    void sliderKeysAndButtons() {
        QFETCH(int, key);
        QFETCH(int, control);
        QFETCH(int, expected);
        QScrollBar* slider = form_->ScrollBar1;
        QSignalSpy moved(slider, &QScrollBar::valueChanged);
        if (key) {
            slider->setFocus();
            QTest::keyClick(slider, Qt::Key(key));
        } else {
            // Builds the slider's style option by hand so the style can say where each sub-control
            // lies.
            QStyleOptionSlider option;
            option.initFrom(slider);
            option.orientation = slider->orientation();
            option.minimum = slider->minimum();
            option.maximum = slider->maximum();
            option.sliderPosition = option.sliderValue = slider->value();
            option.singleStep = slider->singleStep();
            option.pageStep = slider->pageStep();
            option.upsideDown = slider->invertedAppearance();
            const QRect part = slider->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                               QStyle::SubControl(control), slider);
            QVERIFY(!part.isEmpty());
            QTest::mousePress(slider, Qt::LeftButton, {}, part.center());
            QTest::mouseRelease(slider, Qt::LeftButton, {}, part.center());
        }
        QCOMPARE(slider->value(), expected);
        // Exactly one valueChanged for each key or click.
        QCOMPARE(moved.count(), 1);
    }

    // With nothing selected, the first Down selects and loads the first
    // entry, also in a folder of one file.
    void firstDownSelectsTheFirstFile_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("first");
        QTest::newRow("several files") << "" << "colour.bmp";
        QTest::newRow("one file") << "sub" << "inner.bmp";
    }
    void firstDownSelectsTheFirstFile() {
        QFETCH(QString, folder);
        QFETCH(QString, first);
        // Setting the directory list moves the file list with it, still with nothing selected.
        if (!folder.isEmpty()) form_->DirectoryListBox1->setDirectory(path(folder));
        form_->FileListBox1->setFocus();
        QVERIFY(form_->FileListBox1->FileName().isEmpty());
        QTest::keyClick(form_->FileListBox1, Qt::Key_Down);
        QCOMPARE(form_->FileListBox1->FileName(), QDir(dir_.path()).filePath(folder.isEmpty() ? first : folder + "/" + first));
        // The first Down selects the first entry and loads it.
        QCOMPARE(form_->windowTitle(), "Thanks to Halvorik " + form_->FileListBox1->FileName());
        QCOMPARE(form_->Mode, int(mdGray));
        // From there Down moves on as usual.
        if (folder.isEmpty()) {
            QTest::keyClick(form_->FileListBox1, Qt::Key_Down);
            QCOMPARE(form_->FileListBox1->FileName(), path("dot.bmp"));
        }
    }

    // The keyboard starts in the browser and Tab follows the stored order.
    void tabOrder() {
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        // At start the focus is on the drive box.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form_->DriveComboBox1));
        // Loading a file enables Button1 and Button2 so Tab can stop on them.
        clickFile("colour.bmp");  // enables the buttons
        form_->DriveComboBox1->setFocus(Qt::TabFocusReason);
        const QList<QWidget*> order{form_->DirectoryListBox1, form_->FileListBox1, form_->ScrollBox1,
                                    form_->ScrollBox2, form_->Button1, form_->Button2,
                                    form_->ScrollBar1, form_->Edit1, form_->DriveComboBox1};
        for (QWidget* next : order) {
            // Tab is sent to whichever widget has the focus; the order ends back on the drive box.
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
        // A disabled button cannot take focus, so Button1 is enabled to hold it first.
        form_->Button1->setEnabled(true);
        form_->Button1->setFocus(Qt::TabFocusReason);
        // Grabs the widget's grandparent, so a focus mark drawn around the widget, outside its own
        // area, also counts.
        QWidget* around = widget->parentWidget()->parentWidget();
        const QImage without = around->grab().toImage();
        widget->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(widget->hasFocus());
        // Repainting can come later, so the comparison polls.
        QTRY_VERIFY(around->grab().toImage() != without);
    }

    // The notice box is wide enough for its caption, "Quarnel", beside a
    // title bar's icon and three buttons (each a title bar's height wide)
    // and a title bar's height of margins.
    void noticeBoxShowsItsCaption() {
        // The system dialogs for this test only; the single-shot runs once the modal box's own
        // event loop runs.
        app()->setDialogs(std::make_unique<SystemDialogs>());
        int width = 0;
        QString caption;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            width = box->width();
            caption = box->windowTitle();
            box->accept();
        });
        // With nothing loaded Save shows the notice, which the timer reads and accepts.
        form_->Save1->trigger();
        // The next init installs recording dialogs again.
        app()->setDialogs(nullptr);
        QCOMPARE(caption, QStringLiteral("Quarnel"));
        QFont bold = QApplication::font();
        bold.setBold(true);
        const int bar = form_->style()->pixelMetric(QStyle::PM_TitleBarHeight);
        // The bold caption's width plus five title-bar heights: icon, three buttons and the
        // margins.
        QVERIFY2(width >= QFontMetrics(bold).horizontalAdvance(caption) + 5 * bar, qPrintable(QString::number(width)));
    }

    // Where the window opens: at the stored place where it fits, moved in
    // where it does not, never larger than the screen's area.
    void windowPlacement_data() {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("placed");
        QTest::newRow("fits") << QRect(186, 169, 825, 545) << QRect(0, 0, 1280, 1024) << QRect(186, 169, 825, 545);
        // 169 + 545 = 714 passes 600, so y becomes 600 - 545 = 55; x ends at 1011 within 1024 and
        // stays.
        QTest::newRow("too far right and down") << QRect(186, 169, 825, 545) << QRect(0, 0, 1024, 600)
                                                << QRect(186, 55, 825, 545);
        // Larger than the area: clipped to the whole area.
        QTest::newRow("larger than the screen") << QRect(186, 169, 825, 545) << QRect(0, 0, 640, 512)
                                                << QRect(0, 0, 640, 512);
        // x 186 lies left of the area, so it moves to 1280; y 169 is inside 30..1024 and stays.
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
        // The frame must fit too: 1600 - 2 = 1598 wide, 1000 - 20 = 980 high, at (1, 19).
        QTest::newRow("whole screen at scale 2") << QRect(0, 0, 1600, 1000) << QRect(0, 0, 1600, 1000)
                                                 << QRect(1, 19, 1598, 980);
        // 500 + 600 + 1 bottom border = 1101 passes 1000, so the client rises to 1000 - 1 - 600 =
        // 399.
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
        // The grab is at the screen's device pixel ratio.
        QCOMPARE(shown.devicePixelRatio(), scale);
        const TBitmap picture = colourPicture();
        QVERIFY(shown.width() >= picture.Width() && shown.height() >= picture.Height());
        // In device pixels the grab holds the whole picture and is less than one logical pixel
        // larger.
        QVERIFY(shown.width() < picture.Width() + scale && shown.height() < picture.Height() + scale);
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x) {
                const Pixel p = pixelAt(picture, x, y);
                // Device pixel (x, y) must carry picture pixel (x, y) exactly.
                const QRgb s = shown.pixel(x, y);
                QVERIFY2(qRed(s) == p.red && qGreen(s) == p.green && qBlue(s) == p.blue,
                         qPrintable(QStringLiteral("row %1, column %2").arg(y).arg(x)));
            }
    }

    // Without a display the program says so in one line and ends with 1.
    void noDisplay_data() {
        QTest::addColumn<QString>("display");
        QTest::newRow("none named") << "";
        QTest::newRow("one that does not answer") << ":4711";
    }
    void noDisplay() {
        QFETCH(QString, display);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removes every variable that could name a display, platform or scale, so the child sees
        // only the row's DISPLAY.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR"})
            environment.remove(QString::fromLatin1(name));
        if (!display.isEmpty()) environment.insert("DISPLAY", display);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QUARNEL_PROGRAM), {});
        // The program runs as its own process; it must end within 20 seconds, normally, with code
        // 1.
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QString said = QString::fromLocal8Bit(program.readAllStandardError());
        // Exactly one line on standard error.
        QCOMPARE(said.count('\n'), 1);
        QVERIFY2(said.contains("display"), qPrintable(said));
    }

    void closeEndsTheWindow() {
        clickFile("colour.bmp");
        menuKeys(Qt::Key_F, Qt::Key_C);
        // The menu's close hides the window without any notice.
        QTRY_VERIFY(!form_->isVisible());
        QVERIFY(dialogs_->messages.isEmpty());
    }
};

int main(int argc, char* argv[]) {
    // A TApplication, so app()'s cast holds in every test.
    TApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Quarnel"));
    // Closing a window in a test must not end the run.
    app.setQuitOnLastWindowClosed(false);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window.moc"

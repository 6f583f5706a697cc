// The main window driven through its controls, as a user would drive it, on
// Qt's offscreen platform. Dialogs are answered through DialogHooks.
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <new>
#include <optional>

#include "Dialogs.h"
#include "TApplication.h"
#include "TDirectoryListBox.h"
#include "TSplitter.h"
#include "Unit1.h"
#include "Volumes.h"
#include "bitmap/TBitmap.h"
#include "imaging/operations.h"

namespace {

struct Pixel {
    std::uint8_t blue, green, red;
};

// A 24-bit bitmap of width x height whose pixels come from `colour(x, y)`.
template <typename Colour>
TBitmap makeBitmap(int width, int height, Colour colour) {
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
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

Pixel pixelAt(const TBitmap& bitmap, int x, int y) {
    const std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

// Empty when the two bitmaps hold the same pixels, else where they differ.
QString differences(const TBitmap& actual, const TBitmap& expected) {
    if (actual.Width() != expected.Width() || actual.Height() != expected.Height())
        return QStringLiteral("size %1 x %2, expected %3 x %4")
            .arg(actual.Width()).arg(actual.Height()).arg(expected.Width()).arg(expected.Height());
    for (int y = 0; y < actual.Height(); ++y)
        for (int x = 0; x < actual.Width(); ++x) {
            const Pixel a = pixelAt(actual, x, y), e = pixelAt(expected, x, y);
            if (a.blue != e.blue || a.green != e.green || a.red != e.red)
                return QStringLiteral("row %1, column %2: (%3, %4, %5), expected (%6, %7, %8)")
                    .arg(y).arg(x).arg(a.blue).arg(a.green).arg(a.red)
                    .arg(e.blue).arg(e.green).arg(e.red);
        }
    return {};
}

// The colour fixture: a gradient with a bright square, 6 x 5.
TBitmap colourPicture() {
    return makeBitmap(6, 5, [](int x, int y) {
        if (x >= 2 && x <= 3 && y >= 1 && y <= 3) return Pixel{240, 250, 230};
        return Pixel{std::uint8_t(20 * x), std::uint8_t(30 * y), std::uint8_t(10 + 5 * x * y)};
    });
}

// Pure red, green and blue: gray levels 76, 150 and 27.
TBitmap primariesPicture() {
    return makeBitmap(3, 1, [](int x, int) {
        return x == 0 ? Pixel{0, 0, 255} : x == 1 ? Pixel{0, 255, 0} : Pixel{255, 0, 0};
    });
}

// Black 5 x 5 with one pixel of gray level 100 in the middle: the pixels
// beside it have a Sobel magnitude of exactly 200.
TBitmap dotPicture() {
    return makeBitmap(5, 5, [](int x, int y) {
        return x == 2 && y == 2 ? Pixel{100, 100, 100} : Pixel{0, 0, 0};
    });
}

TBitmap grayOf(const TBitmap& source) {
    TBitmap gray;
    gray.Assign(source);
    imaging::grayPass(gray);
    return gray;
}

TBitmap binaryOf(const TBitmap& source, int threshold) {
    return makeBitmap(source.Width(), source.Height(), [&](int x, int y) {
        const Pixel p = pixelAt(source, x, y);
        const std::uint8_t v = imaging::grayLevel(p.blue, p.green, p.red) > threshold ? 255 : 0;
        return Pixel{v, v, v};
    });
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Raises `text` (or another kind of error) when it receives any event.
class Thrower : public QObject {
public:
    std::function<void()> raise;
    bool event(QEvent*) override {
        raise();
        return true;
    }
};

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<TFormMain> form_;
    std::unique_ptr<QSignalSpy> changes_;  // FileListBox1's OnChange
    QStringList messages_;
    QStringList errors_;
    std::optional<QString> saveAnswer_;
    int saveAsked_ = 0;

    QString path(const QString& name) const { return dir_.filePath(name); }

    QStringList listed() const {
        QStringList names;
        for (int i = 0; i < form_->FileListBox1->count(); ++i) names << form_->FileListBox1->item(i)->text();
        return names;
    }

    // Clicks the entry `name` of the file list.
    void clickFile(const QString& name) {
        auto items = form_->FileListBox1->findItems(name, Qt::MatchExactly);
        QVERIFY2(items.size() == 1, qPrintable(name));
        form_->FileListBox1->scrollToItem(items.first());
        const QPoint at = form_->FileListBox1->visualItemRect(items.first()).center();
        QTest::mouseClick(form_->FileListBox1->viewport(), Qt::LeftButton, {}, at);
    }

    // Opens a menu with Alt and its access key, then picks an item by key.
    void menuKeys(Qt::Key menu, Qt::Key item) {
        QTest::keyClick(form_.get(), menu, Qt::AltModifier);
        QWidget* popup = nullptr;
        QTRY_VERIFY((popup = QApplication::activePopupWidget()) != nullptr);
        QTest::keyClick(popup, item);
    }

    void clickButton(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // The slider moved one step left with the keyboard, then set to `value`.
    void moveSlider(int value) {
        form_->ScrollBar1->setFocus();
        QTest::keyClick(form_->ScrollBar1, Qt::Key_Left);
        form_->ScrollBar1->setValue(value);
    }

    const TBitmap* shown(TImage* image) const { return image->Picture.Graphic(); }

    // Sends a drag to a splitter: press at its centre, move by `delta`, then
    // release, or press Esc before releasing.
    static void drag(TSplitter* splitter, QPoint delta, bool cancel) {
        const QPoint from = splitter->rect().center();
        const QPoint to = from + delta;
        auto send = [splitter](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, splitter->mapToGlobal(at), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(splitter, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        if (cancel) QTest::keyClick(splitter, Qt::Key_Escape);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

private slots:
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

        DialogHooks::message = [this](const QString& text) { messages_ << text; };
        DialogHooks::error = [this](const QString& text) { errors_ << text; };
        DialogHooks::save = [this](const TSavePictureDialog&) {
            ++saveAsked_;
            return saveAnswer_;
        };
    }

    void cleanupTestCase() {
        DialogHooks::message = nullptr;
        DialogHooks::error = nullptr;
        DialogHooks::save = nullptr;
    }

    void init() {
        QVERIFY(QDir::setCurrent(dir_.path()));
        messages_.clear();
        errors_.clear();
        saveAnswer_.reset();
        saveAsked_ = 0;
        form_ = std::make_unique<TFormMain>();
        FormMain = form_.get();
        changes_ = std::make_unique<QSignalSpy>(form_->FileListBox1, &TFileListBox::OnChange);
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }

    void cleanup() {
        changes_.reset();
        form_.reset();
        FormMain = nullptr;
    }

    void startUpState() {
        QCOMPARE(form_->windowTitle(), QStringLiteral("Quarnel"));
        QCOMPARE(form_->StatusBar1->SimpleText(), QStringLiteral("Thanks to Halvorik"));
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
        // The stored place and client size, which give Panel2 677 pixels and
        // the left picture pane half of it, rounded down.
        QCOMPARE(form_->pos(), QPoint(186, 169));
        if (form_->fontMetrics().height() == form_->DesignTextHeight()) {
            QCOMPARE(form_->ClientArea->size(), QSize(825, 503));
            QCOMPARE(form_->Panel2->geometry(), QRect(148, 41, 677, 443));
            QCOMPARE(form_->Panel5->width(), 338);
            QCOMPARE(form_->Panel6->width(), 334);
        }
        QCOMPARE(form_->Panel5->width(), form_->Panel2->width() / 2);
        QCOMPARE(form_->Panel3->y(), 0);
        QCOMPARE(form_->StatusBar1->y() + form_->StatusBar1->height(), form_->ClientArea->height());
        QCOMPARE(form_->Splitter1->x(), form_->Panel1->width());
        QCOMPARE(form_->Panel2->x(), form_->Splitter1->x() + form_->Splitter1->width());
    }

    void loadFromFileList_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width");
        QTest::newRow("colour") << "colour.bmp" << 6;
        QTest::newRow("upper-case name") << "UPPER.BMP" << 6;
        QTest::newRow("zero-byte file") << "empty.bmp" << 0;
    }
    void loadFromFileList() {
        QFETCH(QString, name);
        QFETCH(int, width);
        clickFile(name);
        QCOMPARE(changes_->count(), 2);
        QVERIFY(errors_.isEmpty());
        QCOMPARE(form_->windowTitle(), "Thanks to Halvorik " + path(name));
        QCOMPARE(form_->StatusBar1->SimpleText(), QStringLiteral("gray"));
        QCOMPARE(form_->Mode, int(mdGray));
        QVERIFY(form_->Button1->isEnabled());
        QVERIFY(form_->Button2->isEnabled());
        const TBitmap* source = shown(form_->Image1);
        const TBitmap* gray = shown(form_->Image2);
        QVERIFY(source && gray);
        QCOMPARE(source->Width(), width);
        if (width == 0) {
            QVERIFY(source->Empty() && gray->Empty());
            return;
        }
        QCOMPARE(differences(*source, colourPicture()), QString());
        QCOMPARE(differences(*gray, grayOf(colourPicture())), QString());
        // Shown at 1:1 straight from the bitmap's own rows.
        QCOMPARE(form_->Image1->size(), QSize(6, 5));
        QCOMPARE(form_->Image2->displayedImage().constBits(), gray->Bits());
    }

    void selectionThatLoadsNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("no extension .bmp") << "notes.txt";
        QTest::newRow("two extensions") << "photo.bmp.txt";
    }
    void selectionThatLoadsNothing() {
        QFETCH(QString, name);
        form_->FileListBox1->setMask("*");
        clickFile(name);
        QCOMPARE(changes_->count(), 3);  // start-up, new mask, selection
        QCOMPARE(form_->windowTitle(), QStringLiteral("Quarnel"));
        QCOMPARE(form_->Mode, int(mdNone));
        QCOMPARE(form_->StatusBar1->SimpleText(), QStringLiteral("Thanks to Halvorik"));
        QVERIFY(!form_->Image1->Picture.HasGraphic());
        QVERIFY(!form_->Button1->isEnabled());
        QVERIFY(errors_.isEmpty());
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
        if (sobel)
            menuKeys(Qt::Key_E, Qt::Key_S);
        else
            clickButton(form_->Button2);
        QCOMPARE(form_->Mode, sobel ? int(mdSobel) : int(mdBinary));
        QCOMPARE(form_->StatusBar1->SimpleText(), status);
        QCOMPARE(form_->Edit1->text(), QStringLiteral("128"));

        // Each slider position recomputes from the source picture; the
        // threshold sits exactly on a boundary: one step flips the pixel.
        struct Step {
            int threshold;
            int x, y;
            std::uint8_t expected;
        };
        const std::vector<Step> steps =
            sobel ? std::vector<Step>{{199, 1, 2, 0}, {200, 1, 2, 255}, {141, 1, 1, 0}, {142, 1, 1, 255}}
                  : std::vector<Step>{{75, 0, 0, 255}, {76, 0, 0, 0}, {150, 1, 0, 0}, {149, 1, 0, 255}};
        for (const Step& step : steps) {
            moveSlider(step.threshold);
            QCOMPARE(form_->Edit1->text(), QString::number(step.threshold));
            const TBitmap* result = shown(form_->Image2);
            QVERIFY(result);
            QCOMPARE(pixelAt(*result, step.x, step.y).green, step.expected);
            QCOMPARE(form_->StatusBar1->SimpleText(), status);
            QCOMPARE(form_->Mode, sobel ? int(mdSobel) : int(mdBinary));
        }
        if (!sobel) QCOMPARE(differences(*shown(form_->Image2), binaryOf(primariesPicture(), 149)), QString());
        // The source picture is never touched.
        QCOMPARE(differences(*shown(form_->Image1), sobel ? dotPicture() : primariesPicture()), QString());
    }

    void sliderIdle_data() {
        QTest::addColumn<bool>("loaded");
        QTest::newRow("mdNone") << false;
        QTest::newRow("mdGray") << true;
    }
    void sliderIdle() {
        QFETCH(bool, loaded);
        if (loaded) clickFile("colour.bmp");
        const TBitmap* before = shown(form_->Image2);
        const std::uint8_t* pixels = before ? before->Bits() : nullptr;
        const QString status = form_->StatusBar1->SimpleText();
        moveSlider(40);
        QCOMPARE(form_->ScrollBar1->value(), 40);
        QCOMPARE(form_->Edit1->text(), QStringLiteral("128"));
        QCOMPARE(form_->StatusBar1->SimpleText(), status);
        QCOMPARE(form_->Mode, loaded ? int(mdGray) : int(mdNone));
        QCOMPARE(shown(form_->Image2), before);
        if (before) QCOMPARE(before->Bits(), pixels);
    }

    void sobelBeforeAnyLoad() {
        menuKeys(Qt::Key_E, Qt::Key_S);
        QCOMPARE(form_->Mode, int(mdSobel));
        QCOMPARE(form_->StatusBar1->SimpleText(), QStringLiteral("Sobel edge detection"));
        QCOMPARE(form_->Edit1->text(), QStringLiteral("128"));
        QVERIFY(shown(form_->Image2) && shown(form_->Image2)->Empty());
        moveSlider(7);
        QCOMPARE(form_->Edit1->text(), QStringLiteral("7"));
        menuKeys(Qt::Key_F, Qt::Key_S);
        QCOMPARE(messages_, QStringList{"No image to save!"});
        QCOMPARE(saveAsked_, 0);
        QVERIFY(errors_.isEmpty());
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
        QCOMPARE(errors_, QStringList{error.contains("%1") ? error.arg(path(name)) : error});
        QCOMPARE(form_->windowTitle(), caption);
        QCOMPARE(form_->Mode, int(mdBinary));
        QCOMPARE(form_->StatusBar1->SimpleText(), QStringLiteral("binary"));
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
        QCOMPARE(messages_, QStringList{"No image to save!"});
        QCOMPARE(saveAsked_, 0);
        // Asking for the bitmap leaves an empty one in Image2, nothing else.
        QVERIFY(shown(form_->Image2) && shown(form_->Image2)->Empty());
        QCOMPARE(form_->StatusBar1->SimpleText(), QStringLiteral("Thanks to Halvorik"));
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
        QDir(path("out")).removeRecursively();
        QVERIFY(QDir(dir_.path()).mkpath("out"));
        // An existing file is replaced without a question.
        if (!written.isEmpty()) writeFile(path(written), "old");

        clickFile("colour.bmp");
        if (!typed.isEmpty()) saveAnswer_ = path(typed);
        menuKeys(Qt::Key_F, Qt::Key_S);
        QCOMPARE(saveAsked_, 1);
        QVERIFY(messages_.isEmpty());
        QVERIFY(errors_.isEmpty());
        QCOMPARE(form_->StatusBar1->SimpleText(), QStringLiteral("gray"));
        const QStringList files = QDir(path("out")).entryList(QDir::Files);
        if (written.isEmpty()) {
            QVERIFY(files.isEmpty());
            return;
        }
        QCOMPARE(files, QStringList{QFileInfo(written).fileName()});
        TBitmap reread;
        reread.LoadFromFile(path(written).toStdString());
        QCOMPARE(differences(reread, grayOf(colourPicture())), QString());
    }

    void saveToUncreatableFile() {
        clickFile("colour.bmp");
        saveAnswer_ = path("missing-folder/result");
        menuKeys(Qt::Key_F, Qt::Key_S);
        QCOMPARE(errors_, QStringList{"Cannot create file " + path("missing-folder/result.bmp") + "."});
        QCOMPARE(form_->StatusBar1->SimpleText(), QStringLiteral("gray"));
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
    void errorBoxText() {
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        Thrower thrower;
        thrower.raise = [&] {
            if (kind == 0) throw EInvalidGraphicOperation(message.toStdString());
            if (kind == 1) throw std::bad_alloc();
            throw 42;
        };
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&thrower, &event);  // through the application frame
        QCOMPARE(errors_, QStringList{shown});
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
        const int others = form_->width() - form_->Panel2->width();
        form_->resize(panel2Width + others, form_->height());
        QTRY_COMPARE(form_->Panel2->width(), panel2Width);
        QCOMPARE(form_->Panel5->width(), panel5Width);
        QCOMPARE(form_->Splitter4->x(), 1 + panel5Width);
        QCOMPARE(form_->Panel6->width(), panel2Width - 2 - panel5Width - 3);
    }

    void fileListChangeEvents() {
        clickFile("colour.bmp");
        QCOMPARE(changes_->count(), 2);
        clickFile("colour.bmp");  // the same entry again: silent
        QCOMPARE(changes_->count(), 2);
        // Neither a click below the entries nor Ctrl+click leaves the list
        // without its selection.
        QTest::mouseClick(form_->FileListBox1->viewport(), Qt::LeftButton, {},
                          QPoint(5, form_->FileListBox1->viewport()->height() - 3));
        auto colour = form_->FileListBox1->findItems("colour.bmp", Qt::MatchExactly);
        QTest::mouseClick(form_->FileListBox1->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          form_->FileListBox1->visualItemRect(colour.first()).center());
        QCOMPARE(changes_->count(), 2);
        QCOMPARE(form_->FileListBox1->FileName(), path("colour.bmp"));
        // The keyboard moves the selection like the mouse.
        QTest::keyClick(form_->FileListBox1, Qt::Key_Down);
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
        QCOMPARE(changes_->count(), 5);
        QCOMPARE(form_->FileListBox1->Directory(), path("sub"));
        QCOMPARE(listed(), QStringList{"inner.bmp"});
        QVERIFY(form_->FileListBox1->FileName().isEmpty());
        QCOMPARE(QDir::currentPath(), path("sub"));
        QCOMPARE(form_->windowTitle(), caption);
        QCOMPARE(form_->StatusBar1->SimpleText(), QStringLiteral("gray"));
        // "gray" with nothing selected does nothing either.
        clickButton(form_->Button1);
        QCOMPARE(form_->windowTitle(), caption);

        // Enter on the parent's line goes back up.
        auto parent = form_->DirectoryListBox1->findItems(QFileInfo(dir_.path()).fileName(), Qt::MatchEndsWith);
        QCOMPARE(parent.size(), 1);
        form_->DirectoryListBox1->setCurrentItem(parent.first());
        QTest::keyClick(form_->DirectoryListBox1, Qt::Key_Return);
        QCOMPARE(changes_->count(), 6);
        QCOMPARE(QDir::currentPath(), dir_.path());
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
        QTest::newRow("Splitter4 collapses") << "Splitter4" << QPoint(-320, 0) << false << "Panel5" << INT_MIN;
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
        const bool across = delta.x() != 0;
        const int before = across ? resized->width() : resized->height();
        drag(bar, delta, cancel);
        const int after = across ? resized->width() : resized->height();
        QCOMPARE(after, change == INT_MIN ? 0 : before + change);
        // The splitter sits right after the control it resized.
        if (across)
            QCOMPARE(bar->x(), resized->x() + resized->width());
        else
            QCOMPARE(bar->y(), resized->y() + resized->height());
        // Whatever moved, the left picture pane is back at half of Panel2
        // whenever Panel2 changed size.
        if (splitter == "Splitter1") QCOMPARE(form_->Panel5->width(), form_->Panel2->width() / 2);
    }

    void splitterKeepsRoomForTheRest() {
        drag(form_->Splitter4, QPoint(2000, 0), false);
        // Panel2's inner width less Splitter4 and 30 pixels for Panel6.
        QCOMPARE(form_->Panel5->width(), form_->Panel2->width() - 2 - 3 - 30);
        QCOMPARE(form_->Panel6->width(), 30);
    }

    void scaledForAnotherTextHeight() {
        // A font twice as tall as the layout was made for doubles every
        // stored position and size when the window is first shown.
        TFormMain big;
        QFont font = big.font();
        font.setPixelSize(2 * font.pixelSize() > 0 ? 2 * font.pixelSize() : 22);
        big.setFont(font);
        const double ratio = big.fontMetrics().height() / 13.0;
        QVERIFY(ratio > 1.5);
        big.show();
        QVERIFY(QTest::qWaitForWindowExposed(&big));
        QCOMPARE(big.Panel3->height(), int(std::lround(41 * ratio)));
        QCOMPARE(big.Panel1->width(), int(std::lround(145 * ratio)));
        QCOMPARE(big.Button2->geometry(), QRect(int(std::lround(88 * ratio)), int(std::lround(8 * ratio)),
                                               int(std::lround(75 * ratio)), int(std::lround(25 * ratio))));
        QCOMPARE(big.ClientArea->width(), int(std::lround(825 * ratio)));
        QCOMPARE(big.Panel5->width(), big.Panel2->width() / 2);
        FormMain = form_.get();
    }

    void iconOfApplicationAndWindow() {
        QVERIFY(QApplication::windowIcon().availableSizes().contains(QSize(32, 32)));
        QVERIFY(form_->windowIcon().availableSizes().contains(QSize(32, 32)));
    }

    void volumeOfAPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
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
        QCOMPARE(joinPath(root, "a.bmp"), root == "/" ? QString("/a.bmp") : root + "/a.bmp");
    }

    void closeEndsTheWindow() {
        clickFile("colour.bmp");
        menuKeys(Qt::Key_F, Qt::Key_C);
        QTRY_VERIFY(!form_->isVisible());
        QVERIFY(messages_.isEmpty());
    }
};

int main(int argc, char* argv[]) {
    TApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Quarnel"));
    app.setQuitOnLastWindowClosed(false);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window.moc"

// What the main window's tests share: the folder of pictures they browse
// (the current directory while a test runs), the form started in it with
// recording dialogs, and the ways a user drives it. Each test file derives
// its test object from WindowTest; test_window_main.cpp runs them all.
#pragma once

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

#include "controls/TSplitter.h"
#include "form/Unit1.h"
#include "imaging/operations.h"
#include "window/FormFixture.h"
#include "window/PictureFiles.h"

// Empty when the two bitmaps hold the same pixels, else where they differ.
inline QString differences(const TBitmap& actual, const TBitmap& expected) {
    if (actual.Width() != expected.Width() || actual.Height() != expected.Height())
        return QStringLiteral("size %1 x %2, expected %3 x %4")
            .arg(actual.Width()).arg(actual.Height()).arg(expected.Width()).arg(expected.Height());
    for (int y = 0; y < actual.Height(); ++y)
        for (int x = 0; x < actual.Width(); ++x) {
            const Pixel a = colourAt(actual, x, y), e = colourAt(expected, x, y);
            if (a.blue != e.blue || a.green != e.green || a.red != e.red)
                return QStringLiteral("row %1, column %2: (%3, %4, %5), expected (%6, %7, %8)")
                    .arg(y).arg(x).arg(a.blue).arg(a.green).arg(a.red)
                    .arg(e.blue).arg(e.green).arg(e.red);
        }
    return {};
}

// The colour fixture: a gradient with a bright square, 6 x 5.
inline TBitmap colourPicture() {
    return makeBitmap(6, 5, [](int x, int y) {
        if (x >= 2 && x <= 3 && y >= 1 && y <= 3) return Pixel{240, 250, 230};
        return Pixel{std::uint8_t(20 * x), std::uint8_t(30 * y), std::uint8_t(10 + 5 * x * y)};
    });
}

// Pure red, green and blue: gray levels 76, 150 and 27.
inline TBitmap primariesPicture() {
    return makeBitmap(3, 1, [](int x, int) {
        return x == 0 ? Pixel{0, 0, 255} : x == 1 ? Pixel{0, 255, 0} : Pixel{255, 0, 0};
    });
}

// Black 5 x 5 with one pixel of gray level 100 in the middle: the pixels
// beside it have a Sobel magnitude of exactly 200.
inline TBitmap dotPicture() {
    return makeBitmap(5, 5, [](int x, int y) {
        return x == 2 && y == 2 ? Pixel{100, 100, 100} : Pixel{0, 0, 0};
    });
}

inline TBitmap grayOf(const TBitmap& source) {
    TBitmap gray;
    imaging::applyOperation(imaging::Operation::Gray, source, gray);
    return gray;
}

inline TBitmap binaryOf(const TBitmap& source, int threshold) {
    return makeBitmap(source.Width(), source.Height(), [&](int x, int y) {
        const Pixel p = colourAt(source, x, y);
        const std::uint8_t v = grayLevel(p.blue, p.green, p.red) > threshold ? 255 : 0;
        return Pixel{v, v, v};
    });
}

// Each test object starts the window afresh for every test function, in the
// folder set up once for it.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { setUpFolder(); }
    void init() { startForm(); }
    void cleanup() { stopForm(); }

protected:
    QTemporaryDir dir_;
    FormFixture fixture_;
    std::unique_ptr<TFormMain>& form_ = fixture_.form;
    RecordingDialogs*& dialogs_ = fixture_.dialogs;
    std::unique_ptr<QSignalSpy> changes_;  // FileListBox1's changed()

    QString statusText() const { return form_->StatusBar1Text->text(); }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // The folder the window tests browse: pictures that load, files that
    // fail to, names the file list leaves out, and two sub-folders.
    void setUpFolder() {
        QVERIFY(dir_.isValid());
        QVERIFY(savePicture(colourPicture(), path("colour.bmp")));
        QVERIFY(savePicture(primariesPicture(), path("primaries.bmp")));
        QVERIFY(savePicture(dotPicture(), path("dot.bmp")));
        QVERIFY(savePicture(colourPicture(), path("UPPER.BMP")));
        QVERIFY(savePicture(colourPicture(), path(".hidden.bmp")));
        QVERIFY(writeFile(path("empty.bmp"), {}));
        QVERIFY(writeFile(path("notbitmap.bmp"), QByteArray(20, 'x')));
        QVERIFY(writeFile(path("short.bmp"), QByteArray("BM\x10\0\0", 5)));
        QVERIFY(writeFile(path("notes.txt"), "text"));
        QVERIFY(writeFile(path("photo.bmp.txt"), "text"));
        QVERIFY(QDir(dir_.path()).mkpath("sub"));
        QVERIFY(QDir(dir_.path()).mkpath("out"));
        QVERIFY(savePicture(primariesPicture(), path("sub/inner.bmp")));
    }

    // The window as the program starts it, in the folder; the file list's
    // change events counted from before its first reading.
    void startForm() {
        QVERIFY(QDir::setCurrent(dir_.path()));
        fixture_.create();
        changes_ = std::make_unique<QSignalSpy>(form_->FileListBox1, &TFileListBox::changed);
        QVERIFY(fixture_.show());
    }

    void stopForm() {
        changes_.reset();
        fixture_.stop();
    }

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

    // Sends a drag to a splitter's handle: press at its centre, move by
    // `delta`, then release, or press Esc before releasing.
    static void drag(TSplitter* splitter, QPoint delta, bool cancel) {
        QWidget* handle = splitter->handle(1);
        const QPoint from = handle->rect().center();
        const QPoint to = from + delta;
        auto send = [handle](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, handle->mapToGlobal(at), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(handle, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        if (cancel) QTest::keyClick(handle, Qt::Key_Escape);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
};

// The test objects of test_window_*.cpp.
std::unique_ptr<QObject> layoutTests();
std::unique_ptr<QObject> browsingTests();
std::unique_ptr<QObject> operationTests();
std::unique_ptr<QObject> splitterTests();
std::unique_ptr<QObject> saveTests();

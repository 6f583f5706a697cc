// The window's zoom, its two picture panes kept in step and the pixel
// readout, driven through keys, the pictures' context menu, the wheel and
// the pointer on Qt's offscreen platform (a 1280 x 1024 screen).
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>
#include <cmath>
#include <memory>

#include "form/Unit1.h"
#include "bitmap/TBitmap.h"
#include "view/ViewSync.h"
#include "window/FormFixture.h"
#include "window/PictureFiles.h"
#include "window/WindowTestMain.h"

namespace {

// A 24-bit picture whose pixel (x, y) is blue x % 256, green y % 256, red
// (x + y) % 256.
TBitmap gradient(int width, int height) {
    return makeBitmap(width, height, [](int x, int y) {
        return Pixel{std::uint8_t(x), std::uint8_t(y), std::uint8_t(x + y)};
    });
}

// An 8-bit file with a colour table, 4 x 2: index i is the colour
// (blue 10 i, green 20 i, red 30 i); the rows hold indices 0 1 2 3 and 4 5 6 7.
QByteArray eightBitFile() {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 offset = 14 + 40 + 256 * 4;
    out << quint8('B') << quint8('M') << quint32(offset + 8) << quint32(0) << offset;
    out << quint32(40) << qint32(4) << qint32(2) << quint16(1) << quint16(8) << quint32(0) << quint32(8)
        << qint32(2835) << qint32(2835) << quint32(256) << quint32(0);
    for (int i = 0; i < 256; ++i) out << quint8(10 * i) << quint8(20 * i) << quint8(30 * i) << quint8(0);
    for (int index : {4, 5, 6, 7, 0, 1, 2, 3}) out << quint8(index);  // bottom row first
    return bytes;
}

}  // namespace

class ViewTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    FormFixture fixture_;
    std::unique_ptr<TFormMain>& form_ = fixture_.form;

    ViewSync& view() const { return *form_->View; }
    QScrollBar* h(TScrollBox* box) const { return box->horizontalScrollBar(); }
    QScrollBar* v(TScrollBox* box) const { return box->verticalScrollBar(); }

    void select(const QString& name) {
        fixture_.select(name);
        QCOMPARE(form_->windowTitle(), QStringLiteral("Thanks to Halvorik ") + QDir::toNativeSeparators(dir_.filePath(name)));
    }

    void key(int key) { QTest::keyClick(form_.get(), Qt::Key(key), Qt::ControlModifier); }

    // Both panes show the same place at the same zoom.
    void verifyInStep() {
        QCOMPARE(form_->Image1->Zoom(), view().zoom());
        QCOMPARE(form_->Image2->Zoom(), view().zoom());
        QCOMPARE(form_->Image2->size(), form_->Image1->size());
        QCOMPARE(h(form_->ScrollBox2)->value(), h(form_->ScrollBox1)->value());
        QCOMPARE(v(form_->ScrollBox2)->value(), v(form_->ScrollBox1)->value());
    }

    // Turns the wheel by `notches` over `at` of a pane (with Ctrl: zooms).
    static void wheel(TScrollBox* box, QPoint at, int notches, Qt::KeyboardModifiers modifiers) {
        QWidget* viewport = box->viewport();
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    }

    // The picture pixel shown at a point of a pane's viewport.
    static QPointF pictureUnder(TScrollBox* box, TImage* image, QPoint at) {
        const qreal step = image->Zoom() / image->devicePixelRatioF();
        return QPointF(box->horizontalScrollBar()->value() + at.x(), box->verticalScrollBar()->value() + at.y()) / step;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(savePicture(gradient(2000, 1600), dir_.filePath("a_large.bmp")));
        QVERIFY(savePicture(gradient(600, 1200), dir_.filePath("b_tall.bmp")));
        QVERIFY(savePicture(gradient(32, 32), dir_.filePath("c_small.bmp")));
        QFile palette(dir_.filePath("d_palette.bmp"));
        QVERIFY(palette.open(QIODevice::WriteOnly));
        palette.write(eightBitFile());
    }

    void init() {
        QVERIFY(QDir::setCurrent(dir_.path()));
        QVERIFY(fixture_.start());
    }

    void cleanup() { fixture_.stop(); }

    // Keys, one after the other, and the zoom they end at; from 100 %.
    void zoomKeys_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<double>("zoom");
        QTest::newRow("start") << QList<int>{} << 1.0;
        QTest::newRow("in") << QList<int>{Qt::Key_Plus} << std::sqrt(2.0);
        QTest::newRow("in with =") << QList<int>{Qt::Key_Equal, Qt::Key_Equal} << 2.0;
        QTest::newRow("out twice") << QList<int>{Qt::Key_Minus, Qt::Key_Minus} << 0.5;
        QTest::newRow("in, out") << QList<int>{Qt::Key_Plus, Qt::Key_Minus} << 1.0;
        QTest::newRow("up to 32, no further") << QList<int>(14, Qt::Key_Plus) << 32.0;
        QTest::newRow("down to 1/16, no further") << QList<int>(12, Qt::Key_Minus) << 1.0 / 16;
        QTest::newRow("100 % again") << QList<int>{Qt::Key_Plus, Qt::Key_Plus, Qt::Key_1} << 1.0;
    }
    void zoomKeys() {
        QFETCH(QList<int>, keys);
        QFETCH(double, zoom);
        select("a_large.bmp");
        for (int k : keys) key(k);
        QVERIFY2(std::abs(view().zoom() - zoom) < 1e-9, qPrintable(QString::number(view().zoom())));
        QVERIFY(!view().isFit());
        verifyInStep();
        // The control is the picture's size at that zoom.
        const qreal scale = form_->devicePixelRatioF();
        QCOMPARE(form_->Image1->size(), QSize(int(std::ceil(2000 * zoom / scale - 1e-6)), int(std::ceil(1600 * zoom / scale - 1e-6))));
    }

    // Each picture's context menu carries the zoom commands; Fit shows the
    // whole picture in both panes (a small one enlarged by a whole factor),
    // and a newly loaded file stays fitted and starts at the top-left.
    void fitFromTheContextMenu() {
        for (TScrollBox* box : {form_->ScrollBox1, form_->ScrollBox2}) {
            QCOMPARE(box->contextMenuPolicy(), Qt::ActionsContextMenu);
            QCOMPARE(box->actions().mid(0, 4), (QList<QAction*>{form_->ZoomIn1, form_->ZoomOut1, form_->Fit1, form_->ActualSize1}));
        }
        QCOMPARE(form_->Fit1->shortcut(), QKeySequence(QStringLiteral("Ctrl+0")));
        select("a_large.bmp");
        // The menu asked for over the right picture (it reaches the pane,
        // as a right click does); Fit is its third item.
        QStringList items;
        QTimer::singleShot(0, this, [&items] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* action : menu->actions()) items << action->text();
            menu->setActiveAction(menu->actions().at(2));
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(40, 40), form_->Image2->mapToGlobal(QPoint(40, 40)));
        QApplication::sendEvent(form_->Image2, &request);
        QCOMPARE(items, (QStringList{"Zoom &in", "Zoom &out", "&Fit", "&100 %", "&Histogram and threshold", "Otsu &threshold"}));
        form_->activateWindow();  // back from the menu, for the keys below
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QVERIFY(view().isFit());
        for (const char* name : {"b_tall.bmp", "c_small.bmp", "a_large.bmp"}) {
            if (qstrcmp(name, "a_large.bmp") != 0) select(QString::fromLatin1(name));
            QVERIFY(view().isFit());
            for (TScrollBox* box : {form_->ScrollBox1, form_->ScrollBox2}) {
                const QSize room = box->maximumViewportSize();
                QVERIFY2(form_->Image1->width() <= room.width() && form_->Image1->height() <= room.height(), name);
                // One side fills its pane (to the pixel, or to a whole factor).
                QVERIFY(form_->Image1->width() * 2 > room.width() || form_->Image1->height() * 2 > room.height() ||
                        view().zoom() > 1);
                QTRY_VERIFY(!h(box)->isVisible() && !v(box)->isVisible());  // shown or hidden by a queued call
            }
            verifyInStep();
        }
        select("c_small.bmp");
        QCOMPARE(view().zoom(), std::floor(view().zoom()));  // 32 x 32 enlarged by a whole factor
        QVERIFY(view().zoom() >= 8);
        // Another zoom ends fit; the next file keeps that zoom, at the top-left.
        key(Qt::Key_1);
        QVERIFY(!view().isFit());
        select("a_large.bmp");
        h(form_->ScrollBox1)->setValue(300);
        v(form_->ScrollBox1)->setValue(200);
        select("b_tall.bmp");
        QCOMPARE(view().zoom(), 1.0);
        QCOMPARE(h(form_->ScrollBox1)->value(), 0);
        QCOMPARE(v(form_->ScrollBox1)->value(), 0);
        verifyInStep();
    }

    // Scrolling either pane moves the other; the wheel with Ctrl zooms both
    // about the pointer; resizing a pane at fit refits both.
    void panesInStep() {
        select("a_large.bmp");
        h(form_->ScrollBox1)->setValue(123);
        verifyInStep();
        QCOMPARE(h(form_->ScrollBox2)->value(), 123);
        v(form_->ScrollBox2)->setValue(77);
        verifyInStep();
        QCOMPARE(v(form_->ScrollBox1)->value(), 77);
        // Arrow keys in the right pane.
        form_->ScrollBox2->setFocus();
        QTest::keyClick(form_->ScrollBox2, Qt::Key_Right);
        QVERIFY(h(form_->ScrollBox2)->value() > 123);
        verifyInStep();

        // Ctrl+wheel over the right picture: the picture point under the
        // pointer stays under it, in both panes.
        const QPoint at(100, 80);
        const QPointF before = pictureUnder(form_->ScrollBox2, form_->Image2, at);
        wheel(form_->ScrollBox2, at, 2, Qt::ControlModifier);
        QCOMPARE(view().zoom(), 2.0);
        verifyInStep();
        const QPointF after = pictureUnder(form_->ScrollBox2, form_->Image2, at);
        QVERIFY2(std::abs(after.x() - before.x()) < 1 && std::abs(after.y() - before.y()) < 1,
                 qPrintable(QStringLiteral("%1,%2 -> %3,%4").arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
        wheel(form_->ScrollBox1, QPoint(5, 5), -1, Qt::ControlModifier);
        QCOMPARE(view().zoom(), std::sqrt(2.0));
        verifyInStep();
        // Without Ctrl the wheel scrolls, and the other pane follows.
        const int top = v(form_->ScrollBox1)->value();
        wheel(form_->ScrollBox1, QPoint(50, 50), -1, Qt::NoModifier);
        QVERIFY(v(form_->ScrollBox1)->value() > top);
        QCOMPARE(view().zoom(), std::sqrt(2.0));
        verifyInStep();

        // At fit, a wider window refits both panes.
        key(Qt::Key_0);
        const double fitted = view().zoom();
        form_->resize(form_->width() + 300, form_->height() + 200);
        QTRY_VERIFY(view().zoom() > fitted);
        verifyInStep();
        for (TScrollBox* box : {form_->ScrollBox1, form_->ScrollBox2})
            QVERIFY(form_->Image1->width() <= box->maximumViewportSize().width() &&
                    form_->Image1->height() <= box->maximumViewportSize().height());
        // Dragging the panes' splitter apart keeps them in step too.
        form_->Splitter4->setFirstSize(form_->Panel2->width() / 3);
        QTRY_VERIFY(form_->Image1->width() <= form_->ScrollBox1->maximumViewportSize().width());
        verifyInStep();
    }

    // Over a picture: the position, the source colour, its gray level and
    // the processed value; elsewhere the size, the file's format, the zoom.
    void readout_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<QString>("over");
        QTest::addColumn<QString>("elsewhere");
        // (5, 3): blue 5, green 3, red 8; gray (28*5 + 151*3 + 77*8) >> 8 = 4.
        QTest::newRow("24-bit, gray") << "a_large.bmp" << false << QPoint(5, 3)
                                      << "x 5, y 3 · RGB 8 3 5 · gray 4 · processed 4"
                                      << "2000 × 1600 · 24-bit · 200 %";
        // Index 6: blue 60, green 120, red 180; gray 131; binary at 128: 255.
        QTest::newRow("8-bit palette, binary") << "d_palette.bmp" << true << QPoint(2, 1)
                                               << "x 2, y 1 · RGB 180 120 60 · gray 131 · processed 255"
                                               << "4 × 2 · 8-bit palette · 200 %";
    }
    void readout() {
        QFETCH(QString, file);
        QFETCH(bool, binary);
        QFETCH(QPoint, pixel);
        QFETCH(QString, over);
        QFETCH(QString, elsewhere);
        QCOMPARE(form_->StatusBar1Readout->text(), QString());  // nothing loaded
        select(file);
        if (binary) form_->Button2->click();
        key(Qt::Key_Plus);
        key(Qt::Key_Plus);  // 200 %
        QCOMPARE(form_->StatusBar1Readout->text(), elsewhere);
        const qreal step = 2 / form_->devicePixelRatioF();
        for (TImage* image : {form_->Image1, form_->Image2}) {
            const QPoint at((pixel.x() + 0.5) * step, (pixel.y() + 0.5) * step);
            QMouseEvent move(QEvent::MouseMove, at, image->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(image, &move);
            QCOMPARE(form_->StatusBar1Readout->text(), over);
        }
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(form_->Image2, &leave);
        QCOMPARE(form_->StatusBar1Readout->text(), elsewhere);
        // The readout sits at the right of the status bar; the status text
        // stays at its left, as it was.
        QVERIFY(form_->StatusBar1Readout->geometry().left() > form_->StatusBar1Text->geometry().right());
        QCOMPARE(form_->StatusBar1Text->text(), binary ? QStringLiteral("binary") : QStringLiteral("gray"));
    }
};

int main(int argc, char* argv[]) {
    std::vector<std::unique_ptr<QObject>> tests;
    tests.push_back(std::make_unique<ViewTest>());
    return runWindowTests(argc, argv, tests);
}
#include "test_view.moc"

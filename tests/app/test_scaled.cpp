// The window where the screen's scale, the text height or the screen's room
// differ from the layout's own: the tool bar at a taller text on one centre
// line, focus on every Tab stop, frames inside the screen at every scale, the
// pixel readout through the device pixel ratio, the histogram window over a
// maximised window, a status line that never widens the window and keeps the
// mode's text whole, menu shortcuts and histogram labels shown whole at a 144
// dpi text size, refused drops, and the small texts. Run at screen scales 1,
// 1.5 and 2 on Qt's offscreen platform.
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "controls/TextScale.h"
#include "form/Unit1.h"
#include "frame/ShortcutTextStyle.h"
#include "frame/WindowPlacement.h"
#include "tools/HistogramWindow.h"
#include "window/FormFixture.h"
#include "window/PictureFiles.h"
#include "window/ThresholdToolDriver.h"
#include "window/WindowTestMain.h"

namespace {

// A 24-bit picture whose pixel (x, y) is blue x % 256, green y % 256, red
// (x + y) % 256.
TBitmap gradient(int width, int height) {
    return makeBitmap(width, height, [](int x, int y) {
        return Pixel{std::uint8_t(x), std::uint8_t(y), std::uint8_t(x + y)};
    });
}

// The global rectangle of `widget`'s part that shows.
QRect shownPart(const QWidget* widget) {
    const QRect part = widget->visibleRegion().boundingRect();
    return {widget->mapToGlobal(part.topLeft()), part.size()};
}

}  // namespace

class ScaledTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    FormFixture fixture_;
    std::unique_ptr<TFormMain>& form_ = fixture_.form;

    QString path(const QString& name) const { return dir_.filePath(name); }

    void select(const QString& name) {
        fixture_.select(name);
        QVERIFY(!form_->Image1->displayedImage().isNull());
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(savePicture(gradient(200, 100), path("a_gradient.bmp")));
        // One pixel at or below 128, one above it.
        QVERIFY(savePicture(makeBitmap(2, 1, [](int x, int) {
                                const std::uint8_t v = x ? 200 : 10;
                                return Pixel{v, v, v};
                            }),
                            path("b_two.bmp")));
        QVERIFY(writeFile(path("notes.txt"), "text"));
    }

    void init() {
        QVERIFY(QDir::setCurrent(dir_.path()));
        QVERIFY(fixture_.start());
    }

    void cleanup() { fixture_.stop(); }

    // At a text height other than 13 pixels, the tool bar's stored sizes
    // scale with it as the panes do, and Edit1's "128" keeps clear of its
    // borders.
    void toolBarFollowsTextHeight_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QSize>("designSize");
        QTest::newRow("Button1") << "Button1" << QSize(75, 25);
        QTest::newRow("Button2") << "Button2" << QSize(75, 25);
        QTest::newRow("ScrollBar1") << "ScrollBar1" << QSize(97, 17);
        QTest::newRow("Edit1") << "Edit1" << QSize(33, 21);
    }
    void toolBarFollowsTextHeight() {
        QFETCH(QString, control);
        QFETCH(QSize, designSize);
        fixture_.stop();
        fixture_.create();
        // A text half as tall again as the design's, 19 or 20 pixels.
        QFont font = form_->ClientArea->font();
        font.setPixelSize(QFontMetrics(font).height() * 3 / 2);
        form_->ClientArea->setFont(font);
        const int textHeight = form_->Panel3->fontMetrics().height();
        QVERIFY2(textHeight > 17, qPrintable(QString::number(textHeight)));
        const auto scaled = [&](int designPixels) {
            return int(std::lround(designPixels * double(textHeight) / kDesignTextHeight));
        };
        QVERIFY(fixture_.show());
        auto* widget = form_->findChild<QWidget*>(control);
        QVERIFY(widget);
        QVERIFY2(widget->width() >= scaled(designSize.width()) && widget->height() >= scaled(designSize.height()),
                 qPrintable(QStringLiteral("%1 x %2 at a text height of %3, expected at least %4 x %5")
                                .arg(widget->width()).arg(widget->height()).arg(textHeight)
                                .arg(scaled(designSize.width())).arg(scaled(designSize.height()))));
        // The tool bar's controls share one centre line.
        const auto centre = [](const QWidget* control) { return control->geometry().center().y(); };
        QVERIFY2(std::abs(centre(widget) - centre(form_->Button1)) <= 1,
                 qPrintable(QStringLiteral("centre at %1, gray's at %2").arg(centre(widget)).arg(centre(form_->Button1))));
        // Panel3 holds its controls with its margins scaled too.
        QVERIFY2(form_->Panel3->height() >= form_->Button1->height() + scaled(7) + scaled(2),
                 qPrintable(QString::number(form_->Panel3->height())));
        // The frame and the text margins stay beside the number.
        const int text = form_->Edit1->fontMetrics().horizontalAdvance(QStringLiteral("128"));
        QVERIFY2(form_->Edit1->width() >= text + 8, qPrintable(QString::number(form_->Edit1->width())));
    }

    // Each Tab stop of the tool bar looks different with the focus.
    void everyTabStopShowsFocus_data() {
        QTest::addColumn<QString>("control");
        for (const char* name : {"Button1", "Button2", "ScrollBar1", "Edit1", "FileListBox1"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void everyTabStopShowsFocus() {
        QFETCH(QString, control);
        select("a_gradient.bmp");
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        auto* widget = form_->findChild<QWidget*>(control);
        QVERIFY(widget && widget->focusPolicy() & Qt::TabFocus);
        // As after a Tab press: styles show the focus once the keyboard has
        // moved it.
        form_->setAttribute(Qt::WA_KeyboardFocusChange);
        form_->DriveComboBox1->setFocus(Qt::TabFocusReason);
        const QImage without = widget->grab().toImage();
        widget->setFocus(Qt::TabFocusReason);
        QVERIFY(widget->hasFocus());
        const QImage with = widget->grab().toImage();
        QVERIFY2(with != without, qPrintable(control + " looks the same with the focus"));
    }

    // Placed in the area placements use, a frame's device pixels stay on a
    // 1600 x 1000 or 1280 x 800 screen at each scale, however its position,
    // size and margins round (each by at most half a logical pixel).
    void framesStayOnTheScreen_data() {
        QTest::addColumn<QSize>("screen");  // device pixels
        QTest::addColumn<double>("scale");
        for (const QSize screen : {QSize(1600, 1000), QSize(1280, 800)})
            for (const double scale : {1.0, 1.25, 1.5, 1.75, 2.0, 3.0})
                QTest::addRow("%dx%d at %g", screen.width(), screen.height(), scale) << screen << scale;
    }
    void framesStayOnTheScreen() {
        QFETCH(QSize, screen);
        QFETCH(double, scale);
        // Qt's logical screen: the device size divided by the scale, rounded.
        const QRect available(0, 0, qRound(screen.width() / scale), qRound(screen.height() / scale));
        const QRect area = roundingSafe(available, scale);
        // Too large a frame at too low a place, fitted in.
        const QRect frame = fitInside(QRect(QPoint(200, 300), QSize(4000, 4000)), area);
        // Rounding moves each edge by at most one device pixel beyond its
        // exact place, the margins another at a scale other than 1.
        const double slack = scale == 1 ? 0 : 2;
        QVERIFY2(frame.left() * scale - slack / 2 >= 0 && frame.top() * scale - slack / 2 >= 0,
                 qPrintable(QStringLiteral("top left at %1, %2").arg(frame.left()).arg(frame.top())));
        QVERIFY2((frame.right() + 1) * scale + slack <= screen.width() &&
                     (frame.bottom() + 1) * scale + slack <= screen.height(),
                 qPrintable(QStringLiteral("bottom right at device pixel %1, %2")
                                .arg((frame.right() + 1) * scale + slack).arg((frame.bottom() + 1) * scale + slack)));
        // Nothing is given up at a scale of 1.
        if (scale == 1) QCOMPARE(area, available);
    }

    // The pointer on a device pixel reads the picture pixel drawn there, at
    // 100 % and enlarged, whatever the screen's scale: the pixel is found in
    // the window as drawn (the gradient's colour names its position), and
    // the pointer is put on it as the window system would, at a whole
    // device pixel.
    void readoutNamesThePixelUnderThePointer_data() {
        QTest::addColumn<int>("zoomSteps");  // Ctrl++ presses from 100 %
        QTest::addColumn<QPoint>("pixel");
        for (const int steps : {0, 2})
            for (const QPoint pixel : {QPoint(37, 21), QPoint(35, 10), QPoint(38, 4), QPoint(1, 2), QPoint(61, 47)})
                QTest::addRow("zoom %d, pixel %d, %d", 1 << (steps / 2), pixel.x(), pixel.y()) << steps << pixel;
    }
    void readoutNamesThePixelUnderThePointer() {
        QFETCH(int, zoomSteps);
        QFETCH(QPoint, pixel);
        select("a_gradient.bmp");
        for (int i = 0; i < zoomSteps; ++i) QTest::keyClick(form_.get(), Qt::Key_Plus, Qt::ControlModifier);
        form_->ScrollBox1->horizontalScrollBar()->setValue(0);
        form_->ScrollBox1->verticalScrollBar()->setValue(0);
        const qreal scale = form_->devicePixelRatioF();
        const QImage drawn = form_->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb wanted = qRgb((pixel.x() + pixel.y()) % 256, pixel.y(), pixel.x());
        // Searched for where the left picture is, with a device pixel to
        // spare on each side.
        const QRect image(form_->Image1->mapTo(form_.get(), QPoint(0, 0)), form_->Image1->size());
        const QRect area = QRect(QPoint(int(image.left() * scale) - 1, int(image.top() * scale) - 1),
                                 QPoint(int((image.right() + 1) * scale) + 1, int((image.bottom() + 1) * scale) + 1))
                               .intersected(drawn.rect());
        QPoint device(-1, -1);
        for (int y = area.top(); y <= area.bottom() && device.y() < 0; ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if ((drawn.pixel(x, y) & 0xffffff) == (wanted & 0xffffff)) {
                    device = QPoint(x, y);
                    break;
                }
        QVERIFY2(device.x() >= 0, "the pixel is not drawn");
        QWindow* window = form_->windowHandle();
        const QPointF local = QPointF(device) / scale;
        qt_handleMouseEvent(window, local, window->mapToGlobal(local), Qt::NoButton, Qt::NoButton, QEvent::MouseMove,
                            Qt::NoModifier, 0);
        QCoreApplication::processEvents();
        const QString expected = QStringLiteral("x %1, y %2 · RGB %3 %4 %5 ·")
                                     .arg(pixel.x()).arg(pixel.y())
                                     .arg((pixel.x() + pixel.y()) % 256).arg(pixel.y()).arg(pixel.x());
        QVERIFY2(form_->StatusBar1Readout->text().startsWith(expected),
                 qPrintable(form_->StatusBar1Readout->text() + ", expected " + expected +
                            QStringLiteral(" (device pixel %1, %2)").arg(device.x()).arg(device.y())));
    }

    // With no room beside a maximised window, the histogram window opens
    // wholly on the screen and off the pictures.
    void histogramWindowOnTheScreenWhenMaximised() {
        select("a_gradient.bmp");
        form_->showMaximized();
        QTRY_VERIFY(form_->isMaximized());
        QTRY_COMPARE(form_->frameGeometry(), form_->screen()->availableGeometry());
        HistogramWindow* histogram = openThresholdTool(*form_);
        QVERIFY(histogram);
        QVERIFY(QTest::qWaitForWindowExposed(histogram));
        const QRect frame = histogram->frameGeometry();
        QVERIFY2(form_->screen()->availableGeometry().contains(frame),
                 qPrintable(QStringLiteral("%1, %2, %3 x %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
        // It covers no more of the pictures than it would at any corner of
        // the screen, and none of them where the screen has room for that.
        const auto covered = [&](const QRect& place) {
            int area = 0;
            for (const QWidget* picture : {form_->Image1, form_->Image2}) {
                const QRect both = place.intersected(shownPart(picture));
                if (!both.isEmpty()) area += both.width() * both.height();
            }
            return area;
        };
        // At scales other than 1 frames keep 1 logical pixel from the top and
        // left of the screen's area and 2 from the right and bottom.
        const QRect whole = form_->screen()->availableGeometry();
        const QRect screen = form_->devicePixelRatioF() == 1 ? whole : whole.adjusted(1, 1, -2, -2);
        QRect corner(QPoint(), frame.size());
        int least = INT_MAX;
        for (const QPoint& at : {screen.topLeft(), screen.topRight() - QPoint(frame.width() - 1, 0),
                                 screen.bottomLeft() - QPoint(0, frame.height() - 1),
                                 screen.bottomRight() - QPoint(frame.width() - 1, frame.height() - 1)}) {
            corner.moveTopLeft(at);
            least = std::min(least, covered(corner));
        }
        QVERIFY2(covered(frame) <= least, qPrintable(QStringLiteral("covers %1 px of the pictures, a corner %2 (frame %3, %4, %5 x %6)")
                                                           .arg(covered(frame)).arg(least).arg(frame.x()).arg(frame.y())
                                                           .arg(frame.width()).arg(frame.height())));
        if (least == 0) {
            QVERIFY(!frame.intersects(shownPart(form_->Image1)));
            QVERIFY(!frame.intersects(shownPart(form_->Image2)));
        }
    }

    // Narrowed to its smallest, the window keeps its width whatever the
    // status line says.
    void statusLineNeverWidensTheWindow_data() {
        QTest::addColumn<bool>("sobel");
        QTest::newRow("pointer over a picture") << false;
        QTest::newRow("pointer over a picture after Sobel") << true;
    }
    void statusLineNeverWidensTheWindow() {
        QFETCH(bool, sobel);
        select("a_gradient.bmp");
        form_->resize(form_->minimumSizeHint().width(), form_->height());
        QTRY_COMPARE(form_->width(), form_->minimumSizeHint().width());
        const int width = form_->width();
        if (sobel) form_->Sobel1->trigger();
        QTest::mouseMove(form_->Image1, QPoint(5, 5));
        QTest::mouseMove(form_->Image1, QPoint(3, 3));
        QTRY_VERIFY(form_->StatusBar1Readout->text().startsWith(QStringLiteral("x ")));
        QCoreApplication::processEvents();
        QCOMPARE(form_->minimumSizeHint().width(), width);
        QCOMPARE(form_->width(), width);
        // The mode's text keeps its room; the readout gives way.
        const QLabel* mode = form_->StatusBar1Text;
        QVERIFY2(mode->contentsRect().width() >= mode->fontMetrics().horizontalAdvance(mode->text()),
                 qPrintable(QStringLiteral("\"%1\" in %2 pixels").arg(mode->text()).arg(mode->contentsRect().width())));
    }

    // At the stored text height and at 1.5 times it (a 144 dpi text size),
    // the context menu shows each shortcut whole, named keys included,
    // with the style's margin to spare at the right; and the histogram
    // keeps its level labels inside the plot.
    void textsShownWhole_data() {
        QTest::addColumn<double>("textScale");
        QTest::newRow("stored text") << 1.0;
        QTest::newRow("144 dpi text") << 1.5;
    }
    void textsShownWhole() {
        QFETCH(double, textScale);
        select("a_gradient.bmp");
        QFont font = QApplication::font();
        if (textScale != 1) {
            font.setPixelSize(int(std::lround(QFontMetrics(font).height() * textScale)));
            QApplication::setFont(font);
        }
        const auto restore = qScopeGuard([] { QApplication::setFont(QFont()); });

        // The context menu of a picture, as Qt makes it, drawn.
        QMenu menu;
        menu.addActions(form_->ScrollBox1->actions());
        menu.popup(form_->ScrollBox1->mapToGlobal(QPoint(10, 10)));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        const QImage drawn = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal ratio = drawn.devicePixelRatio();
        for (QAction* action : menu.actions()) {
            if (action->shortcut().isEmpty()) continue;
            const QRect item = menu.actionGeometry(action);
            // The item's rightmost ink, against the colour at its right end.
            const int top = int(item.top() * ratio);
            const int bottom = int((item.bottom() + 1) * ratio);
            const int right = int((item.right() + 1) * ratio) - 1;
            const QRgb ground = drawn.pixel(right, top + 1);
            int ink = -1;
            for (int y = top; y < bottom; ++y)
                for (int x = right; x > ink; --x)
                    if (qGray(drawn.pixel(x, y)) < qGray(ground) - 80) ink = x;
            // Fusion and Windows leave at least a few pixels after the text.
            QVERIFY2(ink >= 0 && ink <= right - int(3 * ratio),
                     qPrintable(QStringLiteral("%1: ink to device column %2 of %3")
                                    .arg(action->text()).arg(ink).arg(right)));
        }
        menu.close();

        // The histogram's labels, "255" at the right, lie inside the plot.
        HistogramWindow* panel = openThresholdTool(*form_);
        QVERIFY(panel);
        auto* plot = panel->findChild<HistogramPlot*>();
        QVERIFY(plot);
        QTRY_VERIFY(plot->isVisible());
        const QFontMetrics metrics = plot->fontMetrics();
        QCOMPARE(metrics.height(), QFontMetrics(font).height());
        QVERIFY2(plot->xOf(255) + metrics.horizontalAdvance(QStringLiteral("255")) / 2.0 <= plot->width(),
                 qPrintable(QStringLiteral("\"255\" ends at %1 in a plot %2 wide")
                                .arg(plot->xOf(255) + metrics.horizontalAdvance(QStringLiteral("255")) / 2.0)
                                .arg(plot->width())));
        QVERIFY(plot->xOf(0) - metrics.horizontalAdvance(QStringLiteral("0")) / 2.0 >= 0);
    }

    // One pixel is "1 pixel".
    void histogramCountsOnePixel() {
        select("b_two.bmp");
        HistogramWindow* histogram = openThresholdTool(*form_);
        QVERIFY(histogram);
        QCOMPARE(histogram->findChild<QLabel*>(QStringLiteral("blackCount"))->text(),
                 QStringLiteral("At or below 128 (black after binary):\n1 pixel, 50.0 %"));
        QCOMPARE(histogram->findChild<QLabel*>(QStringLiteral("whiteCount"))->text(),
                 QStringLiteral("Above 128 (white):\n1 pixel, 50.0 %"));
    }

    // Shortcuts in menus name a final + or - key where the platform's text
    // joins keys with "+"; symbol texts stay the platform's.
    void shortcutTextsNameTheKey_data() {
        QTest::addColumn<QString>("native");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Ctrl++") << "Ctrl++" << "Ctrl+Plus";
        QTest::newRow("Ctrl+-") << "Ctrl+-" << "Ctrl+Minus";
        QTest::newRow("Ctrl+Shift++") << "Ctrl+Shift++" << "Ctrl+Shift+Plus";
        QTest::newRow("Ctrl+0") << "Ctrl+0" << "Ctrl+0";
        QTest::newRow("symbols") << QString::fromUtf8("⌘+") << QString::fromUtf8("⌘+");
        QTest::newRow("symbols, minus") << QString::fromUtf8("⌘-") << QString::fromUtf8("⌘-");
    }
    void shortcutTextsNameTheKey() {
        QFETCH(QString, native);
        QFETCH(QString, shown);
        QCOMPARE(namedShortcutKeys(native), shown);
    }
};

int main(int argc, char* argv[]) {
    std::vector<std::unique_ptr<QObject>> tests;
    tests.push_back(std::make_unique<ScaledTest>());
    return runWindowTests(argc, argv, tests);
}

#include "test_scaled.moc"

// The histogram and threshold panel as a dock panel of the main window, on
// screens of 1280 x 800 and 1600 x 1000 device pixels at scales 1, 1.5, 2
// and 3 (CMakeLists.txt runs it once for each), the main window at its
// stored place and maximised: docked beside the panes and under the tool
// bar, inside the screen, every control reachable by scrolling, the room
// given back when it closes; floating beside the main window or over as
// little as the screen allows, on the screen, where it was when shown
// again; and "Local threshold" staying under the pointer when ticked.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QtTest>
#include <climits>
#include <memory>

#include "form/Unit1.h"
#include "frame/WindowPlacement.h"
#include "tools/HistogramWindow.h"
#include "window/FormFixture.h"
#include "window/PictureFiles.h"
#include "window/ThresholdToolDriver.h"
#include "window/WindowTestMain.h"

namespace {

// Where a widget is on the screen.
QRect globalRect(const QWidget* widget) {
    return {widget->mapToGlobal(QPoint(0, 0)), widget->size()};
}

QString text(const QRect& rect) {
    return QStringLiteral("%1, %2, %3 x %4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// The check box in a checkable group box's title, in the box's coordinates.
QRect checkIndicator(const QGroupBox* box) {
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.textAlignment = box->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxCheckBox | QStyle::SC_GroupBoxLabel;
    option.state |= box->isChecked() ? QStyle::State_On : QStyle::State_Off;
    return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, box);
}

}  // namespace

class ToolPanelTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    FormFixture fixture_;
    std::unique_ptr<TFormMain>& form_ = fixture_.form;

    QRect available() const { return form_->screen()->availableGeometry(); }

    void select(const QString& name) {
        fixture_.select(name);
        QVERIFY(!form_->Image1->displayedImage().isNull());
    }

    void maximise() {
        form_->showMaximized();
        QTRY_VERIFY(form_->isMaximized());
        QTRY_COMPARE(form_->frameGeometry(), available());
    }

    // The main window's parts a panel must leave in view: the menus, the
    // tool bar, the browser, the panes and the status line.
    QList<const QWidget*> parts() const {
        return {form_->MainMenu1, form_->Panel3, form_->Panel1, form_->Panel2, form_->StatusBar1};
    }

    static QAbstractButton* floatButton(HistogramWindow* panel) {
        return panel->findChild<QAbstractButton*>(QStringLiteral("qt_dockwidget_floatbutton"));
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // A page under uneven light, and a picture larger than any of the
        // screens at 100 %.
        QVERIFY(savePicture(makeBitmap(120, 80,
                                       [](int x, int y) {
                                           int level = 90 + x - (x < 12 ? 40 : 0) + (y % 5);
                                           if ((x % 9 == 4 || y % 11 == 5) && x > 2) level -= 60;
                                           const auto l = std::uint8_t(std::clamp(level, 0, 255));
                                           return Pixel{l, l, l};
                                       }),
                            dir_.filePath("a_page.bmp")));
        QVERIFY(savePicture(makeBitmap(1700, 1100, [](int x, int y) {
                                return Pixel{std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y)};
                            }),
                            dir_.filePath("b_large.bmp")));
    }

    void init() {
        QVERIFY(QDir::setCurrent(dir_.path()));
        QVERIFY(fixture_.start());
    }

    void cleanup() { fixture_.stop(); }

    // Ctrl+H docks the panel at the right of the panes, under the tool bar
    // and inside the screen, over none of the window's parts; each of its
    // controls can be scrolled into view. Closed, the window's parts have
    // their room back.
    void dockedBesideThePanes_data() {
        QTest::addColumn<bool>("maximised");
        QTest::addColumn<QString>("file");
        QTest::newRow("stored place") << false << "a_page.bmp";
        QTest::newRow("maximised") << true << "a_page.bmp";
        QTest::newRow("maximised, large picture at 100 %") << true << "b_large.bmp";
    }
    void dockedBesideThePanes() {
        QFETCH(bool, maximised);
        QFETCH(QString, file);
        if (maximised) maximise();
        select(file);
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        const QRect clientBefore = globalRect(form_->ClientArea);
        const QRect panesBefore = globalRect(form_->Panel2);

        HistogramWindow* panel = openThresholdTool(*form_);
        QVERIFY(panel);
        QVERIFY(!panel->isFloating());
        QCOMPARE(form_->dockWidgetArea(panel), Qt::RightDockWidgetArea);
        QVERIFY(form_->Histogram1->isChecked());
        QTRY_VERIFY(globalRect(panel).left() > globalRect(form_->Panel2).right());
        const QRect placed = globalRect(panel);
        QVERIFY2(available().contains(placed), qPrintable(text(placed) + " on " + text(available())));
        for (const QWidget* part : parts())
            QVERIFY2(!placed.intersects(globalRect(part)),
                     qPrintable(part->objectName() + " at " + text(globalRect(part)) + ", panel at " + text(placed)));
        QCOMPARE(form_->Panel5->width(), form_->Panel2->width() / 2);

        // Each control can be scrolled into the panel's view, wholly on the
        // screen, however small the screen.
        auto* scroll = panel->findChild<QScrollArea*>();
        QVERIFY(scroll);
        const QList<QWidget*> controls = scroll->widget()->findChildren<QWidget*>();
        int focusable = 0;
        for (QWidget* control : controls) {
            if (!(control->focusPolicy() & Qt::TabFocus) || !control->isVisibleTo(panel)) continue;
            if (qobject_cast<QGroupBox*>(control)) continue;  // its title is checked below, its body may be tall
            ++focusable;
            const QPoint centre = control->mapTo(scroll->widget(), control->rect().center());
            scroll->ensureVisible(centre.x(), centre.y(), control->width() / 2 + 1, control->height() / 2 + 1);
            QCoreApplication::processEvents();
            const QRect shown = globalRect(control);
            const QRect view = globalRect(scroll->viewport());
            if (shown.width() <= view.width() && shown.height() <= view.height())
                QVERIFY2(view.contains(shown), qPrintable(control->objectName() + " at " + text(shown) +
                                                          " outside the panel's view " + text(view)));
            QVERIFY2(available().contains(view.intersected(shown)), qPrintable(control->objectName()));
        }
        QVERIFY(focusable >= 7);

        // Closed, the client area is as it was and Panel2 has its width back.
        QTest::keyClick(form_.get(), Qt::Key_H, Qt::ControlModifier);
        QTRY_VERIFY(!panel->isVisible());
        QVERIFY(!form_->Histogram1->isChecked());
        QTRY_COMPARE(globalRect(form_->ClientArea), clientBefore);
        QCOMPARE(globalRect(form_->Panel2), panesBefore);
        QCOMPARE(form_->Panel5->width(), form_->Panel2->width() / 2);
    }

    // Made floating by its button, the panel goes beside the main window
    // where the screen has room, else where it covers least of the menus,
    // the tool bar and the pictures; always inside the screen, also once
    // "Local threshold" has grown its contents. Hidden and shown again, it
    // is where it was; docked again, at the right.
    void floatingPanelStaysOnTheScreen_data() {
        QTest::addColumn<bool>("maximised");
        QTest::newRow("stored place") << false;
        QTest::newRow("maximised") << true;
    }
    void floatingPanelStaysOnTheScreen() {
        QFETCH(bool, maximised);
        if (maximised) maximise();
        select("b_large.bmp");
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        HistogramWindow* panel = openThresholdTool(*form_);
        QVERIFY(panel);
        QAbstractButton* button = floatButton(panel);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(panel->isFloating());
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QTRY_VERIFY(available().contains(panel->frameGeometry()));
        QCoreApplication::processEvents();
        const QRect frame = panel->frameGeometry();
        QVERIFY2(available().contains(frame), qPrintable(text(frame)));
        // Never over the menus or the tool bar.
        for (const QWidget* part : {static_cast<const QWidget*>(form_->MainMenu1), static_cast<const QWidget*>(form_->Panel3)})
            QVERIFY2(!frame.intersects(globalRect(part)),
                     qPrintable(part->objectName() + " at " + text(globalRect(part)) + ", panel at " + text(frame)));

        // Covered: the parts of the menus, the tool bar and the pictures
        // that show, as placed and at each corner of the screen.
        const auto covered = [&](const QRect& place) {
            qint64 area = 0;
            for (const QWidget* part : {static_cast<const QWidget*>(form_->MainMenu1),
                                        static_cast<const QWidget*>(form_->Panel3),
                                        static_cast<const QWidget*>(form_->Image1),
                                        static_cast<const QWidget*>(form_->Image2)}) {
                const QRect shown(part->mapToGlobal(part->visibleRegion().boundingRect().topLeft()),
                                  part->visibleRegion().boundingRect().size());
                const QRect both = place.intersected(shown);
                if (!both.isEmpty()) area += qint64(both.width()) * both.height();
            }
            return area;
        };
        // The area placements use: the screen's, less the device pixels a
        // frame's rounding can take at a scale other than 1.
        const QRect screen = availableArea(*form_->screen());
        qint64 least = LLONG_MAX;
        for (const QPoint& corner : {screen.topLeft(), QPoint(screen.right() + 1 - frame.width(), screen.top()),
                                     QPoint(screen.left(), screen.bottom() + 1 - frame.height()),
                                     QPoint(screen.right() + 1 - frame.width(), screen.bottom() + 1 - frame.height())})
            least = std::min(least, covered(QRect(corner, frame.size())));
        const bool roomBeside = !maximised && (screen.right() - form_->frameGeometry().right() >= frame.width() ||
                                               form_->frameGeometry().left() - screen.left() >= frame.width());
        if (roomBeside)
            QVERIFY2(!frame.intersects(form_->frameGeometry()), qPrintable(text(frame)));
        else
            QVERIFY2(covered(frame) <= least,
                     qPrintable(QStringLiteral("covers %1 px of the menus, tool bar and pictures, a corner %2 (%3)")
                                    .arg(covered(frame)).arg(least).arg(text(frame))));

        // Local threshold on: the contents grow inside the panel.
        setCheckedByKey(panel->findChild<QGroupBox*>(QStringLiteral("localThreshold")), true);
        QCoreApplication::processEvents();
        QCOMPARE(panel->frameGeometry(), frame);

        // Its place lasts.
        QTest::keyClick(form_.get(), Qt::Key_H, Qt::ControlModifier);
        QTRY_VERIFY(!panel->isVisible());
        QTest::keyClick(form_.get(), Qt::Key_H, Qt::ControlModifier);
        QTRY_VERIFY(panel->isVisible());
        QVERIFY(panel->isFloating());
        QTRY_COMPARE(panel->frameGeometry(), frame);

        panel->setFloating(false);
        QTRY_COMPARE(form_->dockWidgetArea(panel), Qt::RightDockWidgetArea);
        QTRY_VERIFY(available().contains(globalRect(panel)));
    }

    // "Local threshold" stays where it was clicked as the panel's contents
    // grow, so a second click at the same place unticks it.
    void localThresholdStaysUnderThePointer_data() {
        QTest::addColumn<bool>("floating");
        QTest::newRow("docked") << false;
        QTest::newRow("floating") << true;
    }
    void localThresholdStaysUnderThePointer() {
        QFETCH(bool, floating);
        select("a_page.bmp");
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        HistogramWindow* panel = openThresholdTool(*form_);
        QVERIFY(panel);
        if (floating) {
            QTest::mouseClick(floatButton(panel), Qt::LeftButton);
            QTRY_VERIFY(panel->isFloating());
            QVERIFY(QTest::qWaitForWindowExposed(panel));
        }
        auto* box = panel->findChild<QGroupBox*>(QStringLiteral("localThreshold"));
        auto* scroll = panel->findChild<QScrollArea*>();
        QVERIFY(box && scroll);
        // Scrolled to the check box, as a user would on a small screen.
        const QPoint inContents = box->mapTo(scroll->widget(), checkIndicator(box).center());
        scroll->ensureVisible(inContents.x(), inContents.y());
        QCoreApplication::processEvents();
        const QPoint at = box->mapToGlobal(checkIndicator(box).center());

        for (const bool on : {true, false}) {
            QWidget* target = panel->childAt(panel->mapFromGlobal(at));
            QVERIFY2(target == box, qPrintable(QStringLiteral("%1 under the pointer at %2, %3; panel at %4, view at %5")
                                                   .arg(target ? target->objectName() : "nothing")
                                                   .arg(at.x()).arg(at.y())
                                                   .arg(text(globalRect(panel)), text(globalRect(scroll->viewport())))));
            QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFromGlobal(at));
            QCOMPARE(box->isChecked(), on);
            QCoreApplication::processEvents();
            QCOMPARE(box->mapToGlobal(checkIndicator(box).center()), at);
        }
    }
};

int main(int argc, char* argv[]) {
    std::vector<std::unique_ptr<QObject>> tests;
    tests.push_back(std::make_unique<ToolPanelTest>());
    return runWindowTests(argc, argv, tests);
}

#include "test_tool_panel.moc"

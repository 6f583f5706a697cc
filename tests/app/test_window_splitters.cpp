// The splitters between the panes: dragging, cancelling, collapsing, the
// room kept for the rest, and the picture panes halving Panel2.
// The main window driven through its controls, as a user would drive it, on
// Qt's offscreen platform (a 1280 x 1024 screen, see CMakeLists.txt).
#include <climits>

#include "WindowTest.h"

class SplitterTest : public WindowTest {
    Q_OBJECT

private slots:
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
        // Splitter4's handle right after Panel5, Panel6 the rest of Panel2's
        // inside (a one-pixel bevel on each side).
        const QList<int> sizes = form_->Splitter4->sizes();
        QCOMPARE(sizes.at(0), panel5Width);
        QCOMPARE(sizes.at(1), panel2Width - 2 - panel5Width - form_->Splitter4->handleWidth());
        QCOMPARE(form_->Panel6->width(), sizes.at(1));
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
        const bool across = delta.x() != 0;
        const int before = across ? resized->width() : resized->height();
        const QSize otherPane = bar->widget(1)->size();
        const int panel2 = form_->Panel2->width();
        drag(bar, delta, cancel);
        const int after = across ? resized->width() : resized->height();
        QCOMPARE(bar->firstSize(), change == INT_MIN ? 0 : before + change);
        if (change != INT_MIN) QCOMPARE(after, before + change);
        // The handle sits right after the control it resized, and the other
        // pane takes the rest.
        QWidget* handle = bar->handle(1);
        const QRect line = handle->geometry() - handle->contentsMargins();
        QCOMPARE(across ? line.x() : line.y(), bar->firstSize());
        QCOMPARE(across ? line.width() : line.height(), 3);
        const int rest = bar->extent() - 3 - bar->firstSize();
        QCOMPARE(across ? bar->widget(1)->width() : bar->widget(1)->height(), rest);
        if (cancel) QCOMPARE(bar->widget(1)->size(), otherPane);
        // The left picture pane is back at half of Panel2 whenever Panel2
        // changed size.
        if (splitter == "Splitter1") {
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
        QCOMPARE(form_->Panel5->width(), before);  // nothing moves yet
        // The line: a visible child of the splitter, drawn over the panes at
        // the new place, half of its pixels dark.
        auto* line = form_->findChild<QWidget*>("dragLine");
        QVERIFY(line && line->isVisible());
        QCOMPARE(form_->Splitter4->mapFrom(line->parentWidget(), line->pos()).x(), before - 50);
        QCOMPARE(form_->Splitter4->count(), 2);
        const QImage drawn = line->grab().toImage();
        int dark = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) dark += qGray(drawn.pixel(x, y)) < 64;
        QVERIFY2(dark * 4 > drawn.width() * drawn.height(), qPrintable(QString::number(dark)));
        QVERIFY(dark < drawn.width() * drawn.height());
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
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
        drag(bar, across ? QPoint(2000, 0) : QPoint(0, 2000), false);
        QCOMPARE(across ? left->width() : left->height(), 30);
        QCOMPARE(form_->DirectoryListBox1->height(), directoryList);
    }
};

std::unique_ptr<QObject> splitterTests() {
    return std::make_unique<SplitterTest>();
}

#include "test_window_splitters.moc"

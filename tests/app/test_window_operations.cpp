// The threshold operations: binary and Sobel from the button and the menu,
// re-run by the slider, and the slider's own keys and buttons.
// The main window driven through its controls, as a user would drive it, on
// Qt's offscreen platform (a 1280 x 1024 screen, see CMakeLists.txt).
#include <QStyle>
#include <QStyleOptionSlider>
#include <vector>

#include "WindowTest.h"

// Drives the binary and Sobel threshold operations and the threshold slider through the form's own
// button, menu keys and scroll bar, then checks mode, status text, the number in Edit1 and the
// pixels shown.
class OperationTest : public WindowTest {
    Q_OBJECT

private slots:
    // Binary starts from Button2 on primaries.bmp; Sobel starts from the E, S menu keys on
    // dot.bmp.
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
        // An operation starts at the slider's starting position, so Edit1 reads 128 before any
        // step.
        QCOMPARE(form_->Mode, sobel ? int(mdSobel) : int(mdBinary));
        QCOMPARE(statusText(), status);
        QCOMPARE(form_->Edit1->text(), QStringLiteral("128"));

        // Each slider position recomputes from the source picture; the
        // threshold sits exactly on a boundary: one step flips the pixel.
        struct Step {
            int threshold;
            int x, y;
            std::uint8_t expected;
        };
        // Each pair is one slider step apart and gives opposite results, so the pixel's boundary
        // lies between them: binary (0,0) is 255 at 75 and 0 at 76, while Sobel (1,2) is 0 at 199
        // and 255 at 200; (1,0) goes from 150 down to 149, which checks moving down as well.
        const std::vector<Step> steps =
            sobel ? std::vector<Step>{{199, 1, 2, 0}, {200, 1, 2, 255}, {141, 1, 1, 0}, {142, 1, 1, 255}}
                  : std::vector<Step>{{75, 0, 0, 255}, {76, 0, 0, 0}, {150, 1, 0, 0}, {149, 1, 0, 255}};
        for (const Step& step : steps) {
            moveSlider(step.threshold);
            QCOMPARE(form_->Edit1->text(), QString::number(step.threshold));
            // shown() gives the bitmap in Image2; only its green channel is compared.
            const TBitmap* result = shown(form_->Image2);
            QVERIFY(result);
            QCOMPARE(colourAt(*result, step.x, step.y).green, step.expected);
            QCOMPARE(statusText(), status);
            QCOMPARE(form_->Mode, sobel ? int(mdSobel) : int(mdBinary));
        }
        // The loop ends at 149, so the whole binary result must equal binaryOf(primaries, 149);
        // differences() returns an empty string when every pixel matches.
        if (!sobel) QCOMPARE(differences(*shown(form_->Image2), binaryOf(primariesPicture(), 149)), QString());
        // The source picture is never touched.
        QCOMPARE(differences(*shown(form_->Image1), sobel ? dotPicture() : primariesPicture()), QString());
    }

    // With no binary or Sobel mode, nothing loaded (mdNone) or a gray picture (mdGray), the slider
    // moves but nothing is recomputed.
    void sliderIdle_data() {
        QTest::addColumn<bool>("loaded");
        QTest::newRow("mdNone") << false;
        QTest::newRow("mdGray") << true;
    }
    void sliderIdle() {
        QFETCH(bool, loaded);
        if (loaded) clickFile("colour.bmp");
        // The bitmap and its pixel buffer are recorded so that the checks below prove Image2 was
        // neither replaced nor reallocated.
        const TBitmap* before = shown(form_->Image2);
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

    // Sobel from the menu works with no picture loaded: the mode switches and Image2 gets an empty
    // bitmap.
    void sobelBeforeAnyLoad() {
        menuKeys(Qt::Key_E, Qt::Key_S);
        QCOMPARE(form_->Mode, int(mdSobel));
        QCOMPARE(statusText(), QStringLiteral("Sobel edge detection"));
        QCOMPARE(form_->Edit1->text(), QStringLiteral("128"));
        QVERIFY(shown(form_->Image2) && shown(form_->Image2)->Empty());
        // Only a load turns "gray" and "binary" on.
        QVERIFY(!form_->Button1->isEnabled());
        QVERIFY(!form_->Button2->isEnabled());
        // In Sobel mode the slider still updates Edit1, even over an empty picture.
        moveSlider(7);
        QCOMPARE(form_->Edit1->text(), QStringLiteral("7"));
        // Saving the empty result shows the notice and never opens the save dialog.
        menuKeys(Qt::Key_F, Qt::Key_S);
        QCOMPARE(dialogs_->messages, QStringList{"No image to save!"});
        QCOMPARE(dialogs_->saveAsked, 0);
        QVERIFY(dialogs_->errors.isEmpty());
    }

    // The threshold slider's keys and buttons: Right and the right arrow
    // raise the position, Left and the left arrow lower it.
    void sliderKeysAndButtons_data() {
        // The control column is read only when key is 0.
        QTest::addColumn<int>("key");  // 0: click the sub-control instead
        QTest::addColumn<int>("control");
        QTest::addColumn<int>("expected");
        // Starting from 128: Right, Down and Page Down give 129; Left, Up and Page Up give 127;
        // Home and End reach the range's ends, 0 and 255. So a page step moves the slider by one,
        // just as a single step does.
        QTest::newRow("Right") << int(Qt::Key_Right) << 0 << 129;
        QTest::newRow("Left") << int(Qt::Key_Left) << 0 << 127;
        QTest::newRow("Up") << int(Qt::Key_Up) << 0 << 127;
        QTest::newRow("Down") << int(Qt::Key_Down) << 0 << 129;
        QTest::newRow("Page Up") << int(Qt::Key_PageUp) << 0 << 127;
        QTest::newRow("Page Down") << int(Qt::Key_PageDown) << 0 << 129;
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
            // The option copies the slider's state so that the style computes the same sub-control
            // rectangle the scroll bar uses for its own hit testing.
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
            // An empty rectangle would mean the style has no such part, and the click would hit
            // nothing.
            QVERIFY(!part.isEmpty());
            // Releasing at once after the press stops the press from repeating, so only one step
            // is taken.
            QTest::mousePress(slider, Qt::LeftButton, {}, part.center());
            QTest::mouseRelease(slider, Qt::LeftButton, {}, part.center());
        }
        QCOMPARE(slider->value(), expected);
        // Exactly one valueChanged means one step, not a jump made of several.
        QCOMPARE(moved.count(), 1);
    }
};

std::unique_ptr<QObject> operationTests() {
    return std::make_unique<OperationTest>();
}

#include "test_window_operations.moc"

// The threshold slider: a horizontal scroll bar whose Left and Right keys
// move the position toward the end they point at (Qt's scroll bars invert
// them, for the wheel's sake). Up and Down, Page Up and Page Down, Home and
// End, the arrow buttons and the trough work as in every scroll bar. With
// the focus it is drawn inside a focus frame, as buttons are: the style's
// scroll bars show none.
#pragma once

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>

class TScrollBar : public QScrollBar {
    Q_OBJECT

public:
    explicit TScrollBar(QWidget* parent = nullptr) : QScrollBar(Qt::Horizontal, parent) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QScrollBar::paintEvent(event);
        if (!hasFocus()) return;
        QPainter painter(this);
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.backgroundColor = palette().color(QPalette::Window);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
        // A second frame one pixel in, so the focus shows beside the trough.
        focus.rect = rect().adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
    void focusInEvent(QFocusEvent* event) override {
        QScrollBar::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QScrollBar::focusOutEvent(event);
        update();
    }

    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (orientation() == Qt::Horizontal && (key == Qt::Key_Left || key == Qt::Key_Right)) {
            // In a right-to-left layout the minimum is at the right end.
            const bool towardMinimum = (key == Qt::Key_Left) != isRightToLeft();
            triggerAction(towardMinimum ? SliderSingleStepSub : SliderSingleStepAdd);
            return;
        }
        QScrollBar::keyPressEvent(event);
    }
};

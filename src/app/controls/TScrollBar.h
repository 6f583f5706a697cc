// The threshold slider: a horizontal scroll bar whose Left and Right keys
// move the position toward the end they point at (Qt's scroll bars invert
// them, for the wheel's sake). Up and Down, Page Up and Page Down, Home and
// End, the arrow buttons and the trough work as in every scroll bar.
#pragma once

#include <QKeyEvent>
#include <QScrollBar>

class TScrollBar : public QScrollBar {
    Q_OBJECT

public:
    explicit TScrollBar(QWidget* parent = nullptr) : QScrollBar(Qt::Horizontal, parent) {}

protected:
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

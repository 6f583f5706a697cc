/*
 * Defers placing the window until it is first shown, so that every stored property set after
 * construction is in place. It then scales the panel children and the client size by the ratio of
 * text heights, and sizes the window as the client area plus the menu bar.
 */
#include "TForm.h"

#include <QMenuBar>
#include <cmath>

#include "TPanel.h"

TForm::TForm(QWidget* parent) : QMainWindow(parent) {}

void TForm::setVisible(bool visible) {
    if (visible && !placed_) {
        placed_ = true;
        applyStoredBounds();
    }
    QMainWindow::setVisible(visible);
}

void TForm::applyStoredBounds() {
    const int textHeight = fontMetrics().height();
    if (designTextHeight_ > 0 && textHeight != designTextHeight_) {
        const double ratio = double(textHeight) / designTextHeight_;
        // For example, a design height of 13 and an actual height of 16 give a ratio of about
        // 1.23, so a stored width of 100 becomes 123.
        auto scale = [ratio](int value) { return int(std::lround(value * ratio)); };
        // Every control the stored layout places, which are the children of
        // panels; pictures inside the scroll boxes keep their pixel size.
        for (QWidget* control : findChildren<QWidget*>()) {
            if (control->isWindow() || !qobject_cast<TPanel*>(control->parentWidget())) continue;
            const QRect g = control->geometry();
            control->setGeometry(scale(g.x()), scale(g.y()), scale(g.width()), scale(g.height()));
        }
        clientWidth_ = scale(clientWidth_);
        clientHeight_ = scale(clientHeight_);
    }
    const int menuHeight = menuBar() ? menuBar()->sizeHint().height() : 0;
    resize(clientWidth_, clientHeight_ + menuHeight);
    move(left_, top_);
}

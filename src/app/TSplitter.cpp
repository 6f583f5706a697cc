/*
 * Lets the user drag a splitter to resize the aligned neighbour that touches it. A press finds
 * that neighbour through resizedControl, records the start coordinate and size, works out the
 * largest allowed size and shows a SplitLine. Moves recompute the size with sizeFor and move the
 * line. Release or Esc both end the drag through endDrag, but only release applies the size.
 */
#include "TSplitter.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "TAlign.h"
#include "TPanel.h"

namespace {

// The hatched line that follows the mouse during a drag.
class SplitLine : public QWidget {
public:
    explicit SplitLine(QWidget* parent) : QWidget(parent) {
        // Mouse events go past the line to whatever lies beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QBrush(Qt::black, Qt::Dense4Pattern));
    }
};

// The length along the drag axis of the room the parent gives its children: a TPanel's client
// rectangle, otherwise the whole parent rectangle.
int clientExtent(const QWidget* parent, bool horizontal) {
    const auto* panel = qobject_cast<const TPanel*>(parent);
    const QRect client = panel ? panel->clientRect() : parent->rect();
    return horizontal ? client.width() : client.height();
}

}  // namespace

TSplitter::TSplitter(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

bool TSplitter::horizontal() const {
    const TAlign align = alignOf(this);
    return align == TAlign::alLeft || align == TAlign::alRight;
}

QWidget* TSplitter::resizedControl() const {
    QWidget* parent = parentWidget();
    if (!parent) return nullptr;
    const TAlign align = alignOf(this);
    const QRect g = geometry();
    for (QObject* object : parent->children()) {
        auto* control = qobject_cast<QWidget*>(object);
        // Only visible siblings with the splitter's own alignment qualify. The first whose edge
        // touches the splitter wins; for alLeft, a control at x 0 and width 120 adjoins a splitter
        // at x 120.
        if (!control || control == this || control->isHidden() || alignOf(control) != align)
            continue;
        const QRect c = control->geometry();
        const bool adjoins = (align == TAlign::alLeft && c.x() + c.width() == g.x()) ||
                             (align == TAlign::alRight && c.x() == g.x() + g.width()) ||
                             (align == TAlign::alTop && c.y() + c.height() == g.y()) ||
                             (align == TAlign::alBottom && c.y() == g.y() + g.height());
        if (adjoins) return control;
    }
    return nullptr;
}

int TSplitter::mouseCoordinate(const QMouseEvent* event) const {
    const QPoint p = mapToParent(event->position().toPoint());
    return horizontal() ? p.x() : p.y();
}

int TSplitter::sizeFor(int coordinate) const {
    const TAlign align = alignOf(this);
    const int delta = coordinate - pressCoordinate_;
    // Left and top splitters grow their control as the mouse moves right or
    // down; right and bottom ones as it moves left or up.
    int size = startSize_ + ((align == TAlign::alLeft || align == TAlign::alTop) ? delta : -delta);
    // Example: alLeft, start size 150, pressed at 200, moved to 260 gives a delta of 60 and a size
    // of 210, then capped at maxSize_. A result of minSize_ (30 by default) or less becomes 0,
    // collapsing the control.
    size = std::min(size, maxSize_);
    if (size <= minSize_) size = 0;
    return size;
}

void TSplitter::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    control_ = resizedControl();
    if (!control_) return;
    const bool across = horizontal();
    pressCoordinate_ = mouseCoordinate(event);
    startSize_ = across ? control_->width() : control_->height();
    // The control may take all the room that the other controls stacked the
    // same way (this splitter included) leave, less MinSize for the rest.
    int taken = 0;
    for (QObject* object : parentWidget()->children()) {
        auto* sibling = qobject_cast<QWidget*>(object);
        if (!sibling || sibling->isHidden() || sibling == control_) continue;
        const TAlign align = alignOf(sibling);
        if (across && (align == TAlign::alLeft || align == TAlign::alRight)) taken += sibling->width();
        if (!across && (align == TAlign::alTop || align == TAlign::alBottom)) taken += sibling->height();
    }
    // Example: client width 800, MinSize 30, and other left or right siblings taking 200 (this
    // splitter included) gives a maxSize_ of 570. It never drops below 0.
    maxSize_ = std::max(0, clientExtent(parentWidget(), across) - minSize_ - taken);
    newSize_ = startSize_;
    // The line is created once, as a child of the parent so it can lie over any sibling, and is
    // reused by later drags.
    if (!line_) line_ = new SplitLine(parentWidget());
    moveLine(newSize_);
    line_->show();
    line_->raise();
    // Grabbing the keyboard lets Esc reach keyPressEvent even though the splitter takes no focus.
    grabKeyboard();
}

void TSplitter::moveLine(int size) {
    if (!line_ || !control_) return;
    const QRect c = control_->geometry();
    QRect g = geometry();
    switch (alignOf(this)) {
        case TAlign::alLeft: g.moveLeft(c.x() + size); break;
        // For right and bottom splitters, the line sits where the control's new near edge would
        // be: its far edge minus size, minus the splitter's own width.
        case TAlign::alRight: g.moveLeft(c.x() + c.width() - size - g.width()); break;
        case TAlign::alTop: g.moveTop(c.y() + size); break;
        case TAlign::alBottom: g.moveTop(c.y() + c.height() - size - g.height()); break;
        default: break;
    }
    line_->setGeometry(g);
}

void TSplitter::mouseMoveEvent(QMouseEvent* event) {
    if (!control_) return;
    newSize_ = sizeFor(mouseCoordinate(event));
    moveLine(newSize_);
}

void TSplitter::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !control_) return;
    newSize_ = sizeFor(mouseCoordinate(event));
    // endDrag clears control_, so the target and size are copied first. The QPointer copy is null
    // if the control has been destroyed.
    QPointer<QWidget> control = control_;
    const int size = newSize_;
    endDrag();
    if (!control) return;
    if (horizontal())
        control->resize(size, control->height());
    else
        control->resize(control->width(), size);
}

void TSplitter::keyPressEvent(QKeyEvent* event) {
    // Esc cancels only while a drag runs; nothing has been resized yet, so the control keeps its
    // old size.
    if (control_ && event->key() == Qt::Key_Escape) {
        endDrag();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TSplitter::endDrag() {
    // With control_ cleared, mouseMoveEvent and mouseReleaseEvent do nothing until the next press.
    control_ = nullptr;
    if (line_) line_->hide();
    releaseKeyboard();
}

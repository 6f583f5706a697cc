#include "controls/TSplitter.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>

#include "controls/TextScale.h"

namespace {

// The hatched line that follows the mouse during a drag. It is a child of
// the window, over everything: a child of the splitter would become a pane.
class DragLine : public QWidget {
public:
    explicit DragLine(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("dragLine"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QBrush(Qt::black, Qt::Dense4Pattern));
    }
};

// QSplitterHandle resizes as the mouse moves; this one shows the drag line
// and applies the size on release, with the rules in TSplitter.h.
class TSplitterHandle : public QSplitterHandle {
public:
    TSplitterHandle(Qt::Orientation orientation, TSplitter* splitter)
        : QSplitterHandle(orientation, splitter), splitter_(splitter) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        pressAt_ = along(event);
        startSize_ = splitter_->firstSize();
        newSize_ = startSize_;
        if (!line_) line_ = new DragLine(window());
        placeLine();
        line_->show();
        line_->raise();
        dragging_ = true;
        grabKeyboard();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!dragging_) return;
        newSize_ = sizeFor(along(event));
        placeLine();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!dragging_ || event->button() != Qt::LeftButton) return;
        const int size = sizeFor(along(event));
        endDrag();
        splitter_->setFirstSize(size);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (dragging_ && event->key() == Qt::Key_Escape) {
            endDrag();
            return;
        }
        QSplitterHandle::keyPressEvent(event);
    }

private:
    bool horizontal() const { return orientation() == Qt::Horizontal; }
    int along(const QMouseEvent* event) const {
        const QPoint p = mapTo(splitter_, event->position().toPoint());
        return horizontal() ? p.x() : p.y();
    }
    int sizeFor(int mouse) const {
        const int size = std::min(startSize_ + mouse - pressAt_, splitter_->largestFirstSize());
        return size <= splitter_->MinSize() ? 0 : size;
    }
    void placeLine() {
        const QRect contents = splitter_->contentsRect();
        const int width = splitter_->handleWidth();
        QRect line = horizontal() ? QRect(contents.x() + newSize_, contents.y(), width, contents.height())
                                  : QRect(contents.x(), contents.y() + newSize_, contents.width(), width);
        line.moveTopLeft(splitter_->mapTo(line_->parentWidget(), line.topLeft()));
        line_->setGeometry(line);
    }
    void endDrag() {
        dragging_ = false;
        if (line_) line_->hide();
        releaseKeyboard();
    }

    TSplitter* splitter_;
    QPointer<QWidget> line_;
    bool dragging_ = false;
    int pressAt_ = 0;
    int startSize_ = 0;
    int newSize_ = 0;
};

}  // namespace

TSplitter::TSplitter(QWidget* parent) : QSplitter(parent) {
    setHandleWidth(3);
}

QSplitterHandle* TSplitter::createHandle() {
    return new TSplitterHandle(orientation(), this);
}

int TSplitter::extent() const {
    const QRect contents = contentsRect();
    return orientation() == Qt::Horizontal ? contents.width() : contents.height();
}

int TSplitter::firstSize() const {
    const QList<int> all = sizes();
    return all.isEmpty() ? 0 : all.first();
}

int TSplitter::largestFirstSize() const {
    // A nested splitter as the rest keeps its own first pane and handle.
    int fixedRest = 0;
    if (const auto* rest = qobject_cast<const TSplitter*>(widget(1));
        rest && rest->orientation() == orientation())
        fixedRest = rest->firstSize() + rest->handleWidth();
    return std::max(0, extent() - handleWidth() - fixedRest - minSize_);
}

void TSplitter::setFirstSize(int size) {
    size = std::clamp(size, 0, std::max(0, extent() - handleWidth()));
    setSizes({size, extent() - handleWidth() - size});
}

void TSplitter::showEvent(QShowEvent* event) {
    if (!shown_ && count() == 2) {
        shown_ = true;
        // The first pane keeps its size when the splitter is resized; the
        // handle's rules, not the panes' own minimum sizes, limit a drag.
        setStretchFactor(0, 0);
        setStretchFactor(1, 1);
        for (int i = 0; i < 2; ++i) widget(i)->setMinimumSize(1, 1);
        // Not clamped: the splitter may not have its final size yet, and the
        // second pane takes whatever is left once it has.
        if (storedSize_ >= 0) {
            const int size = textScaled(this, storedSize_);
            setSizes({size, std::max(1, extent() - handleWidth() - size)});
        }
    }
    QSplitter::showEvent(event);
}

void TSplitter::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    emit resized();
}

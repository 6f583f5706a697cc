// A splitter: a thin control of its own between aligned neighbours that lets
// the user resize the neighbour on its aligned side (the control to its left
// for a left-aligned splitter, above it for a top-aligned one).
//
// While the mouse drags, a hatched line shows where the edge would go; the new
// size is applied when the button is released, and Esc cancels the drag. The
// control may grow only until MinSize pixels of the parent's client area are
// left for the rest, and one dragged down to MinSize pixels or less collapses
// to nothing. Setting the size makes the parent place its children again.
#pragma once

#include <QPointer>
#include <QWidget>

class TSplitter : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int MinSize READ MinSize WRITE setMinSize)

public:
    explicit TSplitter(QWidget* parent = nullptr);

    int MinSize() const { return minSize_; }
    void setMinSize(int size) { minSize_ = size; }

    // The neighbour this splitter resizes, or null when there is none.
    QWidget* resizedControl() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool horizontal() const;  // true when the splitter moves left and right
    int mouseCoordinate(const QMouseEvent* event) const;
    int sizeFor(int mouseCoordinate) const;
    void moveLine(int size);
    void endDrag();

    int minSize_ = 30;
    QPointer<QWidget> control_;   // the neighbour being resized, during a drag
    QPointer<QWidget> line_;      // the hatched line shown during a drag
    int pressCoordinate_ = 0;
    int startSize_ = 0;
    int maxSize_ = 0;
    int newSize_ = 0;
};

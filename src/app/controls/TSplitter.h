// A splitter of two panes whose handle resizes the first one (the pane to
// the left of a horizontal splitter, above a vertical one); the second pane
// takes the rest, also when the splitter itself changes size. Nested
// splitters give a row of several panes.
//
// The handle behaves as the window's splitters always have:
// - while the mouse drags, a hatched line shows where the edge would go;
//   the size is applied when the button is released, and Esc cancels;
// - the first pane may grow only until MinSize pixels are left for the
//   rest (beside the fixed first pane of a nested splitter, which keeps its
//   size);
// - dragged down to MinSize pixels or less, it collapses to nothing.
//
// StoredSize is the first pane's size in design pixels (TextScale.h),
// applied when the splitter is first shown; -1 leaves it to the pane.
#pragma once

#include <QSplitter>

class TSplitter : public QSplitter {
    Q_OBJECT
    Q_PROPERTY(int StoredSize READ StoredSize WRITE setStoredSize)
    Q_PROPERTY(int MinSize READ MinSize WRITE setMinSize)

public:
    explicit TSplitter(QWidget* parent = nullptr);

    int StoredSize() const { return storedSize_; }
    void setStoredSize(int designPixels) { storedSize_ = designPixels; }
    int MinSize() const { return minSize_; }
    void setMinSize(int pixels) { minSize_ = pixels; }

    // The pane the handle resizes.
    QWidget* resizedControl() const { return widget(0); }
    // Along the splitter's orientation: its extent, and the first pane's size.
    int extent() const;
    int firstSize() const;
    // Gives the first pane `size` pixels (0: collapsed) and the rest to the
    // second.
    void setFirstSize(int size);
    // The largest size the first pane may be dragged to.
    int largestFirstSize() const;

signals:
    // The splitter changed size (after its panes were placed).
    void resized();

protected:
    QSplitterHandle* createHandle() override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int storedSize_ = -1;
    int minSize_ = 30;
    bool shown_ = false;
};

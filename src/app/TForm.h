// A form: the main window base. Its stored layout gives the window's place
// (Left, Top: the outer top-left corner on the screen) and the size of its
// client area below the menu bar (ClientWidth x ClientHeight), laid out for a
// text height of DesignTextHeight pixels. When the window is first shown and
// its font has another text height, every stored position and size is scaled
// by the ratio of the two heights.
#pragma once

#include <QMainWindow>

class TForm : public QMainWindow {
    Q_OBJECT
    Q_PROPERTY(int Left READ Left WRITE setLeft)
    Q_PROPERTY(int Top READ Top WRITE setTop)
    Q_PROPERTY(int ClientWidth READ ClientWidth WRITE setClientWidth)
    Q_PROPERTY(int ClientHeight READ ClientHeight WRITE setClientHeight)
    Q_PROPERTY(int DesignTextHeight READ DesignTextHeight WRITE setDesignTextHeight)

public:
    explicit TForm(QWidget* parent = nullptr);

    int Left() const { return left_; }
    void setLeft(int left) { left_ = left; }
    int Top() const { return top_; }
    void setTop(int top) { top_ = top; }
    int ClientWidth() const { return clientWidth_; }
    void setClientWidth(int width) { clientWidth_ = width; }
    int ClientHeight() const { return clientHeight_; }
    void setClientHeight(int height) { clientHeight_ = height; }
    int DesignTextHeight() const { return designTextHeight_; }
    void setDesignTextHeight(int height) { designTextHeight_ = height; }

    void setVisible(bool visible) override;

private:
    void applyStoredBounds();

    int left_ = 0;
    int top_ = 0;
    int clientWidth_ = 0;
    int clientHeight_ = 0;
    int designTextHeight_ = 13;
    bool placed_ = false;
};

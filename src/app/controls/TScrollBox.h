// The scroll box: holds one control at its top-left corner at the control's
// own size, with scroll bars where the control is larger than the box. It
// takes keyboard focus (the arrow keys scroll) and then shows a focus frame
// around itself.
#pragma once

#include <QPointer>
#include <QScrollArea>

class QFocusFrame;

class TScrollBox : public QScrollArea {
    Q_OBJECT

public:
    explicit TScrollBox(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QPointer<QFocusFrame> focusFrame_;
};

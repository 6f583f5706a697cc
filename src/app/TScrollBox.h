// The scroll box: holds one control at its top-left corner at the control's
// own size, with scroll bars where the control is larger than the box.
#pragma once

#include <QScrollArea>

class TScrollBox : public QScrollArea {
    Q_OBJECT

public:
    explicit TScrollBox(QWidget* parent = nullptr);
};

/*
 * A scroll area that keeps its control at natural size in the top-left corner and shows a
 * QFocusFrame around itself while it has the focus.
 */
#include "controls/TScrollBox.h"

#include <QFocusFrame>

TScrollBox::TScrollBox(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    viewport()->setBackgroundRole(QPalette::Window);
}

void TScrollBox::focusInEvent(QFocusEvent* event) {
    // The frame is created on the first focus and reused afterwards, hidden again on each loss of
    // focus.
    if (!focusFrame_) focusFrame_ = new QFocusFrame(this);
    focusFrame_->setWidget(this);
    focusFrame_->show();
    QScrollArea::focusInEvent(event);
}

void TScrollBox::focusOutEvent(QFocusEvent* event) {
    if (focusFrame_) focusFrame_->hide();
    QScrollArea::focusOutEvent(event);
}

/*
 * Sets up a scroll area that keeps its control at natural size, pinned top-left, on the window
 * background.
 */
#include "TScrollBox.h"

TScrollBox::TScrollBox(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    viewport()->setBackgroundRole(QPalette::Window);
}

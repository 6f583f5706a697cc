/*
 * Realigns its children on its own resize and, through an event filter on each child widget,
 * whenever a child is resized, shown or hidden. The aligning_ flag stops re-entry: the geometry
 * changes made while aligning send Resize events to the children, which would otherwise start
 * another layout inside this one.
 */
#include "TPanel.h"

#include <QChildEvent>
#include <QPainter>
#include <qdrawutil.h>

#include "TAlign.h"

TPanel::TPanel(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
}

void TPanel::setBevelRaised(bool raised) {
    bevelRaised_ = raised;
    Realign();
    update();
}

QRect TPanel::clientRect() const {
    // With the bevel, the children stay one pixel inside each edge.
    return bevelRaised_ ? rect().adjusted(1, 1, -1, -1) : rect();
}

void TPanel::Realign() {
    if (aligning_) return;
    aligning_ = true;
    alignControls(this, clientRect());
    aligning_ = false;
}

void TPanel::paintEvent(QPaintEvent*) {
    if (!bevelRaised_) return;
    QPainter painter(this);
    qDrawShadePanel(&painter, rect(), palette(), /*sunken=*/false, 1);
}

void TPanel::resizeEvent(QResizeEvent*) {
    Realign();
    emit OnResize(this);
}

void TPanel::childEvent(QChildEvent* event) {
    // Watch every child widget: a change of its size or visibility moves
    // the aligned controls after it.
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
    else if (event->removed())
        event->child()->removeEventFilter(this);
    QWidget::childEvent(event);
}

bool TPanel::eventFilter(QObject* watched, QEvent* event) {
    if (!aligning_ && watched->parent() == this) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide) {
            auto* control = static_cast<QWidget*>(watched);
            // A child without an alignment never starts a layout, since its geometry moves no
            // other child.
            if (alignOf(control) != TAlign::alNone) Realign();
        }
    }
    return QWidget::eventFilter(watched, event);
}

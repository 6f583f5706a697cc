/*
 * Draws a status bar as a single sunken panel, with SimpleText inside it in simple-panel mode. A
 * QSizeGrip is kept in the bottom-right corner at its size hint. The setters repaint only when
 * what is drawn changes.
 */
#include "TStatusBar.h"

#include <QApplication>
#include <QPainter>
#include <QSizeGrip>
#include <qdrawutil.h>

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent), grip_(new QSizeGrip(this)) {
    // Every attribute set explicitly, so the window's font does not pass on.
    QFont font = QApplication::font("QStatusBar");
    font.setFamily(font.family());
    font.setPointSizeF(font.pointSizeF());
    font.setWeight(font.weight());
    setFont(font);
    setAutoFillBackground(true);
}

void TStatusBar::setSimplePanel(bool on) {
    simplePanel_ = on;
    update();
}

void TStatusBar::setSimpleText(const QString& text) {
    // Setting the same text again triggers no repaint, and new text repaints only when
    // simple-panel mode shows it.
    if (text == simpleText_) return;
    simpleText_ = text;
    if (simplePanel_) update();
}

bool TStatusBar::SizeGrip() const {
    return !grip_->isHidden();
}

void TStatusBar::setSizeGrip(bool on) {
    grip_->setVisible(on);
}

void TStatusBar::resizeEvent(QResizeEvent*) {
    const QSize hint = grip_->sizeHint();
    // The grip keeps its preferred size, anchored to the bottom-right corner on every resize.
    grip_->setGeometry(width() - hint.width(), height() - hint.height(), hint.width(), hint.height());
}

void TStatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // One sunken panel across the bar, the text inside it.
    QRect panel = rect().adjusted(0, 2, 0, 0);
    // The panel starts two pixels below the top and stops at the grip's left edge, so the two do
    // not overlap.
    if (SizeGrip()) panel.setRight(panel.right() - grip_->width());
    qDrawShadePanel(&painter, panel, palette(), /*sunken=*/true, 1);
    if (simplePanel_) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(panel.adjusted(3, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter, simpleText_);
    }
}

// A status-line field whose text never widens the window: the field asks for
// no width of its own beyond what the bar gives it, and text longer than the
// field is cut at the right with an ellipsis. text() keeps the whole text.
#pragma once

#include <QLabel>
#include <QPainter>

class StatusLabel : public QLabel {
public:
    explicit StatusLabel(QWidget* parent = nullptr) : QLabel(parent) {}

    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(area, int(alignment()), shown);
    }
};

// The window's stored sizes are design pixels for a text height of 13 pixels
// (the form's font at 96 pixels per inch). Where the font has another text
// height, a stored size scales by the ratio of the two.
#pragma once

#include <QBoxLayout>
#include <QWidget>
#include <cmath>

inline constexpr int kDesignTextHeight = 13;

// `designPixels` at the text height of `widget`'s font.
inline int textScaled(const QWidget* widget, int designPixels) {
    const int textHeight = widget->fontMetrics().height();
    return int(std::lround(double(designPixels) * textHeight / kDesignTextHeight));
}

// The stored minimum and maximum sizes of `widget` (a size left unbounded
// stays so) scaled to its text height.
inline void scaleStoredSize(QWidget* widget) {
    auto scaled = [widget](QSize size) {
        if (size.width() < QWIDGETSIZE_MAX) size.setWidth(textScaled(widget, size.width()));
        if (size.height() < QWIDGETSIZE_MAX) size.setHeight(textScaled(widget, size.height()));
        return size;
    };
    widget->setMinimumSize(scaled(widget->minimumSize()));
    widget->setMaximumSize(scaled(widget->maximumSize()));
}

// The stored margins and spacing of `layout` scaled to the text height of
// `widget`.
inline void scaleStoredSpacing(QBoxLayout* layout, const QWidget* widget) {
    const QMargins m = layout->contentsMargins();
    layout->setContentsMargins(textScaled(widget, m.left()), textScaled(widget, m.top()),
                               textScaled(widget, m.right()), textScaled(widget, m.bottom()));
    layout->setSpacing(textScaled(widget, layout->spacing()));
}

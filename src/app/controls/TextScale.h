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

// Gives `widget` the stored minimum and maximum sizes `minimum` and
// `maximum` (design pixels; a size left unbounded stays so) scaled to its
// text height.
inline void scaleStoredSize(QWidget* widget, QSize minimum, QSize maximum) {
    auto scaled = [widget](QSize size) {
        if (size.width() < QWIDGETSIZE_MAX) size.setWidth(textScaled(widget, size.width()));
        if (size.height() < QWIDGETSIZE_MAX) size.setHeight(textScaled(widget, size.height()));
        return size;
    };
    widget->setMinimumSize(scaled(minimum));
    widget->setMaximumSize(scaled(maximum));
}

// Gives `layout` the stored `margins` and `spacing` (design pixels) scaled
// to the text height of `widget`.
inline void scaleStoredSpacing(QBoxLayout* layout, const QWidget* widget, QMargins margins, int spacing) {
    layout->setContentsMargins(textScaled(widget, margins.left()), textScaled(widget, margins.top()),
                               textScaled(widget, margins.right()), textScaled(widget, margins.bottom()));
    layout->setSpacing(textScaled(widget, spacing));
}

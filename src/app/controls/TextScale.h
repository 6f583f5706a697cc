// The window's stored sizes are design pixels for a text height of 13 pixels
// (the form's font at 96 pixels per inch). Where the font has another text
// height, a stored size scales by the ratio of the two.
#pragma once

#include <QWidget>
#include <cmath>

inline constexpr int kDesignTextHeight = 13;

// `designPixels` at the text height of `widget`'s font.
inline int textScaled(const QWidget* widget, int designPixels) {
    const int textHeight = widget->fontMetrics().height();
    return int(std::lround(double(designPixels) * textHeight / kDesignTextHeight));
}

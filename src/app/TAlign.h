// Align-based placement of child controls, the way the form and its panels
// arrange their children.
//
// A child takes part when its "Align" property (set in the stored layout) is
// "alTop", "alBottom", "alLeft", "alRight" or "alClient"; any other child
// keeps the geometry it was given. The parent's client rectangle is handed
// out in this order: top-aligned children from the top edge down (each takes
// the full remaining width and keeps its height), bottom-aligned children from
// the bottom edge up, left-aligned from the left edge rightwards, right-aligned
// from the right edge leftwards, and the client-aligned child takes what is
// left. Within one alignment the children follow their current positions, so
// a control resized by a splitter stays on its side of the splitter; ties
// (a control collapsed to nothing beside its splitter) keep the order of the
// previous layout.
#pragma once

#include <QRect>

class QWidget;

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// The alignment the stored layout gave `control`.
TAlign alignOf(const QWidget* control);

// Places the aligned, not hidden children of `parent` inside `clientRect`.
void alignControls(QWidget* parent, const QRect& clientRect);

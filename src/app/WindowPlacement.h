// Where a window opens on its screen.
#pragma once

#include <QRect>

// `stored` (a window's stored place and size) fitted into `available` (the
// screen's area for windows): unchanged where it fits, moved in where it
// does not, and made no larger than `available`.
QRect fitInside(const QRect& stored, const QRect& available);

// Where a window opens on its screen.
#pragma once

#include <QMargins>
#include <QRect>

// `stored` (a window's stored place and size) fitted into `available` (the
// screen's area for windows): unchanged where it fits, moved in where it
// does not, and made no larger than `available`.
QRect fitInside(const QRect& stored, const QRect& available);

// The client area of a window whose frame, `frame` around `client`, is
// fitted into `available` as fitInside fits a stored place: the frame keeps
// its margins and the client area gives way.
QRect fitFramedClient(const QRect& client, const QMargins& frame, const QRect& available);

// Where windows open on their screen: the main window at its stored place,
// its frame fitted in once the window manager has drawn it, a floating tool
// panel beside the main window, and a box centred on the screen. Every
// placement keeps the window on the screen's area for windows.
#pragma once

#include <QList>
#include <QMargins>
#include <QRect>

class QMainWindow;
class QRegion;
class QScreen;
class QWidget;

// `stored` (a window's stored place and size) fitted into `available` (the
// screen's area for windows): unchanged where it fits, moved in where it
// does not, and made no larger than `available`.
QRect fitInside(const QRect& stored, const QRect& available);

// `available` (a screen's area for windows, in logical pixels) drawn in where
// `devicePixelRatio` is not 1: there a frame's position, size and margins
// are rounded to logical pixels each on their own (a 1-device-pixel border
// is no logical pixel at a scale of 3; at 1.5 a logical pixel is one or two
// device pixels), which can put the frame's edge a device pixel or two past
// the screen's. One logical pixel at the top and left and two at the right
// and bottom take up that rounding; at a ratio of 1 nothing is lost.
QRect roundingSafe(const QRect& available, qreal devicePixelRatio);

// The area of `screen` that placements fit windows into: its available
// geometry, made rounding-safe at its device pixel ratio.
QRect availableArea(const QScreen& screen);

// The client area of a window whose frame, `frame` around `client`, is
// fitted into `available` as fitInside fits a stored place: the frame keeps
// its margins and the client area gives way.
QRect fitFramedClient(const QRect& client, const QMargins& frame, const QRect& available);

// Shows `form` for the first time: its central widget at the stored size
// (the StoredClientSize property, scaled with its text height), the menu bar
// and status bar at theirs, the window at its stored place (StoredPosition);
// fitted into the available area of the screen at that place. Once the
// window is first exposed, its frame is fitted in too (fitFrameInside).
void showMainForm(QMainWindow& form);

// Moves and shrinks a shown window so that its frame, as the window manager
// drew it, lies inside its screen's available area.
void fitFrameInside(QWidget& window);

// Places the tool window `tool` (at its own size, shown or about to be)
// beside `mainWindow` where the screen has room: to its right, else its
// left, else below it. Where there is none (a maximised main window), the
// tool window goes wholly on the screen below the parts of `keepClear` (the
// menus and the tool bar, at the top of the main window), over the part of
// the main window that covers least of the parts of `keepInView` (the
// pictures) that show, shrunk only as far as the screen needs.
void placeBeside(QWidget& tool, const QWidget& mainWindow, const QList<const QWidget*>& keepClear = {},
                 const QList<const QWidget*>& keepInView = {});

// Of the places for a window of frame size `size` inside `available`, the
// one whose frame covers least of `keepInView` (global coordinates): the
// corners of `around` and of `available`, each moved inside `available`;
// on a tie, the bottom left of `around` first.
QPoint leastCovering(const QSize& size, const QRect& around, const QRegion& keepInView, const QRect& available);

// Moves `box` (at its final size) to the centre of the primary screen's
// available area.
void centreOnScreen(QWidget& box);

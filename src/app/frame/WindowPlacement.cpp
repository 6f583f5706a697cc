#include "frame/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QScreen>
#include <QStatusBar>
#include <QRegion>
#include <QStyle>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <utility>

#include "controls/TextScale.h"

QRect fitInside(const QRect& stored, const QRect& available) {
    const QSize size = stored.size().boundedTo(available.size());
    const int x = std::clamp(stored.x(), available.left(), available.x() + available.width() - size.width());
    const int y = std::clamp(stored.y(), available.top(), available.y() + available.height() - size.height());
    return {QPoint(x, y), size};
}

QRect roundingSafe(const QRect& available, qreal devicePixelRatio) {
    if (devicePixelRatio == 1) return available;
    return available.adjusted(1, 1, -2, -2);
}

QRect availableArea(const QScreen& screen) {
    return roundingSafe(screen.availableGeometry(), screen.devicePixelRatio());
}

QRect fitFramedClient(const QRect& client, const QMargins& frame, const QRect& available) {
    return fitInside(client.marginsAdded(frame), available).marginsRemoved(frame);
}

namespace {

// Runs `action` once, when the window is first exposed (its frame is then
// known), then removes itself.
class FirstExposure : public QObject {
public:
    FirstExposure(QWidget& window, std::function<void()> action) : QObject(&window), action_(std::move(action)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            deleteLater();
            action_();
        }
        return false;
    }

private:
    std::function<void()> action_;
};

// Runs `action` now when `window` is on the screen already, else at its
// first exposure.
void whenExposed(QWidget& window, std::function<void()> action) {
    QWindow* handle = window.windowHandle();
    if (!handle) return;
    if (handle->isExposed())
        action();
    else
        handle->installEventFilter(new FirstExposure(window, std::move(action)));
}

}  // namespace

void showMainForm(QMainWindow& form) {
    const QWidget* client = form.centralWidget() ? form.centralWidget() : &form;
    // The menu bar and the status bar take their own heights.
    const QSize clientSize = form.property("StoredClientSize").toSize();
    int bars = 0;
    if (form.menuWidget()) bars += form.menuWidget()->sizeHint().height();
    if (form.statusBar()) bars += form.statusBar()->sizeHint().height();
    QRect stored(form.property("StoredPosition").toPoint(),
                 QSize(textScaled(client, clientSize.width()), textScaled(client, clientSize.height()) + bars));
    const QScreen* screen = QGuiApplication::screenAt(stored.topLeft());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) stored = fitInside(stored, availableArea(*screen));
    form.resize(stored.size());
    form.move(stored.topLeft());
    form.show();
    // A window manager's frame is known only once the window is on the
    // screen: at its first exposure the framed window is fitted in too, the
    // client area giving way.
    whenExposed(form, [&form] { fitFrameInside(form); });
}

void fitFrameInside(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) return;
    const QRect available = availableArea(*screen);
    const QRect frame = window.frameGeometry();
    if (available.contains(frame)) return;
    const QRect client = window.geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                           frame.right() - client.right(), frame.bottom() - client.bottom());
    window.setGeometry(fitFramedClient(client, margins, available));
}

QPoint leastCovering(const QSize& size, const QRect& around, const QRegion& keepInView, const QRect& available) {
    // On a tie the earlier corner wins: pictures are shown from the top-left
    // corner of their panes, so the bottom left covers least of what shows.
    const QPoint corners[] = {
        {around.left(), around.bottom() + 1 - size.height()},
        around.topLeft(),
        {around.right() + 1 - size.width(), around.top()},
        {around.right() + 1 - size.width(), around.bottom() + 1 - size.height()},
        available.topLeft(),
        {available.left(), available.bottom() + 1 - size.height()},
        {available.right() + 1 - size.width(), available.top()},
        {available.right() + 1 - size.width(), available.bottom() + 1 - size.height()},
    };
    QPoint best;
    qint64 bestCovered = -1;
    for (const QPoint& corner : corners) {
        const QRect place = fitInside(QRect(corner, size), available);
        qint64 area = 0;
        for (const QRect& covered : keepInView.intersected(place)) area += qint64(covered.width()) * covered.height();
        if (bestCovered < 0 || area < bestCovered) {
            bestCovered = area;
            best = place.topLeft();
        }
    }
    return best;
}

void placeBeside(QWidget& tool, const QWidget& mainWindow, const QList<const QWidget*>& keepClear,
                 const QList<const QWidget*>& keepInView) {
    const QRect frame = mainWindow.frameGeometry();
    const QScreen* screen = mainWindow.screen();
    const QRect available = screen ? availableArea(*screen) : QRect();
    // Window-frame extras, so the whole frame of the tool window fits too.
    const QSize size = tool.frameSize().expandedTo(tool.sizeHint());
    const int gap = 8;
    const QPoint candidates[] = {
        {frame.right() + 1 + gap, frame.top()},            // right of the main window
        {frame.left() - gap - size.width(), frame.top()},  // left of it
        {frame.left(), frame.bottom() + 1 + gap},          // below it
    };
    for (const QPoint& candidate : candidates) {
        if (available.isNull() || available.contains(QRect(candidate, size))) {
            tool.move(candidate);
            return;
        }
    }
    // No room outside the main window (a maximised one): over it, below the
    // parts it must keep clear, wholly on the screen, where it covers least
    // of the pictures (the file pane, mostly).
    if (available.isNull()) return;
    QRect area = available;
    for (const QWidget* widget : keepClear)
        if (widget->isVisible()) area.setTop(std::max(area.top(), widget->mapToGlobal(QPoint(0, widget->height())).y()));
    if (area.height() < tool.minimumSizeHint().height()) area = available;
    // Before it is first shown, a window's frame is not known: the style's
    // title bar height stands in for it.
    QSize extras = tool.frameSize() - tool.size();
    if (extras.isNull()) extras = QSize(0, tool.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &tool));
    const QSize client = tool.size().boundedTo(area.size() - extras).expandedTo(tool.minimumSizeHint());
    tool.resize(client);
    // The parts of the pictures that show, in global coordinates.
    QRegion pictures;
    for (const QWidget* widget : keepInView)
        for (const QRect& part : widget->visibleRegion())
            pictures += QRect(widget->mapToGlobal(part.topLeft()), part.size());
    tool.move(leastCovering(client + extras, frame, pictures, area));
    // The frame the window manager draws can differ from the estimate: once
    // it is known, the place is chosen again with it and the frame fitted in,
    // as the main window's is.
    tool.winId();
    whenExposed(tool, [&tool, frame, pictures, area] {
        if (tool.frameSize().height() > area.height())
            tool.resize(tool.width(), std::max(tool.minimumSizeHint().height(),
                                               area.height() - (tool.frameSize().height() - tool.height())));
        tool.move(leastCovering(tool.frameSize(), frame, pictures, area));
        fitFrameInside(tool);
    });
}

void centreOnScreen(QWidget& box) {
    if (const QScreen* screen = QApplication::primaryScreen())
        box.move(screen->availableGeometry().center() - box.rect().center());
}

#include "frame/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QScreen>
#include <QStatusBar>
#include <QWindow>
#include <algorithm>

#include "controls/TextScale.h"

QRect fitInside(const QRect& stored, const QRect& available) {
    const QSize size = stored.size().boundedTo(available.size());
    const int x = std::clamp(stored.x(), available.left(), available.x() + available.width() - size.width());
    const int y = std::clamp(stored.y(), available.top(), available.y() + available.height() - size.height());
    return {QPoint(x, y), size};
}

QRect fitFramedClient(const QRect& client, const QMargins& frame, const QRect& available) {
    return fitInside(client.marginsAdded(frame), available).marginsRemoved(frame);
}

namespace {

// Runs fitFrameInside once, when the window is first exposed, then removes
// itself.
class FirstExposure : public QObject {
public:
    explicit FirstExposure(QWidget& form) : QObject(&form), form_(form) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            deleteLater();
            fitFrameInside(form_);
        }
        return false;
    }

private:
    QWidget& form_;
};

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
    if (screen) stored = fitInside(stored, screen->availableGeometry());
    form.resize(stored.size());
    form.move(stored.topLeft());
    form.show();
    // A window manager's frame is known only once the window is on the
    // screen: at its first exposure the framed window is fitted in too, the
    // client area giving way.
    if (QWindow* window = form.windowHandle()) window->installEventFilter(new FirstExposure(form));
}

void fitFrameInside(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    const QRect frame = window.frameGeometry();
    if (available.contains(frame)) return;
    const QRect client = window.geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                           frame.right() - client.right(), frame.bottom() - client.bottom());
    window.setGeometry(fitFramedClient(client, margins, available));
}

void placeBeside(QWidget& tool, const QWidget& mainWindow) {
    const QRect frame = mainWindow.frameGeometry();
    const QScreen* screen = mainWindow.screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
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
    // No room outside the main window (a maximised one): as small as it
    // goes, at the bottom of the file pane at the main window's left, so
    // the pictures stay in view as far as the screen allows.
    tool.resize(tool.minimumSizeHint());
    tool.move(frame.left(), frame.bottom() - tool.frameSize().height());
}

void centreOnScreen(QWidget& box) {
    if (const QScreen* screen = QApplication::primaryScreen())
        box.move(screen->availableGeometry().center() - box.rect().center());
}

#include "frame/TApplication.h"

#include <QIcon>
#include <QMainWindow>
#include <QScreen>
#include <QStatusBar>
#include <QWindow>

#include "controls/TextScale.h"
#include "frame/WindowPlacement.h"
#include "bitmap/errors.h"

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), dialogs_(std::make_unique<SystemDialogs>()) {
    // The program's one icon serves the application and, as the form has
    // none of its own, the main window. The resource sits in a static
    // library, so it is registered by hand.
    Q_INIT_RESOURCE(quarnel);
    setWindowIcon(QIcon(QStringLiteral(":/quarnel.ico")));
}

TApplication::~TApplication() = default;

bool TApplication::notify(QObject* receiver, QEvent* event) {
    std::exception_ptr error;
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        error = std::current_exception();
    }
    // Shown outside the catch block: the box runs an event loop of its own.
    ShowException(error);
    return true;
}

QString TApplication::errorText(std::exception_ptr error) {
    return QString::fromStdString(errors::userMessage(error));
}

void TApplication::ShowException(std::exception_ptr error) {
    dialogs().ShowError(errorText(error));
}

Dialogs& TApplication::dialogs() {
    if (auto* application = qobject_cast<TApplication*>(QCoreApplication::instance()))
        return *application->dialogs_;
    static SystemDialogs plain;
    return plain;
}

void TApplication::setDialogs(std::unique_ptr<Dialogs> dialogs) {
    dialogs_ = dialogs ? std::move(dialogs) : std::make_unique<SystemDialogs>();
}

namespace {

// Runs TApplication::fitFrameInside once, when the window is first exposed,
// then removes itself.
class FirstExposure : public QObject {
public:
    explicit FirstExposure(QWidget& form) : QObject(&form), form_(form) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            deleteLater();
            TApplication::fitFrameInside(form_);
        }
        return false;
    }

private:
    QWidget& form_;
};

}  // namespace

void TApplication::showMainForm(QMainWindow& form) {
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

void TApplication::fitFrameInside(QWidget& window) {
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

#include "frame/TApplication.h"

#include <QIcon>
#include <QStyle>

#include "bitmap/errors.h"
#include "frame/ShortcutTextStyle.h"

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), dialogs_(std::make_unique<SystemDialogs>()) {
    // The program's one icon serves the application and, as the form has
    // none of its own, the main window. The resource sits in a static
    // library, so it is registered by hand.
    Q_INIT_RESOURCE(quarnel);
    setWindowIcon(QIcon(QStringLiteral(":/quarnel.ico")));
    // The platform's style (or the one -style names), with shortcuts such as
    // Ctrl+Plus written out in menus.
    setStyle(new ShortcutTextStyle(style()->name()));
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
    dialogs_->ShowError(errorText(error));
}

void TApplication::setDialogs(std::unique_ptr<Dialogs> dialogs) {
    dialogs_ = dialogs ? std::move(dialogs) : std::make_unique<SystemDialogs>();
}

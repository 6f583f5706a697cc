#include "TApplication.h"

#include <QIcon>
#include <new>

#include "Dialogs.h"
#include "bitmap/errors.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The program's one icon serves the application and, as the form has
    // none of its own, the main window. The resource sits in a static
    // library, so it is registered by hand.
    Q_INIT_RESOURCE(quarnel);
    setWindowIcon(QIcon(QStringLiteral(":/quarnel.ico")));
}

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
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return QString::fromStdString(errors::withFinalPeriod(e.Message()));
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory.");
    } catch (...) {
        return QStringLiteral("An unexpected error stopped the operation.");
    }
}

void TApplication::ShowException(std::exception_ptr error) {
    ShowErrorBox(errorText(error));
}

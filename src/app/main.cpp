// Quarnel: gray, binary and Sobel views of Windows bitmap files.
#include <cstdio>
#include <exception>
#include <memory>

#include "Dialogs.h"
#include "TApplication.h"
#include "Unit1.h"
#include "bitmap/errors.h"

namespace {

// An error that escapes start-up or the event loop: the library's errors
// show their message by the period rule, any other kind an empty box.
QString startupErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return QString::fromStdString(errors::withFinalPeriod(e.Message()));
    } catch (...) {
        return QString();
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    std::unique_ptr<TApplication> Application;
    try {
        Application = std::make_unique<TApplication>(argc, argv);
    } catch (...) {
        std::fputs("Quarnel: the window system could not be started.\n", stderr);
        return 0;
    }
    std::unique_ptr<TFormMain> form;
    try {
        Application->setApplicationName(QStringLiteral("Quarnel"));
        form = std::make_unique<TFormMain>();
        FormMain = form.get();
        FormMain->show();
        Application->exec();
    } catch (...) {
        ShowErrorBox(startupErrorText(std::current_exception()));
    }
    FormMain = nullptr;
    return 0;
}

// Quarnel: gray, binary and Sobel views of Windows bitmap files.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "TApplication.h"
#include "Unit1.h"

namespace {

// While the window system starts, Qt's messages are held back. When it
// cannot start (no display named, or one that does not answer), Qt ends the
// program with a fatal message and an abort; the program says so in one line
// instead and ends with status 1.
struct HeldMessage {
    QtMsgType type;
    QString text;
};
std::vector<HeldMessage> heldMessages;

void holdStartupMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) {
        std::fputs("quarnel: no display to open the window on (DISPLAY or WAYLAND_DISPLAY names "
                   "none that answers); start it in a graphical session, or try: xvfb-run quarnel\n",
                   stderr);
        std::_Exit(1);
    }
    heldMessages.push_back({type, text});
}

}  // namespace

int main(int argc, char* argv[]) {
    const QtMessageHandler previous = qInstallMessageHandler(holdStartupMessage);
    TApplication Application(argc, argv);
    qInstallMessageHandler(previous);
    for (const HeldMessage& message : std::exchange(heldMessages, {}))
        qt_message_output(message.type, QMessageLogContext(), message.text);

    try {
        Application.setApplicationName(QStringLiteral("Quarnel"));
        auto form = std::make_unique<TFormMain>();
        FormMain = form.get();
        TApplication::showMainForm(*form);
        Application.exec();
        FormMain = nullptr;
    } catch (...) {
        // An error during start-up, or one that escaped the event loop: the
        // error box, then the program ends.
        FormMain = nullptr;
        TApplication::ShowException(std::current_exception());
    }
    return 0;
}

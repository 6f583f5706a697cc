// Quarnel: gray, binary and Sobel views of Windows bitmap files.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <QCommandLineParser>
#include <QStandardPaths>

#include "form/OpenPath.h"
#include "form/Unit1.h"
#include "frame/TApplication.h"
#include "frame/WindowPlacement.h"
#include "quarnel/version.h"

namespace {

// The program's own command line: -h/--help, -V/--version and one FILE or
// FOLDER to open. Qt's own options (-platform, -style, -display, ...) are
// Qt's: the application takes them out of the arguments it keeps.
constexpr const char* kHelpText = R"(Usage: quarnel [OPTIONS] [FILE | FOLDER]

Views Windows bitmap (.bmp) files in gray, black and white, or as Sobel edges.

Arguments:
  FILE           a .bmp file: the window opens in the file's folder with the
                 file selected and loaded
  FOLDER         a folder: the window opens in it
  Without either, the window opens in the current directory. A path that
  does not exist, or a file the file list does not show (one whose name
  does not end in .bmp, or a hidden one), is reported in an error box.

Options:
  -h, --help     show this help and exit
  -V, --version  show the version and exit

Qt's own options work as in every Qt program, among them -platform NAME,
-style NAME, -display DISPLAY and -qwindowgeometry GEOMETRY.
)";

QCommandLineParser& describeCommandLine(QCommandLineParser& parser) {
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("V"), QStringLiteral("version")}));
    parser.addPositionalArgument(QStringLiteral("path"), {});
    return parser;
}

// --help and --version print and end the program before the window system
// starts, so they need no display. They are looked for among all the
// arguments up to "--", as the application has not yet taken Qt's out.
void answerHelpAndVersion(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") return;
        if (argument == "-h" || argument == "--help") {
            std::fputs(kHelpText, stdout);
            std::exit(0);
        }
        if (argument == "-V" || argument == "--version") {
            std::puts("quarnel " QUARNEL_VERSION);
            std::exit(0);
        }
    }
}

// What is wrong with the program's own `arguments` (Qt's taken out), or
// nothing. The paths named are put in `paths`.
QString commandLineProblem(QCommandLineParser& parser, const QStringList& arguments, QStringList& paths) {
    if (!parser.parse(arguments)) return parser.errorText();
    paths = parser.positionalArguments();
    if (paths.size() > 1) return QStringLiteral("one FILE or FOLDER at most, not %1").arg(paths.size());
    return {};
}

// A wrong command line is told on standard error and ends the program with
// status 2.
[[noreturn]] void refuseCommandLine(const QString& problem) {
    std::fprintf(stderr, "quarnel: %s\nTry 'quarnel --help' for more information.\n", qPrintable(problem));
    std::fflush(stderr);
    std::_Exit(2);
}

// The path named on the command line once Qt's own options are taken out,
// made absolute; empty when none is named.
QString pathToOpen(const QStringList& arguments) {
    QCommandLineParser parser;
    describeCommandLine(parser);
    QStringList paths;
    const QString problem = commandLineProblem(parser, arguments, paths);
    if (!problem.isEmpty()) refuseCommandLine(problem);
    return paths.isEmpty() ? QString() : pathFromArgument(paths.first());
}

// The command line as given, kept for a window system that does not start:
// then Qt has not taken its own options out, and the program's command line
// is checked with Qt's documented options (those of QGuiApplication,
// QApplication and the X11 platform) told apart by name.
QStringList givenArguments;

QString problemWithoutWindowSystem() {
    QCommandLineParser parser;
    describeCommandLine(parser);
    // Qt accepts its options with one dash or two, and "-style=NAME".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger",
                             "qwindowgeometry", "geometry", "qwindowicon", "icon", "qwindowtitle", "title", "session",
                             "display", "name", "visual", "style", "stylesheet"})
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), {}, QStringLiteral("value")));
    for (const char* name : {"reverse", "nograb", "dograb", "testability", "widgetcount"})
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
    QStringList paths;
    return commandLineProblem(parser, givenArguments, paths);
}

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
        // A wrong command line is told as it is with a display.
        const QString problem = problemWithoutWindowSystem();
        if (!problem.isEmpty()) refuseCommandLine(problem);
        // xvfb-run is suggested only where it is installed.
        const bool xvfbRun = !QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty();
        std::fputs(xvfbRun ? "quarnel: no display to open the window on (DISPLAY or WAYLAND_DISPLAY names "
                             "none that answers); start it in a graphical session, or try: xvfb-run quarnel\n"
                           : "quarnel: no display to open the window on (DISPLAY or WAYLAND_DISPLAY names "
                             "none that answers); start it in a graphical session\n",
                   stderr);
        std::_Exit(1);
    }
    heldMessages.push_back({type, text});
}

}  // namespace

int main(int argc, char* argv[]) {
    answerHelpAndVersion(argc, argv);

    for (int i = 0; i < argc; ++i) givenArguments << QString::fromLocal8Bit(argv[i]);
    const QtMessageHandler previous = qInstallMessageHandler(holdStartupMessage);
    TApplication Application(argc, argv);
    qInstallMessageHandler(previous);
    for (const HeldMessage& message : std::exchange(heldMessages, {}))
        qt_message_output(message.type, QMessageLogContext(), message.text);

    // Resolved before the window reads a directory, which makes that the
    // process's current one.
    const QString path = pathToOpen(QCoreApplication::arguments());

    try {
        Application.setApplicationName(QStringLiteral("Quarnel"));
        // The form shows the application frame's dialogs.
        auto form = std::make_unique<TFormMain>(Application.dialogs());
        showMainForm(*form);
        // The window starts as it always does; the path opens after that.
        if (!path.isEmpty()) openPathWhenIdle(*form, path);
        Application.exec();
    } catch (...) {
        // An error during start-up, or one that escaped the event loop: the
        // error box, then the program ends.
        Application.ShowException(std::current_exception());
    }
    return 0;
}

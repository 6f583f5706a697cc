/*
 * Runs several QtTest objects under one TApplication and one command line. Arguments starting with
 * '-' are options given to every object, together with the value that follows for the options that
 * take one. The other arguments name test functions, each given only to the objects that declare
 * it. An unknown function name fails before any test runs, and the result counts unknown names or
 * failing objects.
 */
#include "window/WindowTestMain.h"

#include <QMetaMethod>
#include <QtTest>
#include <algorithm>

#include "frame/TApplication.h"

namespace {

bool hasFunction(const QObject& test, const QString& name) {
    const QMetaObject* meta = test.metaObject();
    // Starting at methodOffset looks only at methods the test's own class declares, not those of
    // its base classes.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        if (QString::fromLatin1(meta->method(i).name()) == name) return true;
    return false;
}

}  // namespace

int runWindowTests(int argc, char* argv[], const std::vector<std::unique_ptr<QObject>>& tests) {
    TApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Quarnel"));
    // Keeps the application alive while tests close their windows.
    application.setQuitOnLastWindowClosed(false);

    // Options (with their values) go to every object; test function names,
    // possibly with ":data tag", to those that have them.
    QStringList options;
    QStringList functions;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.startsWith(QLatin1Char('-'))) {
            options << argument;
            if ((argument == QLatin1String("-o") || argument == QLatin1String("-maxwarnings") ||
                 argument == QLatin1String("-eventdelay") || argument == QLatin1String("-keydelay") ||
                 argument == QLatin1String("-mousedelay")) && i + 1 < arguments.size())
                options << arguments.at(++i);
        } else {
            functions << argument;
        }
    }
    int failed = 0;
    for (const QString& function : functions) {
        // A data tag after ':' is cut off: "open:empty" is looked up as "open".
        const QString name = function.section(QLatin1Char(':'), 0, 0);
        if (std::none_of(tests.begin(), tests.end(), [&](const auto& test) { return hasFunction(*test, name); })) {
            qWarning("Unknown test function: %s", qPrintable(name));
            ++failed;
        }
    }
    if (failed) return failed;
    for (const std::unique_ptr<QObject>& test : tests) {
        QStringList own;
        for (const QString& function : functions)
            if (hasFunction(*test, function.section(QLatin1Char(':'), 0, 0))) own << function;
        // When names are given, an object with none of them is skipped; when none are given, every
        // object runs all its functions.
        if (!functions.isEmpty() && own.isEmpty()) continue;
        // qExec reads its first argument as the program name, so the list starts with it.
        QStringList run{arguments.value(0)};
        run << options << own;
        if (QTest::qExec(test.get(), run) != 0) ++failed;
    }
    return failed;
}

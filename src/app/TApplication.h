// The application object: sets the program's icon, and is the application
// frame: every event reaches its handler through notify(),
// and an error that escapes a handler stops there. It is shown in the error
// box and the program goes on with the next event.
//
// Errors of the bitmap library's family show their message, with a "." added
// by the period rule (errors::withFinalPeriod); any other kind shows a
// generic text.
#pragma once

#include <QApplication>
#include <exception>

class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The error box text for the exception `error`.
    static QString errorText(std::exception_ptr error);
    // Shows `error` in the error box.
    static void ShowException(std::exception_ptr error);
};

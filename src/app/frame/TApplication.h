// The application object: sets the program's icon, owns the dialogs the
// program shows, and is the application frame: every event reaches its
// handler through notify(), and an error that escapes a handler stops there.
// It is shown in the error box and the program goes on with the next event.
#pragma once

#include <QApplication>
#include <exception>
#include <memory>

#include "frame/Dialogs.h"

class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // The error box text for `error`: errors::userMessage, the one wording of
    // every error.
    static QString errorText(std::exception_ptr error);
    // Shows `error` in the error box of dialogs().
    void ShowException(std::exception_ptr error);

    // The dialogs the program shows, which the form is given: SystemDialogs
    // unless replaced. A replacement is owned by the application from then
    // on; null puts SystemDialogs back. Replace them only while no form
    // holds the ones before.
    Dialogs& dialogs() const { return *dialogs_; }
    void setDialogs(std::unique_ptr<Dialogs> dialogs);

private:
    std::unique_ptr<Dialogs> dialogs_;
};

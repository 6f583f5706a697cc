// The application object: sets the program's icon, owns the dialogs the
// program shows, opens the main window, and is the application frame: every
// event reaches its handler through notify(), and an error that escapes a
// handler stops there. It is shown in the error box and the program goes on
// with the next event.
#pragma once

#include <QApplication>
#include <exception>
#include <memory>

#include "frame/Dialogs.h"

class QMainWindow;

class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // The error box text for `error`: errors::userMessage, the one wording of
    // every error.
    static QString errorText(std::exception_ptr error);
    // Shows `error` in the error box.
    static void ShowException(std::exception_ptr error);

    // The dialogs the program shows: SystemDialogs unless replaced.
    static Dialogs& dialogs();
    void setDialogs(std::unique_ptr<Dialogs> dialogs);

    // Shows `form` for the first time: its central widget at the stored
    // size (StoredClientSize, scaled with its text height), the menu bar and
    // status bar at theirs, the window at its stored place (StoredPosition);
    // fitted into the available area of the screen at that place.
    static void showMainForm(QMainWindow& form);
    // Moves and shrinks a shown window so that its frame, as the window
    // manager drew it, lies inside its screen's available area.
    static void fitFrameInside(QWidget& window);

private:
    std::unique_ptr<Dialogs> dialogs_;
};

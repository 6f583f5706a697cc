// The main window as the window tests start it: a new form in the current
// directory, its notices and file names answered by a RecordingDialogs that
// the application frame's error box shares.
#pragma once

#include <memory>

#include "form/Unit1.h"
#include "window/RecordingDialogs.h"

class FormFixture {
public:
    enum class Show { AtStoredPlace, Plainly };

    // A new form given new recording dialogs. Under a TApplication those
    // become the application's dialogs too, so errors that reach the
    // application frame are recorded as well; otherwise the fixture keeps
    // them. The form is not shown yet.
    TFormMain& create();
    // Shows the form, at its stored place as the program does or with a
    // plain show(); true once the window is exposed.
    bool show(Show how = Show::AtStoredPlace);
    // create() and show().
    bool start(Show how = Show::AtStoredPlace);
    // The form destroyed, and the application's dialogs back to the system's.
    void stop();
    // The file list's one entry named `name` made current, as a click on it
    // does; a test failure when there is none or more than one.
    void select(const QString& name);

    std::unique_ptr<TFormMain> form;
    RecordingDialogs* dialogs = nullptr;

private:
    std::unique_ptr<RecordingDialogs> own_;
};

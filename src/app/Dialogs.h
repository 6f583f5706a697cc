// The program's two message boxes.
//
// Tests answer dialogs through DialogHooks: while a hook is set it takes the
// place of the modal box. The program itself never sets them.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class TSavePictureDialog;

struct DialogHooks {
    // Receives the text instead of the message dialog.
    static inline std::function<void(const QString& text)> message;
    // Receives the text instead of the error box.
    static inline std::function<void(const QString& text)> error;
    // Answers the save dialog: a file name as typed, or nothing for Cancel.
    static inline std::function<std::optional<QString>(const TSavePictureDialog& dialog)> save;
};

// The message dialog for notices that are not errors: captioned with the
// application's title, no icon, the text exactly as passed, one "OK" button
// that Enter and Esc both press; modal, centred on the screen.
void ShowMessage(const QString& text);

// The error box: captioned with the application's title, a stop icon, the
// text as given, one "OK" button; modal for the whole application.
void ShowErrorBox(const QString& text);

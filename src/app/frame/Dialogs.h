// The program's dialogs, as the form and the application frame use them:
// the message dialog, the error box and the picture save dialog. The
// application frame owns them (SystemDialogs unless replaced) and hands them
// to the form; a test hands its own Dialogs to both to answer them.
#pragma once

#include <QString>

#include "bitmap/picture_files.h"

class QWidget;

// The picture save dialog's settings: it offers one filter entry (Filter,
// the picture files' pattern), and a name chosen without an extension gets
// DefaultExt (the pictures' default extension). It never asks before
// replacing a file.
struct SavePictureDialog {
    QString DefaultExt = QString::fromUtf8(pictures::kDefaultExtension.data(),
                                           qsizetype(pictures::kDefaultExtension.size()));
    QString Filter = QString::fromUtf8(pictures::kFileNamePattern.data(),
                                       qsizetype(pictures::kFileNamePattern.size()));

    // `name` made absolute, with "." and DefaultExt appended when its last
    // part has no extension: the one place the default extension is applied.
    QString withDefaultExt(const QString& name) const;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The message dialog for notices that are not errors: captioned with the
    // application's title, no icon, the text exactly as passed, one "OK"
    // button that Enter and Esc both press; modal, centred on the screen.
    virtual void ShowMessage(const QString& text) = 0;
    // The error box: captioned with the application's title, a stop icon,
    // the text as given, one "OK" button; modal for the whole application.
    virtual void ShowError(const QString& text) = 0;
    // Runs the save dialog with `settings`, modal over `parent`: the name
    // the user confirmed, or an empty string when they cancelled.
    virtual QString ExecuteSave(QWidget* parent, const SavePictureDialog& settings) = 0;
};

// The dialogs as Qt shows them.
class SystemDialogs : public Dialogs {
public:
    void ShowMessage(const QString& text) override;
    void ShowError(const QString& text) override;
    QString ExecuteSave(QWidget* parent, const SavePictureDialog& settings) override;
};

// The width a window of `window`'s style needs so that its title bar shows
// `caption` in full beside the window's icon and buttons.
int widthForCaption(const QWidget* window, const QString& caption);

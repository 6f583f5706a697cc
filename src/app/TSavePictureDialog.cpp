/*
 * Runs a save dialog on request and keeps the chosen path, on a widget that is never shown and
 * holds the filter and default extension between runs. Execute asks DialogHooks::save when that
 * hook is set, otherwise a modal QFileDialog, then adds the default extension and makes the path
 * absolute.
 */
#include "TSavePictureDialog.h"

#include <QFileDialog>
#include <QFileInfo>

#include "Dialogs.h"

TSavePictureDialog::TSavePictureDialog(QWidget* parent) : QWidget(parent) {
    // A setting holder only; the dialog window exists while Execute runs.
    setAttribute(Qt::WA_DontShowOnScreen);
    hide();
}

QString TSavePictureDialog::withDefaultExt(const QString& name) const {
    // An empty extension or empty name passes through unchanged. Only the last path part is
    // checked, so with DefaultExt "bmp" the name "/a.b/pic" becomes "/a.b/pic.bmp".
    if (defaultExt_.isEmpty() || name.isEmpty()) return name;
    const QString last = QFileInfo(name).fileName();
    return last.contains(QLatin1Char('.')) ? name : name + QLatin1Char('.') + defaultExt_;
}

bool TSavePictureDialog::Execute() {
    std::optional<QString> chosen;
    if (DialogHooks::save) {
        chosen = DialogHooks::save(*this);
    } else {
        QFileDialog dialog(window(), QString(), QString(), filter_);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setDefaultSuffix(defaultExt_);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().constFirst();
    }
    // An empty or missing choice counts as a cancel and leaves FileName as it was.
    if (!chosen || chosen->isEmpty()) return false;
    fileName_ = QFileInfo(withDefaultExt(*chosen)).absoluteFilePath();
    return true;
}

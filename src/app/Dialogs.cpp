/*
 * Shows plain-text message and error boxes, each with a single OK button that both Enter and
 * Escape press, modal to the whole application. When the matching DialogHooks function is set, it
 * receives the text and no box is shown. Message boxes, which have no icon, are centred on the
 * primary screen.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace {

void showBox(QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, QApplication::applicationName(), text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.setWindowModality(Qt::ApplicationModal);
    // Plain text, so characters in file names or error text are never read as rich-text markup.
    box.setTextFormat(Qt::PlainText);
    if (icon == QMessageBox::NoIcon) {
        // Centred on the screen rather than on the window.
        box.adjustSize();
        // With no primary screen, the box keeps the position Qt gives it.
        if (const QScreen* screen = QApplication::primaryScreen())
            box.move(screen->availableGeometry().center() - box.rect().center());
    }
    box.exec();
}

}  // namespace

void ShowMessage(const QString& text) {
    if (DialogHooks::message) {
        DialogHooks::message(text);
        return;
    }
    showBox(QMessageBox::NoIcon, text);
}

void ShowErrorBox(const QString& text) {
    if (DialogHooks::error) {
        DialogHooks::error(text);
        return;
    }
    showBox(QMessageBox::Critical, text);
}

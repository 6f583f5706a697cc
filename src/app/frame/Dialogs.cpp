#include "frame/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

#include "frame/WindowPlacement.h"

namespace {

void showBox(QMessageBox::Icon icon, const QString& text) {
    const QString caption = QApplication::applicationName();
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, QApplication::activeWindow());
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    // QMessageBox sizes itself to its text only; a row across its grid keeps
    // it wide enough for the caption.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(widthForCaption(&box, caption), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    if (icon == QMessageBox::NoIcon) {
        // Centred on the screen rather than on the window.
        box.adjustSize();
        centreOnScreen(box);
    }
    box.exec();
}

}  // namespace

int widthForCaption(const QWidget* window, const QString& caption) {
    // Title bars commonly use a bold face of the application font; the
    // window icon, its three buttons and the margins take about five times
    // the height of a title bar.
    QFont font = QApplication::font();
    font.setBold(true);
    const int text = QFontMetrics(font).horizontalAdvance(caption);
    const int bar = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    return text + 5 * bar;
}

QString SavePictureDialog::withDefaultExt(const QString& name) const {
    if (name.isEmpty()) return name;
    const QString last = QFileInfo(name).fileName();
    const bool bare = !DefaultExt.isEmpty() && !last.contains(QLatin1Char('.'));
    return QFileInfo(bare ? name + QLatin1Char('.') + DefaultExt : name).absoluteFilePath();
}

void SystemDialogs::ShowMessage(const QString& text) {
    showBox(QMessageBox::NoIcon, text);
}

void SystemDialogs::ShowError(const QString& text) {
    showBox(QMessageBox::Critical, text);
}

QString SystemDialogs::ExecuteSave(QWidget* parent, const SavePictureDialog& settings) {
    QFileDialog dialog(parent, QString(), QString(), settings.Filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // No default suffix here: the form applies DefaultExt to the name
    // returned (SavePictureDialog::withDefaultExt), once for every Dialogs.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

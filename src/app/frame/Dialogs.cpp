#include "frame/Dialogs.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeView>
#include <algorithm>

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

// Grows a file dialog, as it is shown, by the width its list's columns take
// beyond the list (Qt restores the columns a user widened before), as far
// as the screen allows.
class FitColumnsOnShow : public QObject {
public:
    FitColumnsOnShow(QFileDialog& dialog, QTreeView& view) : QObject(&dialog), dialog_(dialog), view_(view) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &dialog_ && event->type() == QEvent::Show) {
            // The layout has placed the list by now.
            const int missing = view_.header()->length() - view_.viewport()->width();
            if (missing > 0) {
                int width = dialog_.width() + missing;
                if (const QScreen* screen = dialog_.screen())
                    width = std::min(width, screen->availableGeometry().width());
                dialog_.resize(width, dialog_.height());
            }
        }
        return false;
    }

private:
    QFileDialog& dialog_;
    QTreeView& view_;
};

// Widens the columns of the file dialog's list (Qt's own dialog; a
// platform's has none) to their titles and to what they show for picture
// files and folders: sizes, type names and dates in the system's words. The
// dialog grows to show them, as far as the screen allows.
void widenColumns(QFileDialog& dialog, const SavePictureDialog& settings) {
    auto* view = dialog.findChild<QTreeView*>();
    if (!view || !view->header()) return;
    QHeaderView* header = view->header();
    const QFontMetrics metrics = view->fontMetrics();
    // A cell's text is inset by the focus frame's margin on either side.
    const int inset = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 2;
    const QFileIconProvider icons;
    const QString typeNames[] = {
        QMimeDatabase().mimeTypeForFile(QStringLiteral("picture.") + settings.DefaultExt, QMimeDatabase::MatchExtension)
            .comment(),
        icons.type(QFileInfo(QDir::rootPath()))};
    const QString widest[] = {
        {},
        QLocale::system().formattedDataSize(888'880'000),
        metrics.horizontalAdvance(typeNames[0]) > metrics.horizontalAdvance(typeNames[1]) ? typeNames[0] : typeNames[1],
        QLocale::system().toString(QDateTime(QDate(2000, 12, 28), QTime(22, 48, 58)), QLocale::ShortFormat)};
    for (int column = 0; column < header->count() && column < int(std::size(widest)); ++column)
        header->resizeSection(column, std::max({header->sectionSize(column), header->sectionSizeHint(column),
                                                metrics.horizontalAdvance(widest[column]) + inset}));
    dialog.installEventFilter(new FitColumnsOnShow(dialog, *view));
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
    widenColumns(dialog, settings);
    // No default suffix here: the form applies DefaultExt to the name
    // returned (SavePictureDialog::withDefaultExt), once for every Dialogs.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

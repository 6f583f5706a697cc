#include "form/OpenPath.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QStatusBar>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "bitmap/errors.h"
#include "form/Unit1.h"

QString pathFromArgument(const QString& argument) {
    if (argument.isEmpty()) return {};
    return QDir::cleanPath(QDir::current().absoluteFilePath(argument));
}

QString droppedPath(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile()) return {};
    return QDir::cleanPath(urls.first().toLocalFile());
}

void openPathWhenIdle(TFormMain& form, const QString& path) {
    // The form is the context: were it gone by then, nothing runs.
    QMetaObject::invokeMethod(&form, [&form, path] { form.OpenPath(path); }, Qt::QueuedConnection);
}

void TFormMain::OpenPath(const QString& path) {
    const QFileInfo target(path);
    const auto refuse = [&](const char* reason) {
        throw EFOpenError(QDir::toNativeSeparators(path).toStdString(), reason);
    };
    if (path.isEmpty() || !target.exists()) refuse("no such file or folder");

    // A folder becomes the browser's directory: the drive box, the directory
    // list and the file list follow it, with nothing selected.
    if (target.isDir()) {
        if (!target.isReadable() || !target.isExecutable()) refuse("the folder cannot be read");
        DirectoryListBox1->setDirectory(path);
        return;
    }

    // A file: only one the file list shows (a regular file, or a link to one,
    // that the list's own rule accepts). It is checked before the browser
    // moves, so a refused path changes nothing.
    const QString folder = target.absolutePath();
    const QString name = target.fileName();
    if (!target.isFile() || !FileListBox1->shows(name)) refuse("not a file the file list shows");
    DirectoryListBox1->setDirectory(folder);
    auto find = [&] { return FileListBox1->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive); };
    QList<QListWidgetItem*> found = find();
    // The folder was already shown and the file came later: read it again.
    if (found.isEmpty()) {
        FileListBox1->Update();
        found = find();
    }
    if (found.isEmpty()) refuse("not a file the file list shows");

    // Selecting the entry raises the list's change event, so the file loads
    // through FileListBox1Change as a click would load it.
    FileListBox1->scrollToItem(found.first());
    FileListBox1->setCurrentItem(found.first(), QItemSelectionModel::ClearAndSelect);
    FileListBox1->setFocus();
}

namespace {

// Takes a drag that carries a path the window opens. Copy is the action
// taken: a source that offers a move never loses its file.
bool takeDrag(QDropEvent* event) {
    if (droppedPath(event->mimeData()).isEmpty() || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

}  // namespace

void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
    takeDrag(event);
}

void TFormMain::dragMoveEvent(QDragMoveEvent* event) {
    takeDrag(event);
}

void TFormMain::dropEvent(QDropEvent* event) {
    if (!takeDrag(event)) return;
    // Opened after the drop is done, so the program the file came from is
    // not kept waiting by the load or by an error box.
    openPathWhenIdle(*this, droppedPath(event->mimeData()));
}

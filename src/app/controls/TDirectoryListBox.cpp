/*
 * Shows a directory as a list. fill clears the list, adds one line per path level down from the
 * volume root, then the sorted sub-directories, each line storing its full path under kPathRole.
 * setDirectory refills and emits only when the absolute path changes. Double-click and Enter both
 * reach setDirectory through openLine.
 */
#include "controls/TDirectoryListBox.h"

#include <QDir>
#include <QKeyEvent>
#include <QStyle>

#include "controls/Volumes.h"

namespace {
// The item data role that holds a line's full path, since the shown text is indented and names
// only one level.
constexpr int kPathRole = Qt::UserRole;
}

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : ListBox(16, parent) {
    connect(this, &QListWidget::itemDoubleClicked, this, &TDirectoryListBox::openLine);
    directory_ = QDir::currentPath();
    fill();
}

QString TDirectoryListBox::linePath(const QListWidgetItem* item) {
    return item ? item->data(kPathRole).toString() : QString();
}

void TDirectoryListBox::setDirectory(const QString& directory) {
    const QString absolute = QDir(directory).absolutePath();
    // Comparing absolute paths avoids a refill and a signal when the same directory arrives in
    // another form, such as a relative path.
    if (absolute == directory_) return;
    directory_ = absolute;
    fill();
    emit directoryChanged(directory_);
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        openLine(currentItem());
        return;
    }
    QListWidget::keyPressEvent(event);
}

void TDirectoryListBox::openLine(QListWidgetItem* item) {
    if (item) setDirectory(linePath(item));
}

void TDirectoryListBox::fill() {
    const QString root = volumeRootOf(directory_, mountedVolumeRoots());
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);

    clear();
    // The path from the root down, one level a line, each indented one step
    // further than the line above.
    QStringList levels;
    // Example: root "/mnt/a" and directory "/mnt/a/x/y" leave "/x/y", which splits into x and y.
    // With root and directory both "/", there are no levels.
    QString rest = directory_.mid(root.size());
    for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) levels << part;
    auto addLine = [this](const QIcon& icon, int depth, const QString& text, const QString& path) {
        // The indent is two spaces per depth; depth 2 gives four leading spaces.
        auto* item = new QListWidgetItem(icon, QString(depth * 2, QLatin1Char(' ')) + text, this);
        item->setData(kPathRole, path);
        return item;
    };
    QString path = root;
    QListWidgetItem* current = addLine(open, 0, root, root);
    int depth = 0;
    for (const QString& level : levels) {
        path = joinPath(path, level);
        current = addLine(open, ++depth, level, path);
    }
    // The sub-directories, sorted by name, one step further in.
    QStringList subdirectories =
        QDir(directory_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    // entryList without QDir::Hidden leaves hidden folders out; sortNames puts the rest in the
    // shared order.
    sortNames(subdirectories);
    for (const QString& name : subdirectories)
        addLine(closed, depth + 1, name, joinPath(directory_, name));
    // The current line is the directory itself, the last of the path lines.
    setCurrentItem(current);
}

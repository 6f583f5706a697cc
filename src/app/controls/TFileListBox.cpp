#include "controls/TFileListBox.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>

#include "bitmap/picture_files.h"
#include "controls/Volumes.h"

namespace {

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

TFileListBox::TFileListBox(QWidget* parent) : ListBox(13, parent) {
    setMask(QStringLiteral("*.*"));
    connect(this, &QListWidget::itemSelectionChanged, this, &TFileListBox::selectionMoved);
}

void TFileListBox::setMask(const QString& mask) {
    mask_ = mask;
    maskPattern_ = QRegularExpression::fromWildcard(mask, Qt::CaseInsensitive);
    if (wasRead_) Update();
}

bool TFileListBox::shows(const QString& name) const {
    const QByteArray local = QFile::encodeName(name);
    const std::string_view bytes(local.constData(), std::size_t(local.size()));
    if (pictures::isHiddenName(bytes)) return false;
    if (mask_ == fromView(pictures::kFileNamePattern)) return pictures::isPictureFileName(bytes);
    return maskPattern_.match(name).hasMatch();
}

void TFileListBox::setDirectory(const QString& directory) {
    directory_ = QDir(directory).absolutePath();
    Update();
}

void TFileListBox::Update() {
    read();
    emit changed();
}

void TFileListBox::showEvent(QShowEvent* event) {
    QListWidget::showEvent(event);
    // The first showing is when the list gets its window: it reads the
    // directory it starts at, the process's current one.
    if (!wasRead_) {
        if (directory_.isEmpty()) directory_ = QDir::currentPath();
        Update();
    }
}

void TFileListBox::keyPressEvent(QKeyEvent* event) {
    // Qt keeps a current row without a selection, and Down would move past
    // it; a list box with nothing selected selects its first entry.
    const bool upOrDown = event->key() == Qt::Key_Down || event->key() == Qt::Key_Up;
    if (upOrDown && event->modifiers() == Qt::NoModifier && selectedItems().isEmpty() && count() > 0) {
        setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        return;
    }
    QListWidget::keyPressEvent(event);
}

QItemSelectionModel::SelectionFlags TFileListBox::selectionCommand(const QModelIndex& index,
                                                                 const QEvent*) const {
    // As in a system list box, the selection only ever moves to an entry: a
    // click beside the entries or a Ctrl+click on the selected one keeps it.
    return index.isValid() ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate;
}

void TFileListBox::read() {
    wasRead_ = true;
    QDir::setCurrent(directory_);
    // Regular files and links to them (no pipes, devices or dangling
    // links); which of them show is decided by shows() alone.
    QStringList names;
    for (const QString& name : QDir(directory_).entryList(QDir::Files | QDir::Hidden, QDir::NoSort))
        if (shows(name)) names << name;
    sortNames(names);
    reading_ = true;
    clear();
    addItems(names);
    clearSelection();
    reportedRow_ = -1;
    reading_ = false;
}

QString TFileListBox::FileName() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) return {};
    return joinPath(directory_, selected.first()->text());
}

void TFileListBox::selectionMoved() {
    if (reading_) return;
    const QList<QListWidgetItem*> selected = selectedItems();
    const int row = selected.isEmpty() ? -1 : this->row(selected.first());
    if (row == reportedRow_) return;
    reportedRow_ = row;
    emit changed();
}

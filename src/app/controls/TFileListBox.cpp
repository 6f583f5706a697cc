#include "controls/TFileListBox.h"

#include <QDir>
#include <QKeyEvent>
#include <algorithm>

#include "controls/ItemHeightDelegate.h"
#include "controls/Volumes.h"

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setItemDelegate(new ItemHeightDelegate(itemHeight_, this));
    connect(this, &QListWidget::itemSelectionChanged, this, &TFileListBox::selectionMoved);
}

void TFileListBox::setMask(const QString& mask) {
    mask_ = mask;
    if (wasRead_) Update();
}

void TFileListBox::setItemHeight(int height) {
    itemHeight_ = height;
    static_cast<ItemHeightDelegate*>(itemDelegate())->setDesignHeight(height);
    doItemsLayout();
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
    QDir dir(directory_);
    // Without QDir::Hidden, dot-files are left out; name filters ignore case.
    QStringList names = dir.entryList(QStringList{mask_}, QDir::Files, QDir::NoSort);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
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

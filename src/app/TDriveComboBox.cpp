/*
 * Fills the box with the mounted volume roots and remembers, for each root, the last directory
 * visited on it. Choosing a volume sends that directory to the linked directory list, and the
 * list's DirectoryChanged signal comes back to record it and select its volume. The linked list is
 * looked up by object name on first show or first use, since it may not exist yet while this box
 * is being built.
 */
#include "TDriveComboBox.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalBlocker>

#include "TDirectoryListBox.h"
#include "Volumes.h"

TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent) {
    roots_ = mountedVolumeRoots();
    addItems(roots_);
    const QString current = QDir::currentPath();
    const QString root = volumeRootOf(current, roots_);
    // indexOf gives -1 when the root is not in the list, which leaves no item selected.
    setCurrentIndex(roots_.indexOf(root));
    lastDirectory_.insert(root, current);
    connect(this, &QComboBox::activated, this, &TDriveComboBox::chosen);
}

TDirectoryListBox* TDriveComboBox::linkedDirList() {
    // Once the list is found it is connected and never looked up again; a failed lookup is tried
    // again on the next call.
    if (!linked_ && !dirList_.isEmpty()) {
        linked_ = window()->findChild<TDirectoryListBox*>(dirList_);
        if (linked_)
            connect(linked_, &TDirectoryListBox::DirectoryChanged, this,
                    &TDriveComboBox::directoryChanged);
    }
    return linked_;
}

void TDriveComboBox::showEvent(QShowEvent* event) {
    QComboBox::showEvent(event);
    linkedDirList();
}

void TDriveComboBox::setDrive(const QString& root) {
    const int index = roots_.indexOf(root);
    if (index < 0) return;
    setCurrentIndex(index);
    chosen(index);
}

void TDriveComboBox::directoryChanged(const QString& directory) {
    const QString root = volumeRootOf(directory, roots_);
    lastDirectory_.insert(root, directory);
    // Blocked so that following the list's directory emits no signals of the box's own.
    const QSignalBlocker quiet(this);
    setCurrentIndex(roots_.indexOf(root));
}

void TDriveComboBox::chosen(int index) {
    if (index < 0 || index >= roots_.size()) return;
    const QString root = roots_.at(index);
    QString directory = lastDirectory_.value(root, root);
    // A remembered directory that no longer exists falls back to the volume's root.
    if (!QFileInfo(directory).isDir()) directory = root;
    if (TDirectoryListBox* list = linkedDirList()) list->setDirectory(directory);
}

/*
 * Fills the box with the mounted roots once, at construction, and tracks a last-visited directory
 * per root. showDirectory selects a root silently, and only a user activation emits
 * directoryChosen.
 */
#include "controls/TDriveComboBox.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalBlocker>

#include "controls/Volumes.h"

TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent) {
    roots_ = mountedVolumeRoots();
    addItems(roots_);
    showDirectory(QDir::currentPath());
    connect(this, &QComboBox::activated, this, &TDriveComboBox::chosen);
}

void TDriveComboBox::showDirectory(const QString& directory) {
    const QString root = volumeRootOf(directory, roots_);
    lastDirectory_.insert(root, directory);
    // Blocking signals keeps this change made in code from looking like a user's choice.
    const QSignalBlocker quiet(this);
    setCurrentIndex(roots_.indexOf(root));
}

void TDriveComboBox::chosen(int index) {
    if (index < 0 || index >= roots_.size()) return;
    const QString root = roots_.at(index);
    QString directory = lastDirectory_.value(root, root);
    // A remembered directory that no longer exists falls back to the volume root.
    if (!QFileInfo(directory).isDir()) directory = root;
    emit directoryChosen(directory);
}

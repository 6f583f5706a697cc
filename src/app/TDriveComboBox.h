// The volume box: the mounted file systems, which stand in for drives. It
// shows the one that holds the linked directory list's directory; choosing
// another makes that volume's last visited directory (its root at first) the
// directory of the list (DirList, the object name of a TDirectoryListBox in
// the same window).
#pragma once

#include <QComboBox>
#include <QHash>
#include <QPointer>

class TDirectoryListBox;

class TDriveComboBox : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(QString DirList READ DirList WRITE setDirList)

public:
    explicit TDriveComboBox(QWidget* parent = nullptr);

    QString DirList() const { return dirList_; }
    void setDirList(const QString& name) { dirList_ = name; }

    // The root of the volume shown.
    QString Drive() const { return currentText(); }
    // Chooses the volume with root `root`, as the user would.
    void setDrive(const QString& root);

protected:
    void showEvent(QShowEvent* event) override;

private:
    TDirectoryListBox* linkedDirList();
    void directoryChanged(const QString& directory);
    void chosen(int index);

    QString dirList_;
    QStringList roots_;
    QHash<QString, QString> lastDirectory_;  // volume root -> directory
    QPointer<TDirectoryListBox> linked_;
};

// The directory list: the path of its directory from the root of its file
// system, one level a line, followed by the directory's sorted sub-directories
// (hidden ones left out). Double-click or Enter on a line makes that directory
// the list's directory; each change is passed on to the linked file list
// (FileList, the object name of a TFileListBox in the same window).
#pragma once

#include <QListWidget>

class TFileListBox;

class TDirectoryListBox : public QListWidget {
    Q_OBJECT
    Q_PROPERTY(QString FileList READ FileList WRITE setFileList)
    Q_PROPERTY(int ItemHeight READ ItemHeight WRITE setItemHeight)

public:
    explicit TDirectoryListBox(QWidget* parent = nullptr);

    QString FileList() const { return fileList_; }
    void setFileList(const QString& name) { fileList_ = name; }
    int ItemHeight() const { return itemHeight_; }
    void setItemHeight(int height);

    QString Directory() const { return directory_; }
    // Shows `directory` (made absolute) and, when it differs from the one
    // shown, tells the linked file list.
    void setDirectory(const QString& directory);

    // The full path a line stands for.
    static QString linePath(const QListWidgetItem* item);

signals:
    void DirectoryChanged(const QString& directory);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void openLine(QListWidgetItem* item);
    void fill();
    TFileListBox* linkedFileList() const;

    QString fileList_;
    QString directory_;
    int itemHeight_ = 16;
};

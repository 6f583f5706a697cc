// The directory list: the path of its directory from the root of its file
// system, one level a line, followed by the directory's sorted sub-directories
// (hidden ones left out). Double-click or Enter on a line makes that directory
// the list's directory; directoryChanged() announces each change once.
#pragma once

#include "controls/ListBox.h"

class TDirectoryListBox : public ListBox {
    Q_OBJECT

public:
    explicit TDirectoryListBox(QWidget* parent = nullptr);

    QString Directory() const { return directory_; }

    // The full path a line stands for.
    static QString linePath(const QListWidgetItem* item);

public slots:
    // Shows `directory` (made absolute); announces it when it differs from
    // the one shown.
    void setDirectory(const QString& directory);

signals:
    void directoryChanged(const QString& directory);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void openLine(QListWidgetItem* item);
    void fill();

    QString directory_;
};

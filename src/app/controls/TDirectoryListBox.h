// The directory list: the path of its directory from the root of its file
// system, one level a line, followed by the directory's sorted sub-directories
// (hidden ones left out). Double-click or Enter on a line makes that directory
// the list's directory; directoryChanged() announces each change once.
#pragma once

#include <QListWidget>

class TDirectoryListBox : public QListWidget {
    Q_OBJECT
    Q_PROPERTY(int ItemHeight READ ItemHeight WRITE setItemHeight)

public:
    explicit TDirectoryListBox(QWidget* parent = nullptr);

    // The row height in design pixels (TextScale.h).
    int ItemHeight() const { return itemHeight_; }
    void setItemHeight(int height);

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
    int itemHeight_ = 16;
};

// The file list: the files of one directory that match Mask ("*.bmp" in any
// letter case), hidden files (names starting with ".") left out, sorted by
// name, no icons, one selection at most.
//
// OnChange fires when the selection moves to another entry (selecting the
// entry last reported again stays silent), and each time the list is read
// again, with nothing selected: when the list is first shown and after every
// change of directory. Reading a directory makes it the process's current
// directory.
#pragma once

#include <QListWidget>

class TFileListBox : public QListWidget {
    Q_OBJECT
    Q_PROPERTY(QString Mask READ Mask WRITE setMask)
    Q_PROPERTY(int ItemHeight READ ItemHeight WRITE setItemHeight)

public:
    explicit TFileListBox(QWidget* parent = nullptr);

    QString Mask() const { return mask_; }
    void setMask(const QString& mask);
    int ItemHeight() const { return itemHeight_; }
    void setItemHeight(int height);

    QString Directory() const { return directory_; }
    // Reads `directory` (made absolute) and raises OnChange.
    void setDirectory(const QString& directory);
    // Reads the directory again and raises OnChange.
    void Update();

    // The full path of the selected entry, or empty when none is selected.
    QString FileName() const;

signals:
    void OnChange(QObject* Sender);

protected:
    void showEvent(QShowEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    void selectionMoved();
    void read();

    QString mask_ = QStringLiteral("*.*");
    QString directory_;
    int itemHeight_ = 13;
    int reportedRow_ = -1;
    bool reading_ = false;
    bool wasRead_ = false;
};

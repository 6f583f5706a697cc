// The file list: the files of one directory that match Mask ("*.bmp" in any
// letter case), hidden files (names starting with ".") left out, sorted by
// name, no icons, one selection at most.
//
// changed() is announced once each time the selection moves to another
// entry (selecting the entry last reported again stays silent), and once
// each time the list is read again, with nothing selected: when the list is
// first shown and after every change of directory. Reading a directory makes
// it the process's current directory. With nothing selected, the first Up
// or Down selects the first entry, as a system list box does.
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
    // The row height in design pixels (TextScale.h).
    int ItemHeight() const { return itemHeight_; }
    void setItemHeight(int height);

    QString Directory() const { return directory_; }
    // Reads the directory again and announces the change.
    void Update();

    // The full path of the selected entry, or empty when none is selected.
    QString FileName() const;

public slots:
    // Reads `directory` (made absolute) and announces the change.
    void setDirectory(const QString& directory);

signals:
    void changed();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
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

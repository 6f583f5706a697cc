// The file list: the files of one directory that match Mask (in any letter
// case; the picture pattern "*.bmp" is the picture-file rule of
// bitmap/picture_files.h), hidden files (names starting with ".") left out,
// sorted by name, no icons, one selection at most.
//
// changed() is announced once each time the selection moves to another
// entry (selecting the entry last reported again stays silent), and once
// each time the list is read again, with nothing selected: when the list is
// first shown and after every change of directory. Reading a directory makes
// it the process's current directory. With nothing selected, the first Up
// or Down selects the first entry, as a system list box does.
#pragma once

#include <QRegularExpression>

#include "controls/ListBox.h"

class TFileListBox : public ListBox {
    Q_OBJECT
    Q_PROPERTY(QString Mask READ Mask WRITE setMask)

public:
    explicit TFileListBox(QWidget* parent = nullptr);

    QString Mask() const { return mask_; }
    void setMask(const QString& mask);
    // True when a file called `name` (no folder part) in the directory is
    // one the list shows: not hidden and matching Mask. Reading the
    // directory keeps exactly the files this accepts.
    bool shows(const QString& name) const;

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

    QString mask_;
    QRegularExpression maskPattern_;  // Mask as a wildcard, for masks other than the picture pattern
    QString directory_;
    int reportedRow_ = -1;
    bool reading_ = false;
    bool wasRead_ = false;
};

// The picture save dialog: a file save dialog offering one filter entry
// (Filter, "*.bmp"); a name chosen without an extension gets DefaultExt.
// It never asks before replacing a file. The control itself is never shown;
// Execute runs the dialog.
#pragma once

#include <QString>
#include <QWidget>

class TSavePictureDialog : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString DefaultExt READ DefaultExt WRITE setDefaultExt)
    Q_PROPERTY(QString Filter READ Filter WRITE setFilter)

public:
    explicit TSavePictureDialog(QWidget* parent = nullptr);

    QString DefaultExt() const { return defaultExt_; }
    void setDefaultExt(const QString& extension) { defaultExt_ = extension; }
    QString Filter() const { return filter_; }
    void setFilter(const QString& filter) { filter_ = filter; }

    // The chosen full path after Execute returned true.
    QString FileName() const { return fileName_; }

    // Runs the dialog modally: true when the user confirmed a name, false
    // when they cancelled.
    bool Execute();

    // `name` with "." and DefaultExt appended when its last part has no
    // extension.
    QString withDefaultExt(const QString& name) const;

private:
    QString defaultExt_;
    QString filter_;
    QString fileName_;
};

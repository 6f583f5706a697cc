// The volume box: the mounted file systems, which stand in for drives. It
// shows the volume of the directory it was last told of (showDirectory);
// choosing another volume announces that volume's last visited directory
// (its root at first) through directoryChosen().
#pragma once

#include <QComboBox>
#include <QHash>

class TDriveComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TDriveComboBox(QWidget* parent = nullptr);

    // The root of the volume shown.
    QString Drive() const { return currentText(); }

public slots:
    // Shows the volume that holds `directory` and remembers the directory
    // as that volume's last visited one.
    void showDirectory(const QString& directory);

signals:
    void directoryChosen(const QString& directory);

private:
    void chosen(int index);

    QStringList roots_;
    QHash<QString, QString> lastDirectory_;  // volume root -> directory
};

// What the directory list and the file list share: rows of the stored
// height (ItemHeight, in design pixels, scaled with the list's text height
// by ItemHeightDelegate), one selection at most, and names in the browser's
// order.
#pragma once

#include <QListWidget>
#include <QStringList>

class ListBox : public QListWidget {
    Q_OBJECT
    Q_PROPERTY(int ItemHeight READ ItemHeight WRITE setItemHeight)

public:
    ListBox(int designItemHeight, QWidget* parent);

    // The row height in design pixels (TextScale.h).
    int ItemHeight() const { return itemHeight_; }
    void setItemHeight(int height);

    // Sorts `names` as the browser lists them: by name with letter case
    // folded, names equal but for case in code-point order.
    static void sortNames(QStringList& names);

private:
    int itemHeight_;
};

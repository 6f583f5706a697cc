// Gives every row of a list the stored row height, scaled with the list's
// text height (TextScale.h), so larger text gets taller rows.
#pragma once

#include <QStyledItemDelegate>

#include "controls/TextScale.h"

class ItemHeightDelegate : public QStyledItemDelegate {
public:
    ItemHeightDelegate(int designHeight, QWidget* list)
        : QStyledItemDelegate(list), list_(list), designHeight_(designHeight) {}
    void setDesignHeight(int height) { designHeight_ = height; }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), textScaled(list_, designHeight_)};
    }

private:
    QWidget* list_;
    int designHeight_;
};

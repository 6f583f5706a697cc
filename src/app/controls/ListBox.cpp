/*
 * Sets up the single-selection list shared by the browser lists, with row heights from an
 * ItemHeightDelegate, and provides the shared name order.
 */
#include "controls/ListBox.h"

#include <algorithm>

#include "controls/ItemHeightDelegate.h"

ListBox::ListBox(int designItemHeight, QWidget* parent) : QListWidget(parent), itemHeight_(designItemHeight) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setItemDelegate(new ItemHeightDelegate(itemHeight_, this));
}

void ListBox::setItemHeight(int height) {
    itemHeight_ = height;
    // The delegate installed by the constructor carries the height; doItemsLayout makes the view
    // measure its rows again.
    static_cast<ItemHeightDelegate*>(itemDelegate())->setDesignHeight(height);
    doItemsLayout();
}

void ListBox::sortNames(QStringList& names) {
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        // Example: "b" sorts before "C" by the folded comparison, and "A" sorts before "a" because
        // equal folded names fall back to code-point order.
        return folded != 0 ? folded < 0 : a < b;
    });
}

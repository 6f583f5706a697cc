/*
 * Places aligned children by scanning the parent's children once per alignment, sorting each group
 * by its position along the stacking direction, and then shrinking the free rectangle as each
 * child is placed. Ties in position are broken by the order of the previous layout, which each
 * control carries as a dynamic property: it is written at the end of every layout and read at the
 * start of the next.
 */
#include "TAlign.h"

#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace {

// The rank a child had in the previous layout of its alignment; the first
// layout starts from creation order.
constexpr const char* kRankProperty = "quarnelAlignRank";

// Falls back to the child's index among all of the parent's children, so first-layout ranks can
// have gaps; only their order matters.
int previousRank(const QWidget* control, int creationIndex) {
    const QVariant rank = control->property(kRankProperty);
    return rank.isValid() ? rank.toInt() : creationIndex;
}

struct Entry {
    QWidget* control;
    int key;   // position along the stacking direction
    int rank;  // tie-break: order of the previous layout
};

}  // namespace

// The comparison is exact and case-sensitive; a missing property converts to an empty string and
// so gives alNone.
TAlign alignOf(const QWidget* control) {
    const QString align = control->property("Align").toString();
    if (align == QLatin1String("alTop")) return TAlign::alTop;
    if (align == QLatin1String("alBottom")) return TAlign::alBottom;
    if (align == QLatin1String("alLeft")) return TAlign::alLeft;
    if (align == QLatin1String("alRight")) return TAlign::alRight;
    if (align == QLatin1String("alClient")) return TAlign::alClient;
    return TAlign::alNone;
}

void alignControls(QWidget* parent, const QRect& clientRect) {
    // Edges of the space still free, as exclusive coordinates.
    int left = clientRect.x();
    int top = clientRect.y();
    int right = clientRect.x() + clientRect.width();
    int bottom = clientRect.y() + clientRect.height();

    const QObjectList& children = parent->children();
    // The order of the passes matters: top and bottom children take the full width first, so left
    // and right children get only the height left between them.
    for (TAlign pass : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight,
                        TAlign::alClient}) {
        std::vector<Entry> entries;
        for (int index = 0; index < children.size(); ++index) {
            auto* control = qobject_cast<QWidget*>(children[index]);
            if (!control || control->isWindow() || control->isHidden() || alignOf(control) != pass)
                continue;
            const QRect g = control->geometry();
            int key = 0;
            switch (pass) {
                case TAlign::alTop: key = g.y(); break;
                // Negated so that the child nearest the bottom edge sorts first and is placed
                // first, e.g. bottoms at 320 and 300 give keys -320 and -300.
                case TAlign::alBottom: key = -(g.y() + g.height()); break;
                case TAlign::alLeft: key = g.x(); break;
                case TAlign::alRight: key = -(g.x() + g.width()); break;
                default: break;
            }
            entries.push_back({control, key, previousRank(control, index)});
        }
        // With the rank as a tie-break, a child collapsed to zero size beside its splitter keeps
        // its side.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.key != b.key ? a.key < b.key : a.rank < b.rank;
        });

        int rank = 0;
        for (const Entry& entry : entries) {
            QWidget* c = entry.control;
            // Clamped to zero once the edges cross, so a crowded parent gives later children an
            // empty size rather than a negative one.
            const int freeWidth = std::max(0, right - left);
            const int freeHeight = std::max(0, bottom - top);
            switch (pass) {
                case TAlign::alTop:
                    c->setGeometry(left, top, freeWidth, c->height());
                    top += c->height();
                    break;
                case TAlign::alBottom:
                    c->setGeometry(left, bottom - c->height(), freeWidth, c->height());
                    bottom -= c->height();
                    break;
                case TAlign::alLeft:
                    c->setGeometry(left, top, c->width(), freeHeight);
                    left += c->width();
                    break;
                case TAlign::alRight:
                    c->setGeometry(right - c->width(), top, c->width(), freeHeight);
                    right -= c->width();
                    break;
                case TAlign::alClient:
                    c->setGeometry(left, top, freeWidth, freeHeight);
                    break;
                default: break;
            }
            // Counts from zero within this pass, in placement order, for the tie-break of the next
            // layout.
            c->setProperty(kRankProperty, rank++);
        }
    }
}

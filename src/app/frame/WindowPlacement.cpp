#include "frame/WindowPlacement.h"

#include <algorithm>

QRect fitInside(const QRect& stored, const QRect& available) {
    const QSize size = stored.size().boundedTo(available.size());
    const int x = std::clamp(stored.x(), available.left(), available.x() + available.width() - size.width());
    const int y = std::clamp(stored.y(), available.top(), available.y() + available.height() - size.height());
    return {QPoint(x, y), size};
}

QRect fitFramedClient(const QRect& client, const QMargins& frame, const QRect& available) {
    return fitInside(client.marginsAdded(frame), available).marginsRemoved(frame);
}

#pragma once

#include <QMargins>
#include <QPoint>
#include <QSize>

#include <algorithm>

namespace Quillmere::Viewer::Controls {

// Where a corner-anchored control of the given size sits in its parent:
// anchor 1 to 4 is top-left, top-right, bottom-left, bottom-right, each
// margin away from its edges; any other value keeps the current position.
// Never left of or above the parent's origin, so a control in a parent too
// small for it stays at 0.
inline QPoint anchoredPosition(
    int anchor, const QSize& parent, const QSize& control, const QMargins& margins, const QPoint& current)
{
    const int right = parent.width() - control.width() - margins.right();
    const int bottom = parent.height() - control.height() - margins.bottom();
    QPoint position = current;
    switch (anchor) {
    case 1:
        position = QPoint(margins.left(), margins.top());
        break;
    case 2:
        position = QPoint(right, margins.top());
        break;
    case 3:
        position = QPoint(margins.left(), bottom);
        break;
    case 4:
        position = QPoint(right, bottom);
        break;
    default:
        break;
    }
    return QPoint(std::max(0, position.x()), std::max(0, position.y()));
}

} // namespace Quillmere::Viewer::Controls

#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/routing/RoutingPoint.h"
#include "core/routing/RoutingTimeWindow.h"

#include <QMap>
#include <QString>
#include <QVariant>

namespace Quillmere::Core::Routing {

// A node of a routing graph. The default id is negative, so that adding a
// default node to a graph gives it the graph's next free id.
struct QUILLMERE_CORE_EXPORT RoutingNode
{
    int id = -1;
    // Free text; nodes the graph creates leave it empty.
    QString label;
    RoutingPoint location;
    // Kept and copied for callers; nothing here reads them.
    double reservedValue1 = 0.0;
    double reservedValue2 = 0.0;
    RoutingTimeWindow timeWindow;
    QMap<QString, QVariant> attributes;

    // QVariant's own bool conversion of the "depot" attribute; false without it.
    bool isDepot() const { return attributes.value(QStringLiteral("depot")).toBool(); }
};

} // namespace Quillmere::Core::Routing

/*
 * Turns points, polylines and polygons given in map coordinates into new features of an editable
 * vector layer. Each geometry method checks the layer's editing state, its shape type and the
 * vertices, maps these to the layer's coordinate system and hands the finished shape to
 * addShapeToEditLayer, which records the edit, logs it and announces the change. Overloads without
 * attributes fill them from the layer's defaults and the values stored for new features; the
 * active-layer forms only supply activeEditLayer as the index. The outcome of a geometry call is
 * left as text in lastEditMessage.
 */
#include "core/common/Logger.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerEditGeometry.h"

#include <algorithm>
#include <cmath>

namespace Quillmere::Viewer {

using Core::Common::LogField;
using Core::Common::Logger;
using Core::Common::LogLevel;
using Core::Shapes::GisShapePoint;

namespace {

// A QHash has no fixed order, so the names are sorted to keep log entries comparable. Names that
// differ only in case compare equal, and their order among themselves is not defined.
QStringList sortedAttributeKeys(const QHash<QString, QVariant>& attributes)
{
    QStringList keys = attributes.keys();
    std::sort(keys.begin(), keys.end(),
        [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    return keys;
}

// Definitions without a name are left out, so this list can be shorter than the field count logged
// next to it.
QStringList sortedAttributeDefinitionNames(const GisViewer::GisLayerVector& layer)
{
    QStringList names;
    for (const auto& definition : layer.attributeDefinitions())
        if (!definition.name.isEmpty())
            names << definition.name;
    std::sort(names.begin(), names.end(),
        [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    return names;
}

bool acceptsShapeType(int shapeType, std::initializer_list<int> accepted)
{
    return std::find(accepted.begin(), accepted.end(), shapeType) != accepted.end();
}

} // namespace

// Adding a point, polyline or polygon clears this text first and sets it again on every way out,
// success included. addShapeToEditLayer does not write it itself.
QString GisViewer::lastEditMessageText() const
{
    return lastEditMessage;
}

// Replaces the whole stored set instead of merging into it. Adding a feature reads these values
// without using them up, so they apply to later features too until replaced or cleared.
void GisViewer::setNewFeatureAttributes(const QHash<QString, QVariant>& attributes)
{
    newEditFeatureAttributes = attributes;
}

QHash<QString, QVariant> GisViewer::newFeatureAttributes() const
{
    return newEditFeatureAttributes;
}

void GisViewer::clearNewFeatureAttributes()
{
    newEditFeatureAttributes.clear();
}

QHash<QString, QVariant> GisViewer::defaultAttributesForLayer(int index) const
{
    const GisLayerVector* layer = layerAt(index);
    return layer ? layer->defaultAttributes() : QHash<QString, QVariant>();
}

// Stored values win over layer defaults: defaults {A: 1, B: 2} with stored {B: 5, C: 7} give {A:
// 1, B: 5, C: 7}. C is kept without a check against the layer's definitions. With no layer at the
// index, the stored values come back alone and nothing is logged.
QHash<QString, QVariant> GisViewer::attributesForNewEditFeature(int index) const
{
    const GisLayerVector* layer = layerAt(index);
    QHash<QString, QVariant> result = layer ? layer->defaultAttributes() : QHash<QString, QVariant>();
    // insert replaces the value under an existing key, so the defaults must be in place before
    // this loop. Keys are case-sensitive here: "name" and "Name" stay two entries.
    for (auto it = newEditFeatureAttributes.cbegin(); it != newEditFeatureAttributes.cend(); ++it)
        result.insert(it.key(), it.value());
    if (layer) {
        const QStringList fields = sortedAttributeDefinitionNames(*layer);
        // Only names and counts are logged, not the attribute values.
        Logger::writeEvent(QStringLiteral("viewer.edit"), QStringLiteral("edit.feature.defaultAttributes"),
            LogLevel::Info, -1,
            { { QStringLiteral("layerIndex"), QString::number(index) },
                { QStringLiteral("layer"), Logger::tsvSafe(layer->name()) },
                { QStringLiteral("fieldCount"), QString::number(layer->attributeDefinitions().size()) },
                { QStringLiteral("fields"), fields.join(QLatin1Char(',')) },
                { QStringLiteral("attrCount"), QString::number(result.size()) },
                { QStringLiteral("attrs"), sortedAttributeKeys(result).join(QLatin1Char(',')) } });
    }
    return result;
}

bool GisViewer::addShapeToEditLayer(int index, std::unique_ptr<GisShape> shape)
{
    return addShapeToEditLayer(index, std::move(shape), attributesForNewEditFeature(index));
}

// Takes ownership of the shape, and a caller does not get it back on failure. Editing state, shape
// type and coordinate system are not checked at this level, so the coordinates must already be in
// the layer's system.
bool GisViewer::addShapeToEditLayer(
    int index, std::unique_ptr<GisShape> shape, const QHash<QString, QVariant>& attributes)
{
    GisLayerVector* layer = layerAt(index);
    if (!layer)
        return false;
    const int noted = shape ? shape->id() : -1;
    // Defaults are laid down here as well, so a caller passing its own attributes still gets them
    // for the fields it omits. For a set that came from attributesForNewEditFeature this changes
    // nothing.
    QHash<QString, QVariant> composed = layer->defaultAttributes();
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        composed.insert(it.key(), it.value());
    const QStringList fields = sortedAttributeDefinitionNames(*layer);
    const QString fieldList = fields.join(QLatin1Char(','));
    const QString attrList = sortedAttributeKeys(composed).join(QLatin1Char(','));
    const QString fieldCount = QString::number(layer->attributeDefinitions().size());

    // The order matters: when quiesceForEdit refuses, the layer is not asked to add anything and
    // the shape is freed with the parameter.
    const bool added = quiesceForEdit(QStringLiteral("add_shape"), layer, index)
        && layer->addShapeEdit(std::move(shape), composed);
    if (!added) {
        writeEditDiagnosticLog(QStringLiteral("edit.feature.add"), QStringLiteral("failed"),
            QStringLiteral("layer=%1;fieldCount=%2;fields=%3;attrCount=%4;attrs=%5")
                .arg(layer->name(), fieldCount, fieldList, QString::number(composed.size()), attrList),
            -1);
        return false;
    }
    Logger::writeEvent(QStringLiteral("viewer.edit"), QStringLiteral("edit.feature.add"), LogLevel::Info, -1,
        { { QStringLiteral("status"), QStringLiteral("ok") },
            { QStringLiteral("layerIndex"), QString::number(index) },
            { QStringLiteral("layer"), Logger::tsvSafe(layer->name()) },
            { QStringLiteral("shapeId"), QString::number(noted) },
            { QStringLiteral("fieldCount"), fieldCount }, { QStringLiteral("fields"), fieldList },
            { QStringLiteral("attrCount"), QString::number(composed.size()) },
            { QStringLiteral("attrs"), attrList } });
    update();
    emit layerEditStateChanged(layer);
    return true;
}

// The attributes are composed before any check runs, so even a refused point can leave a
// default-attributes entry in the log.
bool GisViewer::addPointToEditLayer(int index, const GisShapePoint& point)
{
    return addPointToEditLayer(index, point, attributesForNewEditFeature(index));
}

bool GisViewer::addPointToEditLayer(
    int index, const GisShapePoint& point, const QHash<QString, QVariant>& attributes)
{
    lastEditMessage.clear();
    const GisLayerVector* layer = layerAt(index);
    if (!layer || !layer->isEditing()) {
        lastEditMessage = QStringLiteral("No active editable point layer");
        return false;
    }
    // 0 is in the accepted list of all three geometry kinds, so a layer reporting it takes points,
    // polylines and polygons alike.
    if (!acceptsShapeType(layerShapeType(index), { 0, 1, 8, 11, 18 })) {
        lastEditMessage = QStringLiteral("Active layer does not accept point geometries");
        return false;
    }
    // Needs the layer, hence after the layer check; an empty result means the point could not be
    // mapped.
    const GisShapePoint mapped = mapPointToLayerCrs(point, layer);
    if (mapped.isEmpty()) {
        lastEditMessage = QStringLiteral("Point coordinate is invalid");
        return false;
    }
    const bool added
        = addShapeToEditLayer(index, std::make_unique<GisShapePoint>(mapped.x(), mapped.y()), attributes);
    lastEditMessage = added ? QStringLiteral("Point added") : QStringLiteral("Point could not be added");
    return added;
}

bool GisViewer::addPolylineToEditLayer(int index, const QList<GisShapePoint>& points)
{
    return addPolylineToEditLayer(index, points, attributesForNewEditFeature(index));
}

// The vertex count is checked before the layer, so a list that is too short is reported as such
// even when no layer is being edited.
bool GisViewer::addPolylineToEditLayer(
    int index, const QList<GisShapePoint>& points, const QHash<QString, QVariant>& attributes)
{
    lastEditMessage.clear();
    if (points.size() < 2) {
        lastEditMessage = QStringLiteral("Polyline needs at least two vertices");
        return false;
    }
    const GisLayerVector* layer = layerAt(index);
    if (!layer || !layer->isEditing()) {
        lastEditMessage = QStringLiteral("No active editable polyline layer");
        return false;
    }
    if (!acceptsShapeType(layerShapeType(index), { 0, 3, 13 })) {
        lastEditMessage = QStringLiteral("Active layer does not accept polyline geometries");
        return false;
    }
    QList<GisShapePoint> part;
    // One vertex that cannot be mapped rejects the whole line; no shortened version is stored.
    if (!EditGeometry::mapEditPoints(
            points, [&](const GisShapePoint& p) { return mapPointToLayerCrs(p, layer); }, part)) {
        lastEditMessage = QStringLiteral("Polyline contains an invalid coordinate");
        return false;
    }
    // Looks for one segment longer than 1e-9 layer units, compared squared to avoid a root. (0,0),
    // (0,0), (3,4) passes at its second segment with 25; a step of 1e-10 gives 1e-20 and does not
    // count. Segments are not summed, so many tiny steps still fail.
    bool hasLength = false;
    for (qsizetype i = 1; i < part.size() && !hasLength; ++i) {
        const double dx = part.at(i).x() - part.at(i - 1).x();
        const double dy = part.at(i).y() - part.at(i - 1).y();
        hasLength = dx * dx + dy * dy > 1e-18;
    }
    if (!hasLength) {
        lastEditMessage = QStringLiteral("Polyline needs at least two distinct vertices");
        return false;
    }
    auto polyline = std::make_unique<Core::Shapes::GisShapePolyline>();
    polyline->parts().append(part);
    const bool added = addShapeToEditLayer(index, std::move(polyline), attributes);
    lastEditMessage
        = added ? QStringLiteral("Polyline added") : QStringLiteral("Polyline could not be added");
    return added;
}

bool GisViewer::addPolygonToEditLayer(int index, const QList<GisShapePoint>& points)
{
    return addPolygonToEditLayer(index, points, attributesForNewEditFeature(index));
}

bool GisViewer::addPolygonToEditLayer(
    int index, const QList<GisShapePoint>& points, const QHash<QString, QVariant>& attributes)
{
    lastEditMessage.clear();
    if (points.size() < 3) {
        lastEditMessage = QStringLiteral("Polygon needs at least three vertices");
        return false;
    }
    const GisLayerVector* layer = layerAt(index);
    if (!layer || !layer->isEditing()) {
        lastEditMessage = QStringLiteral("No active editable polygon layer");
        return false;
    }
    if (!acceptsShapeType(layerShapeType(index), { 0, 5, 15 })) {
        lastEditMessage = QStringLiteral("Active layer does not accept polygon geometries");
        return false;
    }
    QList<GisShapePoint> ring;
    if (!EditGeometry::mapEditPoints(
            points, [&](const GisShapePoint& p) { return mapPointToLayerCrs(p, layer); }, ring)) {
        lastEditMessage = QStringLiteral("Polygon contains an invalid coordinate");
        return false;
    }
    bool repaired = false;
    // Runs on the mapped ring, so distinctness, area and self-intersection are judged in the
    // coordinates that will be stored.
    const EditGeometry::RingCheck check = EditGeometry::prepareEditRing(ring, &repaired);
    // There is no default case: a new RingCheck value without a case here would go on to be added
    // as if it were Ok.
    switch (check) {
    case EditGeometry::RingCheck::TooFewDistinct:
        lastEditMessage = QStringLiteral("Polygon needs at least three distinct vertices");
        return false;
    case EditGeometry::RingCheck::ZeroArea:
        lastEditMessage = QStringLiteral("Polygon area is zero");
        return false;
    case EditGeometry::RingCheck::Unrepairable:
        lastEditMessage = QStringLiteral("Polygon self-intersection could not be repaired");
        return false;
    case EditGeometry::RingCheck::Ok:
        break;
    }
    auto polygon = std::make_unique<Core::Shapes::GisShapePolygon>();
    polygon->parts().append(ring);
    const bool added = addShapeToEditLayer(index, std::move(polygon), attributes);
    // A repair is mentioned only once the polygon has been stored; a failed add hides it.
    if (!added)
        lastEditMessage = QStringLiteral("Polygon could not be added");
    else
        lastEditMessage = repaired ? QStringLiteral("Polygon added; self-intersection was repaired")
                                   : QStringLiteral("Polygon added");
    return added;
}

// When activeEditLayer names no layer, the call returns false with the "No active editable point
// layer" message.
bool GisViewer::addPointToActiveEditLayer(const GisShapePoint& point)
{
    return addPointToEditLayer(activeEditLayer, point);
}

// Attributes passed here take the place of the stored new-feature values, which are not consulted;
// only layer defaults fill the gaps.
bool GisViewer::addPointToActiveEditLayer(
    const GisShapePoint& point, const QHash<QString, QVariant>& attributes)
{
    return addPointToEditLayer(activeEditLayer, point, attributes);
}

bool GisViewer::addPolylineToActiveEditLayer(const QList<GisShapePoint>& points)
{
    return addPolylineToEditLayer(activeEditLayer, points);
}

bool GisViewer::addPolylineToActiveEditLayer(
    const QList<GisShapePoint>& points, const QHash<QString, QVariant>& attributes)
{
    return addPolylineToEditLayer(activeEditLayer, points, attributes);
}

bool GisViewer::addPolygonToActiveEditLayer(const QList<GisShapePoint>& points)
{
    return addPolygonToEditLayer(activeEditLayer, points);
}

// The points form a single ring, so a polygon with holes cannot be added this way.
bool GisViewer::addPolygonToActiveEditLayer(
    const QList<GisShapePoint>& points, const QHash<QString, QVariant>& attributes)
{
    return addPolygonToEditLayer(activeEditLayer, points, attributes);
}

} // namespace Quillmere::Viewer

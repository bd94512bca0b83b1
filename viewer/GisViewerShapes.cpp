#include "viewer/GisViewer.h"

#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/serialization/wkt/GisWktReader.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <exception>
#include <utility>

namespace Quillmere::Viewer {

namespace {

using Core::Shapes::GisExtent;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapePart;
using Core::Shapes::GisShapePoint;
using Core::Shapes::GisShapePolygon;
using Core::Shapes::GisShapePolyline;
using Core::Shapes::GisShapeType;

// The layer behind the point, polyline and polygon layers a host builds from
// coordinate lists. It has no file: opening and closing only switch the flag,
// and everything else (shapes, attributes, index, edit session) is the base's.
class MemoryVectorLayer final : public Core::Layers::GisLayerVector
{
public:
    MemoryVectorLayer()
        : GisLayerVector(QString())
    {
    }
    ~MemoryVectorLayer() override = default;

    void open() override { setIsOpen(true); }
    void close() override { setIsOpen(false); }
};

} // namespace

void GisViewer::addShape(const GisShape* shape, const GisLayerStyle& style)
{
    if (shape == nullptr || shape->isEmpty())
        return;
    shapes.append(ShapeEntry { shape, style });
    invalidateRenderCache(true, true);
    if (hasViewExtent)
        update();
    else
        fullExtent();
}

void GisViewer::addOwnedShape(std::unique_ptr<GisShape> shape, const GisLayerStyle& style)
{
    // A refused shape stays with the argument and dies with it.
    if (!shape || shape->isEmpty())
        return;
    const GisShape* raw = shape.get();
    ownedShapes.push_back(std::move(shape));
    addShape(raw, style);
}

bool GisViewer::addWktShape(const QString& wkt, const GisLayerStyle& style)
{
    std::unique_ptr<GisShape> shape;
    try {
        shape = Core::Serialization::Wkt::GisWktReader::read(wkt);
    } catch (const std::exception&) {
        return false;
    }
    // Text that reads as an empty geometry is not an error, only nothing to
    // show.
    addOwnedShape(std::move(shape), style);
    return true;
}

void GisViewer::clearShapes()
{
    shapes.clear();
    if (renderInProgress) {
        // Render threads may still draw these through the raw pointers of
        // their context's shape list; the pipeline frees them once idle.
        for (auto& shape : ownedShapes)
            retiredShapes.push_back(std::move(shape));
    }
    ownedShapes.clear();
    invalidateRenderCache(true, true);
    update();
}

namespace {

// The shell every builder starts from: name, type, R-tree index, style and
// the coordinate system chain: the host's system, else a clone of the view's
// (EPSG:4326 without one), else EPSG:3857 when even that failed.
std::unique_ptr<Core::Layers::GisLayerVector> createMemoryLayer(const QString& name,
    const QString& defaultName, GisShapeType shapeType, const Core::Layers::GisLayerStyle& style,
    std::shared_ptr<Core::CoordinateSystems::CoordinateSystem> coordinateSystem,
    const Core::CoordinateSystems::CoordinateSystem* viewSystem)
{
    if (!coordinateSystem)
        coordinateSystem = GisViewer::cloneCoordinateSystem(viewSystem);
    auto layer = std::make_unique<MemoryVectorLayer>();
    layer->setName(name.isEmpty() ? defaultName : name);
    layer->setShapeType(shapeType);
    layer->setUseSpatialIndex(true);
    layer->setSpatialIndexType(Core::Spatial::SpatialIndexType::RTree);
    if (!coordinateSystem)
        coordinateSystem = Core::CoordinateSystems::CoordinateSystemFactory::fromEpsg(3857);
    layer->setCoordinateSystem(std::move(coordinateSystem));
    layer->style() = style;
    return layer;
}

} // namespace

int GisViewer::addPointLayer(const QString& name, QList<GisShapePoint> points, const GisLayerStyle& style,
    std::shared_ptr<CoordinateSystem> coordinateSystem)
{
    auto layer = createMemoryLayer(
        name, QStringLiteral("Points"), GisShapeType::Point, style, std::move(coordinateSystem),
        viewCoordinateSystem.get());
    for (const GisShapePoint& point : std::as_const(points)) {
        if (!point.isEmpty())
            layer->addShape(point);
    }
    // An empty list still gives a layer, one that spans the whole world in
    // degrees whatever its units are; a list of only empty points does not.
    if (points.isEmpty())
        layer->setMetadataExtent(GisExtent(-180.0, -90.0, 180.0, 90.0));
    layer->open();
    return insertOwnedLayer(std::move(layer), nullptr);
}

int GisViewer::addPolylineLayer(const QString& name, QList<QList<GisShapePoint>> lines,
    const GisLayerStyle& style, std::shared_ptr<CoordinateSystem> coordinateSystem)
{
    auto layer = createMemoryLayer(
        name, QStringLiteral("Polylines"), GisShapeType::Polyline, style, std::move(coordinateSystem),
        viewCoordinateSystem.get());
    for (const QList<GisShapePoint>& line : std::as_const(lines)) {
        if (line.size() < 2)
            continue;
        auto polyline = std::make_unique<GisShapePolyline>();
        polyline->parts().append(line);
        layer->addShape(std::move(polyline));
    }
    if (layer->count() == 0)
        return -1;
    layer->open();
    return insertOwnedLayer(std::move(layer), nullptr);
}

int GisViewer::addPolylineLayer(const QString& name, const Core::Shapes::GisShapePolyline& polyline,
    const GisLayerStyle& style, std::shared_ptr<CoordinateSystem> coordinateSystem)
{
    if (polyline.isEmpty())
        return -1;
    auto layer = createMemoryLayer(
        name, QStringLiteral("Polylines"), GisShapeType::Polyline, style, std::move(coordinateSystem),
        viewCoordinateSystem.get());
    layer->addShape(polyline);
    if (layer->count() == 0)
        return -1;
    layer->open();
    return insertOwnedLayer(std::move(layer), nullptr);
}

int GisViewer::addPolygonLayer(const QString& name, QList<QList<GisShapePoint>> rings,
    const GisLayerStyle& style, std::shared_ptr<CoordinateSystem> coordinateSystem)
{
    auto layer = createMemoryLayer(
        name, QStringLiteral("Polygons"), GisShapeType::Polygon, style, std::move(coordinateSystem),
        viewCoordinateSystem.get());
    for (const QList<GisShapePoint>& ring : std::as_const(rings)) {
        if (ring.size() < 3)
            continue;
        GisShapePart part = ring;
        // Exact comparison: a ring that ends a hair away from its start is
        // closed with a copy of the start rather than snapped.
        const GisShapePoint& first = part.constFirst();
        const GisShapePoint& last = part.constLast();
        if (first.x() != last.x() || first.y() != last.y())
            part.append(GisShapePoint(first));
        auto polygon = std::make_unique<GisShapePolygon>();
        polygon->parts().append(std::move(part));
        layer->addShape(std::move(polygon));
    }
    if (layer->count() == 0)
        return -1;
    layer->open();
    return insertOwnedLayer(std::move(layer), nullptr);
}

} // namespace Quillmere::Viewer

#pragma once

#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "viewer/GisViewer.h"

#include <QObject>

#include <memory>

namespace Quillmere::Tests::Viewer::Editing {

using Core::Layers::GisLayerVector;
using Core::Shapes::GisShapePoint;

// An open in-memory layer with a unit square per lower-left corner given;
// the squares get ids 1, 2, ... in order.
inline std::unique_ptr<GisLayerVector> squaresLayer(const QString& name, const QList<GisShapePoint>& corners)
{
    auto layer = std::make_unique<GisLayerVector>(name);
    layer->setName(name);
    layer->open();
    for (const GisShapePoint& c : corners) {
        Core::Shapes::GisShapePolygon polygon;
        polygon.parts().append({ c, GisShapePoint(c.x() + 1, c.y()), GisShapePoint(c.x() + 1, c.y() + 1),
            GisShapePoint(c.x(), c.y() + 1), c });
        layer->addPolygon(polygon);
    }
    // An empty layer is listed only with an extent.
    if (corners.isEmpty())
        layer->setMetadataExtent(Core::Shapes::GisExtent(0, 0, 10, 10));
    return layer;
}

// Counts the emissions of one signal and keeps the layer of each.
class LayerSignalLog
{
public:
    template <typename Signal>
    LayerSignalLog(Quillmere::Viewer::GisViewer& viewer, Signal signal)
    {
        QObject::connect(
            &viewer, signal, &m_context, [this](Core::Layers::GisLayer* layer) { m_layers.append(layer); });
    }
    qsizetype size() const { return m_layers.size(); }
    const QList<Core::Layers::GisLayer*>& layers() const { return m_layers; }

private:
    QObject m_context;
    QList<Core::Layers::GisLayer*> m_layers;
};

// Adds the layer on top of the viewer's list and returns it.
inline GisLayerVector* addOwned(Quillmere::Viewer::GisViewer& viewer, std::unique_ptr<GisLayerVector> layer)
{
    GisLayerVector* raw = layer.get();
    viewer.addLayer(std::unique_ptr<Core::Layers::GisLayer>(std::move(layer)));
    return raw;
}

// The selection of exactly this in-memory shape of the layer.
inline void selectShape(Quillmere::Viewer::GisViewer& viewer, GisLayerVector* layer, int shapeId)
{
    auto* shape = layer->getShape(shapeId);
    viewer.setSelectedFeature(
        viewer.createHitTestResult(layer, shape, viewer.mapLayerIndex(layer), shape->extent().center()));
}

inline GisShapePoint firstVertex(const GisLayerVector& layer, int shapeId)
{
    const auto* polygon = dynamic_cast<const Core::Shapes::GisShapePolygon*>(layer.getShape(shapeId));
    return polygon ? polygon->parts().at(0).at(0) : GisShapePoint();
}

} // namespace Quillmere::Tests::Viewer::Editing

#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/shapes/GisShape.h"
#include "viewer/ExtentSamples.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GisFeatureSource.h"

#include <QMutex>
#include <QMutexLocker>

#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quillmere::Viewer {

namespace {

using Core::CoordinateSystems::CoordinateSystem;
using Core::CoordinateSystems::CoordinateSystemFactory;
using Core::CoordinateSystems::CoordinateTransformer;
using Core::Layers::GisLayer;
using Core::Layers::GisLayerVector;
using Core::Shapes::GisExtent;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapePoint;

// Sample counts of the extent transforms: each shape of an in-memory layer is
// small, so a few samples per edge do; a raster covers one large area whose
// edges bend under most projections; a feature source's extent stands for the
// whole dataset, where an error shows as a badly framed full extent.
constexpr int shapeSamplesPerEdge = 4;
constexpr int layerSamplesPerEdge = 24;
constexpr int featureSourceSamplesPerEdge = 64;

// Web Mercator is defined only up to the latitude where the square map ends;
// PROJ's own area of use for it stops at the same place, but asking costs a
// database look-up on every full-extent computation of a web map.
constexpr double webMercatorLatitudeLimit = 85.0511287798066;

// The bounding box of the extent's boundary, sampled n + 1 times along each
// edge, plus its centre, all transformed in one go. A sample that PROJ
// rejects or sends to infinity is dropped; the others still count.
GisExtent sampleExtent(const GisExtent& extent, const CoordinateTransformer& transformer, int samplesPerEdge)
{
    return ExtentSamples::transformed(extent, transformer, samplesPerEdge);
}

GisExtent areaOfUse(const CoordinateSystem* system)
{
    if (system == nullptr)
        return {};
    if (system->epsgCode() == 3857)
        return GisExtent(-180.0, -webMercatorLatitudeLimit, 180.0, webMercatorLatitudeLimit);
    return CoordinateSystemFactory::areaOfUse(*system).value_or(GisExtent());
}

GisExtent intersection(const GisExtent& a, const GisExtent& b)
{
    if (!a.intersects(b))
        return {};
    return GisExtent(std::max(a.xMin(), b.xMin()), std::max(a.yMin(), b.yMin()), std::min(a.xMax(), b.xMax()),
        std::min(a.yMax(), b.yMax()));
}

// A geographic layer is cut to the view's area of use before its extent is
// transformed: beyond it the projection is undefined or explodes (Mercator at
// the poles), and the samples there would stretch the whole map.
GisExtent clipToAreaOfUse(const GisExtent& extent, const GisLayer& layer, const GisExtent& viewArea)
{
    const CoordinateSystem* system = layer.coordinateSystem();
    if (viewArea.isEmpty() || system == nullptr || !system->isGeographic())
        return extent;
    return intersection(extent, viewArea);
}

GisExtent vectorExtentInView(
    const GisLayerVector& layer, const CoordinateTransformer& transformer, const GisExtent& viewArea)
{
    const GisExtent extent = layer.extent();
    if (extent.isEmpty())
        return {};
    const GisExtent window = clipToAreaOfUse(extent, layer, viewArea);
    if (window.isEmpty())
        return {};
    // query() is not const because file-backed layers may load shapes on
    // demand; it changes nothing a caller of this const view can observe.
    const QList<GisShape*> found = const_cast<GisLayerVector&>(layer).query(window);
    GisExtent result;
    for (const GisShape* shape : found) {
        if (shape == nullptr || shape->isEmpty())
            continue;
        result = result.expand(sampleExtent(shape->extent(), transformer, shapeSamplesPerEdge));
    }
    return result;
}

// The equivalence test and the transformer read only a system's code and
// definition, so two systems that agree in both get the same answers.
bool sameValue(const CoordinateSystem& a, const CoordinateSystem& b)
{
    return a.epsgCode() == b.epsgCode() && a.definition() == b.definition();
}

// Answers, for the layers of one computation, whether a layer's system needs
// transforming into the view's and with which transformer. Layers loaded
// separately carry separate but equal systems, and deciding equivalence and
// setting up a transformation each cost PROJ database look-ups, so both are
// decided once per distinct system. Nothing outlives the computation.
class ViewProjection
{
public:
    explicit ViewProjection(const CoordinateSystem* view)
        : m_view(view)
    {
    }

    // Null when the layer is used in its own coordinates. Throws what
    // CoordinateTransformer throws, once for each distinct system.
    const CoordinateTransformer* transformerFor(const GisLayer& layer)
    {
        const CoordinateSystem* system = layer.coordinateSystem();
        if (system == nullptr || m_view == nullptr)
            return nullptr;
        Entry* entry = find(*system);
        if (entry == nullptr) {
            m_entries.push_back(
                Entry { system, !GisViewer::coordinateSystemsEquivalent(system, m_view), {}, {} });
            entry = &m_entries.back();
        }
        if (!entry->transform)
            return nullptr;
        if (!entry->transformer) {
            if (!entry->failure.empty())
                throw std::runtime_error(entry->failure);
            try {
                entry->transformer = std::make_unique<CoordinateTransformer>(*system, *m_view);
            } catch (const std::exception& error) {
                entry->failure = error.what();
                throw;
            }
        }
        return entry->transformer.get();
    }

    bool needsTransform(const GisLayer& layer)
    {
        const CoordinateSystem* system = layer.coordinateSystem();
        if (system == nullptr || m_view == nullptr)
            return false;
        if (const Entry* entry = find(*system))
            return entry->transform;
        m_entries.push_back(
            Entry { system, !GisViewer::coordinateSystemsEquivalent(system, m_view), {}, {} });
        return m_entries.back().transform;
    }

    const GisExtent& viewArea()
    {
        if (!m_viewAreaKnown) {
            m_viewArea = areaOfUse(m_view);
            m_viewAreaKnown = true;
        }
        return m_viewArea;
    }

private:
    struct Entry
    {
        const CoordinateSystem* system;
        bool transform;
        std::unique_ptr<CoordinateTransformer> transformer;
        std::string failure;
    };

    Entry* find(const CoordinateSystem& system)
    {
        for (Entry& entry : m_entries) {
            if (entry.system == &system || sameValue(*entry.system, system))
                return &entry;
        }
        return nullptr;
    }

    const CoordinateSystem* m_view;
    std::vector<Entry> m_entries;
    GisExtent m_viewArea;
    bool m_viewAreaKnown = false;
};

GisExtent layerExtentInView(const GisLayer& layer, ViewProjection& projection)
{
    try {
        const GisExtent extent = layer.extent();
        if (extent.isEmpty() || !projection.needsTransform(layer))
            return extent;
        const CoordinateTransformer& transformer = *projection.transformerFor(layer);
        if (const auto* vector = dynamic_cast<const GisLayerVector*>(&layer))
            return vectorExtentInView(*vector, transformer, projection.viewArea());
        const GisExtent window = clipToAreaOfUse(extent, layer, projection.viewArea());
        if (window.isEmpty())
            return {};
        return sampleExtent(window, transformer, layerSamplesPerEdge);
    } catch (const std::exception&) {
        return {};
    }
}

GisExtent entryExtentInView(const LayerEntry& entry, ViewProjection& projection)
{
    if (entry.layer == nullptr)
        return {};
    if (!entry.featureSource)
        return layerExtentInView(*entry.layer, projection);
    try {
        const GisExtent extent = entry.featureSource->extent();
        if (extent.isEmpty() || !projection.needsTransform(*entry.layer))
            return extent;
        return sampleExtent(extent, *projection.transformerFor(*entry.layer), featureSourceSamplesPerEdge);
    } catch (const std::exception&) {
        return {};
    }
}

// GDAL's answer whether two systems are the same, kept per pair of values for
// the life of the process: layers, views and render contexts hold copies of
// a few systems and ask about the same pairs again and again, from every
// render thread. The answer depends on the codes and definitions alone.
bool knownEquivalence(const CoordinateSystem& a, const CoordinateSystem& b)
{
    struct Key
    {
        int codeA;
        int codeB;
        QString definitionA;
        QString definitionB;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash
    {
        std::size_t operator()(const Key& key) const noexcept
        {
            return qHashMulti(0, key.codeA, key.codeB, key.definitionA, key.definitionB);
        }
    };
    static QMutex mutex;
    static std::unordered_map<Key, bool, KeyHash> answers;
    // A bound against a host that makes systems without end (one per user
    // text); the common pairs come back at once after a clear.
    constexpr std::size_t maximumAnswers = 1024;

    // Both orders of a pair are one question.
    const bool ordered
        = a.epsgCode() < b.epsgCode() || (a.epsgCode() == b.epsgCode() && a.definition() <= b.definition());
    const CoordinateSystem& first = ordered ? a : b;
    const CoordinateSystem& second = ordered ? b : a;
    Key key { first.epsgCode(), second.epsgCode(), first.definition(), second.definition() };
    {
        const QMutexLocker lock(&mutex);
        if (const auto found = answers.find(key); found != answers.end())
            return found->second;
    }
    const bool equivalent = CoordinateSystemFactory::areEquivalent(a, b);
    const QMutexLocker lock(&mutex);
    if (answers.size() >= maximumAnswers)
        answers.clear();
    answers.emplace(std::move(key), equivalent);
    return equivalent;
}

} // namespace

GisViewer::CoordinateSystem* GisViewer::coordinateSystem() const
{
    return viewCoordinateSystem.get();
}

void GisViewer::setCoordinateSystem(std::shared_ptr<CoordinateSystem> system)
{
    if (!system)
        return;
    viewCoordinateSystem = std::move(system);
    adoptedViewSystem = nullptr;
    resetViewExtent();
    invalidateRenderCache(true, false);
    update();
}

void GisViewer::adoptCoordinateSystemFromFirstLayer()
{
    for (const LayerEntry& entry : layers) {
        const CoordinateSystem* system = entry.layer != nullptr ? entry.layer->coordinateSystem() : nullptr;
        if (system == nullptr)
            continue;
        // The view's system is still the one made from a system of this
        // value (nothing has set another since): it stays as it is.
        if (viewCoordinateSystem && viewCoordinateSystem.get() == adoptedViewSystem
            && system->epsgCode() == adoptedFromEpsg && system->definition() == adoptedFromDefinition)
            return;
        viewCoordinateSystem = cloneCoordinateSystem(system);
        adoptedViewSystem = viewCoordinateSystem.get();
        adoptedFromEpsg = system->epsgCode();
        adoptedFromDefinition = system->definition();
        return;
    }
    viewCoordinateSystem.reset();
    adoptedViewSystem = nullptr;
}

bool GisViewer::canTransform(const GisLayer* layer) const
{
    return layer != nullptr && layer->coordinateSystem() != nullptr && viewCoordinateSystem
        && !coordinateSystemsEquivalent(layer->coordinateSystem(), viewCoordinateSystem.get());
}

bool GisViewer::canTransform(const GisLayer* layer, const RenderContext& context) const
{
    return layer != nullptr && layer->coordinateSystem() != nullptr && context.crs
        && !coordinateSystemsEquivalent(layer->coordinateSystem(), context.crs.get());
}

GisViewer::GisShapePoint GisViewer::projectPoint(const GisShapePoint& point, const GisLayer* layer) const
{
    if (!canTransform(layer))
        return point;
    try {
        const CoordinateTransformer transformer(*layer->coordinateSystem(), *viewCoordinateSystem);
        return transformer.transform(point);
    } catch (const std::exception&) {
        return point;
    }
}

GisViewer::GisShapePoint GisViewer::projectPoint(const GisShapePoint& point, const GisLayer* layer,
    const RenderContext& context, const CoordinateTransformer* transformer) const
{
    if (transformer != nullptr) {
        // The drawing code prepares the transformer once per layer after
        // deciding that the layer needs it; asking GDAL about equivalence
        // again for every vertex would cost more than the drawing. A
        // transformer between equivalent systems changes nothing anyway.
        if (layer == nullptr || layer->coordinateSystem() == nullptr || !context.crs
            || layer->coordinateSystem() == context.crs.get())
            return point;
        try {
            return transformer->transform(point);
        } catch (const std::exception&) {
            return point;
        }
    }
    if (!canTransform(layer, context))
        return point;
    try {
        const CoordinateTransformer prepared(*layer->coordinateSystem(), *context.crs);
        return prepared.transform(point);
    } catch (const std::exception&) {
        return point;
    }
}

GisViewer::GisShapePoint GisViewer::projectPoint(
    const GisShapePoint& point, const GisLayer* layer, const RenderContext& context) const
{
    return projectPoint(point, layer, context, nullptr);
}

GisViewer::GisShapePoint GisViewer::mapPointToLayerCrs(
    const GisShapePoint& point, const GisLayer* layer) const
{
    if (!canTransform(layer))
        return point;
    try {
        const CoordinateTransformer transformer(*viewCoordinateSystem, *layer->coordinateSystem());
        return transformer.transform(point);
    } catch (const std::exception&) {
        return GisShapePoint();
    }
}

double GisViewer::mapToleranceToLayerCrs(
    const GisShapePoint& viewPoint, double tolerance, const GisLayer* layer) const
{
    if (!(tolerance > 0.0) || !canTransform(layer))
        return tolerance > 0.0 ? tolerance : 0.0;

    // One transformer for the centre and its four neighbours: the same
    // answers as mapping each point on its own, with one PROJ set-up.
    std::unique_ptr<CoordinateTransformer> transformer;
    try {
        transformer
            = std::make_unique<CoordinateTransformer>(*viewCoordinateSystem, *layer->coordinateSystem());
    } catch (const std::exception&) {
        return tolerance;
    }
    const auto toLayer = [&](double x, double y) {
        try {
            return transformer->transform(GisShapePoint(x, y));
        } catch (const std::exception&) {
            return GisShapePoint();
        }
    };

    const double x = viewPoint.x();
    const double y = viewPoint.y();
    const GisShapePoint centre = toLayer(x, y);
    if (centre.isEmpty())
        return tolerance;
    double largest = 0.0;
    const GisShapePoint neighbours[] = { toLayer(x + tolerance, y), toLayer(x - tolerance, y),
        toLayer(x, y + tolerance), toLayer(x, y - tolerance) };
    for (const GisShapePoint& neighbour : neighbours) {
        if (neighbour.isEmpty())
            continue;
        const double distance = std::hypot(neighbour.x() - centre.x(), neighbour.y() - centre.y());
        if (distance > largest)
            largest = distance;
    }
    return largest > 0.0 ? largest : tolerance;
}

GisViewer::GisExtent GisViewer::transformExtent(
    const GisExtent& extent, const CoordinateTransformer& transformer, int samplesPerEdge) const
{
    return sampleExtent(extent, transformer, samplesPerEdge);
}

GisViewer::GisExtent GisViewer::projectedVectorExtent(
    const GisLayerVector& layer, const CoordinateTransformer& transformer) const
{
    try {
        return vectorExtentInView(layer, transformer, geographicAreaOfUse(viewCoordinateSystem.get()));
    } catch (const std::exception&) {
        return {};
    }
}

GisViewer::GisExtent GisViewer::projectedExtent(const GisLayer& layer) const
{
    ViewProjection projection(viewCoordinateSystem.get());
    return layerExtentInView(layer, projection);
}

GisViewer::GisExtent GisViewer::projectedExtent(const LayerEntry& entry) const
{
    ViewProjection projection(viewCoordinateSystem.get());
    return entryExtentInView(entry, projection);
}

GisViewer::GisExtent GisViewer::layerProjectedExtent(int index) const
{
    if (index < 0 || index >= layers.size())
        return {};
    return projectedExtent(layers.at(index));
}

GisViewer::GisExtent GisViewer::calculateFullExtent() const
{
    ViewProjection projection(viewCoordinateSystem.get());
    GisExtent result;
    for (const LayerEntry& entry : layers) {
        if (entry.layer == nullptr || !entry.layer->visible())
            continue;
        result = result.expand(entryExtentInView(entry, projection));
    }
    for (const ShapeEntry& entry : shapes) {
        if (entry.shape == nullptr || entry.shape->isEmpty())
            continue;
        result = result.expand(entry.shape->extent());
    }
    return result;
}

std::shared_ptr<GisViewer::CoordinateSystem> GisViewer::cloneCoordinateSystem(const CoordinateSystem* system)
{
    if (system == nullptr)
        return CoordinateSystemFactory::fromEpsg(4326);
    if (system->epsgCode() > 0) {
        if (auto clone = CoordinateSystemFactory::fromEpsg(system->epsgCode()))
            return clone;
    }
    if (!system->definition().trimmed().isEmpty()) {
        if (auto clone = CoordinateSystemFactory::fromUserInput(system->definition()))
            return clone;
    }
    return CoordinateSystemFactory::fromEpsg(4326);
}

bool GisViewer::coordinateSystemsEquivalent(const CoordinateSystem* a, const CoordinateSystem* b)
{
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    // One EPSG code is one system, however each side spells it out (an EPSG
    // look-up, a GeoPackage's WKT, an ESRI .prj GDAL identified): GDAL's own
    // comparison sets both up from the code too.
    if (a->epsgCode() > 0 && a->epsgCode() == b->epsgCode())
        return true;
    // Drawing asks this for every part of every feature with the same two
    // systems, and GDAL's answer costs far more than drawing the part. The
    // last answer of each thread is kept with copies of both definitions:
    // while a copy lives, its text cannot be reused by another system, so an
    // equal object address and an equal text buffer mean the same question.
    thread_local struct
    {
        const CoordinateSystem* a = nullptr;
        const CoordinateSystem* b = nullptr;
        QString definitionA;
        QString definitionB;
        bool equivalent = false;
    } last;
    const auto sameSystem = [](const CoordinateSystem* system, const CoordinateSystem* remembered,
                                const QString& rememberedDefinition) {
        return system == remembered && !rememberedDefinition.isEmpty()
            && system->definition().constData() == rememberedDefinition.constData();
    };
    if (sameSystem(a, last.a, last.definitionA) && sameSystem(b, last.b, last.definitionB))
        return last.equivalent;
    const bool equivalent
        = (a->epsgCode() == b->epsgCode() && !a->definition().isEmpty() && a->definition() == b->definition())
        || knownEquivalence(*a, *b);
    last.a = a;
    last.b = b;
    last.definitionA = a->definition();
    last.definitionB = b->definition();
    last.equivalent = equivalent;
    return equivalent;
}

GisViewer::GisExtent GisViewer::geographicAreaOfUse(const CoordinateSystem* system)
{
    return areaOfUse(system);
}

GisViewer::GisExtent GisViewer::areaOfUseInOwnUnits(const CoordinateSystem* system)
{
    if (system == nullptr)
        return {};
    // Drawing asks for every layer of every tile with the system of one
    // render, and the answer costs a database look-up and a transformation.
    // The last answer of each thread is kept with a copy of the definition,
    // which keeps that text's buffer from serving another system meanwhile
    // (as coordinateSystemsEquivalent does).
    thread_local struct
    {
        const CoordinateSystem* system = nullptr;
        int epsgCode = 0;
        QString definition;
        GisExtent area;
    } last;
    if (system == last.system && system->epsgCode() == last.epsgCode && !last.definition.isEmpty()
        && system->definition().constData() == last.definition.constData())
        return last.area;

    GisExtent area = areaOfUse(system);
    if (!area.isEmpty()) {
        try {
            const std::shared_ptr<CoordinateSystem> wgs84 = CoordinateSystemFactory::fromEpsg(4326);
            if (!wgs84)
                area = GisExtent();
            else if (!coordinateSystemsEquivalent(wgs84.get(), system))
                area = sampleExtent(area, CoordinateTransformer(*wgs84, *system), layerSamplesPerEdge);
        } catch (const std::exception&) {
            area = GisExtent();
        }
    }
    last.system = system;
    last.epsgCode = system->epsgCode();
    last.definition = system->definition();
    last.area = area;
    return area;
}

GisViewer::GisExtent GisViewer::intersectExtents(const GisExtent& a, const GisExtent& b)
{
    return intersection(a, b);
}

} // namespace Quillmere::Viewer

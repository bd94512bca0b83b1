#include "formats/gdal/GdalTableSystems.h"

#include "core/coordinate_systems/CoordinateTransformer.h"
#include "formats/gdal/GdalCoordinateSystems.h"
#include "formats/gdal/GdalVectorRowScan.h"

#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <atomic>
#include <cmath>
#include <utility>

namespace Quillmere::Formats::Common::Gdal {

namespace {

std::atomic<long> madeTransformations { 0 };

// Features are stored x first (longitude first for a geographic system),
// whatever order the system's definition gives its axes.
std::unique_ptr<OGRSpatialReference> storedOrder(const OGRSpatialReference& reference)
{
    auto copy = std::make_unique<OGRSpatialReference>(reference);
    copy->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return copy;
}

bool declares(const OGRSpatialReference* reference)
{
    return reference != nullptr && !reference->IsEmpty();
}

} // namespace

struct GdalTableSystems::Table
{
    // The table's own system, when its features are converted.
    std::unique_ptr<OGRSpatialReference> source;
};

GdalTableSystems::~GdalTableSystems() = default;

std::shared_ptr<const GdalTableSystems> GdalTableSystems::of(GDALDataset& dataset, int sourceLayerIndex)
{
    const auto layers = GdalVectorRowScan::selectedLayers(dataset, sourceLayerIndex);
    if (layers.size() < 2)
        return nullptr;
    // The common case first, and cheaply: every table that declares a
    // system declares the same one.
    const OGRSpatialReference* first = nullptr;
    bool allSame = true;
    for (const auto& [index, layer] : layers) {
        const OGRSpatialReference* reference = layer->GetSpatialRef();
        if (!declares(reference))
            continue;
        if (first == nullptr)
            first = reference;
        else if (allSame && !reference->IsSame(first))
            allSame = false;
    }
    if (allSame)
        return nullptr;

    // The layer's system: the first that a table declares and that can be
    // drawn in, as the layer itself takes it.
    std::shared_ptr<const Core::CoordinateSystems::CoordinateSystem> layerSystem;
    const OGRSpatialReference* target = nullptr;
    int targetIndex = -1;
    for (const auto& [index, layer] : layers) {
        const OGRSpatialReference* reference = layer->GetSpatialRef();
        if (!declares(reference))
            continue;
        if ((layerSystem = GdalCoordinateSystems::fromSpatialReference(reference))) {
            target = reference;
            targetIndex = index;
            break;
        }
    }
    if (target == nullptr)
        return nullptr;

    std::shared_ptr<GdalTableSystems> systems(new GdalTableSystems());
    systems->m_systemTable = targetIndex;
    systems->m_target = storedOrder(*target);
    systems->m_tables.resize(std::size_t(layers.back().first) + 1);
    bool any = false;
    for (const auto& [index, layer] : layers) {
        const OGRSpatialReference* reference = layer->GetSpatialRef();
        if (index == targetIndex || !declares(reference) || reference->IsSame(target))
            continue;
        // Two forms of one system (an ESRI and an EPSG definition, say)
        // stand for each other as the layer's system would; a system that
        // cannot be drawn in leaves its table as it is read.
        const auto own = GdalCoordinateSystems::fromSpatialReference(reference);
        if (!own || GdalCoordinateSystems::sameValue(own.get(), layerSystem.get()))
            continue;
        systems->m_tables[std::size_t(index)].source = storedOrder(*reference);
        any = true;
    }
    if (!any)
        return nullptr;
    return systems;
}

bool GdalTableSystems::converts(int layerIndex) const
{
    return layerIndex >= 0 && std::size_t(layerIndex) < m_tables.size()
        && m_tables[std::size_t(layerIndex)].source != nullptr;
}

std::unique_ptr<OGRCoordinateTransformation> GdalTableSystems::make(int layerIndex, bool forward) const
{
    if (!converts(layerIndex))
        return nullptr;
    const OGRSpatialReference* table = m_tables[std::size_t(layerIndex)].source.get();
    std::unique_ptr<OGRCoordinateTransformation> made(forward
            ? OGRCreateCoordinateTransformation(table, m_target.get())
            : OGRCreateCoordinateTransformation(m_target.get(), table));
    if (made)
        madeTransformations.fetch_add(1, std::memory_order_relaxed);
    // Features and extents come from the file as they are: a coordinate far
    // beyond any place (a broken file's -1e300) must fail, not hold the
    // reader in GDAL without end.
    return Core::CoordinateSystems::CoordinateTransformer::guarded(std::move(made));
}

std::unique_ptr<OGRCoordinateTransformation> GdalTableSystems::toLayerSystem(int layerIndex) const
{
    return make(layerIndex, true);
}

std::unique_ptr<OGRCoordinateTransformation> GdalTableSystems::toTableSystem(int layerIndex) const
{
    return make(layerIndex, false);
}

std::optional<Core::Shapes::GisExtent> GdalTableSystems::extentInLayerSystem(
    int layerIndex, const Core::Shapes::GisExtent& extent) const
{
    if (!converts(layerIndex) || extent.isEmpty())
        return extent;
    const std::unique_ptr<OGRCoordinateTransformation> transform = toLayerSystem(layerIndex);
    if (!transform)
        return std::nullopt;
    double xMin = 0.0;
    double yMin = 0.0;
    double xMax = 0.0;
    double yMax = 0.0;
    // 21 points along each edge, as gdalwarp follows a raster's edges.
    if (!transform->TransformBounds(
            extent.xMin(), extent.yMin(), extent.xMax(), extent.yMax(), &xMin, &yMin, &xMax, &yMax, 21)
        || !std::isfinite(xMin) || !std::isfinite(yMin) || !std::isfinite(xMax) || !std::isfinite(yMax))
        return std::nullopt;
    return Core::Shapes::GisExtent(xMin, yMin, xMax, yMax);
}

long GdalTableSystems::transformationsMade()
{
    return madeTransformations.load(std::memory_order_relaxed);
}

// ---- Conversion ---------------------------------------------------------------

GdalTableSystems::Conversion::Conversion() = default;

GdalTableSystems::Conversion::Conversion(std::shared_ptr<const GdalTableSystems> systems)
    : m_systems(std::move(systems))
{
}

GdalTableSystems::Conversion::~Conversion() = default;
GdalTableSystems::Conversion::Conversion(Conversion&&) noexcept = default;
GdalTableSystems::Conversion& GdalTableSystems::Conversion::operator=(Conversion&&) noexcept = default;

bool GdalTableSystems::Conversion::toLayerSystem(int layerIndex, OGRGeometry* geometry)
{
    if (geometry == nullptr || !converts(layerIndex))
        return true;
    const auto slot = std::size_t(layerIndex);
    if (slot >= m_transforms.size()) {
        m_transforms.resize(slot + 1);
        m_tried.resize(slot + 1, false);
    }
    if (!m_tried[slot]) {
        m_tried[slot] = true;
        m_transforms[slot] = m_systems->toLayerSystem(layerIndex);
    }
    OGRCoordinateTransformation* transform = m_transforms[slot].get();
    return transform != nullptr && geometry->transform(transform) == OGRERR_NONE;
}

} // namespace Quillmere::Formats::Common::Gdal

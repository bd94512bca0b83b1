// The feature locator table of GdalShapefileFeatureSource, the runtime
// spatial index over it, and queries by extent.

#include "core/common/LargeTableMemory.h"
#include "core/spatial/linear/LinearSpatialIndex.h"
#include "core/spatial/quadtree/QuadTreeSpatialIndex.h"
#include "formats/gdal/GdalTableSystems.h"
#include "formats/gdal/GdalVectorDatasetOpening.h"
#include "formats/vector/gtfs/GisLayerGTFS.h"
#include "formats/vector/spreadsheet/GisLayerSpreadsheet.h"
#include "viewer/feature_sources/FeatureSourceDiagnostics.h"
#include "viewer/feature_sources/FeatureSourcePaths.h"
#include "viewer/feature_sources/FidRecords.h"
#include "viewer/feature_sources/GdalFeatureReader.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QVarLengthArray>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_api.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

namespace Quillmere::Viewer::FeatureSources {

using Core::Shapes::GisExtent;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapePoint;
using Core::Shapes::GisShapeType;
using Formats::Vector::Gtfs::GisLayerGTFS;
using Formats::Vector::Spreadsheet::GisLayerSpreadsheet;

namespace {

// The quick feature count of a layer read (no full pass); 0 when the driver
// cannot count quickly.
qint64 quickCount(OGRLayer* layer)
{
    return layer ? std::max<GIntBig>(layer->GetFeatureCount(FALSE), 0) : 0;
}

bool sameText(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// The rows of a CSV file as the length of its first lines tells: GDAL's CSV
// driver counts its features by reading every line, quick count or not,
// which for the progress of a pass over the file would be a pass of its own.
qint64 estimatedCsvRows(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const qint64 size = file.size();
    const QByteArray head = file.read(65536);
    const qsizetype headerEnd = head.indexOf('\n');
    if (headerEnd < 0 || size <= 0)
        return 0;
    const qint64 lines = head.count('\n') - 1;
    const qint64 sampled = head.size() - (headerEnd + 1);
    if (head.size() >= size)
        return lines + (head.endsWith('\n') ? 0 : 1);
    return lines > 0 && sampled > 0 ? (size - headerEnd - 1) * lines / sampled : 0;
}

QString driverName(GDALDataset* dataset)
{
    const GDALDriver* driver = dataset->GetDriver();
    return driver ? QString::fromUtf8(driver->GetDescription()) : QString();
}

// The pass over a layer needs geometry and FID only: the attribute fields
// and the style are not parsed while it runs (the shapefile driver then
// skips its .dbf entirely). Put back as it was when the pass ends.
class GeometryOnlyReading
{
public:
    explicit GeometryOnlyReading(OGRLayer& layer)
        : m_layer(layer)
    {
        const OGRFeatureDefn* definition = layer.GetLayerDefn();
        QList<QByteArray> names;
        for (int i = 0; i < definition->GetFieldCount(); ++i)
            names.append(QByteArray(definition->GetFieldDefn(i)->GetNameRef()));
        names.append(QByteArrayLiteral("OGR_STYLE"));
        QVarLengthArray<const char*, 32> list;
        for (const QByteArray& name : names)
            list.append(name.constData());
        list.append(nullptr);
        m_applied = layer.SetIgnoredFields(list.data()) == OGRERR_NONE;
    }
    ~GeometryOnlyReading()
    {
        if (m_applied)
            m_layer.SetIgnoredFields(nullptr);
    }
    GeometryOnlyReading(const GeometryOnlyReading&) = delete;
    GeometryOnlyReading& operator=(const GeometryOnlyReading&) = delete;

private:
    OGRLayer& m_layer;
    bool m_applied = false;
};

// A quick count is the driver's claim (a shapefile's comes from its index
// file header): the table reserves no more than this up front and grows past
// it only with features actually read.
constexpr qint64 kMaxLocatorReservation = qint64(1) << 22;

// Record summaries go to the memo in batches of this many, each under one
// lock.
constexpr std::size_t kMemoBatch = 4096;

// From this share of the layer's extent on, a window over a GeoPackage or
// SQLite layer is answered by reading the layer in sequence: its spatial
// index fetches each row on its own, at about three times the cost of a row
// read in sequence.
constexpr double kScanShare = 0.3;

bool windowCoversMostOf(const GisExtent& window, const GisExtent& layerExtent)
{
    if (layerExtent.isEmpty())
        return false;
    if (window.xMin() <= layerExtent.xMin() && window.yMin() <= layerExtent.yMin()
        && window.xMax() >= layerExtent.xMax() && window.yMax() >= layerExtent.yMax())
        return true;
    const double area = layerExtent.width() * layerExtent.height();
    if (!(area > 0.0) || !std::isfinite(area))
        return false;
    const double w
        = std::min(window.xMax(), layerExtent.xMax()) - std::max(window.xMin(), layerExtent.xMin());
    const double h
        = std::min(window.yMax(), layerExtent.yMax()) - std::max(window.yMin(), layerExtent.yMin());
    return w > 0.0 && h > 0.0 && (w * h) / area >= kScanShare;
}

// Which features of a sequential read OGR's rectangular filter would have
// kept, decided in OGR's own order of tests, so that a window answers the
// same records whichever way it is read. A feature whose bounds lie inside
// the rectangle, or miss it, is settled by its bounds; only one whose bounds
// straddle an edge of the rectangle costs more: a vertex of a line or of a
// polygon without holes inside the rectangle, and otherwise GEOS's
// intersection test against the rectangle, prepared once per read on the
// first feature that needs it. One per query and thread: the prepared
// rectangle holds a GEOS context of its own.
class RectangleFilter
{
public:
    explicit RectangleFilter(const GisExtent& window)
        : m_window(window)
    {
    }

    // `bounds` is the extent of `geometry`, empty for a missing or empty
    // geometry (which OGR's filter leaves out too).
    bool keeps(const OGRGeometry* geometry, const GisExtent& bounds)
    {
        if (geometry == nullptr || bounds.isEmpty() || !bounds.intersects(m_window))
            return false;
        if (bounds.xMin() >= m_window.xMin() && bounds.yMin() >= m_window.yMin()
            && bounds.xMax() <= m_window.xMax() && bounds.yMax() <= m_window.yMax())
            return true;
        if (hasVertexInside(geometry))
            return true;
        // Without GEOS, OGR keeps every feature whose bounds meet the
        // rectangle.
        if (!OGRGeometryFactory::haveGEOS())
            return true;
        OGRGeometryH other = OGRGeometry::ToHandle(const_cast<OGRGeometry*>(geometry));
        if (!m_rectangle) {
            auto ring = std::make_unique<OGRLinearRing>();
            // The corners in the order OGR's filter lays them out.
            ring->addPoint(m_window.xMin(), m_window.yMin());
            ring->addPoint(m_window.xMin(), m_window.yMax());
            ring->addPoint(m_window.xMax(), m_window.yMax());
            ring->addPoint(m_window.xMax(), m_window.yMin());
            ring->addPoint(m_window.xMin(), m_window.yMin());
            m_rectangle = std::make_unique<OGRPolygon>();
            m_rectangle->addRingDirectly(ring.release());
            m_prepared.reset(OGRCreatePreparedGeometry(OGRGeometry::ToHandle(m_rectangle.get())));
        }
        if (m_prepared)
            return OGRPreparedGeometryIntersects(m_prepared.get(), other) != 0;
        return m_rectangle->Intersects(geometry);
    }

private:
    // A line, or a polygon without holes, meets the rectangle when one of
    // its vertices lies in it (edges included).
    bool hasVertexInside(const OGRGeometry* geometry) const
    {
        const OGRLineString* line = nullptr;
        switch (wkbFlatten(geometry->getGeometryType())) {
        case wkbPolygon: {
            const OGRPolygon* polygon = geometry->toPolygon();
            if (polygon->getNumInteriorRings() == 0)
                line = polygon->getExteriorRing();
            break;
        }
        case wkbLineString:
            line = geometry->toLineString();
            break;
        default:
            break;
        }
        if (line == nullptr)
            return false;
        for (int i = 0; i < line->getNumPoints(); ++i) {
            const double x = line->getX(i);
            const double y = line->getY(i);
            if (x >= m_window.xMin() && y >= m_window.yMin() && x <= m_window.xMax() && y <= m_window.yMax())
                return true;
        }
        return false;
    }

    GisExtent m_window;
    std::unique_ptr<OGRPolygon> m_rectangle;
    OGRPreparedGeometryUniquePtr m_prepared;
};

} // namespace

// ---- Does the dataset need the table? ------------------------------------------------

bool GdalShapefileFeatureSource::useFeatureLocatorTableForDataset(GDALDataset* dataset) const
{
    if (dataset == nullptr || dataset->GetLayerCount() < 1)
        return false;
    const QString driver = driverName(dataset);
    if (sameText(driver, "OSM") || sameText(driver, "GTFS") || sameText(driver, "KML")
        || sameText(driver, "LIBKML") || sameText(driver, "CSV") || sameText(driver, "GML")
        || sameText(driver, "MapML") || pathRequiresLocatorTable(sourcePath))
        return true;
    OGRLayer* layer = nullptr;
    if (sourceLayerIndex < 0) {
        if (dataset->GetLayerCount() != 1)
            return true;
        layer = dataset->GetLayer(0);
    } else if (sourceLayerIndex < dataset->GetLayerCount()) {
        layer = dataset->GetLayer(sourceLayerIndex);
    }
    if (layer == nullptr)
        return false;
    const OGRwkbGeometryType type = OGR_GT_Flatten(layer->GetGeomType());
    return type == wkbUnknown || type == wkbGeometryCollection;
}

bool GdalShapefileFeatureSource::pathRequiresLocatorTable(const QString& path)
{
    return isOsmVectorPath(path) || GisLayerGTFS::isGtfsPath(path) || isCsvVectorPath(path)
        || GisLayerSpreadsheet::isSpreadsheetPath(path) || isGmlVectorPath(path)
        || sameText(QFileInfo(path).suffix(), "mapml");
}

bool GdalShapefileFeatureSource::keepsLocatorTable(const QString& path, bool useSpatialIndex)
{
    return pathRequiresLocatorTable(path) || readingStrategy(path, useSpatialIndex, false).usesLocatorTable;
}

// ---- Should locators keep decoded geometry? ------------------------------------------

bool GdalShapefileFeatureSource::shouldCacheLocatorGeometry(GDALDataset* dataset) const
{
    if (dataset == nullptr || dataset->GetLayerCount() < 1)
        return false;
    const QFileInfo file(sourcePath);
    const bool tabular = isCsvVectorPath(sourcePath) || GisLayerSpreadsheet::isSpreadsheetPath(sourcePath);
    const bool gml = isGmlVectorPath(sourcePath);
    const bool gtfs = GisLayerGTFS::isGtfsPath(sourcePath);
    qint64 sizeLimit = 0;
    if (tabular || gml || isOsmVectorPath(sourcePath)) {
        if (isOsmVectorPath(sourcePath)) {
            OGRLayer* layer = dataset->GetLayer(std::max(sourceLayerIndex, 0));
            if (layer == nullptr)
                return !file.exists() || file.size() <= 536870912;
            const OGRwkbGeometryType type = OGR_GT_Flatten(layer->GetGeomType());
            if (sameText(QString::fromUtf8(layer->GetName()), "points") || type == wkbPoint
                || type == wkbMultiPoint)
                return false;
            return !file.exists() || file.size() <= 536870912;
        }
        if (gtfs)
            return true;
        sizeLimit = 33554432;
    } else {
        if (gtfs)
            return true;
        if (!isPersistentSpatialIndexSupported())
            return false;
        sizeLimit = 134217728;
    }
    if (file.exists() && file.size() > sizeLimit)
        return false;
    if (tabular || sameText(file.suffix(), "mapml") || isGpxVectorPath(sourcePath))
        return true;

    const int first = std::max(sourceLayerIndex, 0);
    const int pastLast = sourceLayerIndex < 0 ? dataset->GetLayerCount() : sourceLayerIndex + 1;
    qint64 sum = 0;
    for (int index = first; index < pastLast; ++index) {
        sum += quickCount(dataset->GetLayer(index));
        if (sum > 100000)
            return false;
    }
    return sum > 0 || gml;
}

// ---- Building the table -----------------------------------------------------------------

void GdalShapefileFeatureSource::dropLocatorTable()
{
    locators.clear();
    if (spatialIndex)
        spatialIndex->clear();
    spatialIndex.reset();
    indexShapes.clear();
    sourceExtent = GisExtent();
    sourceShapeType = 0;
    sourceFeatureCount = 0;
}

bool GdalShapefileFeatureSource::buildFeatureLocatorTable(GDALDataset* dataset, bool cacheGeometry)
{
    QElapsedTimer clock;
    clock.start();
    dropLocatorTable();
    qint64 expected = 0;
    qint64 processed = 0;
    qint64 cached = 0;
    const auto writeRow = [&](const char* status) {
        writeFeatureLocatorBuildLog(QString::fromLatin1(status), sourcePath, clock.elapsed(), cacheGeometry,
            expected, processed, locators.size(), cached, sourceShapeType);
    };
    if (dataset == nullptr) {
        writeRow("failed");
        return true;
    }

    const int first = std::max(sourceLayerIndex, 0);
    const int pastLast = sourceLayerIndex < 0 ? dataset->GetLayerCount() : sourceLayerIndex + 1;
    const bool csv = sameText(driverName(dataset), "CSV");
    for (int index = first; index < pastLast; ++index)
        expected += csv ? estimatedCsvRows(QString::fromUtf8(dataset->GetDescription()))
                        : quickCount(dataset->GetLayer(index));
    if (!diagChannel.isEmpty()) {
        writeVectorSourceDiag(diagChannel, sourcePath, QStringLiteral("locator.start"),
            QStringLiteral("sourceLayerIndex=%1;firstLayer=%2;pastLastLayer=%3;cacheGeometry=%4;"
                           "expectedFeatures=%5")
                .arg(QString::number(sourceLayerIndex), QString::number(first), QString::number(pastLast),
                    diagFlag(cacheGeometry), QString::number(expected)),
            clock.elapsed());
    }
    int lastPercent = -1;
    if (expected > 0) {
        locators.reserve(static_cast<qsizetype>(std::min(expected, kMaxLocatorReservation)));
        if (progressCallback) {
            reportIndexProgress(0);
            lastPercent = 0;
        }
    }

    // Tabular drivers and GTFS make the geometry from attribute columns,
    // which must then be read.
    const bool fieldsCarryGeometry = sameText(driverName(dataset), "CSV") || isCsvVectorPath(sourcePath)
        || GisLayerSpreadsheet::isSpreadsheetPath(sourcePath) || GisLayerGTFS::isGtfsPath(sourcePath)
        || sameText(driverName(dataset), "GTFS");
    // The pass's own transformations, for tables in another system.
    Formats::Common::Gdal::GdalTableSystems::Conversion conversion(tableSystems);
    qint64 uncarried = 0;
    // Quiet, as the pass always was; it also learns whether an OpenStreetMap
    // file cut the read short.
    Formats::Common::Gdal::GdalOsmNodeIndexWatch watch;
    for (int index = first; index < pastLast; ++index) {
        OGRLayer* layer = dataset->GetLayer(index);
        if (layer == nullptr)
            continue;
        if (isCancellationRequested()) {
            writeRow("cancelled");
            return true;
        }
        layer->SetSpatialFilter(nullptr);
        layer->ResetReading();
        readCounters.add({ 0, 1, 0 });
        std::optional<GeometryOnlyReading> geometryOnly;
        if (!fieldsCarryGeometry)
            geometryOnly.emplace(*layer);
        int sequence = 0;
        // Counted once the layer is read, whether or not to its end.
        qint64 layerFeatures = 0;
        struct CountFeatures
        {
            GdalReadCounts& counts;
            const qint64& features;
            ~CountFeatures() { counts.add({ 0, 0, features }); }
        } countFeatures { readCounters, layerFeatures };
        for (;;) {
            OGRFeatureUniquePtr feature(layer->GetNextFeature());
            if (watch.nodeIndexFailed()) {
                // Nothing read from here on can be trusted: stop, and let the
                // caller read the file again.
                writeRow("failed");
                return false;
            }
            if (!feature)
                break;
            if (isCancellationRequested()) {
                writeRow("cancelled");
                return true;
            }
            OGRGeometry* geometry = feature->GetGeometryRef();
            if (geometry != nullptr && !geometry->IsEmpty()) {
                FeatureLocator locator;
                locator.shapeType = mapGeometryType(geometry->getGeometryType());
                locator.extent = geometryExtent(geometry);
                // A table in another system than the layer's: the feature
                // takes its place in the layer's system. One that cannot be
                // carried over keeps its record (the rows are numbered on
                // what the file holds) with no extent, so that nothing finds
                // or draws it.
                bool carried = true;
                if (!locator.extent.isEmpty() && conversion.converts(index)) {
                    carried = conversion.toLayerSystem(index, geometry);
                    locator.extent = carried ? geometryExtent(geometry) : GisExtent();
                    if (locator.extent.isEmpty()) {
                        carried = false;
                        locator.extent = GisExtent();
                        ++uncarried;
                    }
                }
                if (!locator.extent.isEmpty() || !carried) {
                    if (cacheGeometry && carried) {
                        GisFeatureGeometry decoded;
                        decoded.shapeType = locator.shapeType;
                        decoded.extent = locator.extent;
                        if (appendGeometry(geometry, decoded) && !decoded.points.isEmpty()) {
                            decoded.extent = locator.extent;
                            if (decoded.shapeType != 0)
                                locator.shapeType = decoded.shapeType;
                            locator.geometry = std::move(decoded);
                            locator.hasGeometry = true;
                            ++cached;
                        }
                    }
                    if (sourceShapeType == 0 && locator.shapeType != 0)
                        sourceShapeType = locator.shapeType;
                    if (carried)
                        sourceExtent = sourceExtent.expand(locator.extent);
                    locator.layerIndex = index;
                    locator.fid = feature->GetFID();
                    locator.sequence = sequence;
                    locators.append(std::move(locator));
                }
            }
            ++processed;
            ++sequence;
            ++layerFeatures;
            if (processed % 1024 == 0 && progressCallback && expected > 0) {
                const int percent = static_cast<int>(std::clamp<qint64>(processed * 100 / expected, 0, 100));
                if (percent != lastPercent) {
                    reportIndexProgress(percent);
                    lastPercent = percent;
                }
            }
        }
        layer->ResetReading();
    }

    sourceFeatureCount
        = static_cast<int>(std::min<qsizetype>(locators.size(), std::numeric_limits<int>::max()));
    reportIndexProgress(100);
    if (!diagChannel.isEmpty()) {
        writeVectorSourceDiag(diagChannel, sourcePath, QStringLiteral("locator.ready"),
            QStringLiteral("sourceLayerIndex=%1;cacheGeometry=%2;expectedFeatures=%3;processedFeatures=%4;"
                           "locatorCount=%5;cachedGeometry=%6;extent=%7;shapeType=%8;uncarried=%9")
                .arg(QString::number(sourceLayerIndex), diagFlag(cacheGeometry), QString::number(expected),
                    QString::number(processed), QString::number(locators.size()), QString::number(cached),
                    diagExtentText(sourceExtent), QString::number(sourceShapeType),
                    QString::number(uncarried)),
            clock.elapsed());
    }
    writeRow("ready");
    return true;
}

// ---- Record summaries ---------------------------------------------------------------------

GisFeatureRecord GdalShapefileFeatureSource::record(int recordIndex) const
{
    GisFeatureRecord summary;
    if (!opened || recordIndex < 0)
        return summary;
    if (usesLocatorTable) {
        if (recordIndex < locators.size()) {
            const FeatureLocator& locator = locators[recordIndex];
            summary.recordIndex = recordIndex;
            summary.shapeType = locator.shapeType;
            summary.extent = locator.extent;
        }
        return summary;
    }
    // What a query read of the record already, without a read of its own.
    if (recordMemo.find(recordIndex, summary))
        return summary;
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    GdalDatasetPool::Lease lease = datasetForCurrentThread();
    OGRLayer* layer = nullptr;
    const OGRFeatureUniquePtr feature = featureForRecord(lease, recordIndex, &layer);
    if (!feature)
        return summary;
    const OGRGeometry* geometry = feature->GetGeometryRef();
    summary.recordIndex = recordIndex;
    summary.shapeType = mapGeometryType(geometry ? geometry->getGeometryType() : layer->GetGeomType());
    summary.extent = geometryExtent(geometry);
    return summary;
}

GisExtent GdalShapefileFeatureSource::recordExtent(int recordIndex) const
{
    return record(recordIndex).extent;
}

GisShapeType GdalShapefileFeatureSource::recordShapeType(int recordIndex) const
{
    return static_cast<GisShapeType>(record(recordIndex).shapeType);
}

// ---- The runtime index -------------------------------------------------------------------

std::unique_ptr<Core::Spatial::ISpatialIndex> GdalShapefileFeatureSource::createSpatialIndex() const
{
    using Core::Spatial::SpatialIndexType;
    using Core::Spatial::RTree::RTreeBuildStrategy;
    switch (spatialIndexType) {
    case SpatialIndexType::Linear:
        return std::make_unique<Core::Spatial::Linear::LinearSpatialIndex>();
    case SpatialIndexType::RTreeHilbert:
        return std::make_unique<Core::Spatial::RTree::RTreeSpatialIndex>(64, RTreeBuildStrategy::Hilbert);
    case SpatialIndexType::QuadTree:
        return std::make_unique<Core::Spatial::QuadTree::QuadTreeSpatialIndex>(64, 16);
    case SpatialIndexType::RTree:
    default:
        return std::make_unique<Core::Spatial::RTree::RTreeSpatialIndex>(64, RTreeBuildStrategy::SortAxis);
    }
}

bool GdalShapefileFeatureSource::createSpatialIndexShapesFromLocators(QList<GisShape*>& shapes)
{
    shapes.clear();
    shapes.reserve(locators.size());
    // Sized once for every locator, never grown: the shapes handed out
    // point into the block.
    indexShapes.clear();
    indexShapes.shrink_to_fit();
    indexShapes.reserve(static_cast<std::size_t>(locators.size()));
    Core::Common::adviseLargeTable(indexShapes.data(), indexShapes.capacity() * sizeof(RecordIndexShape));
    for (qsizetype i = 0; i < locators.size(); ++i) {
        if (isCancellationRequested())
            return false;
        const GisExtent& extent = locators[i].extent;
        if (extent.isEmpty())
            continue;
        shapes.append(&indexShapes.emplace_back(static_cast<int>(i), extent));
    }
    return true;
}

bool GdalShapefileFeatureSource::buildSpatialIndexFromLocators()
{
    if (spatialIndex)
        spatialIndex->clear();
    spatialIndex.reset();
    indexShapes.clear();
    if (!useSpatialIndex || locators.isEmpty())
        return true;
    spatialIndex = createSpatialIndex();
    QList<GisShape*> shapes;
    if (!createSpatialIndexShapesFromLocators(shapes))
        return false;
    spatialIndex->build(shapes);
    return true;
}

// ---- Queries by extent ------------------------------------------------------------------------

bool GdalShapefileFeatureSource::scansWindow(const GisExtent& window) const
{
    return window.isEmpty() || (sqlLayer && windowCoversMostOf(window, sourceExtent));
}

bool GdalShapefileFeatureSource::windowTestsGeometry(const GisExtent& window) const
{
    return !usesLocatorTable && !window.isEmpty();
}

// A test of one window: the locator table decides by extents; without one,
// as OGR's rectangular filter decides, on the geometry of a feature on the
// window's edge.
struct GdalShapefileFeatureSource::WindowTest::Filter
{
    explicit Filter(const GisExtent& window)
        : rectangle(window)
    {
    }
    RectangleFilter rectangle;
};

GdalShapefileFeatureSource::WindowTest::WindowTest(
    const GdalShapefileFeatureSource& source, const GisExtent& window)
    : m_window(window)
    , m_testsGeometry(source.windowTestsGeometry(window))
{
    if (m_testsGeometry)
        m_filter = std::make_unique<Filter>(window);
}

GdalShapefileFeatureSource::WindowTest::~WindowTest() = default;
GdalShapefileFeatureSource::WindowTest::WindowTest(WindowTest&&) noexcept = default;
GdalShapefileFeatureSource::WindowTest& GdalShapefileFeatureSource::WindowTest::operator=(
    WindowTest&&) noexcept = default;

bool GdalShapefileFeatureSource::WindowTest::holds(
    const GisFeatureRecord& summary, const OGRGeometry* geometry)
{
    if (m_window.isEmpty())
        return true;
    if (!m_testsGeometry)
        return summary.extent.intersects(m_window);
    // Features without geometry never meet a window.
    return m_filter->rectangle.keeps(geometry, summary.extent);
}

bool GdalShapefileFeatureSource::windowHolds(
    const GisFeatureRecord& summary, const OGRGeometry* geometry, const GisExtent& window) const
{
    WindowTest test(*this, window);
    return test.holds(summary, geometry);
}

void GdalShapefileFeatureSource::writeQueryDiag(
    const QString& event, const QString& details, qint64 elapsedMs) const
{
    writeVectorSourceDiag(diagChannel, sourcePath, event, details, elapsedMs);
}

QList<int> GdalShapefileFeatureSource::query(const GisFeatureRequest& request) const
{
    return query(request, -1);
}

QList<int> GdalShapefileFeatureSource::query(const GisFeatureRequest& request, int limit) const
{
    return queryRecords(request, limit, nullptr);
}

QList<int> GdalShapefileFeatureSource::queryWithGeometries(
    const GisFeatureRequest& request, int limit, std::vector<GisFeatureGeometry>& geometries) const
{
    geometries.clear();
    const QList<int> records = queryRecords(request, limit, &geometries);
    if (geometries.size() == std::size_t(records.size()))
        return records;
    // Only a read in record order keeps what it passed: every other answer
    // reads its records now, after the query has given its dataset back.
    geometries.assign(std::size_t(records.size()), GisFeatureGeometry());
    for (qsizetype i = 0; i < records.size(); ++i) {
        GisFeatureGeometry& geometry = geometries[std::size_t(i)];
        if (!readGeometry(records.at(i), request, geometry))
            geometry = GisFeatureGeometry();
    }
    return records;
}

QList<int> GdalShapefileFeatureSource::queryRecords(
    const GisFeatureRequest& request, int limit, std::vector<GisFeatureGeometry>* geometries) const
{
    const GisExtent& window = request.extent;
    // Timed, and the events made at all, only for GPX sources.
    const bool gpx = isGpxVectorPath(sourcePath) && !diagChannel.isEmpty();
    QElapsedTimer clock;
    const auto elapsed = [&]() -> qint64 { return gpx ? clock.elapsed() : -1; };
    if (gpx) {
        clock.start();
        writeQueryDiag(QStringLiteral("query.start"),
            QStringLiteral(
                "extent=%1;locator=%2;indexReady=%3;locatorCount=%4;featureCount=%5;cacheGeometry=%6;"
                "shapeType=%7")
                .arg(diagExtentText(window), diagFlag(usesLocatorTable), diagFlag(isSpatialIndexReady()),
                    QString::number(locators.size()), QString::number(sourceFeatureCount),
                    diagFlag(cacheLocatorGeometry), QString::number(sourceShapeType)),
            -1);
    }
    const auto done = [&](const char* event, const QList<int>& records) {
        if (!diagChannel.isEmpty()) {
            writeQueryDiag(QString::fromLatin1(event),
                QStringLiteral("extent=%1;records=%2;sourceExtent=%3")
                    .arg(diagExtentText(window), QString::number(records.size()),
                        diagExtentText(sourceExtent)),
                elapsed());
        }
        return records;
    };
    if (!opened) {
        if (!diagChannel.isEmpty())
            writeQueryDiag(QStringLiteral("query.closed"),
                QStringLiteral("extent=%1").arg(diagExtentText(window)), elapsed());
        return {};
    }

    QList<int> records;
    if (usesLocatorTable) {
        // The records come from the table alone: no dataset is needed (a
        // file whose open reads it whole would be read once more for one).
        if (window.isEmpty()) {
            records.resize(limit >= 0 ? std::min<qsizetype>(limit, locators.size()) : locators.size());
            std::iota(records.begin(), records.end(), 0);
            return done("query.locator_all", records);
        }
        // The first records of a window come sooner from the table in
        // order than from the index, which finds all of them first.
        if (isSpatialIndexReady() && limit < 0) {
            if (const auto* rtree
                = dynamic_cast<const Core::Spatial::RTree::RTreeSpatialIndex*>(spatialIndex.get())) {
                rtree->searchShapeIds(window, records);
            } else {
                QList<GisShape*> shapes;
                spatialIndex->search(window, shapes);
                records.reserve(shapes.size());
                for (const GisShape* shape : std::as_const(shapes)) {
                    if (shape != nullptr)
                        records.append(shape->id());
                }
            }
            std::sort(records.begin(), records.end());
            return done("query.spatial_index", records);
        }
        for (qsizetype i = 0; i < locators.size() && (limit < 0 || records.size() < limit); ++i) {
            if (locators[i].extent.intersects(window))
                records.append(static_cast<int>(i));
        }
        return done("query.locator_scan", records);
    }

    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    GdalDatasetPool::Lease lease = datasetForCurrentThread();
    GDALDataset* dataset = lease.dataset();
    OGRLayer* layer = nullptr;
    if (dataset != nullptr) {
        if (sourceLayerIndex < 0)
            layer = dataset->GetLayerCount() > 0 ? dataset->GetLayer(0) : nullptr;
        else if (sourceLayerIndex < dataset->GetLayerCount())
            layer = dataset->GetLayer(sourceLayerIndex);
    }
    if (layer == nullptr) {
        if (!diagChannel.isEmpty())
            writeQueryDiag(QStringLiteral("query.no_layer"),
                QStringLiteral("extent=%1").arg(diagExtentText(window)), elapsed());
        return {};
    }

    // Record index = FID, or for a table whose FIDs are not records the
    // place of its FID in the table's order. A window over a large share of
    // a GeoPackage or SQLite layer is answered by one sequential read that
    // keeps what OGR's filter keeps: OGR's filter would join the R-tree and
    // fetch the rows in the tree's order, about three times the cost of
    // reading them in sequence. Other windows and drivers use OGR's filter.
    // Either way the read moves the layer's read position, and what the loop
    // learns of each record is remembered for record().
    const FidRecordMap* map = nullptr;
    if (fidsMapped) {
        map = fidRecords(true, dataset);
        if (map == nullptr)
            return done("query.gdal_filter", records);
    }
    lease.reader()->forgetReadPosition();
    const GDALDriver* driver = dataset->GetDriver();
    const bool sqlDriver = driver != nullptr
        && (sameText(QString::fromUtf8(driver->GetDescription()), "GPKG")
            || sameText(QString::fromUtf8(driver->GetDescription()), "SQLite"));
    const bool scan = window.isEmpty() || (sqlDriver && windowCoversMostOf(window, sourceExtent));
    if (scan)
        layer->SetSpatialFilter(nullptr);
    else
        layer->SetSpatialFilterRect(window.xMin(), window.yMin(), window.xMax(), window.yMax());
    layer->ResetReading();
    GdalReadCounts::Snapshot counted;
    ++counted.sequentialPasses;
    {
        const int layerShapeType = mapGeometryType(layer->GetGeomType());
        // Geometries of records the caller will read go to the geometry
        // cache while it has room without evicting anything: the pass that
        // asked then finds them there instead of reading them again.
        qint64 room = 0;
        if (request.mode == 1 && request.unitsPerPixel > 0.0) {
            const GeometryCacheSnapshot cache = geometryCache.snapshot();
            room = std::max<qint64>(cache.maxCost - cache.totalCost, 0);
        }
        std::vector<GisFeatureRecord> seen;
        if (recordMemo.capacity() > 0)
            seen.reserve(kMemoBatch);
        // Only the FIDs and bounds are wanted: no attribute is parsed on the
        // way.
        GeometryOnlyReading fidsOnly(*layer);
        // Read in sequence without a filter, a GeoPackage, SQLite or
        // shapefile layer gives its features in ascending FIDs, so the first
        // records found are the first of the answer and a limited query
        // stops there (checked as it goes, to be sure).
        const bool fidOrder = scan
            && (sqlDriver
                || (driver != nullptr
                    && sameText(QString::fromUtf8(driver->GetDescription()), "ESRI Shapefile")));
        bool ascending = fidOrder;
        // The geometries go with the records only while both come in record
        // order; anything else is sorted and cut afterwards.
        const bool keepGeometries = geometries != nullptr && fidOrder;
        std::optional<RectangleFilter> rectangle;
        if (scan && !window.isEmpty())
            rectangle.emplace(window);
        int lastRecord = -1;
        for (;;) {
            if (limit >= 0 && ascending && records.size() >= limit)
                break;
            OGRFeatureUniquePtr feature(layer->GetNextFeature());
            if (!feature)
                break;
            ++counted.featuresRead;
            const GIntBig fid = feature->GetFID();
            const int record = map != nullptr ? map->recordOf(fid, lastRecord) : recordOfFid(fid);
            if (record < 0)
                continue;
            ascending = ascending && record > lastRecord;
            lastRecord = record;
            const OGRGeometry* geometry = feature->GetGeometryRef();
            GisFeatureRecord summary;
            summary.recordIndex = record;
            summary.shapeType = geometry ? mapGeometryType(geometry->getGeometryType()) : layerShapeType;
            summary.extent = geometryExtent(geometry);
            if (recordMemo.capacity() > 0) {
                seen.push_back(summary);
                if (seen.size() >= kMemoBatch) {
                    recordMemo.store(seen);
                    seen.clear();
                }
            }
            // The sequential read keeps exactly what OGR's filter would have
            // returned; features without geometry never meet a window.
            if (rectangle && !rectangle->keeps(geometry, summary.extent))
                continue;
            records.append(record);
            if (keepGeometries || room > 0)
                room -= takeQueriedGeometry(
                    geometry, summary, request, room, keepGeometries ? &geometries->emplace_back() : nullptr);
        }
        recordMemo.store(seen);
        if (geometries != nullptr && !(keepGeometries && ascending))
            geometries->clear();
    }
    layer->SetSpatialFilter(nullptr);
    layer->ResetReading();
    readCounters.add(counted);
    // Ascending like the other branches, whatever order the driver reads in.
    std::sort(records.begin(), records.end());
    if (limit >= 0 && records.size() > limit) {
        records.resize(limit);
        if (geometries != nullptr && geometries->size() > std::size_t(limit))
            geometries->resize(std::size_t(limit));
    }
    return done("query.gdal_filter", records);
}

} // namespace Quillmere::Viewer::FeatureSources

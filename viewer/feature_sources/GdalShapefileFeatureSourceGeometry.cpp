// Geometry reading of GdalShapefileFeatureSource: requests, the conversion of
// OGR geometries into point lists, the pixel-size stand-in and the geometry
// cache.

#include "core/common/Logger.h"
#include "formats/gdal/GdalTableSystems.h"
#include "formats/gdal/OgrFeatureConversion.h"
#include "viewer/feature_sources/FeatureSourceDiagnostics.h"
#include "viewer/feature_sources/GdalFeatureReader.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include <QStringList>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

namespace Quillmere::Viewer::FeatureSources {

using Core::Shapes::GisExtent;
using Core::Shapes::GisShapePoint;

namespace {

// Reads of all sources of the process together pass at most this many decode
// events to the source diagnostics: enough to see how a GPX, OpenStreetMap or
// GTFS file decodes, without a row per record drawn.
std::atomic<int> GpxDecodeDiagnosticsRemaining { 40 };

// A vertex with a NaN or an infinite coordinate has no place on the map: it
// is kept as an empty point (NaN), which drawing, hit tests and extents skip,
// so that no infinite value travels on to the painter.
bool isFinitePoint(double x, double y)
{
    constexpr double largest = std::numeric_limits<double>::max();
    return std::abs(x) <= largest && std::abs(y) <= largest;
}

GisShapePoint placedPoint(double x, double y)
{
    return isFinitePoint(x, y) ? GisShapePoint(x, y) : GisShapePoint();
}

bool appendLineStringGeometry(const OGRGeometry* geometry, GisFeatureGeometry& out, int shapeType)
{
    // A linear ring reports itself as a line string.
    if (geometry == nullptr || wkbFlatten(geometry->getGeometryType()) != wkbLineString)
        return false;
    const OGRSimpleCurve* line = geometry->toSimpleCurve();
    const int count = line->getNumPoints();
    if (count < 1)
        return false;
    out.shapeType = shapeType;
    out.partStarts.append(static_cast<int>(out.points.size()));
    for (int i = 0; i < count; ++i) {
        const double x = line->getX(i);
        const double y = line->getY(i);
        if (isFinitePoint(x, y)) [[likely]]
            out.points.emplaceBack(x, y);
        else
            out.points.emplaceBack();
    }
    return true;
}

bool appendPointGeometry(const OGRGeometry* geometry, GisFeatureGeometry& out)
{
    const auto appendPoint = [&out](const OGRPoint* point) {
        // An empty member of a multipoint has no coordinates to draw (GDAL
        // would give 0, 0).
        if (point == nullptr || point->IsEmpty())
            return false;
        out.partStarts.append(static_cast<int>(out.points.size()));
        out.points.append(placedPoint(point->getX(), point->getY()));
        return true;
    };
    switch (wkbFlatten(geometry->getGeometryType())) {
    case wkbPoint:
        return appendPoint(geometry->toPoint());
    case wkbMultiPoint: {
        bool any = false;
        for (const OGRPoint* point : *geometry->toMultiPoint())
            any = appendPoint(point) || any;
        return any;
    }
    default:
        return false;
    }
}

bool appendPolygonGeometry(const OGRGeometry* geometry, GisFeatureGeometry& out)
{
    if (geometry == nullptr || wkbFlatten(geometry->getGeometryType()) != wkbPolygon)
        return false;
    bool any = false;
    // Exterior ring first, then the interior rings in order.
    for (const OGRLinearRing* ring : *geometry->toPolygon())
        any = appendLineStringGeometry(ring, out, 5) || any;
    out.shapeType = 5;
    return any;
}

// Points an OGR geometry adds to a GisFeatureGeometry, to reserve them at once.
qsizetype pointCount(const OGRGeometry* geometry)
{
    if (geometry == nullptr)
        return 0;
    switch (wkbFlatten(geometry->getGeometryType())) {
    case wkbPoint:
        return 1;
    case wkbLineString:
        return geometry->toSimpleCurve()->getNumPoints();
    case wkbPolygon: {
        qsizetype count = 0;
        for (const OGRLinearRing* ring : *geometry->toPolygon())
            count += ring->getNumPoints();
        return count;
    }
    case wkbMultiPoint:
    case wkbMultiLineString:
    case wkbMultiPolygon:
    case wkbGeometryCollection: {
        qsizetype count = 0;
        for (const OGRGeometry* member : *geometry->toGeometryCollection())
            count += pointCount(member);
        return count;
    }
    default:
        return 0;
    }
}

// GdalShapefileFeatureSource::appendGeometry without the reservation.
bool appendAnyGeometry(const OGRGeometry* geometry, GisFeatureGeometry& out)
{
    if (geometry == nullptr || geometry->IsEmpty())
        return false;
    switch (wkbFlatten(geometry->getGeometryType())) {
    case wkbPoint:
    case wkbMultiPoint:
        return appendPointGeometry(geometry, out);
    case wkbLineString:
        return appendLineStringGeometry(geometry, out, 3);
    case wkbPolygon:
        return appendPolygonGeometry(geometry, out);
    case wkbMultiLineString:
    case wkbGeometryCollection: {
        bool any = false;
        for (const OGRGeometry* member : *geometry->toGeometryCollection())
            any = appendAnyGeometry(member, out) || any;
        return any;
    }
    case wkbMultiPolygon: {
        bool any = false;
        for (const OGRGeometry* member : *geometry->toGeometryCollection())
            any = appendPolygonGeometry(member, out) || any;
        return any;
    }
    default:
        // Curves, surfaces, triangles: not drawn.
        return false;
    }
}

// Geometries the cache let go, kept by each reading thread for its next
// decodes: a scan through more records than the cache holds then fills the
// lists of the geometries it evicts instead of allocating new ones, which
// spares the heap a churn of blocks of every size.
thread_local std::vector<GisFeatureGeometry> recycledGeometries;

// The point list of a recycled geometry that holds `needed` points, emptied,
// or an empty list. Only lists near that size: a larger one would keep
// memory in the cache that its budget in points does not count.
GisFeatureGeometry takeRecycledGeometry(qsizetype needed)
{
    std::vector<GisFeatureGeometry>& spares = recycledGeometries;
    auto best = spares.end();
    for (auto it = spares.begin(); it != spares.end(); ++it) {
        const qsizetype capacity = it->points.capacity();
        if (capacity >= needed && capacity <= 2 * needed + 16
            && (best == spares.end() || capacity < best->points.capacity()))
            best = it;
    }
    GisFeatureGeometry taken;
    if (best == spares.end())
        return taken;
    taken.points = std::move(best->points);
    taken.points.clear();
    if (best->partStarts.capacity() <= 64) {
        taken.partStarts = std::move(best->partStarts);
        taken.partStarts.clear();
    }
    *best = std::move(spares.back());
    spares.pop_back();
    return taken;
}

// Resets `out` to a record's shape type and extent and appends the geometry;
// true when that gave at least one point. The extent stays the record's.
bool decodeInto(const OGRGeometry* geometry, int shapeType, const GisExtent& extent, GisFeatureGeometry& out)
{
    const qsizetype needed = pointCount(geometry);
    GisFeatureGeometry decoded = takeRecycledGeometry(needed);
    decoded.shapeType = shapeType;
    decoded.extent = extent;
    decoded.points.reserve(needed);
    const bool appended = appendAnyGeometry(geometry, decoded);
    if (appended)
        decoded.extent = extent;
    out = std::move(decoded);
    return appended && !out.points.isEmpty();
}

QString decodeDetails(int record, bool ok, const GisFeatureGeometry& out)
{
    QString firstX = QStringLiteral("NaN");
    QString firstY = firstX;
    if (!out.points.isEmpty()) {
        firstX = QString::number(out.points.constFirst().x(), 'g');
        firstY = QString::number(out.points.constFirst().y(), 'g');
    }
    return QStringLiteral("record=%1;ok=%2;points=%3;partStarts=%4;extent=%5;first=%6,%7")
        .arg(QString::number(record), diagFlag(ok), QString::number(out.points.size()),
            QString::number(out.partStarts.size()), diagExtentText(out.extent), firstX, firstY);
}

} // namespace

// ---- Conversion ---------------------------------------------------------------------

bool GdalShapefileFeatureSource::decodeReusing(
    const OGRGeometry* geometry, int shapeType, const GisExtent& extent, GisFeatureGeometry& out)
{
    // What decodeInto gives, in lists that keep their room from record to
    // record: a read of many records then allocates nothing per record.
    out.points.clear();
    out.partStarts.clear();
    out.shapeType = shapeType;
    out.extent = extent;
    out.simplified = false;
    out.collapsedToPoint = false;
    out.points.reserve(pointCount(geometry));
    const bool appended = appendAnyGeometry(geometry, out);
    if (appended)
        out.extent = extent;
    return appended && !out.points.isEmpty();
}

bool GdalShapefileFeatureSource::appendGeometry(const OGRGeometry* geometry, GisFeatureGeometry& out)
{
    // Room for every point at once: growing the list part by part would
    // copy it again for each part.
    out.points.reserve(out.points.size() + pointCount(geometry));
    return appendAnyGeometry(geometry, out);
}

int GdalShapefileFeatureSource::mapGeometryType(OGRwkbGeometryType type)
{
    switch (wkbFlatten(type)) {
    case wkbPoint:
        return 1;
    case wkbLineString:
    case wkbMultiLineString:
        return 3;
    case wkbPolygon:
    case wkbMultiPolygon:
        return 5;
    case wkbMultiPoint:
        return 8;
    default:
        return 0;
    }
}

GisExtent GdalShapefileFeatureSource::geometryExtent(const OGRGeometry* geometry)
{
    // A vertex at infinity (or NaN) stretches OGR's envelope: the extent is
    // that of the finite vertices, and none when there is none.
    return Formats::Common::Gdal::finiteGeometryExtent(geometry);
}

// ---- Pixel-size stand-in ---------------------------------------------------------

bool GdalShapefileFeatureSource::tryCreateSimplifiedGeometry(
    const GisFeatureRecord& record, const GisFeatureRequest& request, GisFeatureGeometry& out)
{
    if (request.mode != 1 || !(request.unitsPerPixel > 0.0) || !(request.minimumPixelSize > 0.0)
        || record.shapeType != 5 || record.extent.isEmpty())
        return false;
    const double width = std::abs(record.extent.width()) / request.unitsPerPixel;
    const double height = std::abs(record.extent.height()) / request.unitsPerPixel;
    // A polygon exactly minimumPixelSize pixels across is still collapsed.
    if (std::max(width, height) > request.minimumPixelSize)
        return false;
    out = GisFeatureGeometry();
    out.shapeType = record.shapeType;
    out.extent = record.extent;
    out.simplified = true;
    out.collapsedToPoint = true;
    out.partStarts = { 0 };
    out.points = { GisShapePoint((record.extent.xMin() + record.extent.xMax()) * 0.5,
        (record.extent.yMin() + record.extent.yMax()) * 0.5) };
    return true;
}

// ---- Cache budget ------------------------------------------------------------------

qint64 GdalShapefileFeatureSource::geometryCacheBudget(
    qint64 featureCount, int shapeType, bool usesLocatorTable)
{
    constexpr qint64 kFloor = 250000;
    constexpr qint64 kCeiling = 1500000;
    const qint64 n = featureCount;
    if (n < 1)
        return kFloor;
    qint64 base = 0;
    if (shapeType == 1 || shapeType == 8)
        base = std::max(2 * n, kFloor);
    else if (shapeType == 5 || shapeType == 15)
        base = n >= 50000 ? std::max(10 * n, kCeiling) : std::max(10 * n, kFloor);
    else
        base = std::max(6 * n, kFloor);
    if (n >= 150000)
        base = std::max<qint64>(base, 1000000);
    if (n >= 25000 && usesLocatorTable)
        base = std::max<qint64>(base, 500000);
    return std::min(base, kCeiling);
}

void GdalShapefileFeatureSource::configureGeometryCacheBudget()
{
    const qint64 budget = geometryCacheBudget(sourceFeatureCount, sourceShapeType, usesLocatorTable);
    const qint64 previous = geometryCache.setMaxCost(budget);
    if (previous == budget || !Core::Common::Logger::isVerbose())
        return;
    Core::Common::Logger::writeTsv(QStringLiteral("vector.geometry.cache.policy"),
        { QStringLiteral("path"), QStringLiteral("feature_count"), QStringLiteral("shape_type"),
            QStringLiteral("locator"), QStringLiteral("previous_max_cost"), QStringLiteral("max_cost") },
        { sourcePath, QString::number(sourceFeatureCount), QString::number(sourceShapeType),
            diagFlag(usesLocatorTable), QString::number(previous), QString::number(budget) });
}

GeometryCacheSnapshot GdalShapefileFeatureSource::geometryCacheSnapshot() const
{
    return geometryCache.snapshot();
}

// ---- Reading -----------------------------------------------------------------------

bool GdalShapefileFeatureSource::readGeometry(int record, GisFeatureGeometry& out) const
{
    return readGeometry(record, GisFeatureRequest(), out);
}

bool GdalShapefileFeatureSource::readGeometry(
    int record, const GisFeatureRequest& request, GisFeatureGeometry& out) const
{
    if (!opened || record < 0)
        return false;
    try {
        return usesLocatorTable ? readLocatorGeometry(record, request, out)
                                : readLayerGeometry(record, request, out);
    } catch (const std::exception&) {
        // Memory ran out in the middle of a decode (the decode was finished
        // on the way out, so no reader waits for it): no geometry.
        return false;
    }
}

GisFeatureGeometryCache::DecodeTicket GdalShapefileFeatureSource::prepareGeometryDecode(
    int record, const GisFeatureRequest& request, GisFeatureGeometry& out) const
{
    GisFeatureGeometryCache::DecodeTicket ticket = geometryCache.prepare(record, out);
    if (!ticket.isDecoder()) {
        // Served from the cache; in mode 1 a small polygon still comes back
        // as its stand-in, and the cached geometry stays as it is.
        GisFeatureRecord cached;
        cached.recordIndex = record;
        cached.shapeType = out.shapeType;
        cached.extent = out.extent;
        tryCreateSimplifiedGeometry(cached, request, out);
    }
    return ticket;
}

bool GdalShapefileFeatureSource::takeDecodeDiagnostics() const
{
    // Once the allowance is spent nothing is taken any more, so the counter
    // is only read on the reads that follow.
    if (GpxDecodeDiagnosticsRemaining.load(std::memory_order_relaxed) <= 0)
        return false;
    return GpxDecodeDiagnosticsRemaining.fetch_sub(1) > 0 && !diagChannel.isEmpty();
}

void GdalShapefileFeatureSource::writeReadDiag(const QString& event, const QString& details) const
{
    writeVectorSourceDiag(diagChannel, sourcePath, event, details, -1);
}

OGRFeatureUniquePtr GdalShapefileFeatureSource::featureForRecord(
    GdalDatasetPool::Lease& lease, int record, OGRLayer** layer, bool withFields) const
{
    if (layer != nullptr)
        *layer = nullptr;
    GDALDataset* dataset = lease.dataset();
    if (dataset == nullptr || record < 0)
        return nullptr;
    int layerIndex = 0;
    GIntBig fid = record;
    int sequence = -1;
    if (usesLocatorTable) {
        if (record >= locators.size())
            return nullptr;
        const FeatureLocator& locator = locators[record];
        layerIndex = locator.layerIndex;
        fid = locator.fid;
        sequence = locator.sequence;
    } else {
        layerIndex = std::max(sourceLayerIndex, 0);
        fid = fidOfRecord(record, dataset);
        if (fid == OGRNullFID)
            return nullptr;
    }
    if (layerIndex < 0 || layerIndex >= dataset->GetLayerCount())
        return nullptr;
    OGRLayer* found = dataset->GetLayer(layerIndex);
    if (found == nullptr)
        return nullptr;
    if (layer != nullptr)
        *layer = found;
    GdalFeatureReader& reader = *lease.reader();
    // For geometry alone the attribute fields are not read.
    reader.readFields(*found, withFields);
    if (found->GetSpatialFilter() != nullptr) {
        // Clearing a filter restarts the layer's sequential read.
        reader.forgetReadPosition();
        found->SetSpatialFilter(nullptr);
    }
    if (fetchesByFid(layerIndex, fid)) {
        if (OGRFeatureUniquePtr feature = reader.featureByFid(*found, fid)) {
            carryToLayerSystem(lease, layerIndex, feature.get());
            return feature;
        }
    }
    const auto cancelled = [this] { return isCancellationRequested(); };
    OGRFeatureUniquePtr feature;
    if (sequence >= 0) {
        // A driver without fetching by FID: read the layer in sequence to the
        // feature's place, on from the last place read when that lies before.
        feature = reader.featureAtPosition(*found, sequence, fid, cancelled);
    } else if (!usesLocatorTable && readingOfLayer(layerIndex) == LayerReading::InSequence) {
        // Without a locator table the place is not known, but the FIDs of
        // such a layer ascend (the open made sure): read on to the FID.
        feature = reader.featureInSequence(*found, fid, cancelled);
    }
    carryToLayerSystem(lease, layerIndex, feature.get());
    return feature;
}

void GdalShapefileFeatureSource::carryToLayerSystem(
    GdalDatasetPool::Lease& lease, int layerIndex, OGRFeature* feature) const
{
    // One pointer test for a source of one system.
    if (!tableSystems || feature == nullptr || !tableSystems->converts(layerIndex))
        return;
    if (!lease.reader()->toLayerSystem(tableSystems, layerIndex, feature->GetGeometryRef()))
        feature->SetGeometryDirectly(nullptr);
}

qint64 GdalShapefileFeatureSource::takeQueriedGeometry(const OGRGeometry* geometry,
    const GisFeatureRecord& summary, const GisFeatureRequest& request, qint64 room,
    GisFeatureGeometry* out) const
{
    GisFeatureGeometry local;
    GisFeatureGeometry& target = out != nullptr ? *out : local;
    target = GisFeatureGeometry();
    if (geometry == nullptr || summary.recordIndex < 0)
        return 0;
    // A record the request draws as its stand-in is never decoded, and the
    // stand-in, which depends on the request, is never cached.
    if (tryCreateSimplifiedGeometry(summary, request, target))
        return 0;
    const qsizetype needed = pointCount(geometry);
    if (summary.extent.isEmpty() || needed < 1 || needed > room) {
        if (out != nullptr && !decodeInto(geometry, summary.shapeType, summary.extent, target))
            target = GisFeatureGeometry();
        return 0;
    }
    // Already cached: the cache fills the target, as a read of the record
    // would.
    GisFeatureGeometryCache::DecodeTicket ticket = geometryCache.prepare(summary.recordIndex, target);
    if (!ticket.isDecoder())
        return 0;
    const bool ok = decodeInto(geometry, summary.shapeType, summary.extent, target);
    ticket.finish(ok ? &target : nullptr, &recycledGeometries);
    if (!ok)
        target = GisFeatureGeometry();
    return ok ? needed : 0;
}

bool GdalShapefileFeatureSource::readLayerGeometry(
    int record, const GisFeatureRequest& request, GisFeatureGeometry& out) const
{
    GisFeatureGeometryCache::DecodeTicket ticket = prepareGeometryDecode(record, request, out);
    if (!ticket.isDecoder())
        return true;

    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    GdalDatasetPool::Lease lease = datasetForCurrentThread();
    const bool diagnose = takeDecodeDiagnostics();
    if (diagnose)
        writeReadDiag(QStringLiteral("read.gdal_decode_start"), QStringLiteral("record=%1").arg(record));
    OGRLayer* layer = nullptr;
    OGRFeatureUniquePtr feature = featureForRecord(lease, record, &layer);
    if (!feature) {
        ticket.finish(nullptr);
        if (diagnose)
            writeReadDiag(QStringLiteral("read.gdal_no_feature"), QStringLiteral("record=%1").arg(record));
        return false;
    }

    const OGRGeometry* geometry = feature->GetGeometryRef();
    GisFeatureRecord summary;
    summary.recordIndex = record;
    summary.shapeType = mapGeometryType(geometry ? geometry->getGeometryType() : layer->GetGeomType());
    summary.extent = geometryExtent(geometry);
    if (tryCreateSimplifiedGeometry(summary, request, out)) {
        // The stand-in depends on the request: never cached.
        feature.reset();
        ticket.finish(nullptr);
        return true;
    }

    const bool ok = decodeInto(geometry, summary.shapeType, summary.extent, out);
    feature.reset();
    lease.release();
    ticket.finish(ok ? &out : nullptr, &recycledGeometries);
    if (diagnose)
        writeReadDiag(QStringLiteral("read.gdal_decode"), decodeDetails(record, ok, out));
    return ok;
}

bool GdalShapefileFeatureSource::pointOfLocator(const FeatureLocator& locator, GisFeatureGeometry& out)
{
    // The extent of a point is the point, to the last bit: what a read and
    // decode of the feature would give.
    const GisExtent& extent = locator.extent;
    if (locator.shapeType != 1 || extent.isEmpty() || extent.xMin() != extent.xMax()
        || extent.yMin() != extent.yMax())
        return false;
    out.shapeType = 1;
    out.extent = extent;
    out.simplified = false;
    out.collapsedToPoint = false;
    out.partStarts.clear();
    out.partStarts.append(0);
    out.points.clear();
    out.points.append(GisShapePoint(extent.xMin(), extent.yMin()));
    return true;
}

bool GdalShapefileFeatureSource::readLocatorGeometry(
    int record, const GisFeatureRequest& request, GisFeatureGeometry& out) const
{
    if (record >= locators.size())
        return false;
    const FeatureLocator& locator = locators[record];
    GisFeatureRecord summary;
    summary.recordIndex = record;
    summary.shapeType = locator.shapeType;
    summary.extent = locator.extent;
    if (tryCreateSimplifiedGeometry(summary, request, out))
        return true;

    if (pointOfLocator(locator, out)) {
        // A point is its extent's corner: no read and no decode at all.
        return true;
    }

    if (locator.hasGeometry) {
        // Kept with the locator: shared, not copied, and no cache involved.
        out = locator.geometry;
        if (takeDecodeDiagnostics()) {
            writeReadDiag(QStringLiteral("read.cached"),
                QStringLiteral(
                    "record=%1;layerIndex=%2;fid=%3;shapeType=%4;points=%5;partStarts=%6;extent=%7")
                    .arg(QString::number(record), QString::number(locator.layerIndex),
                        QString::number(locator.fid), QString::number(locator.shapeType),
                        QString::number(out.points.size()), QString::number(out.partStarts.size()),
                        diagExtentText(out.extent)));
        }
        return !out.points.isEmpty();
    }

    GisFeatureGeometryCache::DecodeTicket ticket = prepareGeometryDecode(record, request, out);
    if (!ticket.isDecoder())
        return true;

    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    GdalDatasetPool::Lease lease = datasetForCurrentThread();
    const bool diagnose = takeDecodeDiagnostics();
    const QString where = diagnose ? QStringLiteral("record=%1;layerIndex=%2;fid=%3;sequence=%4")
                                         .arg(QString::number(record), QString::number(locator.layerIndex),
                                             QString::number(locator.fid), QString::number(locator.sequence))
                                   : QString();
    if (diagnose) {
        writeReadDiag(QStringLiteral("read.decode_start"),
            where
                + QStringLiteral(";shapeType=%1;extent=%2")
                      .arg(QString::number(locator.shapeType), diagExtentText(locator.extent)));
    }
    OGRFeatureUniquePtr feature = featureForRecord(lease, record, nullptr);
    if (!feature) {
        ticket.finish(nullptr);
        if (diagnose)
            writeReadDiag(QStringLiteral("read.no_feature"), where);
        return false;
    }
    const bool ok = decodeInto(feature->GetGeometryRef(), locator.shapeType, locator.extent, out);
    feature.reset();
    lease.release();
    ticket.finish(ok ? &out : nullptr, &recycledGeometries);
    if (diagnose)
        writeReadDiag(QStringLiteral("read.locator_decode"), decodeDetails(record, ok, out));
    return ok;
}

} // namespace Quillmere::Viewer::FeatureSources

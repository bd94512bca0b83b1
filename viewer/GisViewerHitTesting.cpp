#include "core/common/Logger.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/gdal/GdalVectorDatasetEdits.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/feature_sources/GisFeatureRequest.h"
#include "viewer/feature_sources/GisFeatureSource.h"
#include "viewer/feature_sources/RecordEdits.h"

#include <QElapsedTimer>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace Quillmere::Viewer {

namespace {

using Core::Layers::GisLayerVector;
using Core::Shapes::GisAttributes;
using Core::Shapes::GisExtent;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapePoint;
using Core::Shapes::GisShapePolygon;
using Core::Shapes::GisShapePolyline;
using FeatureSources::FeatureHitTestResult;
using FeatureSources::GdalShapefileFeatureSource;
using FeatureSources::GisFeatureGeometry;
using FeatureSources::GisFeatureRequest;
using FeatureSources::GisFeatureSource;
using Formats::Common::Gdal::GdalVectorDatasetEdits;
using Formats::Common::Gdal::GisLayerGdalVector;

// The vector layer of a list entry when hit tests look at it: raster and
// tile layers never give hits, nor does a layer hidden or out of its scale
// range.
GisLayerVector* searchedLayer(const LayerEntry& entry, double scale)
{
    auto* layer = dynamic_cast<GisLayerVector*>(entry.layer);
    if (layer == nullptr || !layer->isVisibleAtScale(scale))
        return nullptr;
    return layer;
}

// Whether a click at the point means the shape. Polygons are drawn with
// their holes empty, so the point must lie inside an odd number of rings
// (even-odd over all rings together), not merely inside one of them: a click
// in a hole, or in the overlap of two parts that the drawing leaves empty,
// misses. Points and polylines use their own tolerance test.
bool isFiniteVertex(const GisShapePoint& point)
{
    constexpr double largest = std::numeric_limits<double>::max();
    return std::abs(point.x()) <= largest && std::abs(point.y()) <= largest;
}

bool allVerticesFinite(const QList<Core::Shapes::GisShapePart>& parts)
{
    for (const auto& part : parts) {
        if (!std::all_of(part.cbegin(), part.cend(), isFiniteVertex))
            return false;
    }
    return true;
}

// The part without its vertices that have no place on the map (a NaN or an
// infinite coordinate), as drawing leaves them out.
Core::Shapes::GisShapePart finiteVertices(const Core::Shapes::GisShapePart& part)
{
    Core::Shapes::GisShapePart kept;
    kept.reserve(part.size());
    std::copy_if(part.cbegin(), part.cend(), std::back_inserter(kept), isFiniteVertex);
    return kept;
}

// A shape is hit where it is drawn: a vertex with a NaN or an infinite
// coordinate is left out of the test, as it is left out of the drawing (an
// edge to infinity would otherwise take in half the plane).
bool shapeContainsForHit(const GisShape& shape, const GisShapePoint& point, double tolerance)
{
    if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape)) {
        if (!polygon->extent().contains(point))
            return false;
        const bool finite = allVerticesFinite(polygon->parts());
        bool inside = false;
        for (const auto& ring : polygon->parts()) {
            if (GisShapePolygon::pointInPolygon(point, finite ? ring : finiteVertices(ring)))
                inside = !inside;
        }
        return inside;
    }
    if (const auto* line = dynamic_cast<const GisShapePolyline*>(&shape);
        line != nullptr && !allVerticesFinite(line->parts())) {
        GisShapePolyline kept;
        for (const auto& part : line->parts())
            kept.parts().append(finiteVertices(part));
        return kept.contains(point, tolerance);
    }
    return shape.contains(point, tolerance);
}

// The row of the layer (which its pending edits name) that a record of its
// feature source is; the record itself for other sources.
int layerRowOfRecord(const GisFeatureSource* source, int record)
{
    const auto* gdalSource = dynamic_cast<const GdalShapefileFeatureSource*>(source);
    return gdalSource != nullptr ? gdalSource->layerRowOfRecord(record) : record;
}

int recordOfLayerRow(const GisFeatureSource* source, int row)
{
    const auto* gdalSource = dynamic_cast<const GdalShapefileFeatureSource*>(source);
    return gdalSource != nullptr ? gdalSource->recordOfLayerRow(row) : row;
}

// Small blocks handed out from shared pages by moving a pointer along, for
// objects made by the hundred thousand in one go and freed in any order, on
// any thread. A page is freed once every block taken from it is given back
// and the thread that filled it has moved on to another page (or ended), so a
// block kept for long keeps its page (a few kilobytes) and nothing more.
class SmallBlockPages
{
public:
    static constexpr std::size_t PageSize = 16 * 1024;
    static constexpr std::size_t LargestBlock = 256;

    static void* allocate(std::size_t size)
    {
        size = (size + Alignment - 1) & ~(Alignment - 1);
        Filling& current = filling;
        if (current.page == nullptr || current.used + size > PageSize) {
            // The thread holds the new page until it moves on from it.
            auto* page = ::new (::operator new(PageSize, std::align_val_t(PageSize))) Page();
            if (current.page != nullptr)
                release(current.page);
            current.page = page;
            current.used = HeaderSize;
        }
        current.page->live.fetch_add(1, std::memory_order_relaxed);
        void* block = reinterpret_cast<char*>(current.page) + current.used;
        current.used += size;
        return block;
    }

    static void deallocate(void* block) noexcept
    {
        // Pages are aligned to their size: a block's page starts at the
        // block's address rounded down.
        release(reinterpret_cast<Page*>(reinterpret_cast<std::uintptr_t>(block) & ~(PageSize - 1)));
    }

private:
    static constexpr std::size_t Alignment = alignof(std::max_align_t);

    struct Page
    {
        // Blocks not given back, and one for the thread filling the page.
        std::atomic<std::size_t> live { 1 };
    };
    static constexpr std::size_t HeaderSize = (sizeof(Page) + Alignment - 1) & ~(Alignment - 1);
    static_assert(HeaderSize + LargestBlock <= PageSize);

    struct Filling
    {
        Page* page = nullptr;
        std::size_t used = 0;
        ~Filling()
        {
            if (page != nullptr)
                release(std::exchange(page, nullptr));
        }
    };
    static thread_local Filling filling;

    static void release(Page* page) noexcept
    {
        if (page->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            page->~Page();
            ::operator delete(page, std::align_val_t(PageSize));
        }
    }
};

thread_local SmallBlockPages::Filling SmallBlockPages::filling;

// The attributes of a feature-source record, read only when the hit is asked
// for them. Pending edits of a GDAL layer are seen through the layer, at the
// record's row; else the source's cached reader answers. The source is kept
// alive by the hit.
//
// std::function keeps a callable that owns anything in a heap block of its
// own, one per hit; a box over a large layer makes a hundred thousand hits,
// and allocating and freeing their fetches one by one was a good part of its
// time. The fetch is therefore made in SmallBlockPages (std::function makes
// and deletes it with new and delete, which take these operators).
struct RowAttributeFetch
{
    std::shared_ptr<GisFeatureSource> source;
    GisLayerVector* layer = nullptr;
    int record = -1;

    GisAttributes operator()() const
    {
        if (auto* gdalLayer = dynamic_cast<GisLayerGdalVector*>(layer);
            gdalLayer != nullptr && gdalLayer->hasProviderEditChanges())
            return gdalLayer->attributesForRow(layerRowOfRecord(source.get(), record));
        if (auto* gdalSource = dynamic_cast<GdalShapefileFeatureSource*>(source.get()))
            return gdalSource->attributes(record);
        if (layer != nullptr)
            return layer->attributesForRow(layerRowOfRecord(source.get(), record));
        return {};
    }

    static void* operator new(std::size_t size) { return SmallBlockPages::allocate(size); }
    static void operator delete(void* block) noexcept { SmallBlockPages::deallocate(block); }
};
static_assert(sizeof(RowAttributeFetch) <= SmallBlockPages::LargestBlock);

struct HitCounters
{
    int layers = 0;
    int candidates = 0;
    int decoded = 0;
    // Rows read from a feature source's file, each with its geometry.
    qint64 rowsRead = 0;
};

// One layer's search: the box in layer coordinates and, for point tests, the
// point and tolerance in layer coordinates. worldPoint is what the hits carry.
struct LayerSearch
{
    const LayerEntry* entry = nullptr;
    GisLayerVector* layer = nullptr;
    int layerIndex = -1;
    GisExtent box;
    bool pointTest = false;
    GisShapePoint layerPoint;
    double layerTolerance = 0.0;
    GisShapePoint worldPoint;
    // Return after the first hit (the feature-source rows come first).
    bool stopAtFirst = false;
};

// The point test of one layer: the point and the tolerance taken into the
// layer's coordinates and the box they span; none when the point has no place
// in the layer's system.
std::optional<LayerSearch> pointSearch(const GisViewer& viewer, const LayerEntry& entry,
    GisLayerVector* layer, int layerIndex, const GisShapePoint& worldPoint, double worldTolerance)
{
    LayerSearch search;
    search.layerPoint = viewer.mapPointToLayerCrs(worldPoint, layer);
    if (search.layerPoint.isEmpty())
        return std::nullopt;
    search.entry = &entry;
    search.layer = layer;
    search.layerIndex = layerIndex;
    search.pointTest = true;
    search.layerTolerance = viewer.mapToleranceToLayerCrs(worldPoint, worldTolerance, layer);
    search.box = GisViewer::pointToleranceExtent(search.layerPoint, search.layerTolerance);
    search.worldPoint = worldPoint;
    return search;
}

// The pending deletions and geometry edits as they stand, read once for a
// whole pass rather than under the layer's lock for every row; nothing edits
// while a hit test runs on the GUI thread. Edits name the layer's rows, not
// the source's records: they are translated once for the pass. None when the
// layer has no such edits. The snapshot keeps what records point into.
struct PassEdits
{
    std::shared_ptr<const GdalVectorDatasetEdits> snapshot;
    std::optional<FeatureSources::RecordEdits> records;
};

PassEdits passEditsOf(const LayerEntry& entry, const GisLayerGdalVector* gdalLayer)
{
    PassEdits edits;
    if (gdalLayer == nullptr)
        return edits;
    edits.snapshot = gdalLayer->providerEditSnapshot();
    if (!edits.snapshot
        || (edits.snapshot->deletedRows.isEmpty() && edits.snapshot->geometryEdits.isEmpty())) {
        edits.snapshot.reset();
        return edits;
    }
    const GisFeatureSource* source = entry.featureSource.get();
    edits.records.emplace(*edits.snapshot, [source](int row) { return recordOfLayerRow(source, row); });
    return edits;
}

// The box search of one layer: the world extent taken into the layer's
// coordinates; none for a layer hit tests pass over, or one the extent has no
// place in. worldPoint, what the hits carry, is the extent's centre.
std::optional<LayerSearch> extentSearch(const GisViewer& viewer, const LayerEntry& entry, int layerIndex,
    const GisExtent& worldExtent, double viewScale)
{
    GisLayerVector* layer = searchedLayer(entry, viewScale);
    if (layer == nullptr)
        return std::nullopt;
    GisExtent box = worldExtent;
    if (viewer.canTransform(layer)) {
        box = GisExtent();
        const Core::CoordinateSystems::CoordinateSystem* view = viewer.coordinateSystem();
        const Core::CoordinateSystems::CoordinateSystem* target = layer->coordinateSystem();
        if (view != nullptr && target != nullptr) {
            try {
                // As drawing asks a geographic layer: only for what the
                // view's system can show. Past its area of use the inverse
                // projection of an edge lands anywhere (beyond the world's
                // width in Web Mercator, at longitudes wrapped by whole
                // turns), and the box would miss features the view holds.
                GisExtent source = worldExtent;
                if (target->isGeographic()) {
                    const GisExtent usable = GisViewer::areaOfUseInOwnUnits(view);
                    if (!usable.isEmpty())
                        source = GisViewer::intersectExtents(source, usable);
                }
                const Core::CoordinateSystems::CoordinateTransformer transformer(*view, *target);
                if (!source.isEmpty())
                    box = viewer.transformExtent(source, transformer, 4);
            } catch (const std::exception&) {
                // No way into the layer's system: nothing of it can be boxed.
            }
        }
    }
    if (box.isEmpty())
        return std::nullopt;
    LayerSearch search;
    search.entry = &entry;
    search.layer = layer;
    search.layerIndex = layerIndex;
    search.box = box;
    search.worldPoint = GisShapePoint(
        (worldExtent.xMin() + worldExtent.xMax()) * 0.5, (worldExtent.yMin() + worldExtent.yMax()) * 0.5);
    return search;
}

// What shape.extent().intersects(box) says, for a polyline or polygon
// mostly without reading every vertex: the bounds of the vertices read so far
// lie within the whole shape's, so once they meet the box the answer is
// known, and a shape inside the box is settled by its first vertex. A box over
// a large layer would otherwise read every vertex of every row it finds, from
// memory long gone cold, only to learn that they lie inside.
bool boundsMeetBox(const GisShape& shape, const GisExtent& box)
{
    const QList<Core::Shapes::GisShapePart>* parts = nullptr;
    if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape))
        parts = &polygon->parts();
    else if (const auto* polyline = dynamic_cast<const GisShapePolyline*>(&shape))
        parts = &polyline->parts();
    if (parts != nullptr) {
        constexpr double infinity = std::numeric_limits<double>::infinity();
        double minX = infinity;
        double minY = infinity;
        double maxX = -infinity;
        double maxY = -infinity;
        for (const Core::Shapes::GisShapePart& part : *parts) {
            for (const GisShapePoint& p : part) {
                // Comparisons pass over NaN the way the extent does.
                minX = p.x() < minX ? p.x() : minX;
                maxX = p.x() > maxX ? p.x() : maxX;
                minY = p.y() < minY ? p.y() : minY;
                maxY = p.y() > maxY ? p.y() : maxY;
                // Only bounds of real coordinates on both axes are known to
                // lie within the extent.
                if (minX <= maxX && minY <= maxY && minX <= box.xMax() && maxX >= box.xMin()
                    && minY <= box.yMax() && maxY >= box.yMin())
                    return true;
            }
        }
    }
    return shape.extent().intersects(box);
}

bool candidatePasses(const LayerSearch& search, const GisShape& shape)
{
    // The box test comes first and is the whole test for boxes.
    if (!boundsMeetBox(shape, search.box))
        return false;
    return !search.pointTest || shapeContainsForHit(shape, search.layerPoint, search.layerTolerance);
}

// A polygon record that cannot hold the point of a point test, known from
// the record's bounds alone: polygons are hit only from inside (the tolerance
// plays no part), and the bounds kept with a locator enclose every ring
// the decode can give. The search box only says that the bounds come within
// the tolerance; at the full view of a large layer that is a hundred records
// or more per click, and each would otherwise be decoded for nothing.
bool polygonRecordMissesPoint(const GdalShapefileFeatureSource& source, const LayerSearch& search, int row)
{
    if (!search.pointTest || !source.usesFeatureLocatorTable())
        return false;
    const FeatureSources::GisFeatureRecord record = source.record(row);
    if (record.shapeType != 5 && record.shapeType != 15)
        return false;
    return !record.extent.isEmpty() && !record.extent.contains(search.layerPoint);
}

// A polyline or polygon of the geometry's parts, leaving out those with
// fewer than `minimumPoints` points (a line needs two, a ring three); none
// left means no shape.
template <typename Shape, typename Pointer, typename Make>
Pointer partedShapeFromFeatureGeometry(
    const GisFeatureGeometry& geometry, int partCount, qsizetype minimumPoints, int id, Make& make)
{
    auto shape = make.template operator()<Shape>();
    shape->parts().reserve(partCount);
    for (int i = 0; i < partCount; ++i) {
        QList<GisShapePoint> part = GisViewer::featureGeometryPart(geometry, i);
        if (part.size() >= minimumPoints)
            shape->parts().append(std::move(part));
    }
    if (shape->parts().isEmpty())
        return nullptr;
    shape->setId(id);
    return shape;
}

// Builds a decoded geometry's shape (see createShapeFromFeatureGeometry) in
// what `make.template operator()<T>(arguments)` gives: a unique_ptr for that
// function, a shape in a search's DecodedHitShapes for a hit.
template <typename Pointer, typename Make>
Pointer shapeFromFeatureGeometry(const GisFeatureGeometry& geometry, int id, Make make)
{
    if (geometry.points.isEmpty())
        return nullptr;
    const int partCount = geometry.partStarts.isEmpty() ? 1 : int(geometry.partStarts.size());
    switch (geometry.shapeType) {
    case 1:
    case 8: {
        // A multipoint is hit and shown by its first point only.
        const GisShapePoint& first = geometry.points.constFirst();
        auto point = make.template operator()<GisShapePoint>(first.x(), first.y());
        point->setId(id);
        return point;
    }
    case 3:
    case 13:
        return partedShapeFromFeatureGeometry<GisShapePolyline, Pointer>(geometry, partCount, 2, id, make);
    case 5:
    case 15:
        return partedShapeFromFeatureGeometry<GisShapePolygon, Pointer>(geometry, partCount, 3, id, make);
    default:
        return nullptr;
    }
}

// The shapes one layer search decodes from its rows, made side by side in
// blocks rather than one allocation each: a box over a large layer makes a
// hundred thousand of them, and allocating and later freeing them one by one
// cost as much as reading the rows. A hit's ownedShape points at its own
// shape and shares ownership of the whole store, so the store goes with the
// last hit (or copy of one) of the search; each shape is still its own
// object, changed by nobody but the hit that holds it.
struct DecodedHitShapes
{
    using Slot = std::variant<GisShapePoint, GisShapePolyline, GisShapePolygon>;
    static constexpr std::size_t LargestBlock = 4096;

    // Makes a shape in the last block, or in a new one when that is full. A
    // block is reserved when it is started and never grown past that, so no
    // shape moves once a hit points at it. The first block is sized for
    // `expected` shapes (at most LargestBlock), so that a search of a few
    // rows keeps no more room than they need.
    template <typename T, typename... Args>
    T* make(std::size_t expected, Args&&... args)
    {
        if (blocks.empty() || blocks.back().size() == blocks.back().capacity()) {
            blocks.emplace_back();
            blocks.back().reserve(
                blocks.size() == 1 ? std::clamp<std::size_t>(expected, 1, LargestBlock) : LargestBlock);
        }
        auto& made = blocks.back().emplace_back(std::in_place_type<T>, std::forward<Args>(args)...);
        return &std::get<T>(made);
    }
    std::size_t size() const { return blocks.empty() ? 0 : blocks.back().size(); }
    // Takes off the shape made last, when the block holds more than
    // `sizeBefore` (its size() before the shape was made).
    void dropLastSince(std::size_t sizeBefore)
    {
        if (!blocks.empty() && blocks.back().size() > sizeBefore)
            blocks.back().pop_back();
    }

    std::vector<std::vector<Slot>> blocks;
};

// The request of a search's box. Exact geometry always: a polygon collapsed
// to its centre would not be hit where it is drawn.
GisFeatureRequest exactRequestOf(const LayerSearch& search)
{
    GisFeatureRequest request;
    request.extent = search.box;
    request.mode = 0;
    request.unitsPerPixel = 0.0;
    request.minimumPixelSize = 1.5;
    return request;
}

// Appends the layer's hits: the feature-source rows in the source's query
// order, then the in-memory shapes in the layer's query order.
void searchLayer(const GisViewer& viewer, const LayerSearch& search, HitCounters& counters,
    QList<FeatureHitTestResult>& hits)
{
    const LayerEntry& entry = *search.entry;
    GisLayerVector* layer = search.layer;

    if (entry.featureSource && entry.featureSource->isOpen()) {
        const GisFeatureRequest request = exactRequestOf(search);

        const auto* gdalSource = dynamic_cast<const GdalShapefileFeatureSource*>(entry.featureSource.get());
        const auto* gdalLayer = dynamic_cast<const GisLayerGdalVector*>(layer);
        const PassEdits passEdits = passEditsOf(entry, gdalLayer);
        const std::optional<FeatureSources::RecordEdits>& edits = passEdits.records;

        // Whether a record's shape is hit; it takes the record's feature id.
        const auto passes = [&search](GisShape& candidate, int record) {
            if (candidate.isEmpty())
                return false;
            candidate.setId(record + 1);
            return candidatePasses(search, candidate);
        };
        // What createHitTestResult makes of an owned shape, with the
        // record's attribute fetch in place of the shape's.
        const auto appendRecordHit = [&](std::shared_ptr<GisShape> shape, int record) {
            FeatureHitTestResult& hit = hits.emplaceBack();
            hit.layer = layer;
            hit.ownedShape = std::move(shape);
            hit.shape = hit.ownedShape.get();
            hit.featureId = record + 1;
            hit.isProviderFeature = true;
            hit.layerIndex = search.layerIndex;
            hit.worldPoint = search.worldPoint;
            hit.attributesProvider = RowAttributeFetch { entry.featureSource, layer, record };
        };

        std::shared_ptr<DecodedHitShapes> decoded;
        std::size_t expectedShapes = 0;
        const auto makeInBlock
            = [&decoded, &expectedShapes]<typename T, typename... Args>(Args&&... args) -> T* {
            return decoded->template make<T>(expectedShapes, std::forward<Args>(args)...);
        };
        // Tests one row of the source, with its geometry as the source reads
        // it (null where the read fails), and appends its hit; true when the
        // search ends there.
        const auto offerRow = [&](int row, const GisFeatureGeometry* geometry) {
            // Feature ids are row + 1; a row that cannot have one is no feature.
            if (row < 0 || row == std::numeric_limits<int>::max())
                return false;
            if (edits) {
                if (edits->isDeleted(row))
                    return false;
                if (const GisShape* edit = edits->replacement(row)) {
                    std::shared_ptr<GisShape> candidate = edit->clone();
                    if (!candidate || !passes(*candidate, row))
                        return false;
                    appendRecordHit(std::move(candidate), row);
                    return search.stopAtFirst;
                }
            }
            if (geometry == nullptr || geometry->points.isEmpty())
                return false;
            ++counters.decoded;
            if (!decoded)
                decoded = std::make_shared<DecodedHitShapes>();
            const std::size_t shapesBefore = decoded->size();
            GisShape* candidate = shapeFromFeatureGeometry<GisShape*>(*geometry, row + 1, makeInBlock);
            if (candidate == nullptr || !passes(*candidate, row)) {
                decoded->dropLastSince(shapesBefore);
                return false;
            }
            appendRecordHit(std::shared_ptr<GisShape>(decoded, candidate), row);
            return search.stopAtFirst;
        };

        // A box reads its rows as drawing reads a window: in runs of
        // consecutive records, each run through one statement, the geometry
        // coming with the row. Fetching each row again by its id after the
        // query had found it cost a statement (with the file's lock and
        // checks) per row, most of a large box's time. The window read
        // gives the query's records in the query's ascending order; where it
        // cannot (no plan, a failed or unordered read), the hits it made are
        // taken back and the rows are read one by one as below.
        QList<int> rows;
        bool windowRead = false;
        const qsizetype hitsBefore = hits.size();
        const int decodedBefore = counters.decoded;
        QList<GdalShapefileFeatureSource::WindowReadPart> parts;
        if (gdalSource != nullptr && !search.pointTest && !search.stopAtFirst
            && gdalSource->planWindowRead(search.box, 65536, parts)) {
            windowRead = true;
            qint64 plannedRows = 0;
            for (const auto& part : std::as_const(parts))
                plannedRows += part.rows;
            expectedShapes = std::size_t(std::max<qint64>(plannedRows, 0));
            hits.reserve(hits.size() + qsizetype(std::min<qint64>(plannedRows, 1 << 24)));
            int lastRow = -1;
            for (const auto& part : std::as_const(parts)) {
                const bool whole = gdalSource->readWindowPart(
                    part, search.box, {},
                    [](const FeatureSources::GisFeatureRecord&) {
                        return int(GdalShapefileFeatureSource::ReadGeometry);
                    },
                    [&](const GdalShapefileFeatureSource::WindowReadRecord& item) {
                        const int row = item.summary.recordIndex;
                        ++counters.rowsRead;
                        if (row <= lastRow)
                            return false;
                        lastRow = row;
                        rows.append(row);
                        offerRow(row, item.decoded);
                        return true;
                    });
                if (!whole) {
                    windowRead = false;
                    break;
                }
            }
            if (windowRead) {
                counters.candidates += int(rows.size());
            } else {
                hits.resize(hitsBefore);
                counters.decoded = decodedBefore;
                decoded.reset();
                rows.clear();
            }
        }
        if (!windowRead) {
            rows = entry.featureSource->query(request);
            counters.candidates += int(rows.size());
            expectedShapes = std::size_t(rows.size());
            // A box keeps nearly every row it finds.
            if (!search.pointTest)
                hits.reserve(hits.size() + rows.size());
            GisFeatureGeometry geometry;
            for (const int row : std::as_const(rows)) {
                const bool edited = edits && (edits->isDeleted(row) || edits->replacement(row) != nullptr);
                bool readable = false;
                if (!edited && gdalSource != nullptr && row >= 0 && row != std::numeric_limits<int>::max()
                    && !polygonRecordMissesPoint(*gdalSource, search, row)) {
                    geometry = GisFeatureGeometry();
                    ++counters.rowsRead;
                    readable = gdalSource->readGeometry(row, request, geometry);
                }
                if (offerRow(row, readable ? &geometry : nullptr))
                    return;
            }
        }

        // A geometry edit may have moved a feature away from where the
        // source still finds it: those rows are tested where they are now,
        // in row order.
        if (edits) {
            for (const auto& [record, edit] : edits->editsOutside(rows)) {
                // A row that is no record has no feature id to be hit by.
                if (record < 0 || record == std::numeric_limits<int>::max())
                    continue;
                std::shared_ptr<GisShape> candidate = edit->clone();
                if (!candidate || !passes(*candidate, record))
                    continue;
                appendRecordHit(std::move(candidate), record);
                if (search.stopAtFirst)
                    return;
            }
        }
    }

    const QList<GisShape*> shapes = layer->query(search.box);
    counters.candidates += int(shapes.size());
    for (GisShape* shape : shapes) {
        if (shape == nullptr || shape->isEmpty() || !candidatePasses(search, *shape))
            continue;
        hits.append(viewer.createHitTestResult(layer, shape, search.layerIndex, search.worldPoint));
        if (search.stopAtFirst)
            return;
    }
}

// Whether the record's decoded geometry makes a hit of a box search: what
// searchLayer's decode and test answer for it, without making the shape
// where the answer is plain. A polyline or polygon keeps the parts with
// enough points, and the bounds of those meet the box once any of their
// vertices so far do; any other answer comes from the shape itself.
bool decodedRecordMeetsBox(const GisFeatureGeometry& geometry, const LayerSearch& search, int record)
{
    if (geometry.points.isEmpty())
        return false;
    qsizetype minimumPoints = 0;
    switch (geometry.shapeType) {
    case 3:
    case 13:
        minimumPoints = 2;
        break;
    case 5:
    case 15:
        minimumPoints = 3;
        break;
    default:
        break;
    }
    if (minimumPoints > 0) {
        const qsizetype pointCount = geometry.points.size();
        const qsizetype partCount = geometry.partStarts.isEmpty() ? 1 : geometry.partStarts.size();
        constexpr double infinity = std::numeric_limits<double>::infinity();
        double minX = infinity;
        double minY = infinity;
        double maxX = -infinity;
        double maxY = -infinity;
        bool kept = false;
        const GisExtent& box = search.box;
        for (qsizetype part = 0; part < partCount; ++part) {
            // The part's points as featureGeometryPart cuts them.
            qsizetype start = 0;
            qsizetype end = pointCount;
            if (!geometry.partStarts.isEmpty()) {
                start = std::clamp<qsizetype>(geometry.partStarts.at(part), 0, pointCount);
                end = part < partCount - 1 ? qsizetype(geometry.partStarts.at(part + 1)) : pointCount;
                end = std::min(end, pointCount);
            }
            if (end - start < minimumPoints)
                continue;
            kept = true;
            for (qsizetype i = start; i < end; ++i) {
                const GisShapePoint& p = geometry.points.at(i);
                minX = p.x() < minX ? p.x() : minX;
                maxX = p.x() > maxX ? p.x() : maxX;
                minY = p.y() < minY ? p.y() : minY;
                maxY = p.y() > maxY ? p.y() : maxY;
                if (minX <= maxX && minY <= maxY && minX <= box.xMax() && maxX >= box.xMin()
                    && minY <= box.yMax() && maxY >= box.yMin())
                    return true;
            }
        }
        if (!kept)
            return false;
    }
    std::unique_ptr<GisShape> shape = GisViewer::createShapeFromFeatureGeometry(geometry, record + 1);
    return shape && !shape->isEmpty() && candidatePasses(search, *shape);
}

// How many hits searchLayer would append for a box search, found without
// making them: the same rows, edits and tests. The rows of a GDAL source
// come from a window read where the source can read one (in runs of rows,
// each geometry decoded into one reused buffer); elsewhere from its query,
// each read as the search reads it.
qsizetype countLayerHits(const LayerSearch& search, HitCounters& counters)
{
    const LayerEntry& entry = *search.entry;
    GisLayerVector* layer = search.layer;
    qsizetype count = 0;

    if (entry.featureSource && entry.featureSource->isOpen()) {
        const GisFeatureRequest request = exactRequestOf(search);

        const auto* gdalSource = dynamic_cast<const GdalShapefileFeatureSource*>(entry.featureSource.get());
        const auto* gdalLayer = dynamic_cast<const GisLayerGdalVector*>(layer);
        const PassEdits passEdits = passEditsOf(entry, gdalLayer);
        const std::optional<FeatureSources::RecordEdits>& edits = passEdits.records;
        const auto passesEdited = [&search](const GisShape& edit, int record) {
            std::unique_ptr<GisShape> candidate = edit.clone();
            if (!candidate || candidate->isEmpty())
                return false;
            candidate->setId(record + 1);
            return candidatePasses(search, *candidate);
        };
        // Whether the row is a hit, with its geometry as the source reads
        // it, or null when the read fails.
        const auto rowIsHit = [&](int row, const GisFeatureGeometry* geometry) {
            if (row < 0 || row == std::numeric_limits<int>::max())
                return false;
            if (edits) {
                if (edits->isDeleted(row))
                    return false;
                if (const GisShape* edit = edits->replacement(row))
                    return passesEdited(*edit, row);
            }
            if (gdalSource == nullptr || geometry == nullptr || geometry->points.isEmpty())
                return false;
            ++counters.decoded;
            return decodedRecordMeetsBox(*geometry, search, row);
        };

        // A record whose bounds lie wholly inside the box is a hit unless an
        // edit says otherwise: its geometry is not read. Only the records
        // on the box's edges are read and tested, in a window read of those
        // alone; where the source keeps no bounds to tell them apart, every
        // record of the box is.
        QList<int> rows;
        bool read = false;
        QList<GdalShapefileFeatureSource::WindowReadPart> parts;
        GdalShapefileFeatureSource::BoundsSplit split;
        if (gdalSource != nullptr && !search.box.isEmpty()) {
            if (gdalSource->splitWindowByBounds(search.box, 65536, edits.has_value(), split)) {
                read = true;
                parts = std::move(split.parts);
            } else {
                read = gdalSource->planWindowRead(search.box, 65536, parts);
            }
        }
        if (read) {
            qsizetype partCount = 0;
            if (edits) {
                for (const int row : std::as_const(split.inside)) {
                    if (edits->isDeleted(row))
                        continue;
                    const GisShape* edit = edits->replacement(row);
                    if (edit == nullptr || passesEdited(*edit, row))
                        ++partCount;
                }
                rows = split.inside;
            } else {
                partCount = split.insideCount;
            }
            for (const auto& part : std::as_const(parts)) {
                QList<int> partRows;
                qsizetype partHits = 0;
                const bool whole = gdalSource->readWindowPart(
                    part, search.box, {},
                    [](const FeatureSources::GisFeatureRecord&) {
                        return int(GdalShapefileFeatureSource::ReadGeometry);
                    },
                    [&](const GdalShapefileFeatureSource::WindowReadRecord& item) {
                        const int row = item.summary.recordIndex;
                        ++counters.rowsRead;
                        partRows.append(row);
                        if (rowIsHit(row, item.decoded))
                            ++partHits;
                        return true;
                    });
                if (!whole) {
                    read = false;
                    break;
                }
                rows.append(partRows);
                partCount += partHits;
            }
            count = partCount;
        }
        if (!read) {
            // The query and a read of each row, as the search makes them.
            count = 0;
            rows = entry.featureSource->query(request);
            GisFeatureGeometry geometry;
            for (const int row : std::as_const(rows)) {
                if (row < 0 || row == std::numeric_limits<int>::max())
                    continue;
                if (edits && (edits->isDeleted(row) || edits->replacement(row) != nullptr)) {
                    count += rowIsHit(row, nullptr) ? 1 : 0;
                    continue;
                }
                if (gdalSource == nullptr)
                    continue;
                geometry = GisFeatureGeometry();
                ++counters.rowsRead;
                const bool readable = gdalSource->readGeometry(row, request, geometry);
                count += rowIsHit(row, readable ? &geometry : nullptr) ? 1 : 0;
            }
        } else {
            std::sort(rows.begin(), rows.end());
        }
        counters.candidates += int(rows.size());

        if (edits) {
            for (const auto& [record, edit] : edits->editsOutside(rows)) {
                if (record < 0 || record == std::numeric_limits<int>::max())
                    continue;
                if (passesEdited(*edit, record))
                    ++count;
            }
        }
    }

    const QList<GisShape*> shapes = layer->query(search.box);
    counters.candidates += int(shapes.size());
    for (const GisShape* shape : shapes) {
        if (shape != nullptr && !shape->isEmpty() && candidatePasses(search, *shape))
            ++count;
    }
    return count;
}

} // namespace

QList<FeatureHitTestResult> GisViewer::hitTestFeatures(const GisShapePoint& worldPoint, double worldTolerance)
{
    if (worldPoint.isEmpty() || worldTolerance < 0.0)
        return {};

    QElapsedTimer timer;
    timer.start();
    const double viewScale = scale();
    HitCounters counters;
    QList<FeatureHitTestResult> hits;
    for (int i = 0; i < layers.size(); ++i) {
        const LayerEntry& entry = layers.at(i);
        GisLayerVector* layer = searchedLayer(entry, viewScale);
        if (layer == nullptr)
            continue;
        const std::optional<LayerSearch> search
            = pointSearch(*this, entry, layer, i, worldPoint, worldTolerance);
        if (!search)
            continue;
        ++counters.layers;
        searchLayer(*this, *search, counters, hits);
    }
    hitTestHitsMade += hits.size();

    if (Core::Common::Logger::isVerbose())
        writeRenderStepLog(renderGeneration.load(), QStringLiteral("hitTest.point.end"), timer.elapsed(),
            QStringLiteral("layers=%1 candidates=%2 decoded=%3 hits=%4 tolerance=%5 point=%6,%7")
                .arg(QString::number(counters.layers), QString::number(counters.candidates),
                    QString::number(counters.decoded), QString::number(hits.size()),
                    diagnosticNumber(worldTolerance), diagnosticNumber(worldPoint.x()),
                    diagnosticNumber(worldPoint.y())));
    return hits;
}

QList<FeatureHitTestResult> GisViewer::hitTestFeaturesAt(const QPointF& screenPoint, int tolerancePixels)
{
    const double s = scale();
    if (!(s > 0.0))
        return {};
    return hitTestFeatures(screenToWorld(screenPoint), std::max(tolerancePixels, 1) / s);
}

FeatureHitTestResult GisViewer::hitTestTopFeatureAt(const QPointF& screenPoint, int tolerancePixels)
{
    const double s = scale();
    if (!(s > 0.0))
        return {};
    const GisShapePoint point = screenToWorld(screenPoint);
    if (point.isEmpty())
        return {};
    const double tolerance = std::max(tolerancePixels, 1) / s;

    const int activeLayer = activeEditLayerIndex();
    auto layerIsEditing = [this](int index) {
        const GisLayerVector* layer = layerAt(index);
        return layer != nullptr && layer->isEditing();
    };
    bool anyEditing = false;
    for (int i = 0; i < layers.size() && !anyEditing; ++i)
        anyEditing = layerIsEditing(i);

    if (activeLayer >= 0 || anyEditing) {
        // While editing, a click means a feature of the layer being edited
        // before anything drawn above it, and the layer's own (in-memory)
        // shapes before its dataset rows.
        const QList<FeatureHitTestResult> hits = hitTestFeatures(point, tolerance);
        auto firstWhere = [&hits](auto rule) -> const FeatureHitTestResult* {
            for (const FeatureHitTestResult& hit : hits) {
                if (rule(hit))
                    return &hit;
            }
            return nullptr;
        };
        const FeatureHitTestResult* chosen = nullptr;
        if (activeLayer >= 0) {
            chosen = firstWhere([activeLayer](const FeatureHitTestResult& hit) {
                return hit.layerIndex == activeLayer && !hit.isProviderFeature;
            });
            if (chosen == nullptr)
                chosen = firstWhere(
                    [activeLayer](const FeatureHitTestResult& hit) { return hit.layerIndex == activeLayer; });
        }
        if (chosen == nullptr)
            chosen = firstWhere([&layerIsEditing](const FeatureHitTestResult& hit) {
                return !hit.isProviderFeature && layerIsEditing(hit.layerIndex);
            });
        if (chosen == nullptr)
            chosen = firstWhere([&layerIsEditing](const FeatureHitTestResult& hit) {
                return layerIsEditing(hit.layerIndex);
            });
        if (chosen == nullptr && !hits.isEmpty())
            chosen = &hits.first();
        return chosen != nullptr ? *chosen : FeatureHitTestResult();
    }

    // Outside editing the topmost layer with a hit decides, so the search
    // stops there.
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < layers.size(); ++i) {
        FeatureHitTestResult hit = hitTestFirstFeatureInLayer(i, point, tolerance);
        if (!hit.isValid())
            continue;
        if (Core::Common::Logger::isVerbose())
            writeRenderStepLog(renderGeneration.load(), QStringLiteral("hitTest.top.end"), timer.elapsed(),
                QStringLiteral("layer=%1 feature=%2 tolerance=%3 point=%4,%5")
                    .arg(QString::number(hit.layerIndex), QString::number(hit.featureId),
                        diagnosticNumber(tolerance), diagnosticNumber(point.x()),
                        diagnosticNumber(point.y())));
        return hit;
    }
    if (Core::Common::Logger::isVerbose())
        writeRenderStepLog(renderGeneration.load(), QStringLiteral("hitTest.top.end"), timer.elapsed(),
            QStringLiteral("layer=-1 feature=-1 tolerance=%1 point=%2,%3")
                .arg(diagnosticNumber(tolerance), diagnosticNumber(point.x()), diagnosticNumber(point.y())));
    return {};
}

QList<FeatureHitTestResult> GisViewer::hitTestFeaturesInExtent(const GisExtent& worldExtent)
{
    if (worldExtent.isEmpty())
        return {};

    QElapsedTimer timer;
    timer.start();
    const double viewScale = scale();
    HitCounters counters;
    QList<FeatureHitTestResult> hits;
    for (int i = 0; i < layers.size(); ++i) {
        const std::optional<LayerSearch> search
            = extentSearch(*this, layers.at(i), i, worldExtent, viewScale);
        if (!search)
            continue;
        ++counters.layers;
        searchLayer(*this, *search, counters, hits);
    }
    hitTestHitsMade += hits.size();
    hitTestRowsRead += counters.rowsRead;

    if (Core::Common::Logger::isVerbose())
        writeRenderStepLog(renderGeneration.load(), QStringLiteral("hitTest.extent.end"), timer.elapsed(),
            QStringLiteral("layers=%1 candidates=%2 decoded=%3 hits=%4 extent=%5")
                .arg(QString::number(counters.layers), QString::number(counters.candidates),
                    QString::number(counters.decoded), QString::number(hits.size()),
                    diagnosticExtent(worldExtent)));
    return hits;
}

qsizetype GisViewer::hitTestFeatureCountInExtent(const GisExtent& worldExtent)
{
    if (worldExtent.isEmpty())
        return 0;

    QElapsedTimer timer;
    timer.start();
    const double viewScale = scale();
    HitCounters counters;
    qsizetype count = 0;
    for (int i = 0; i < layers.size(); ++i) {
        const std::optional<LayerSearch> search
            = extentSearch(*this, layers.at(i), i, worldExtent, viewScale);
        if (!search)
            continue;
        ++counters.layers;
        count += countLayerHits(*search, counters);
    }
    hitTestRowsRead += counters.rowsRead;

    if (Core::Common::Logger::isVerbose())
        writeRenderStepLog(renderGeneration.load(), QStringLiteral("hitTest.count.end"), timer.elapsed(),
            QStringLiteral("layers=%1 candidates=%2 decoded=%3 hits=%4 extent=%5")
                .arg(QString::number(counters.layers), QString::number(counters.candidates),
                    QString::number(counters.decoded), QString::number(count),
                    diagnosticExtent(worldExtent)));
    return count;
}

QList<FeatureHitTestResult> GisViewer::hitTestFeaturesInScreenRect(const QRect& screenRect)
{
    if (screenRect.right() < screenRect.left() || screenRect.bottom() < screenRect.top())
        return {};
    const QRect rect = screenRect.normalized();
    const GisShapePoint a = screenToWorld(QPointF(rect.left(), rect.top()));
    const GisShapePoint b = screenToWorld(QPointF(rect.right(), rect.bottom()));
    // Without a view there is no world box (GisExtent would keep the finite
    // corner of a NaN pair).
    if (a.isEmpty() || b.isEmpty())
        return {};
    return hitTestFeaturesInExtent(GisExtent(
        std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

FeatureHitTestResult GisViewer::hitTestFirstFeatureInLayer(
    int layerIndex, const GisShapePoint& worldPoint, double worldTolerance)
{
    if (layerIndex < 0 || layerIndex >= layers.size() || worldPoint.isEmpty() || worldTolerance < 0.0)
        return {};
    const LayerEntry& entry = layers.at(layerIndex);
    GisLayerVector* layer = searchedLayer(entry, scale());
    if (layer == nullptr)
        return {};
    std::optional<LayerSearch> search
        = pointSearch(*this, entry, layer, layerIndex, worldPoint, worldTolerance);
    if (!search)
        return {};
    // The first passing candidate wins, not the nearest.
    search->stopAtFirst = true;

    HitCounters counters;
    QList<FeatureHitTestResult> hits;
    searchLayer(*this, *search, counters, hits);
    hitTestHitsMade += hits.size();
    if (hits.isEmpty())
        return {};
    return std::move(hits.first());
}

FeatureHitTestResult GisViewer::createHitTestResult(
    GisLayerVector* layer, GisShape* shape, int layerIndex, const GisShapePoint& point) const
{
    FeatureHitTestResult hit;
    hit.layer = layer;
    hit.shape = shape;
    hit.isProviderFeature = false;
    hit.layerIndex = layerIndex;
    hit.worldPoint = point;
    if (shape != nullptr) {
        hit.featureId = shape->id();
        // Read when asked, so a later attribute edit of the shape is seen.
        hit.attributesProvider = [shape]() -> GisAttributes { return shape->attributes(); };
    } else {
        hit.featureId = -1;
    }
    return hit;
}

FeatureHitTestResult GisViewer::createHitTestResult(
    GisLayerVector* layer, std::unique_ptr<GisShape> shape, int layerIndex, const GisShapePoint& point) const
{
    FeatureHitTestResult hit = createHitTestResult(layer, shape.get(), layerIndex, point);
    hit.ownedShape = std::shared_ptr<GisShape>(std::move(shape));
    hit.shape = hit.ownedShape.get();
    hit.featureId = hit.shape != nullptr ? hit.shape->id() : -1;
    return hit;
}

QList<GisViewer::GisShapePoint> GisViewer::featureGeometryPart(
    const FeatureSources::GisFeatureGeometry& geometry, int part)
{
    const qsizetype pointCount = geometry.points.size();
    const qsizetype partCount = geometry.partStarts.size();
    if (pointCount == 0)
        return {};
    if (partCount == 0)
        return geometry.points;
    if (part < 0 || part >= partCount)
        return {};
    // Starts come from the file: clamp them rather than trust them.
    const qsizetype start = std::clamp<qsizetype>(geometry.partStarts.at(part), 0, pointCount);
    qsizetype end = part < partCount - 1 ? qsizetype(geometry.partStarts.at(part + 1)) : pointCount;
    end = std::min(end, pointCount);
    if (end <= start)
        return {};
    return geometry.points.mid(start, end - start);
}

GisViewer::GisExtent GisViewer::pointToleranceExtent(const GisShapePoint& point, double tolerance)
{
    if (point.isEmpty())
        return {};
    const double t = tolerance > 0.0 ? tolerance : 0.0;
    return GisExtent(point.x() - t, point.y() - t, point.x() + t, point.y() + t);
}

double GisViewer::distancePointToSegmentSquared(const QPointF& p, const QPointF& a, const QPointF& b)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    if (dx == 0.0 && dy == 0.0) {
        const double ex = p.x() - a.x();
        const double ey = p.y() - a.y();
        return ex * ex + ey * ey;
    }
    double u = ((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / (dx * dx + dy * dy);
    u = std::clamp(u, 0.0, 1.0);
    const double ex = p.x() - (a.x() + u * dx);
    const double ey = p.y() - (a.y() + u * dy);
    return ex * ex + ey * ey;
}

bool GisViewer::sameFeatureHit(const FeatureHitTestResult& a, const FeatureHitTestResult& b)
{
    if (a.layer != b.layer)
        return false;
    if (a.isProviderFeature)
        return b.isProviderFeature && a.featureId > 0 && a.featureId == b.featureId;
    if (b.isProviderFeature)
        return false;
    if (a.featureId > 0 && b.featureId > 0)
        return a.featureId == b.featureId;
    return a.shape == b.shape;
}

std::unique_ptr<GisViewer::GisShape> GisViewer::createShapeFromFeatureGeometry(
    const FeatureSources::GisFeatureGeometry& geometry, int id)
{
    return shapeFromFeatureGeometry<std::unique_ptr<GisShape>>(
        geometry, id, []<typename T, typename... Args>(Args&&... args) {
            return std::make_unique<T>(std::forward<Args>(args)...);
        });
}

} // namespace Quillmere::Viewer

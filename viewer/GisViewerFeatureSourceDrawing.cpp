#include "core/common/Logger.h"
#include "core/common/Prefetch.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/shapes/GisShape.h"
#include "formats/gdal/GdalVectorDatasetEdits.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/feature_sources/RecordEdits.h"
#include "viewer/labeling/LabelEngine.h"
#include "viewer/labeling/LabelSettings.h"
#include "viewer/rendering/FeatureSourcePassCounters.h"
#include "viewer/rendering/FeatureSourcePassReport.h"
#include "viewer/rendering/IRenderBackend.h"
#include "viewer/rendering/JobLayerRead.h"
#include "viewer/rendering/OsmRenderDiagnostics.h"
#include "viewer/rendering/PolygonRingOrientation.h"
#include "viewer/rendering/RenderMetrics.h"
#include "viewer/rendering/VectorDrawBatches.h"
#include "viewer/rendering/VectorRenderChunkPlan.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Quillmere::Viewer {

namespace {

using Core::Common::Logger;
using Core::Common::LogLevel;
using Core::CoordinateSystems::CoordinateTransformer;
using Core::Layers::GisLayerStyle;
using Core::Layers::GisLayerVector;
using Core::Shapes::GisExtent;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapePoint;
using FeatureSources::GdalShapefileFeatureSource;
using FeatureSources::GisFeatureGeometry;
using FeatureSources::GisFeatureRecord;
using FeatureSources::GisFeatureRequest;
using FeatureSources::SpatialIndexPreparationState;
using Formats::Common::Gdal::GdalVectorDatasetEdits;
using Formats::Common::Gdal::GisLayerGdalVector;
using Rendering::FeatureSourcePassCounters;
using Rendering::RenderContext;
using Rendering::VectorDrawBatches;
using Rendering::VectorRenderChunkPlan;
namespace Report = Rendering::FeatureSourcePassReport;

// A polygon whose record extent spans at most this many pixels is drawn as a
// dot: its outline could not be told from one anyway.
constexpr double MinimumPixelSize = 1.5;
// Screen simplification of line parts and polygon rings: below a pixel, so
// the look is kept while vertices no one can see are dropped.
constexpr double ScreenTolerance = 0.75;
constexpr int CancellationInterval = 64;
// Above this many records a pass always measures its stages: the cost of a
// timer per call is small beside the pass, and slow passes need explaining.
constexpr int StageTimingRecords = 5000;
// Per-record extents for the metrics, and room reserved for provider points,
// are bounded so that a huge layer does not allocate for them without limit.
constexpr int MaxCollectedRecords = 250000;
// Symbols straddling the view edge are still drawn whole.
constexpr int ClipPadding = 1000;
constexpr int ProgressEventInterval = 4096;
constexpr qint64 SlowPipelineMs = 2000;

// Shape type codes of the records.
constexpr int PointType = 1;
constexpr int PolylineType = 3;
constexpr int PolygonType = 5;
constexpr int MultiPointType = 8;
constexpr int PolylineZType = 13;
constexpr int PolygonZType = 15;

bool isPolygonType(int shapeType)
{
    return shapeType == PolygonType || shapeType == PolygonZType;
}

QString spatialIndexDiagnosticText(SpatialIndexPreparationState state)
{
    switch (state) {
    case SpatialIndexPreparationState::Loading:
        return QStringLiteral("loading");
    case SpatialIndexPreparationState::BuildingLocator:
        return QStringLiteral("building_locator");
    case SpatialIndexPreparationState::BuildingIndex:
        return QStringLiteral("building_index");
    case SpatialIndexPreparationState::Ready:
        return QStringLiteral("ready");
    case SpatialIndexPreparationState::Cancelled:
        return QStringLiteral("cancelled");
    case SpatialIndexPreparationState::Failed:
        return QStringLiteral("failed");
    default:
        return QStringLiteral("none");
    }
}

// What the diagnostics say about the source and how it answered the query.
void describeSource(FeatureSourcePassCounters& counters, const GdalShapefileFeatureSource* source)
{
    if (source == nullptr) {
        counters.sourceText = QStringLiteral("unknown");
        counters.queryModeText = QStringLiteral("unknown");
        counters.indexStateText = QStringLiteral("none");
        counters.readModeText = QStringLiteral("unknown");
        return;
    }
    counters.readModeText = source->readModeText();
    counters.sourceText = QStringLiteral("gdal");
    counters.locator = source->usesFeatureLocatorTable();
    counters.indexReady = source->isSpatialIndexReady();
    if (!counters.locator)
        counters.queryModeText = QStringLiteral("gdal_spatial_filter");
    else if (counters.indexReady)
        counters.queryModeText = QStringLiteral("spatial_index");
    else
        counters.queryModeText = QStringLiteral("locator_scan");
    counters.indexStateText = spatialIndexDiagnosticText(source->spatialIndexState());
    counters.sourceShapeType = static_cast<int>(source->shapeType());
    counters.sourceFeatures = source->featureCount();
}

// Layer points to device pixels for the whole pass, with the view read once.
// A point the transformation rejects maps to NaN, which no batch draws: its
// layer coordinates read as map coordinates would put it anywhere.
class ScreenMapper
{
public:
    ScreenMapper(const RenderContext& context, const CoordinateTransformer* transformer)
        : m_transformer(transformer)
        , m_xMin(context.extent.xMin())
        , m_yMax(context.extent.yMax())
        , m_scale(context.scale)
        , m_horizontalPadding(context.horizontalPadding)
        , m_verticalPadding(context.verticalPadding)
    {
    }

    // Not finite for a point the transformation rejects, which the pass
    // leaves out.
    QPointF operator()(double x, double y) const
    {
        if (m_transformer != nullptr)
            m_transformer->transform(&x, &y, 1);
        return QPointF(
            (x - m_xMin) * m_scale + m_horizontalPadding, (m_yMax - y) * m_scale + m_verticalPadding);
    }

private:
    const CoordinateTransformer* m_transformer;
    double m_xMin;
    double m_yMax;
    double m_scale;
    double m_horizontalPadding;
    double m_verticalPadding;
};

// The pen of a polygon drawn as a dot: a polygon up to the smallest drawn
// size across spans that size plus its outline once drawn, and a dot of the
// bare line width would thin a dense layer out to a fraction of its look.
QPen tinyPolygonPen(QPen linePen)
{
    linePen.setWidthF(linePen.widthF() + MinimumPixelSize);
    return linePen;
}

// The target rectangle of the context, or the whole image when it has none.
QRect targetRectangle(const RenderContext& context)
{
    const QRect& target = context.target;
    if (target.right() >= target.left() && target.bottom() >= target.top())
        return target;
    return QRect(QPoint(0, 0), QPoint(context.size.width() - 1, context.size.height() - 1));
}

// Whether a dot shows on the target: the pixel whose square holds the point
// (pixel i spans i to i + 1) lies in it.
bool dotOnTarget(const QPointF& point, const QRect& target)
{
    constexpr double Limit = 1e9;
    if (!(std::abs(point.x()) < Limit && std::abs(point.y()) < Limit))
        return false;
    return target.contains(
        QPoint(static_cast<int>(std::floor(point.x())), static_cast<int>(std::floor(point.y()))));
}

// ---- Labels ----

struct PassLabels
{
    bool active = false;
    bool distributed = false;
    int limit = 0;
    // The pass's own copy of the layer's label settings.
    Labeling::LabelSettings settings;
};

// Whether the pass collects labels, with what settings and how many. Large
// layers offer fewer placements per feature: their labels crowd each other
// out anyway, and each placement costs a collision test.
PassLabels planPassLabels(const GisViewer& viewer, const Labeling::LabelEngine* engine,
    const GisLayerStyle& style, const RenderContext& context, int records)
{
    PassLabels labels;
    labels.settings = viewer.labelSettingsFromStyle(style);
    labels.active
        = engine != nullptr && labels.settings.enabled() && labels.settings.isVisibleAtScale(context.scale);
    if (!labels.active)
        return labels;
    Labeling::LabelSettings& settings = labels.settings;
    const int m = settings.maxCandidatesPerFeature();
    if (settings.showAllLabels() || !settings.avoidLabelOverlap())
        settings.setMaxCandidatesPerFeature(1);
    else if (records > 20000)
        settings.setMaxCandidatesPerFeature(std::min(m, 3));
    else if (records > 10000)
        settings.setMaxCandidatesPerFeature(std::min(m, 4));
    else if (records > 5000)
        settings.setMaxCandidatesPerFeature(std::min(m, 5));
    else if (records > 2000)
        settings.setMaxCandidatesPerFeature(std::min(m, 6));
    else if (records > 1000)
        settings.setMaxCandidatesPerFeature(std::min(m, 8));
    labels.limit = GisViewer::labelCollectionLimitForQuery(context.size, records, settings);
    labels.distributed = labels.limit >= 1 && records > labels.limit;
    return labels;
}

// The dot pens of the looks a pass meets, each made once (a pen made per
// dot allocates, and the batches compare it member by member with the pen
// before it): a small table by the look's address, which holds every look
// of a renderer of few classes.
class LookDotPens
{
public:
    using Look = Rendering::StyleLooks::Look;

    const QPen& of(const Look& look)
    {
        const std::size_t slot = (reinterpret_cast<std::uintptr_t>(&look) / sizeof(Look)) % Slots;
        if (m_looks[slot] != &look) {
            m_pens[slot] = GisViewer::tinyPolygonDotPen(look.linePen, look.fillColor());
            m_looks[slot] = &look;
        }
        return m_pens[slot];
    }

private:
    static constexpr std::size_t Slots = 64;
    std::array<const Look*, Slots> m_looks {};
    std::array<QPen, Slots> m_pens;
};

// Whole milliseconds of a running timer.
qint64 elapsedMs(const QElapsedTimer& timer)
{
    return timer.elapsed();
}

} // namespace

// Tiny polygons, of a layer of one style or styled per feature: a dot in the
// (widened) line pen, as a polygon of that size shows mostly its outline, or
// in the fill colour when the outline is invisible, so that a fill-only layer
// at a small scale keeps its look and a dense categorized one its classes.
// Drawn in its place among the polygons.
QPen GisViewer::tinyPolygonDotPen(QPen linePen, const QColor& fill)
{
    QPen pen = tinyPolygonPen(std::move(linePen));
    if (pen.color().alpha() == 0)
        pen.setColor(fill);
    return pen;
}

bool GisViewer::drawFeatureSourceLayer(Rendering::IRenderBackend& backend, const LayerEntry& entry,
    int layerIndex, const RenderContext& context, Labeling::LabelEngine* labelEngine) const
{
    if (!entry.featureSource || !entry.featureSource->isOpen() || entry.layer == nullptr)
        return false;
    const auto* layer = dynamic_cast<const GisLayerVector*>(entry.layer);
    if (layer == nullptr)
        return false;

    // ---- Setup ----
    const auto* gdalLayer = dynamic_cast<const GisLayerGdalVector*>(layer);
    QElapsedTimer layerTimer;
    layerTimer.start();
    const int generation = context.generation;
    const bool verbose = Logger::isVerbose();

    FeatureSourcePassCounters counters;
    counters.layerName = layer->name();
    counters.layerPath = layer->path();
    const QString& layerName = counters.layerName;
    const bool gpxLayer = counters.layerPath.endsWith(QLatin1String(".gpx"), Qt::CaseInsensitive);
    const bool osmLayer = Rendering::isOsmRenderPath(counters.layerPath);
    const bool eventLayer = gpxLayer || osmLayer;
    const bool transform = canTransform(layer, context);
    // Without a transformer points stay in layer coordinates.
    const std::unique_ptr<CoordinateTransformer> transformerOwner = passTransformer(*layer, context);
    const CoordinateTransformer* transformer = transformerOwner.get();
    const auto writeEvent = [&](const QString& event, const QString& details) {
        Report::writeLayerEvent(
            gpxLayer, osmLayer, event, generation, counters, details, elapsedMs(layerTimer));
    };

    writeRenderStepLog(generation, QStringLiteral("layer.query.start"), -1, layerName);

    const GisExtent queryExtent = layerQueryExtent(layer, context);
    if (queryExtent.isEmpty()) {
        writeRenderStepLog(generation, QStringLiteral("layer.query.skip"), elapsedMs(layerTimer),
            QStringLiteral("%1 empty query extent").arg(layerName));
        return true;
    }

    GisFeatureRequest request;
    request.extent = queryExtent;
    request.mode = 1;
    request.unitsPerPixel = passUnitsPerPixel(*layer, context);
    request.minimumPixelSize = MinimumPixelSize;
    counters.queryExtent = queryExtent;
    counters.unitsPerPixel = request.unitsPerPixel;
    counters.backendName = backend.capabilities().name;

    const auto* source = dynamic_cast<const GdalShapefileFeatureSource*>(entry.featureSource.get());
    describeSource(counters, source);
    if (eventLayer)
        writeEvent(QStringLiteral("layer.start"), Report::layerStartEventDetail(counters, context));

    // Layers drawn without labels and without diagnostic events draw from
    // a shared read: a tile of a job from the job's read of the layer, any
    // other pass from a read of its own window, so that every path draws
    // the same screen geometry. A read that cannot be made or that ends
    // otherwise leaves the pass to query and read on its own.
    const bool labelsWanted = labelEngine != nullptr && [&] {
        const Labeling::LabelSettings settings = labelSettingsFromStyle(layer->style());
        return settings.enabled() && settings.isVisibleAtScale(context.scale);
    }();
    QElapsedTimer queryTimer;
    queryTimer.start();
    PassLayerRead passRead;
    std::shared_ptr<Rendering::JobLayerRead> sharedRead;
    int readWindow = -1;
    bool readCancelled = false;
    if (source != nullptr && !eventLayer && !labelsWanted) {
        passRead = readLayerForPass(entry, layerIndex, context, queryExtent, request.unitsPerPixel);
        readCancelled = passRead.read && passRead.cancelled;
        if (passRead.read && passRead.complete) {
            sharedRead = passRead.read;
            readWindow = passRead.window;
        }
        passRead.read.reset();
    }
    QList<int> records;
    // Per offset of the list: the read's unit and window entry.
    std::vector<std::pair<int, quint32>> readEntries;
    if (sharedRead) {
        const std::size_t count = std::size_t(sharedRead->recordCount(readWindow));
        records.reserve(qsizetype(count));
        readEntries.reserve(count);
        const auto& units = sharedRead->units();
        for (std::size_t u = 0; u < units.size(); ++u) {
            const Rendering::JobLayerRead::Unit& unit = units[u];
            for (const quint32 readEntry : unit.windows[std::size_t(readWindow)]) {
                records.append(unit.records[readEntry & Rendering::JobLayerRead::kSlotMask]);
                readEntries.emplace_back(int(u), readEntry);
            }
        }
    } else if (!readCancelled) {
        records = entry.featureSource->query(request);
    }
    counters.queryNs = queryTimer.nsecsElapsed();
    const int recordCount = static_cast<int>(records.size());
    counters.records = recordCount;
    writeRenderStepLog(generation, QStringLiteral("layer.query.end"), elapsedMs(layerTimer),
        Report::queryEndDetail(counters));
    if (eventLayer)
        writeEvent(QStringLiteral("query.end"), Report::queryEndEventDetail(counters));

    const bool collectFeatureExtents = verbose && !context.preview && recordCount <= MaxCollectedRecords;
    const bool featureExtentsOmitted = verbose && !context.preview && recordCount > MaxCollectedRecords;
    QHash<int, GisExtent> featureExtents;

    if (source == nullptr)
        return false;

    counters.cacheBefore = source->geometryCacheSnapshot();
    const GisLayerStyle layerStyle = layer->style();
    const bool featureDependent = layerUsesFeatureDependentSymbology(*layer);
    // A renderer that does not vary by feature gives the whole pass its style.
    const GisLayerStyle passStyle = featureDependent ? layerStyle : layerStyleForPass(*layer, context);
    const PassLabels labels = planPassLabels(*this, labelEngine, layerStyle, context, recordCount);
    const bool labelsActive = labels.active;
    counters.labelsActive = labelsActive;
    counters.distributed = labels.distributed;
    counters.stageTiming = labelsActive || recordCount > StageTimingRecords || verbose;
    const bool stageTiming = counters.stageTiming;
    counters.providerPointListUsed = !featureDependent && request.mode == 1 && request.unitsPerPixel > 0.0;

    const VectorRenderChunkPlan plan = VectorRenderChunkPlan::build(
        recordCount, context.preview, labelsActive, std::thread::hardware_concurrency());
    writeRenderStepLog(generation, QStringLiteral("vector.chunk.plan"), elapsedMs(layerTimer),
        Report::chunkPlanDetail(plan, layerName, counters.backendName, labelsActive));

    if (labelsActive) {
        counters.labels.limit = labels.limit;
        counters.labels.obstacleLimit = labelObstacleLimit(context.size);

        // The label texts (and priorities) of the records that may be
        // labelled, read in one go instead of one feature at a time.
        QElapsedTimer prefetchTimer;
        prefetchTimer.start();
        QList<int> labelRecords;
        if (labels.distributed) {
            labelRecords.reserve(labels.limit);
            for (int offset = 0; offset < recordCount; ++offset) {
                if (GisViewer::labelOffsetCollected(offset, labels.limit, recordCount))
                    labelRecords.append(records.at(offset));
            }
        } else {
            labelRecords = records;
        }
        source->prefetchAttributeValues(labelRecords, QStringList { labels.settings.fieldName() });
        if (!labels.settings.priorityFieldName().trimmed().isEmpty())
            source->prefetchAttributeValues(
                labelRecords, QStringList { labels.settings.priorityFieldName() });
        counters.labelPrefetchNs += prefetchTimer.nsecsElapsed();
    }

    const ScreenMapper toScreen(context, transform ? transformer : nullptr);
    const bool useTransformer = transform && transformer != nullptr;

    const QRect targetRect = targetRectangle(context);
    const QRect clipRect = targetRect.adjusted(-ClipPadding, -ClipPadding, ClipPadding, ClipPadding);
    backend.save();
    backend.setClipRect(clipRect);
    if (verbose) {
        writeRenderStepLog(generation, QStringLiteral("vector.clip.policy"), elapsedMs(layerTimer),
            Report::clipPolicyDetail(counters, targetRect, clipRect));
    }

    const Rendering::RenderBackendCapabilities capabilities = backend.capabilities();
    VectorDrawBatches::Resources resources;
    resources.fillColor = polygonFillColor(passStyle);
    resources.linePen = makeLinePen(passStyle);
    resources.pointColor = parseColor(passStyle.pointColor(), QColor(47, 128, 194));
    resources.pointSize = passStyle.pointSize();
    resources.lineColor = parseColor(passStyle.lineColor(), QColor(111, 131, 128));
    resources.lineWidth = passStyle.lineWidth();
    resources.maxPolygonBatchParts = capabilities.maxPolygonBatchParts;
    resources.maxPolygonBatchPoints = capabilities.maxPolygonBatchPoints;
    resources.targetRect = targetRect;
    resources.clipRect = clipRect;
    resources.providerPointsUsed = counters.providerPointListUsed;
    resources.providerPointPen = tinyPolygonDotPen(resources.linePen, resources.fillColor);
    VectorDrawBatches batches(backend, resources);
    counters.fillAlpha = resources.fillColor.alpha();

    // Pending provider edits, taken once: the pass reads one consistent state.
    // Edits name the layer's rows, which a source numbered by FID tells apart
    // from its records: they are translated to records once for the pass. A
    // layer without any draws as if it had no session.
    std::shared_ptr<const GdalVectorDatasetEdits> snapshot;
    if (gdalLayer != nullptr) {
        snapshot = gdalLayer->providerEditSnapshot();
        if (snapshot && snapshot->isEmpty())
            snapshot.reset();
    }
    std::optional<FeatureSources::RecordEdits> edits;
    if (snapshot)
        edits.emplace(*snapshot, [source](int row) { return source->recordOfLayerRow(row); });
    // A record's styles and label read the fields its pending attribute edit
    // names from the edit, as the commit will write them.
    const auto pendingValues = [&edits](int rec) {
        return FeatureValueOverlay::pendingEdit(edits ? edits->attributeEdit(rec) : nullptr);
    };
    // A replaced geometry keeps the values of its record, with their edits;
    // the shape itself carries none of them.
    const auto replacedStyle = [&](const GisShape& shape, int rec) {
        if (!featureDependent || rec < 0)
            return symbolStyleForFeature(*layer, shape, context);
        GisFeatureGeometry typed;
        typed.shapeType = static_cast<int>(shape.shapeType());
        return symbolStyleForFeature(entry, typed, rec, context, pendingValues(rec));
    };

    const auto cancel = [&](const QString& detail, Report::LoopEnd end) {
        batches.discard();
        backend.restore();
        writeRenderStepLog(generation, QStringLiteral("layer.cancelled"), elapsedMs(layerTimer), detail);
        counters.batches = batches.counters();
        writeRenderStepLog(generation, QStringLiteral("vector.chunk.execute.end"), elapsedMs(layerTimer),
            Report::chunkExecuteDetail(counters, plan, end));
        return true;
    };

    // Reused by every record: no allocation per record once they have grown.
    GisFeatureGeometry geometry;
    GisFeatureGeometry tinyGeometry;
    QList<QPolygonF> screenRings;
    std::vector<QPointF> screenPoints;
    QElapsedTimer stageTimer;

    // The look of a record's style class in the shared read, or null when its
    // style is to be asked for on its own: a class the read could not
    // decide, or a pending attribute edit, which the read never saw.
    using Look = Rendering::StyleLooks::Look;
    const Rendering::StyleLooks* readLooks = sharedRead ? sharedRead->looks.get() : nullptr;
    const auto classLook
        = [&](const Rendering::JobLayerRead::Unit& unit, quint32 slot, int rec) -> const Look* {
        if (readLooks == nullptr || unit.styleClasses.empty())
            return nullptr;
        const quint32 styleClass = unit.styleClasses[slot];
        if (styleClass == Rendering::JobLayerRead::kNoStyleClass
            || (edits && edits->attributeEdit(rec) != nullptr))
            return nullptr;
        return &readLooks->look(styleClass);
    };

    // Records of a renderer with many classes draw with looks that lie all
    // over memory: the look of a record a few places ahead starts to load
    // while this one is drawn.
    constexpr int LookAhead = 8;
    const auto prefetchLook = [&](int offset, int end) {
        if (readLooks == nullptr || offset >= end)
            return;
        const auto [unitIndex, readEntry] = readEntries[std::size_t(offset)];
        const Rendering::JobLayerRead::Unit& unit = sharedRead->units()[std::size_t(unitIndex)];
        const quint32 slot = readEntry & Rendering::JobLayerRead::kSlotMask;
        if (!unit.styleClasses.empty() && unit.styleClasses[slot] != Rendering::JobLayerRead::kNoStyleClass)
            Core::Common::prefetch(&readLooks->look(unit.styleClasses[slot]));
    };

    LookDotPens dotPens;
    const auto drawTinyPolygon = [&](const QPointF& screen, int rec, int shapeType, const GisExtent& extent,
                                     const Look* look = nullptr) {
        if (!std::isfinite(screen.x()) || !std::isfinite(screen.y()))
            return;
        counters.providerSimplified += 1;
        if (!featureDependent) {
            batches.addProviderPoint(screen);
            counters.drawn += 1;
            return;
        }
        if (!dotOnTarget(screen, targetRect))
            return;
        if (look != nullptr) {
            batches.addDot(screen, dotPens.of(*look));
        } else {
            tinyGeometry.shapeType = shapeType;
            tinyGeometry.extent = extent;
            const GisLayerStyle style
                = symbolStyleForFeature(entry, tinyGeometry, rec, context, pendingValues(rec));
            batches.addDot(screen, tinyPolygonDotPen(makeLinePen(style), polygonFillColor(style)));
        }
        counters.drawn += 1;
    };

    // A record of the shared read, drawn as the steps below draw a record
    // they read themselves: as its dot, culled by its bounds, skipped
    // without geometry, or from the screen geometry the read made.
    const QPointF readOffset = sharedRead ? sharedRead->screenOffset(context) : QPointF();
    const auto readPart
        = [&](const Rendering::JobLayerRead::Unit& unit, quint32 slot, quint32 part, QPolygonF& out) {
              out.clear();
              const quint32 begin = unit.firstPoint[part];
              const quint32 end = unit.firstPoint[part + 1];
              out.reserve(qsizetype(end - begin));
              for (quint32 p = begin; p < end; ++p)
                  out.append(unit.point(slot, p) + readOffset);
          };
    QPolygonF readScratch;
    // A one-ring polygon's ring goes to the backend's batch, which holds it
    // until the next polygon comes: two lists taken in turn are each free
    // again when they are filled, so no ring allocates.
    QPolygonF shellBuffers[2];
    int shellBuffer = 0;
    const auto addReadShell = [&](const Rendering::JobLayerRead::Unit& unit, quint32 slot, quint32 part) {
        QPolygonF& ring = shellBuffers[shellBuffer];
        shellBuffer ^= 1;
        readPart(unit, slot, part, ring);
        Rendering::orientPolygonShell(ring);
        batches.addPolygonShell(ring);
        return qsizetype(ring.size());
    };
    GisFeatureGeometry styleGeometry;
    // The look the batches' polygon style was last set from (null: another).
    const Look* polygonLook = nullptr;
    const auto drawFromRead = [&](int offset, int rec) {
        using Rendering::JobLayerRead;
        const auto [unitIndex, readEntry] = readEntries[std::size_t(offset)];
        const JobLayerRead::Unit& unit = sharedRead->units()[std::size_t(unitIndex)];
        const quint32 slot = readEntry & JobLayerRead::kSlotMask;
        if (collectFeatureExtents && !featureExtents.contains(rec))
            featureExtents.insert(rec, source->record(rec).extent);
        const Look* look = featureDependent ? classLook(unit, slot, rec) : nullptr;
        if (readEntry & JobLayerRead::kTinyInWindow) {
            // No dot: its place lies beyond what the map's system can show.
            if (unit.dotPoint[slot] == JobLayerRead::kNoPoint)
                return;
            const QPointF dot = unit.dots[unit.dotPoint[slot]] + readOffset;
            if (look != nullptr || !featureDependent) {
                drawTinyPolygon(dot, rec, 5, GisExtent(), look);
            } else {
                const GisFeatureRecord record = source->record(rec);
                drawTinyPolygon(dot, rec, record.shapeType, record.extent);
            }
            return;
        }
        if (readEntry & JobLayerRead::kCulledInWindow) {
            counters.skipped += 1;
            counters.bboxSkipped += 1;
            return;
        }
        const quint8 shapeType = unit.shapeTypes[slot];
        const JobLayerRead::Kind kind = JobLayerRead::kindOf(shapeType);
        if (kind == JobLayerRead::Kind::Unread) {
            counters.skipped += 1;
            return;
        }
        const quint32 firstPart = unit.firstPart[slot];
        const quint32 endPart = unit.firstPart[slot + 1];

        if (featureDependent) {
            GisLayerStyle ownStyle;
            if (look == nullptr) {
                styleGeometry.shapeType = shapeType;
                ownStyle = symbolStyleForFeature(entry, styleGeometry, rec, context, pendingValues(rec));
            }
            if (kind == JobLayerRead::Kind::Polygons && endPart == firstPart + 1
                && unit.firstPoint[firstPart + 1] - unit.firstPoint[firstPart] >= 3) {
                // A polygon of one ring joins the polygon batch of its style,
                // in record order: drawn as it would be on its own, without
                // a flush and a painter state of its own. The look of the
                // record before is the batches' style still: records of one
                // class in a row cost nothing here.
                if (look == nullptr) {
                    batches.setPolygonStyle(polygonFillColor(ownStyle), makeLinePen(ownStyle));
                    polygonLook = nullptr;
                } else if (look != polygonLook) {
                    batches.setPolygonStyle(look->fillColor(), look->linePen);
                    polygonLook = look;
                }
                addReadShell(unit, slot, firstPart);
                counters.drawn += 1;
                return;
            }
            // Only a record drawn on its own needs its whole style.
            const GisLayerStyle& style = look != nullptr ? readLooks->style(*look) : ownStyle;
            batches.flushPolygons();
            switch (kind) {
            case JobLayerRead::Kind::Points:
                for (quint32 part = firstPart; part < endPart; ++part) {
                    for (quint32 p = unit.firstPoint[part]; p < unit.firstPoint[part + 1]; ++p)
                        drawPointMarker(backend, unit.point(slot, p) + readOffset, style);
                }
                break;
            case JobLayerRead::Kind::Lines: {
                QList<QPolygonF> lines;
                for (quint32 part = firstPart; part < endPart; ++part) {
                    readPart(unit, slot, part, readScratch);
                    if (readScratch.size() >= 2)
                        lines.append(readScratch);
                }
                if (!lines.isEmpty())
                    backend.drawPolylines(lines, makeLinePen(style));
                break;
            }
            case JobLayerRead::Kind::Polygons: {
                // As a decoded polygon is drawn on its own: rings first,
                // oriented so that holes stay empty, then rings that
                // collapsed to a line or a point.
                QList<QPolygonF> rings;
                QList<QPolygonF> lines;
                QList<QPointF> points;
                for (quint32 part = firstPart; part < endPart; ++part) {
                    readPart(unit, slot, part, readScratch);
                    if (readScratch.size() >= 3)
                        rings.append(readScratch);
                    else if (readScratch.size() == 2)
                        lines.append(readScratch);
                    else if (readScratch.size() == 1)
                        points.append(readScratch.constFirst());
                }
                const QPen linePen = makeLinePen(style);
                const QColor fill = polygonFillColor(style);
                if (!rings.isEmpty()) {
                    Rendering::orientPolygonRings(rings);
                    backend.drawPolygons(rings, fill, linePen);
                }
                if (!lines.isEmpty())
                    backend.drawPolylines(lines, VectorDrawBatches::collapsedRingPen(linePen, fill));
                if (!points.isEmpty())
                    backend.drawPoints(points.constData(), static_cast<int>(points.size()),
                        VectorDrawBatches::collapsedRingPen(linePen, fill));
                break;
            }
            default:
                break;
            }
            counters.drawn += 1;
            return;
        }

        switch (kind) {
        case JobLayerRead::Kind::Points:
            screenPoints.clear();
            for (quint32 part = firstPart; part < endPart; ++part) {
                for (quint32 p = unit.firstPoint[part]; p < unit.firstPoint[part + 1]; ++p)
                    screenPoints.push_back(unit.point(slot, p) + readOffset);
            }
            batches.addPointRecord(screenPoints.data(), static_cast<int>(screenPoints.size()));
            counters.drawn += 1;
            return;
        case JobLayerRead::Kind::Lines: {
            bool batched = false;
            for (quint32 part = firstPart; part < endPart; ++part) {
                readPart(unit, slot, part, readScratch);
                if (readScratch.size() < 2)
                    continue;
                batches.addLinePart(readScratch);
                batched = true;
            }
            if (batched) {
                counters.polylineBatchFeatures += 1;
                counters.drawn += 1;
            } else {
                counters.skipped += 1;
            }
            return;
        }
        case JobLayerRead::Kind::Polygons:
            if (endPart == firstPart + 1) {
                const qsizetype size = addReadShell(unit, slot, firstPart);
                if (stageTiming) {
                    // The ring was made by the read: what is left to count
                    // here is how large it is.
                    counters.screenCalls += 1;
                    counters.screenInputVertices += size;
                    counters.screenOutputVertices += size;
                    if (size == 0)
                        counters.screenEmptyParts += 1;
                }
                break;
            }
            screenRings.clear();
            for (quint32 part = firstPart; part < endPart; ++part) {
                readPart(unit, slot, part, readScratch);
                if (stageTiming) {
                    // The rings were made by the read: what is left to
                    // count here is how many and how large they are.
                    counters.screenCalls += 1;
                    counters.screenInputVertices += readScratch.size();
                    counters.screenOutputVertices += readScratch.size();
                    if (readScratch.isEmpty())
                        counters.screenEmptyParts += 1;
                }
                screenRings.append(readScratch);
            }
            if (!screenRings.isEmpty())
                batches.addPolygonRings(screenRings);
            break;
        default:
            batches.flushPolygons();
            break;
        }
        counters.drawn += 1;
    };

    // Per-feature styles read the layer's fields of every record: records
    // addressed by FID are read ahead a window at a time, each window in one
    // read. (A locator table's read-ahead reads its layer from the start
    // each time, which windows would repeat.)
    QStringList prefetchFields;
    int prefetchWindow = 0;
    int prefetchedEnd = 0;
    if (featureDependent && !source->usesFeatureLocatorTable() && readLooks == nullptr) {
        for (const auto& definition : layer->attributeDefinitions())
            prefetchFields.append(definition.name);
        if (!prefetchFields.isEmpty())
            prefetchWindow = GdalShapefileFeatureSource::attributePrefetchRecords(int(prefetchFields.size()));
    }

    // ---- The record loop ----
    for (const Rendering::VectorRenderChunkRange& range : plan.ranges) {
        counters.attemptedChunks += 1;
        counters.plannedRecords += std::max(range.count, 0);
        QElapsedTimer chunkTimer;
        chunkTimer.start();
        const int first = std::clamp(range.start, 0, recordCount);
        const int end
            = static_cast<int>(std::clamp<qint64>(qint64(range.start) + range.count, first, recordCount));
        // A shared read stopped by the render's cancellation gave no records:
        // the render was stale at the pass's first record, whose check
        // cancels.
        if (readCancelled && counters.candidates == 0) {
            counters.cancelledChunkMs = elapsedMs(chunkTimer);
            return cancel(Report::cancelledInLoopDetail(counters), Report::LoopEnd::CancelledInChunk);
        }

        for (int offset = first; offset < end; ++offset) {
            if (prefetchWindow > 0 && offset >= prefetchedEnd) {
                prefetchedEnd = std::min(end, offset + prefetchWindow);
                source->prefetchAttributeValues(records.mid(offset, prefetchedEnd - offset), prefetchFields);
            }
            const int rec = records.at(offset);
            if (edits && edits->isDeleted(rec))
                continue;
            if (counters.candidates % CancellationInterval == 0 && isRenderCancelled(context)) {
                counters.cancelledChunkMs = elapsedMs(chunkTimer);
                return cancel(Report::cancelledInLoopDetail(counters), Report::LoopEnd::CancelledInChunk);
            }
            counters.candidates += 1;
            const bool eventRecord
                = eventLayer && (counters.candidates < 6 || counters.candidates % ProgressEventInterval == 0);
            if (eventRecord) {
                counters.batches = batches.counters();
                writeEvent(QStringLiteral("loop.progress"),
                    Report::loopProgressEventDetail(
                        counters, offset, rec, first, end, source->geometryCacheSnapshot()));
            }

            if (const GisShape* replaced = edits ? edits->replacement(rec) : nullptr) {
                batches.flushPolygons();
                const GisLayerStyle style = replacedStyle(*replaced, rec);
                if (drawShapeIfVisible(backend, *replaced, style, layer, context, transformer, true))
                    counters.drawn += 1;
                else
                    counters.skipped += 1;
                continue;
            }

            if (sharedRead) {
                prefetchLook(offset + LookAhead, end);
                drawFromRead(offset, rec);
                continue;
            }

            if (stageTiming)
                stageTimer.start();
            const GisFeatureRecord record = source->record(rec);
            if (stageTiming)
                counters.recordLookupNs += stageTimer.nsecsElapsed();
            if (collectFeatureExtents && !featureExtents.contains(rec))
                featureExtents.insert(rec, record.extent);

            const GisExtent& recordExtent = record.extent;
            if (!recordExtent.isEmpty() && request.unitsPerPixel > 0.0 && isPolygonType(record.shapeType)
                && std::max(std::abs(recordExtent.width()), std::abs(recordExtent.height()))
                        / request.unitsPerPixel
                    <= MinimumPixelSize) {
                const GisShapePoint centre = recordExtent.center();
                drawTinyPolygon(toScreen(centre.x(), centre.y()), rec, record.shapeType, recordExtent);
                continue;
            }

            if (!recordExtent.isEmpty()) {
                const GisExtent mapExtent
                    = transformer != nullptr ? transformExtent(recordExtent, *transformer, 4) : recordExtent;
                if (!mapExtent.isEmpty() && !mapExtent.intersects(context.queryExtent)) {
                    counters.skipped += 1;
                    counters.bboxSkipped += 1;
                    continue;
                }
            }

            if (stageTiming)
                stageTimer.start();
            const bool read = source->readGeometry(rec, request, geometry);
            if (stageTiming)
                counters.geometryReadNs += stageTimer.nsecsElapsed();
            if (!read || geometry.points.isEmpty()) {
                if (eventRecord)
                    writeEvent(QStringLiteral("geometry.empty"),
                        Report::geometryEmptyEventDetail(counters, offset, rec));
                counters.skipped += 1;
                continue;
            }
            if (eventRecord)
                writeEvent(QStringLiteral("geometry.ready"),
                    Report::geometryReadyEventDetail(offset, rec, geometry));

            if (geometry.simplified && geometry.points.size() == 1 && isPolygonType(geometry.shapeType)) {
                const GisShapePoint& point = geometry.points.constFirst();
                drawTinyPolygon(toScreen(point.x(), point.y()), rec, geometry.shapeType, geometry.extent);
                continue;
            }

            const int shapeType = geometry.shapeType;
            if (featureDependent) {
                const GisLayerStyle style
                    = symbolStyleForFeature(entry, geometry, rec, context, pendingValues(rec));
                batches.flushPolygons();
                drawFeatureGeometry(backend, geometry, style, layer, context, transformer);
            } else if ((shapeType == PointType || shapeType == MultiPointType) && !labelsActive) {
                screenPoints.clear();
                for (const GisShapePoint& point : std::as_const(geometry.points)) {
                    const QPointF screen = toScreen(point.x(), point.y());
                    if (std::isfinite(screen.x()) && std::isfinite(screen.y()))
                        screenPoints.push_back(screen);
                }
                batches.addPointRecord(screenPoints.data(), static_cast<int>(screenPoints.size()));
                counters.drawn += 1;
                continue;
            } else if ((shapeType == PolylineType || shapeType == PolylineZType) && !labelsActive) {
                const int pointCount = static_cast<int>(geometry.points.size());
                const int partCount
                    = geometry.partStarts.isEmpty() ? 1 : static_cast<int>(geometry.partStarts.size());
                bool batched = false;
                for (int part = 0; part < partCount; ++part) {
                    const int begin = geometry.partStarts.isEmpty() ? 0 : geometry.partStarts.at(part);
                    const int stop = part + 1 < partCount ? geometry.partStarts.at(part + 1) : pointCount;
                    const QPolygonF screen = buildFeatureScreenPartBulk(geometry.points, begin, stop, context,
                        transformer, useTransformer, 0.0, false, ScreenTolerance);
                    if (screen.size() < 2)
                        continue;
                    batches.addLinePart(screen);
                    batched = true;
                }
                if (batched) {
                    counters.polylineBatchFeatures += 1;
                    counters.drawn += 1;
                } else {
                    counters.skipped += 1;
                }
                continue;
            } else if (isPolygonType(shapeType)) {
                const int pointCount = static_cast<int>(geometry.points.size());
                const int ringCount = static_cast<int>(geometry.partStarts.size());
                screenRings.clear();
                for (int ring = 0; ring < ringCount; ++ring) {
                    const int begin = geometry.partStarts.at(ring);
                    const int stop = ring + 1 < ringCount ? geometry.partStarts.at(ring + 1) : pointCount;
                    if (stageTiming)
                        stageTimer.start();
                    QPolygonF screen = buildFeatureScreenPartBulk(geometry.points, begin, stop, context,
                        transformer, useTransformer, 0.0, true, ScreenTolerance);
                    if (stageTiming) {
                        const qint64 ns = stageTimer.nsecsElapsed();
                        counters.screenCalls += 1;
                        counters.screenInputVertices += std::max(stop - begin, 0);
                        counters.screenOutputVertices += screen.size();
                        if (ns > 0) {
                            counters.screenNs += ns;
                            counters.screenMaxNs = std::max(counters.screenMaxNs, ns);
                        }
                        if (screen.isEmpty())
                            counters.screenEmptyParts += 1;
                    }
                    screenRings.append(std::move(screen));
                }
                // A polygon's rings go to one batch together, so its holes
                // stay holes.
                if (!screenRings.isEmpty())
                    batches.addPolygonRings(screenRings);
            } else {
                batches.flushPolygons();
                drawFeatureGeometry(backend, geometry, passStyle, layer, context, transformer);
            }

            if (labelsActive) {
                if (!labels.distributed
                    || GisViewer::labelOffsetCollected(offset, labels.limit, recordCount)) {
                    QElapsedTimer labelTimer;
                    labelTimer.start();
                    collectFeatureLabelCandidate(*labelEngine, entry, geometry, rec, context, transformer,
                        labels.settings, counters.labels, pendingValues(rec));
                    const qint64 ns = labelTimer.nsecsElapsed();
                    counters.labels.collectNs += ns;
                    counters.labels.collectMs += ns / 1000000;
                } else {
                    counters.labels.limitRejected += 1;
                }
            }
            counters.drawn += 1;
        }

        const qint64 chunkMs = elapsedMs(chunkTimer);
        counters.chunkTotalMs += chunkMs;
        if (chunkMs > counters.chunkMaxMs) {
            counters.chunkMaxMs = chunkMs;
            counters.chunkMaxRecords = std::max(range.count, 0);
        }
        counters.completedChunks += 1;
    }

    // A geometry edit may have moved a feature away from where the source's
    // query finds it: such rows are drawn where they are now, in row order.
    if (edits) {
        for (const auto& [rec, shape] : edits->editsOutside(records)) {
            batches.flushPolygons();
            if (drawShapeIfVisible(
                    backend, *shape, replacedStyle(*shape, rec), layer, context, transformer, true))
                counters.drawn += 1;
        }
    }

    // ---- End of the pass ----
    if ((!context.preview || readCancelled) && isRenderCancelled(context)) {
        return cancel(
            Report::cancelledBeforeFinalFlushDetail(counters), Report::LoopEnd::CancelledBeforeFinalFlush);
    }

    batches.drawEndOfPass();
    counters.batches = batches.counters();
    writeRenderStepLog(generation, QStringLiteral("vector.chunk.execute.end"), elapsedMs(layerTimer),
        Report::chunkExecuteDetail(counters, plan, Report::LoopEnd::Finished));
    batches.drawProviderPoints();
    backend.restore();

    if (eventLayer)
        writeEvent(QStringLiteral("layer.end"), Report::layerEndEventDetail(counters));
    if (labelsActive) {
        writeRenderStepLog(generation, QStringLiteral("label.collect.end"), counters.labels.collectMs,
            Report::labelCollectDetail(counters));
    }
    const qint64 timingMs = elapsedMs(layerTimer);
    const QString timingDetail
        = Report::pipelineTimingDetail(counters, source->geometryCacheSnapshot().entries);
    writeRenderStepLog(generation, QStringLiteral("vector.pipeline_timing.end"), timingMs, timingDetail);
    if (timingMs >= SlowPipelineMs) {
        Logger::writeEvent(QStringLiteral("viewer.render.performance"),
            QStringLiteral("slow.vector.pipeline"), LogLevel::Warning, timingMs,
            Report::slowPipelineFields(counters, timingDetail));
    }
    counters.cacheAfter = source->geometryCacheSnapshot();
    writeRenderStepLog(generation, QStringLiteral("vector.geometry.cache.end"), -1,
        Report::geometryCacheDetail(counters, elapsedMs(layerTimer)));
    if (stageTiming) {
        {
            std::lock_guard lock(screenGeometryCacheMutex);
            counters.screenCacheEntries = screenGeometryCache.count();
            counters.screenCacheTotalCost = screenGeometryCache.totalCost();
            counters.screenCacheMaxCost = screenGeometryCache.maxCost();
        }
        writeRenderStepLog(generation, QStringLiteral("vector.screen_geometry.build.end"), -1,
            Report::screenGeometryDetail(counters));
    }
    if (verbose) {
        writeRenderStepLog(generation, QStringLiteral("vector.polygon_flush.breakdown.end"), -1,
            Report::polygonFlushBreakdownDetail(counters, context.size));
        writeRenderStepLog(generation, QStringLiteral("vector.detail.guard"), -1,
            Report::detailGuardDetail(counters, context));
    }
    writeRenderStepLog(generation, QStringLiteral("layer.render.end"), elapsedMs(layerTimer),
        Report::layerRenderEndDetail(counters));

    // ---- Metrics ----
    if (layerIndex >= 0 && context.metrics) {
        Rendering::RenderMetrics& metrics = *context.metrics;
        std::lock_guard lock(metrics.mutex);
        metrics.featureCount += counters.candidates;
        metrics.drawnFeatureCount += counters.drawn;
        metrics.skippedFeatureCount += counters.skipped;
        if (layerIndex < metrics.layers.size()) {
            Rendering::RenderLayerMetrics& layerMetrics = metrics.layers[layerIndex];
            layerMetrics.elapsedMs += elapsedMs(layerTimer);
            layerMetrics.featureCount += counters.candidates;
            layerMetrics.drawnCount += counters.drawn;
            layerMetrics.skippedCount += counters.skipped;
            layerMetrics.drawCalls += 1;
            layerMetrics.extent
                = layerMetrics.hasExtent ? layerMetrics.extent.expand(queryExtent) : queryExtent;
            layerMetrics.hasExtent = true;
            if (featureExtentsOmitted)
                layerMetrics.featureExtentsOmitted = true;
            for (auto it = featureExtents.cbegin(); it != featureExtents.cend(); ++it) {
                if (layerMetrics.featureExtents.contains(it.key()))
                    layerMetrics.duplicateFeatureHits += 1;
                else
                    layerMetrics.featureExtents.insert(it.key(), it.value());
            }
        }
    }
    return true;
}

} // namespace Quillmere::Viewer

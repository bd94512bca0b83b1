// How the shared read of a file-backed layer is made: planned over the
// layer's feature source (its window read, in parts that hold rows), and each
// unit read from its part into screen geometry, with each record's window
// entries, dot and style class.

#include "viewer/rendering/FileLayerRead.h"

#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/symbology/GisSymbolStyleClasses.h"
#include "viewer/ExtentSamples.h"
#include "viewer/GisViewer.h"
#include "viewer/ViewScreenMapping.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/rendering/StyleLooksCache.h"

#include <QPolygonF>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quillmere::Viewer::Rendering {

namespace {

using Core::CoordinateSystems::CoordinateTransformer;
using Core::Layers::GisLayerVector;
using Core::Shapes::GisExtent;
using Core::Shapes::GisShapePoint;
using FeatureSources::GdalShapefileFeatureSource;
using FeatureSources::GisFeatureGeometry;
using FeatureSources::GisFeatureRecord;

// As the pass decides (drawFeatureSourceLayer): a polygon whose record
// extent spans at most this many pixels is drawn as a dot.
constexpr double MinimumPixelSize = 1.5;
// Screen simplification of rings, and of line parts of a layer drawn in one
// style; a layer styled per feature draws its lines finer.
constexpr double RingTolerance = 0.75;
constexpr double BatchedLineTolerance = 0.75;
constexpr double FeatureLineTolerance = 0.35;

bool isPolygonType(int shapeType)
{
    return shapeType == 5 || shapeType == 15;
}

// Everything the units of one read share, fixed when it is made.
struct ReadSetup
{
    const GisViewer* viewer = nullptr;
    const GisLayerVector* layer = nullptr;
    std::shared_ptr<const GdalShapefileFeatureSource> source;
    // The view (a job's or a pass's context without reads of its own).
    RenderContext view;
    bool transform = false;
    double lineTolerance = BatchedLineTolerance;
    // The fields read with the geometry, for classified styles: those of
    // the renderer's fields the layer defines; and for each field of the
    // style classes, its index among them, or -1 (a field the layer does
    // not define is missing for every feature, as the pass leaves it).
    QStringList fields;
    std::vector<qsizetype> classFields;
    // What the plan found.
    GisExtent window;
    QList<GdalShapefileFeatureSource::WindowReadPart> parts;
    // The previous job's read of the layer at this scale and anchor, whose
    // screen geometry this read takes for the records both hold; dropped
    // once this read is complete.
    std::shared_ptr<const JobLayerRead> previous;
};

// The rows a part of a window read goes through: what the read's memory is
// projected from, and what its units reserve room for.
qint64 partRecords(const GdalShapefileFeatureSource::WindowReadPart& part)
{
    return std::max<qint64>(part.rows, 0);
}

bool tinyInWindow(const GisFeatureRecord& summary, const JobLayerRead::Window& window)
{
    const GisExtent& extent = summary.extent;
    return !extent.isEmpty() && window.unitsPerPixel > 0.0 && isPolygonType(summary.shapeType)
        && std::max(std::abs(extent.width()), std::abs(extent.height())) / window.unitsPerPixel
        <= MinimumPixelSize;
}

// The records of a unit read from its part: everything a record needs of
// the map's system (its geometry, its dot, whether its bounds are culled in
// a window) waits in layer coordinates until a batch of records has come,
// and the batch is transformed through one call of the transformer (a call
// per point costs PROJ's set-up and a lock all threads share each time).
// Without a transformation each record is finished as it comes.
//
// A point the transformation rejects is left out: read as a point of the
// map, its layer coordinates would draw an edge across the view.
class UnitReader
{
public:
    UnitReader(const ReadSetup& setup, JobLayerRead& read, JobLayerRead::Unit& unit)
        : m_read(read)
        , m_unit(unit)
        , m_windows(read.windows())
        , m_transformer(setup.transform ? setup.viewer->passTransformer(*setup.layer, setup.view) : nullptr)
        , m_lineTolerance(setup.lineTolerance)
    {
    }

    bool transforms() const { return m_transformer != nullptr; }

    // A record the unit holds, with its window entries pushed already: of
    // the non-tiny entries, `cullEntries` (window, place in the window's
    // entries) wait for the test of the record's bounds in the map's system,
    // and `drawnWhatever` tells whether another entry draws it anyway. The
    // dot of a record tiny in some window is made here unless the previous
    // read made it.
    void add(const GdalShapefileFeatureSource::WindowReadRecord& item, const JobLayerRead::Place& known,
        bool anyTiny, bool drawnWhatever, const std::vector<std::pair<int, std::size_t>>& cullEntries)
    {
        const GisFeatureRecord& summary = item.summary;
        Pending pending;
        pending.extent = summary.extent;
        pending.known = known;
        pending.drawnWhatever = drawnWhatever;
        pending.firstCull = m_culls.size();
        for (const auto& [window, place] : cullEntries)
            m_culls.push_back({ window, place });
        pending.cullCount = m_culls.size() - pending.firstCull;

        bool dotWanted = false;
        if (anyTiny) {
            m_unit.dotPoint.push_back(quint32(m_unit.dots.size()));
            if (known.unit != nullptr && known.unit->dotPoint[known.slot] != JobLayerRead::kNoPoint) {
                m_unit.dots.push_back(known.unit->dots[known.unit->dotPoint[known.slot]]);
            } else {
                pending.dot = m_unit.dots.size();
                m_unit.dots.push_back(QPointF());
                dotWanted = true;
            }
        } else {
            m_unit.dotPoint.push_back(JobLayerRead::kNoPoint);
        }
        // The centre of the record's bounds places its dot, and is the first
        // of the samples that decide whether its bounds meet a window: when
        // it lies in the window, they do.
        if (dotWanted || pending.cullCount > 0) {
            const GisShapePoint centre = summary.extent.center();
            pending.centre = m_x.size();
            m_x.push_back(centre.x());
            m_y.push_back(centre.y());
        }

        // The geometry is kept unless the previous read made it already (or
        // nothing may draw it).
        const bool knownGeometry
            = known.unit != nullptr && known.unit->shapeTypes[known.slot] != JobLayerRead::kNotReadType;
        if (item.decoded != nullptr && !knownGeometry && (drawnWhatever || pending.cullCount > 0))
            keepGeometry(*item.decoded, pending);
        m_pending.push_back(pending);
        if (m_transformer == nullptr || m_x.size() >= BatchPoints || m_pending.size() >= BatchRecords)
            finish();
    }

    // Transforms what waits and finishes its records, in record order.
    void finish()
    {
        if (m_pending.empty())
            return;
        if (m_transformer != nullptr) {
            m_transformer->transform(m_x.data(), m_y.data(), m_x.size());
            testBounds();
        }
        for (const Pending& pending : m_pending)
            finishRecord(pending);
        m_pending.clear();
        m_culls.clear();
        m_parts.clear();
        m_x.clear();
        m_y.clear();
    }

private:
    // Records, or layer points, that a batch waits for before it is
    // transformed: enough that a call's set-up is nothing beside its points,
    // few enough that the batch stays in the processor's cache.
    static constexpr std::size_t BatchRecords = 1024;
    static constexpr std::size_t BatchPoints = 16384;

    struct Part
    {
        // Its points in m_x, m_y.
        std::size_t first = 0;
        std::size_t count = 0;
        bool closed = false;
        // A ring whose closing point repeats its first exactly: that point
        // was not kept, and comes back as the first one transformed.
        bool closesOnFirst = false;
    };
    struct Pending
    {
        GisExtent extent;
        JobLayerRead::Place known;
        bool drawnWhatever = false;
        std::size_t firstCull = 0;
        std::size_t cullCount = 0;
        // Where the dot goes in the unit's dots, and where the centre waits
        // in m_x, m_y; npos for none.
        std::size_t dot = npos;
        std::size_t centre = npos;
        // The shape type of the geometry kept, with its parts; kUnreadType
        // when none was kept.
        quint8 shapeType = JobLayerRead::kUnreadType;
        std::size_t firstPart = 0;
        std::size_t partCount = 0;
    };
    struct Cull
    {
        int window;
        std::size_t place;
    };
    static constexpr std::size_t npos = std::size_t(-1);

    void keepPart(const QList<GisShapePoint>& points, qsizetype begin, qsizetype end, bool closed)
    {
        const qsizetype count = points.size();
        const qsizetype first = std::clamp<qsizetype>(begin, 0, count);
        qsizetype last = std::min<qsizetype>(end, count);
        Part part;
        part.first = m_x.size();
        part.closed = closed;
        if (closed && m_transformer != nullptr && last - first > 3) {
            const GisShapePoint& head = points.at(first);
            const GisShapePoint& tail = points.at(last - 1);
            if (!std::isnan(head.x()) && !std::isnan(head.y()) && head.x() == tail.x()
                && head.y() == tail.y()) {
                part.closesOnFirst = true;
                --last;
            }
        }
        // An empty point (x or y not a number) is left out, as a part's
        // screen points leave it out.
        const GisShapePoint* point = points.constData();
        for (qsizetype i = first; i < last; ++i) {
            const double x = point[i].x();
            const double y = point[i].y();
            if (std::isnan(x) || std::isnan(y))
                continue;
            m_x.push_back(x);
            m_y.push_back(y);
        }
        part.count = m_x.size() - part.first;
        m_parts.push_back(part);
    }

    void keepGeometry(const GisFeatureGeometry& geometry, Pending& pending)
    {
        pending.shapeType = quint8(std::clamp(geometry.shapeType, 0, 254));
        pending.firstPart = m_parts.size();
        const qsizetype pointCount = geometry.points.size();
        switch (JobLayerRead::kindOf(pending.shapeType)) {
        case JobLayerRead::Kind::Points:
            // Each point a part of its own.
            for (qsizetype i = 0; i < pointCount; ++i)
                keepPart(geometry.points, i, i + 1, false);
            break;
        case JobLayerRead::Kind::Lines: {
            // A line without part starts is one part.
            const qsizetype parts = geometry.partStarts.isEmpty() ? 1 : geometry.partStarts.size();
            for (qsizetype p = 0; p < parts; ++p) {
                const qsizetype begin = geometry.partStarts.isEmpty() ? 0 : geometry.partStarts.at(p);
                const qsizetype stop = p + 1 < parts ? geometry.partStarts.at(p + 1) : pointCount;
                keepPart(geometry.points, begin, stop, false);
            }
            break;
        }
        case JobLayerRead::Kind::Polygons: {
            // Without part starts there is no ring.
            const qsizetype rings = geometry.partStarts.size();
            for (qsizetype r = 0; r < rings; ++r) {
                const qsizetype begin = geometry.partStarts.at(r);
                const qsizetype stop = r + 1 < rings ? geometry.partStarts.at(r + 1) : pointCount;
                keepPart(geometry.points, begin, stop, true);
            }
            break;
        }
        default:
            break;
        }
        pending.partCount = m_parts.size() - pending.firstPart;
    }

    // The culling of each waiting window entry, as the pass culls a record
    // by its bounds transformed (ExtentSamples, 4 per edge): a record whose
    // centre lies in the window is not culled there, as its bounds then meet
    // the window whatever the other samples give; only the others take all
    // samples, transformed together in one more call.
    void testBounds()
    {
        m_samplesX.clear();
        m_samplesY.clear();
        m_sampled.assign(m_pending.size(), { npos, 0 });
        for (std::size_t r = 0; r < m_pending.size(); ++r) {
            const Pending& pending = m_pending[r];
            for (std::size_t c = pending.firstCull; c < pending.firstCull + pending.cullCount; ++c) {
                const GisExtent& window = m_windows.at(m_culls[c].window).mapExtent;
                const double x = m_x[pending.centre];
                const double y = m_y[pending.centre];
                if (!std::isnan(x) && !std::isnan(y) && window.contains(x, y))
                    continue;
                if (m_sampled[r].first == npos) {
                    m_sampled[r].first = m_samplesX.size();
                    m_sampled[r].second = ExtentSamples::append(pending.extent, 4, m_samplesX, m_samplesY);
                }
                break;
            }
        }
        if (m_samplesX.empty())
            return;
        m_transformer->transform(m_samplesX.data(), m_samplesY.data(), m_samplesX.size());
        for (std::size_t r = 0; r < m_pending.size(); ++r) {
            if (m_sampled[r].first == npos)
                continue;
            const Pending& pending = m_pending[r];
            const GisExtent mapExtent = ExtentSamples::bounds(m_samplesX.data() + m_sampled[r].first,
                m_samplesY.data() + m_sampled[r].first, m_sampled[r].second);
            for (std::size_t c = pending.firstCull; c < pending.firstCull + pending.cullCount; ++c) {
                const Cull& cull = m_culls[c];
                if (!mapExtent.isEmpty() && !mapExtent.intersects(m_windows.at(cull.window).mapExtent))
                    m_unit.windows[std::size_t(cull.window)][cull.place] |= JobLayerRead::kCulledInWindow;
            }
        }
    }

    QPointF anchored(double x, double y) const
    {
        return QPointF((x - m_read.anchorX) * m_read.scale, (m_read.anchorY - y) * m_read.scale);
    }

    // One kept part, in the map's system, to anchored screen points,
    // closed and simplified as the pass builds screen parts
    // (buildFeatureScreenPartBulk without thinning), appended to m_slotPoints.
    void finishPart(const Part& part, double tolerance)
    {
        // Room for every point, the first again and a closing point; what
        // is not filled is cut off below.
        m_mapped.resize(qsizetype(part.count) + 2);
        QPointF* out = m_mapped.data();
        qsizetype size = 0;
        // A point with no place on the map (NaN) or whose pixels overflow
        // is left out: no infinite vertex reaches the painter.
        const auto append = [&](std::size_t i) {
            const QPointF screen = anchored(m_x[i], m_y[i]);
            if (isFiniteScreenPoint(screen)) [[likely]]
                out[size++] = screen;
        };
        for (std::size_t i = part.first; i < part.first + part.count; ++i)
            append(i);
        if (part.closesOnFirst)
            append(part.first);
        if (part.closed && size > 2 && !(out[0] == out[size - 1])) {
            out[size] = out[0];
            ++size;
        }
        m_mapped.resize(size);
        GisViewer::appendSimplifiedScreenPoints(m_mapped, tolerance, part.closed, m_slotPoints);
    }

    void endPart() { m_unit.firstPoint.push_back(quint32(m_unit.points.size() + m_slotPoints.size())); }

    void finishRecord(const Pending& pending)
    {
        bool anyDrawn = pending.drawnWhatever;
        for (std::size_t c = pending.firstCull; c < pending.firstCull + pending.cullCount && !anyDrawn; ++c) {
            const Cull& cull = m_culls[c];
            anyDrawn
                = !(m_unit.windows[std::size_t(cull.window)][cull.place] & JobLayerRead::kCulledInWindow);
        }
        if (pending.dot != npos) {
            const double x = m_x[pending.centre];
            const double y = m_y[pending.centre];
            // A dot that cannot be placed is not drawn.
            const QPointF screen = anchored(x, y);
            m_unit.dots[pending.dot] = isFiniteScreenPoint(screen) ? screen : QPointF(qQNaN(), qQNaN());
        }

        quint8 shapeType = anyDrawn ? JobLayerRead::kUnreadType : JobLayerRead::kNotReadType;
        const JobLayerRead::Place& known = pending.known;
        const bool reused = known.unit != nullptr
            && (!anyDrawn || known.unit->shapeTypes[known.slot] != JobLayerRead::kNotReadType);
        if (reused) {
            // Made by the previous read at this scale and anchor: the same
            // numbers a read of the record now would give.
            const JobLayerRead::Unit& from = *known.unit;
            if (anyDrawn) {
                shapeType = from.shapeTypes[known.slot];
                for (quint32 p = from.firstPart[known.slot]; p < from.firstPart[known.slot + 1]; ++p) {
                    m_unit.points.insert(m_unit.points.end(), from.points.begin() + from.firstPoint[p],
                        from.points.begin() + from.firstPoint[p + 1]);
                    endPart();
                }
                m_unit.slotBases.push_back(from.slotBases[known.slot]);
            } else {
                m_unit.slotBases.push_back(QPointF());
            }
        } else {
            if (anyDrawn && pending.shapeType != JobLayerRead::kUnreadType) {
                shapeType = pending.shapeType;
                const JobLayerRead::Kind kind = JobLayerRead::kindOf(shapeType);
                for (std::size_t p = pending.firstPart; p < pending.firstPart + pending.partCount; ++p) {
                    const Part& part = m_parts[p];
                    if (kind == JobLayerRead::Kind::Points) {
                        // A point that cannot be placed is left out.
                        if (part.count == 0)
                            continue;
                        const QPointF screen = anchored(m_x[part.first], m_y[part.first]);
                        if (!isFiniteScreenPoint(screen))
                            continue;
                        m_slotPoints.push_back(screen);
                    } else {
                        finishPart(
                            part, kind == JobLayerRead::Kind::Polygons ? RingTolerance : m_lineTolerance);
                    }
                    endPart();
                }
            }
            // Kept from the slot's first point, in steps.
            const QPointF base = m_slotPoints.empty() ? QPointF() : m_slotPoints.front();
            m_unit.slotBases.push_back(base);
            for (const QPointF& point : m_slotPoints)
                m_unit.points.push_back(
                    { static_cast<float>(point.x() - base.x()), static_cast<float>(point.y() - base.y()) });
            m_slotPoints.clear();
        }
        m_unit.shapeTypes.push_back(shapeType);
        m_unit.firstPart.push_back(quint32(m_unit.firstPoint.size() - 1));
    }

    JobLayerRead& m_read;
    JobLayerRead::Unit& m_unit;
    const QList<JobLayerRead::Window>& m_windows;
    const std::unique_ptr<CoordinateTransformer> m_transformer;
    const double m_lineTolerance;
    std::vector<Pending> m_pending;
    std::vector<Cull> m_culls;
    std::vector<Part> m_parts;
    // Layer points waiting for the transformation, then the map's points.
    std::vector<double> m_x;
    std::vector<double> m_y;
    // The samples of the bounds whose centre alone does not decide, and
    // per waiting record where they lie (npos: none).
    std::vector<double> m_samplesX;
    std::vector<double> m_samplesY;
    std::vector<std::pair<std::size_t, std::size_t>> m_sampled;
    QPolygonF m_mapped;
    // The points of the slot being made, in full until the slot is done.
    std::vector<QPointF> m_slotPoints;
};

// Reads one unit: every record of its part that some window holds, with the
// window entries, dot, geometry and style class of each.
JobLayerRead::UnitOutcome readUnit(
    const ReadSetup& setup, JobLayerRead& read, int unitIndex, JobLayerRead::Unit& unit)
{
    const GdalShapefileFeatureSource::WindowReadPart& part = setup.parts.at(unitIndex);
    const GisViewer& viewer = *setup.viewer;
    // With a transformer of this thread's own, for the whole unit.
    UnitReader records(setup, read, unit);
    const QList<JobLayerRead::Window>& windows = read.windows();
    const std::size_t expected = std::size_t(partRecords(part));
    unit.records.reserve(expected);
    unit.shapeTypes.reserve(expected);
    unit.firstPart.reserve(expected + 1);
    unit.dotPoint.reserve(expected);
    unit.slotBases.reserve(expected);
    if (read.looks)
        unit.styleClasses.reserve(expected);

    // Each window tested as its query tests (extents alone with a locator
    // table, else the geometry of a feature on the window's edge).
    std::vector<GdalShapefileFeatureSource::WindowTest> tests;
    tests.reserve(std::size_t(windows.size()));
    for (const JobLayerRead::Window& window : windows)
        tests.emplace_back(*setup.source, window.layerExtent);

    // A record's values of the style classes' fields.
    std::vector<const QVariant*> classValues(setup.classFields.size());
    int visited = 0;
    bool stopped = false;

    // The previous read's slot of the record looked at last.
    int previousRecord = -1;
    JobLayerRead::Place previous;
    const auto previousOf = [&](int record) {
        if (record != previousRecord) {
            previousRecord = record;
            previous = setup.previous ? setup.previous->find(record) : JobLayerRead::Place();
        }
        return previous;
    };
    // The geometry, and the values of the renderer's fields, are read
    // unless the previous read made what they would give already.
    const auto wantFeature = [&](const GisFeatureRecord& summary) {
        bool geometryWanted = false;
        for (const JobLayerRead::Window& window : windows) {
            if (summary.extent.intersects(window.layerExtent) && !tinyInWindow(summary, window)) {
                geometryWanted = true;
                break;
            }
        }
        const JobLayerRead::Place known = previousOf(summary.recordIndex);
        if (known.unit != nullptr
            && (!geometryWanted || known.unit->shapeTypes[known.slot] != JobLayerRead::kNotReadType))
            return 0;
        int needs = geometryWanted ? GdalShapefileFeatureSource::ReadGeometry : 0;
        if (read.looks)
            needs |= GdalShapefileFeatureSource::ReadFields;
        return needs;
    };

    // The window entries of the record being visited that wait for the
    // test of its bounds.
    std::vector<std::pair<int, std::size_t>> cullEntries;
    const auto visit = [&](const GdalShapefileFeatureSource::WindowReadRecord& item) {
        if (++visited % 64 == 0 && (read.stopping() || viewer.isRenderCancelled(setup.view))) {
            stopped = true;
            return false;
        }

        const GisFeatureRecord& summary = item.summary;
        const auto slot = quint32(unit.records.size());
        if (slot > JobLayerRead::kSlotMask) {
            stopped = true;
            return false;
        }
        bool held = false;
        bool anyTiny = false;
        bool drawnWhatever = false;
        cullEntries.clear();
        for (qsizetype w = 0; w < windows.size(); ++w) {
            const JobLayerRead::Window& window = windows.at(w);
            if (!summary.extent.intersects(window.layerExtent)
                || !tests[std::size_t(w)].holds(summary, item.geometry))
                continue;
            held = true;
            quint32 entry = slot;
            std::vector<quint32>& entries = unit.windows[std::size_t(w)];
            if (tinyInWindow(summary, window)) {
                entry |= JobLayerRead::kTinyInWindow;
                anyTiny = true;
            } else if (records.transforms() && !summary.extent.isEmpty()) {
                // Culled or not once the bounds are in the map's system.
                cullEntries.emplace_back(int(w), entries.size());
            } else {
                drawnWhatever = true;
            }
            entries.push_back(entry);
        }
        if (!held)
            return true;

        unit.records.push_back(summary.recordIndex);
        const JobLayerRead::Place known = previousOf(summary.recordIndex);
        // The record's style class is decided below, from these values; what
        // the decision reads starts to load now, while the geometry is kept.
        const bool decidesClass = read.looks && item.values != nullptr
            && (known.unit == nullptr || known.unit->styleClasses.empty());
        if (decidesClass) {
            for (std::size_t f = 0; f < setup.classFields.size(); ++f)
                classValues[f] = setup.classFields[f] >= 0 ? &item.values[setup.classFields[f]] : nullptr;
            read.looks->classes().prefetch(classValues.data());
        }
        records.add(item, known, anyTiny, drawnWhatever, cullEntries);

        if (read.looks) {
            // Decided from the values read with the geometry, or made by the
            // previous read from the same values with the same renderer.
            quint32 styleClass = JobLayerRead::kNoStyleClass;
            if (known.unit != nullptr && !known.unit->styleClasses.empty()) {
                styleClass = known.unit->styleClasses[known.slot];
            } else if (decidesClass) {
                styleClass = quint32(read.looks->classes().classOf(classValues.data()));
            }
            unit.styleClasses.push_back(styleClass);
        }
        return true;
    };

    // A read that passes many features between two records asks as well.
    const auto stopRequested = [&] {
        if (read.stopping() || viewer.isRenderCancelled(setup.view))
            stopped = true;
        return stopped;
    };
    const bool read_
        = setup.source->readWindowPart(part, setup.window, setup.fields, wantFeature, visit, stopRequested);
    if (!stopped && read_)
        records.finish();
    // Room was made for every record of the part; the unit holds those of
    // its windows, which may be far fewer.
    const auto fit = [&unit]() {
        unit.records.shrink_to_fit();
        unit.shapeTypes.shrink_to_fit();
        unit.styleClasses.shrink_to_fit();
        unit.firstPart.shrink_to_fit();
        unit.dotPoint.shrink_to_fit();
        unit.points.shrink_to_fit();
        unit.slotBases.shrink_to_fit();
        unit.dots.shrink_to_fit();
        unit.firstPoint.shrink_to_fit();
        for (std::vector<quint32>& entries : unit.windows)
            entries.shrink_to_fit();
    };

    if (stopped)
        return viewer.isRenderCancelled(setup.view) ? JobLayerRead::UnitOutcome::Cancelled
                                                    : JobLayerRead::UnitOutcome::Failed;
    if (!read_)
        return JobLayerRead::UnitOutcome::Failed;
    fit();
    if (!read.account(unit, partRecords(part)))
        return JobLayerRead::UnitOutcome::OverBudget;
    return JobLayerRead::UnitOutcome::Read;
}

} // namespace

std::shared_ptr<JobLayerRead> FileLayerRead::make(const GisViewer& viewer, const LayerEntry& entry,
    const RenderContext& view, QList<JobLayerRead::Window> windows,
    std::shared_ptr<const JobLayerRead> previous)
{
    const auto* layer = dynamic_cast<const GisLayerVector*>(entry.layer);
    std::shared_ptr<const GdalShapefileFeatureSource> source
        = std::dynamic_pointer_cast<const GdalShapefileFeatureSource>(entry.featureSource);
    if (layer == nullptr || !source || !source->windowReadable())
        return nullptr;

    auto setup = std::make_shared<ReadSetup>();
    setup->viewer = &viewer;
    setup->layer = layer;
    setup->source = source;
    setup->view = view;
    setup->view.layerReads.reset();
    setup->transform = viewer.canTransform(layer, view);
    const bool featureDependent = viewer.layerUsesFeatureDependentSymbology(*layer);
    setup->lineTolerance = featureDependent ? FeatureLineTolerance : BatchedLineTolerance;

    // A renderer that decides by a few fields' values gets each record's
    // style class as the record is read, from the values read with it.
    std::shared_ptr<const Core::Symbology::GisSymbolStyleClasses> classes;
    if (featureDependent) {
        if (const auto* renderer = layer->symbolRenderer())
            classes = Core::Symbology::GisSymbolStyleClasses::of(*renderer);
    }
    if (classes) {
        QSet<QString> defined;
        for (const auto& definition : layer->attributeDefinitions())
            defined.insert(definition.name);
        for (const QString& name : classes->fieldNames()) {
            if (!defined.contains(name)) {
                setup->classFields.push_back(-1);
                continue;
            }
            // Names the read cannot ask for leave the pass to ask for each
            // record's style on its own.
            const QString trimmed = name.trimmed();
            if (trimmed.isEmpty() || trimmed.compare(QLatin1String("ogr_fid"), Qt::CaseInsensitive) == 0) {
                classes.reset();
                break;
            }
            qsizetype at = setup->fields.indexOf(name);
            if (at < 0) {
                at = setup->fields.size();
                setup->fields.append(name);
            }
            setup->classFields.push_back(at);
        }
        if (!classes) {
            setup->fields.clear();
            setup->classFields.clear();
        }
    }
    const bool classified = classes != nullptr;

    auto read = std::make_shared<JobLayerRead>(
        std::move(windows),
        [setup](JobLayerRead& self) {
            GisExtent window;
            for (const JobLayerRead::Window& each : self.windows()) {
                if (!each.layerExtent.isEmpty())
                    window = window.expand(each.layerExtent);
            }
            setup->window = window;
            if (window.isEmpty()) {
                self.setUnitCount(0);
                return true;
            }
            // A first plan may read a table's FID order: it stops with the
            // render, and the next render's plan goes on with it.
            const auto stopRequested = [&self, &setup] {
                return self.stopping() || setup->viewer->isRenderCancelled(setup->view);
            };
            if (!setup->source->planWindowRead(window, JobLayerRead::rowsPerUnit(), setup->parts,
                    stopRequested, !setup->fields.isEmpty()))
                return false;
            qint64 planned = 0;
            for (const GdalShapefileFeatureSource::WindowReadPart& part : std::as_const(setup->parts))
                planned += partRecords(part);
            self.setPlannedRecords(planned);
            self.setUnitCount(static_cast<int>(setup->parts.size()));
            return true;
        },
        [setup](JobLayerRead& self, int unit, JobLayerRead::Unit& storage) {
            return readUnit(*setup, self, unit, storage);
        });
    const QPointF anchor = JobLayerRead::anchorFor(view);
    read->anchorX = anchor.x();
    read->anchorY = anchor.y();
    read->scale = JobLayerRead::mappingScale(view.scale);
    LayerReadIdentity& identity = read->identity;
    identity = LayerReadIdentity::of(*layer, source.get(), view);
    identity.featureDependent = featureDependent;
    identity.classified = classified;
    identity.lineTolerance = setup->lineTolerance;
    identity.transform = setup->transform;
    identity.anchorX = anchor.x();
    identity.anchorY = anchor.y();
    identity.fields = setup->fields;
    read->planData = setup;
    if (previous && previous->identity == identity && previous->state() == JobLayerRead::State::Complete) {
        setup->previous = std::move(previous);
        // The same renderer at the same revision: the same classes, whose
        // looks are made already.
        read->looks = setup->previous->looks;
    }
    if (classified && !read->looks)
        read->looks = StyleLooksCache::looksOf(*layer->symbolRenderer(), std::move(classes),
            &GisViewer::polygonFillColor, &GisViewer::makeLinePen);
    return read;
}

void FileLayerRead::forgetPrevious(const JobLayerRead& read)
{
    if (auto setup = std::static_pointer_cast<ReadSetup>(read.planData))
        setup->previous.reset();
}

} // namespace Quillmere::Viewer::Rendering

// Reading a window of GdalShapefileFeatureSource in parts: the records of the
// window cut into runs of consecutive records, each read in record order by
// one thread, geometry and the asked fields together.

#include "core/common/ThreadScratch.h"
#include "viewer/feature_sources/FidRecords.h"
#include "viewer/feature_sources/GdalAttributePrefetch.h"
#include "viewer/feature_sources/GdalFeatureReader.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/feature_sources/GdalSqlTableKey.h"

#include <QDateTime>
#include <QFileInfo>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace Quillmere::Viewer::FeatureSources {

using Core::Shapes::GisExtent;
using Core::Shapes::GisShapePoint;

namespace {

// A number as SQL reads it back exactly.
std::string sqlNumber(double value)
{
    return std::string(CPLSPrintf("%.17g", value));
}

// The FIDs of one statement: runs of nearby candidates share it, as long as
// the rows it reads in vain stay few beside the ones wanted; candidates too
// far apart for that are named one by one in a single statement instead
// (`listed`), which reads no row in vain.
struct FidRun
{
    qint64 first = 0;
    qint64 last = -1;
    bool listed = false;
};

std::vector<FidRun> fidRuns(const GdalShapefileFeatureSource::WindowReadPart& part)
{
    std::vector<FidRun> runs;
    if (part.candidates.isEmpty()) {
        if (part.lastFid >= part.firstFid)
            runs.push_back({ part.firstFid, part.lastFid });
        return runs;
    }
    // A row read in vain costs about what a row found by its FID does: a
    // part whose candidates are fewer than half its rows names them.
    const qint64 span = part.candidates.constLast() - part.candidates.constFirst() + 1;
    if (2 * qint64(part.candidates.size()) < span) {
        runs.push_back({ part.candidates.constFirst(), part.candidates.constLast(), true });
        return runs;
    }
    qsizetype begin = 0;
    while (begin < part.candidates.size()) {
        qsizetype end = begin;
        while (end + 1 < part.candidates.size()
            && part.candidates.at(end + 1) - part.candidates.at(begin) + 1
                <= 4 * qint64(end + 2 - begin) + 64)
            ++end;
        runs.push_back({ part.candidates.at(begin), part.candidates.at(end) });
        begin = end + 1;
    }
    return runs;
}

// The filter of a statement: the run's span, or its part's candidates.
std::string fidFilter(
    const std::string& column, const FidRun& run, const GdalShapefileFeatureSource::WindowReadPart& part)
{
    if (!run.listed)
        return column + " >= " + std::to_string(run.first) + " AND " + column
            + " <= " + std::to_string(run.last);
    std::string filter;
    filter.reserve(std::size_t(part.candidates.size()) * 9 + column.size() + 8);
    filter += column;
    filter += " IN (";
    for (qsizetype i = 0; i < part.candidates.size(); ++i) {
        if (i > 0)
            filter += ',';
        filter += std::to_string(part.candidates.at(i));
    }
    filter += ')';
    return filter;
}

// What one thread keeps from record to record of its parts: the lists of
// the decoded geometry and of the values keep their room.
struct PartScratch
{
    GisFeatureGeometry decoded;
    std::vector<QVariant> values;
};

thread_local PartScratch partScratch;

// Cuts records into parts of at most partRecords each, in their order.
void appendParts(
    QList<GdalShapefileFeatureSource::WindowReadPart>& parts, const QList<int>& records, int partRecords)
{
    for (qsizetype start = 0; start < records.size(); start += partRecords) {
        GdalShapefileFeatureSource::WindowReadPart part;
        part.records = records.mid(start, partRecords);
        part.rows = part.records.size();
        parts.append(std::move(part));
    }
}

// The source's layer in the dataset the lease holds, or null.
OGRLayer* sourceLayerOf(GDALDataset* dataset, int sourceLayerIndex)
{
    return dataset != nullptr && std::max(sourceLayerIndex, 0) < dataset->GetLayerCount()
        ? dataset->GetLayer(std::max(sourceLayerIndex, 0))
        : nullptr;
}

} // namespace

GdalShapefileFeatureSource::TableStamp GdalShapefileFeatureSource::tableStampOf(const QString& path)
{
    // SQLite in write-ahead mode writes new rows to the journal beside the
    // file first.
    TableStamp stamp;
    const QFileInfo file(path);
    const QFileInfo journal(path + QStringLiteral("-wal"));
    stamp.size = file.exists() ? file.size() : -1;
    stamp.modified = file.exists() ? file.lastModified().toMSecsSinceEpoch() : -1;
    stamp.journalSize = journal.exists() ? journal.size() : -1;
    stamp.journalModified = journal.exists() ? journal.lastModified().toMSecsSinceEpoch() : -1;
    return stamp;
}

bool GdalShapefileFeatureSource::windowReadable() const
{
    return opened && !osmSource;
}

bool GdalShapefileFeatureSource::readsInOnePart(const QList<int>& records, bool withFields) const
{
    const auto readAlone = [this](int layerIndex) {
        return openReadsWholeFile || readingOfLayer(layerIndex) == LayerReading::InSequence;
    };
    if (!usesLocatorTable)
        return readAlone(std::max(sourceLayerIndex, 0));
    GisFeatureGeometry point;
    for (const int record : records) {
        if (record < 0 || record >= locators.size())
            continue;
        const FeatureLocator& locator = locators[record];
        if (!readAlone(locator.layerIndex))
            continue;
        if (withFields || (!locator.hasGeometry && !pointOfLocator(locator, point)))
            return true;
    }
    return false;
}

bool GdalShapefileFeatureSource::planWindowRead(const GisExtent& window, int partRecords,
    QList<WindowReadPart>& parts, const std::function<bool()>& stopRequested, bool withFields) const
{
    parts.clear();
    if (!windowReadable() || window.isEmpty())
        return false;
    partRecords = std::max(partRecords, 1);

    if (!usesLocatorTable && !sqlLayer
        && readingOfLayer(std::max(sourceLayerIndex, 0)) == LayerReading::InSequence) {
        // A layer without random read: the window's records are found and
        // read by one pass with the window as spatial filter; a query first
        // would be a pass of its own.
        WindowReadPart part;
        part.wholeLayer = true;
        part.rows = std::max(sourceFeatureCount, 1);
        parts.append(std::move(part));
        return true;
    }
    if (usesLocatorTable || !sqlLayer) {
        // The records the query gives, ascending: from the table, or from
        // OGR's spatial filter, whose records are then read by FID. Those a
        // layer without random read (or a file each dataset reads whole)
        // must give are read by one dataset in one pass: each part more
        // would read the layer from its start again.
        const QList<int> records = query(window);
        appendParts(parts, records,
            readsInOnePart(records, withFields) ? std::max<int>(records.size(), 1) : partRecords);
        return true;
    }

    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    GdalDatasetPool::Lease lease = datasetForCurrentThread();
    GDALDataset* dataset = lease.dataset();
    OGRLayer* layer = sourceLayerOf(dataset, sourceLayerIndex);
    const char* fidColumn = layer != nullptr ? layer->GetFIDColumn() : nullptr;
    if (layer == nullptr || fidColumn == nullptr || *fidColumn == '\0')
        return false;
    // A table whose FIDs are not records: the map of its FIDs, following
    // rows appended since it was made, as the window's query does.
    const FidRecordMap* map = nullptr;
    if (fidsMapped) {
        map = fidRecords(true, dataset, stopRequested);
        if (map == nullptr)
            return false;
    }
    lease.reader()->forgetReadPosition();

    if (scansWindow(window)) {
        // Every row of the table, in ranges of FIDs that each hold about
        // partRecords rows: a large window is read whole in sequence, as the
        // query reads it. The ranges depend on the table alone, so they are
        // kept while it stays as it was.
        const std::shared_ptr<const TableParts> table = tablePartsOf(*dataset, *layer, partRecords);
        if (!table)
            return false;
        parts = table->parts;
        return true;
    }
    // A smaller window of a GeoPackage: its spatial index names the rows
    // whose boxes may meet the window (the index rounds boxes outwards, so
    // none is missed), read then in runs of nearby FIDs.
    const GDALDriver* driver = dataset->GetDriver();
    const char* geometryColumn = layer->GetGeometryColumn();
    if (driver == nullptr || !EQUAL(driver->GetDescription(), "GPKG") || geometryColumn == nullptr
        || *geometryColumn == '\0')
        return false;
    const std::string rtree = GdalFeatureReader::quotedIdentifier(
        (std::string("rtree_") + layer->GetName() + "_" + geometryColumn).c_str());
    const std::string sql = "SELECT id FROM " + rtree + " WHERE minx <= " + sqlNumber(window.xMax())
        + " AND maxx >= " + sqlNumber(window.xMin()) + " AND miny <= " + sqlNumber(window.yMax())
        + " AND maxy >= " + sqlNumber(window.yMin());
    OGRLayer* result = dataset->ExecuteSQL(sql.c_str(), nullptr, nullptr);
    if (result == nullptr)
        return false;
    QList<qint64> candidates;
    for (;;) {
        OGRFeatureUniquePtr row(result->GetNextFeature());
        if (!row)
            break;
        // Every FID of the table is a record (the source reads a table with
        // others through its locator table), or has one in the map.
        const qint64 fid = row->GetFieldAsInteger64(0);
        if (map != nullptr ? map->recordOf(fid) >= 0 : fidIsRecord(fid))
            candidates.append(fid);
    }
    dataset->ReleaseResultSet(result);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (qsizetype start = 0; start < candidates.size(); start += partRecords) {
        WindowReadPart part;
        part.candidates = candidates.mid(start, partRecords);
        part.firstFid = part.candidates.constFirst();
        part.lastFid = part.candidates.constLast();
        part.rows = part.candidates.size();
        parts.append(std::move(part));
    }
    return true;
}

bool GdalShapefileFeatureSource::splitWindowByBounds(
    const GisExtent& window, int partRecords, bool listInside, BoundsSplit& split) const
{
    split = BoundsSplit();
    if (!windowReadable() || window.isEmpty())
        return false;
    partRecords = std::max(partRecords, 1);
    // The kinds of shape a decoded record becomes.
    const auto drawnKind = [](int shapeType) {
        switch (shapeType) {
        case 1:
        case 3:
        case 5:
        case 8:
        case 13:
        case 15:
            return true;
        default:
            return false;
        }
    };

    if (usesLocatorTable) {
        QList<int> others;
        for (const int record : query(window)) {
            const FeatureLocator* locator
                = record >= 0 && record < locators.size() ? &locators[record] : nullptr;
            if (locator != nullptr && drawnKind(locator->shapeType) && !locator->extent.isEmpty()
                && window.contains(locator->extent.xMin(), locator->extent.yMin())
                && window.contains(locator->extent.xMax(), locator->extent.yMax())) {
                ++split.insideCount;
                if (listInside)
                    split.inside.append(record);
                continue;
            }
            others.append(record);
        }
        appendParts(split.parts, others, partRecords);
        return true;
    }
    if (!sqlLayer)
        return false;

    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    GdalDatasetPool::Lease lease = datasetForCurrentThread();
    GDALDataset* dataset = lease.dataset();
    OGRLayer* layer = sourceLayerOf(dataset, sourceLayerIndex);
    const GDALDriver* driver = dataset != nullptr ? dataset->GetDriver() : nullptr;
    if (layer == nullptr || driver == nullptr || !EQUAL(driver->GetDescription(), "GPKG")
        || !drawnKind(mapGeometryType(layer->GetGeomType())))
        return false;
    const char* geometryColumn = layer->GetGeometryColumn();
    if (geometryColumn == nullptr || *geometryColumn == '\0' || layer->GetFIDColumn() == nullptr
        || *layer->GetFIDColumn() == '\0')
        return false;
    const FidRecordMap* map = nullptr;
    if (fidsMapped) {
        map = fidRecords(true, dataset);
        if (map == nullptr)
            return false;
    }
    lease.reader()->forgetReadPosition();
    const std::string rtree = GdalFeatureReader::quotedIdentifier(
        (std::string("rtree_") + layer->GetName() + "_" + geometryColumn).c_str());
    const std::string x0 = sqlNumber(window.xMin());
    const std::string x1 = sqlNumber(window.xMax());
    const std::string y0 = sqlNumber(window.yMin());
    const std::string y1 = sqlNumber(window.yMax());
    const std::string meets
        = "minx <= " + x1 + " AND maxx >= " + x0 + " AND miny <= " + y1 + " AND maxy >= " + y0;
    const std::string inside
        = "minx >= " + x0 + " AND maxx <= " + x1 + " AND miny >= " + y0 + " AND maxy <= " + y1;
    const auto recordOf
        = [map](qint64 fid) { return map != nullptr ? map->recordOf(fid) : recordOfFid(fid); };
    // Each row of the statement's first column; false when it fails.
    const auto eachRow = [&](const std::string& sql, const auto& take) {
        OGRLayer* result = dataset->ExecuteSQL(sql.c_str(), nullptr, nullptr);
        if (result == nullptr)
            return false;
        for (;;) {
            OGRFeatureUniquePtr row(result->GetNextFeature());
            if (!row)
                break;
            take(row->GetFieldAsInteger64(0));
        }
        dataset->ReleaseResultSet(result);
        return true;
    };

    // The boxes inside: counted by the index alone where no record needs
    // naming (every FID of the table is a record then, or has none).
    if (!listInside && map == nullptr) {
        const std::string sql = "SELECT COUNT(*) FROM " + rtree + " WHERE " + inside
            + " AND id >= 0 AND id < " + std::to_string(std::numeric_limits<int>::max());
        if (!eachRow(sql, [&](qint64 count) { split.insideCount = count; }))
            return false;
    } else {
        const bool ok = eachRow("SELECT id FROM " + rtree + " WHERE " + inside, [&](qint64 fid) {
            const int record = recordOf(fid);
            if (record < 0)
                return;
            ++split.insideCount;
            if (listInside)
                split.inside.append(record);
        });
        if (!ok)
            return false;
        std::sort(split.inside.begin(), split.inside.end());
    }

    // The boxes that cross an edge: each edge's statement lets the index
    // pass over the inner boxes, which a window over a whole layer holds
    // by the million.
    QList<qint64> candidates;
    const std::string across[] = { "minx < " + x0, "maxx > " + x1, "miny < " + y0, "maxy > " + y1 };
    for (const std::string& edge : across) {
        const bool ok
            = eachRow("SELECT id FROM " + rtree + " WHERE " + meets + " AND " + edge, [&](qint64 fid) {
                  if (recordOf(fid) >= 0)
                      candidates.append(fid);
              });
        if (!ok) {
            split = BoundsSplit();
            return false;
        }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (qsizetype start = 0; start < candidates.size(); start += partRecords) {
        WindowReadPart part;
        part.candidates = candidates.mid(start, partRecords);
        part.firstFid = part.candidates.constFirst();
        part.lastFid = part.candidates.constLast();
        part.rows = part.candidates.size();
        split.parts.append(std::move(part));
    }
    return true;
}

std::shared_ptr<const GdalShapefileFeatureSource::TableParts> GdalShapefileFeatureSource::tablePartsOf(
    GDALDataset& dataset, OGRLayer& layer, int partRecords) const
{
    // Found under the lock: a second thread asking meanwhile waits for the
    // same answer instead of asking the table again.
    std::lock_guard lock(tablePartsMutex);
    if (fidsMapped) {
        // The map (which the plan has just followed to the file) says
        // where each run of partRecords records starts and ends, exactly.
        const FidRecordMap* map = fidRecords(false, &dataset);
        if (map == nullptr)
            return nullptr;
        if (tableParts && tableParts->partRecords == partRecords && tableParts->map == map)
            return tableParts;
        auto made = std::make_shared<TableParts>();
        made->partRecords = partRecords;
        made->map = map;
        for (int start = 0; start < map->size(); start += partRecords) {
            const int end = std::min(map->size(), start + partRecords);
            WindowReadPart part;
            part.firstFid = map->fidOf(start);
            part.lastFid = map->fidOf(end - 1);
            part.rows = end - start;
            made->parts.append(std::move(part));
        }
        tableParts = made;
        return tableParts;
    }
    // The ranges follow the table: another program may add rows to the file
    // while it is open here, and the queries of each pass see them. They
    // are found again when the ends of the key moved (two lookups of the
    // key, cheap beside any read) or the file changed since they were found
    // (the ranges cover every FID between the ends, so only their balance
    // depends on the rows between).
    const TableStamp stamp = tableStampOf(sourcePath);
    const GdalSqlTableKey key(dataset, layer);
    const std::optional<GdalSqlTableKey::Range> range = key.range();
    if (!range)
        return nullptr;
    if (tableParts && tableParts->partRecords == partRecords && tableParts->stamp == stamp
        && tableParts->range.empty == range->empty && tableParts->range.first == range->first
        && tableParts->range.last == range->last)
        return tableParts;
    // Every FID is a record here (a table with others is read through the
    // locator table).
    if (!range->empty && (!fidIsRecord(range->first) || !fidIsRecord(range->last)))
        return nullptr;
    auto made = std::make_shared<TableParts>();
    made->partRecords = partRecords;
    made->stamp = stamp;
    made->range = *range;
    if (!range->empty) {
        // The rows the table says it holds (a GeoPackage keeps the count).
        const qint64 rows = sourceFeatureCount;
        const qint64 span = range->last - range->first + 1;
        if (rows > 0 && span <= rows + rows / 8) {
            // A run of FIDs with few gaps (rows deleted here and there):
            // ranges of one width, each holding its share of the rows.
            const qint64 width = std::max<qint64>((qint64(partRecords) * span + rows - 1) / rows, 1);
            for (qint64 first = range->first; first <= range->last; first += width) {
                WindowReadPart part;
                part.firstFid = first;
                part.lastFid = std::min(range->last, first + width - 1);
                part.rows = std::max<qint64>((part.lastFid - part.firstFid + 1) * rows / span, 1);
                made->parts.append(std::move(part));
            }
        } else {
            // FIDs spread out, or some far from the rest: ranges cut where
            // the key says each run of partRecords rows starts. A
            // GeoPackage's spatial index keeps the FIDs of the rows it
            // indexes in a table of their own, a small fraction of the
            // table's pages; every row a window can hold is among them.
            std::vector<qint64> starts;
            bool walked = false;
            const GDALDriver* driver = dataset.GetDriver();
            if (driver != nullptr && EQUAL(driver->GetDescription(), "GPKG")) {
                const std::string ids = GdalSqlTableKey::spatialIndexIdTable(layer);
                walked = !ids.empty() && key.runStarts(partRecords, starts, ids);
            }
            if (!walked && !key.runStarts(partRecords, starts))
                return nullptr;
            for (std::size_t i = 0; i < starts.size(); ++i) {
                WindowReadPart part;
                part.firstFid = i == 0 ? range->first : starts[i];
                part.lastFid = i + 1 < starts.size() ? starts[i + 1] - 1 : range->last;
                part.rows = partRecords;
                if (i + 1 == starts.size() && rows > 0)
                    part.rows = std::clamp<qint64>(rows - qint64(i) * partRecords, 1, partRecords);
                made->parts.append(std::move(part));
            }
        }
    }
    tableParts = made;
    return tableParts;
}

std::vector<GdalShapefileFeatureSource::LocatorRun> GdalShapefileFeatureSource::locatorRuns(
    const QList<int>& records) const
{
    // As for a table read by FID: nearby records share a statement while
    // the rows it reads in vain stay few beside the ones wanted, and records
    // too far apart for that are listed, in one statement per layer.
    std::vector<LocatorRun> runs;
    const auto place = [&](qsizetype at) -> const FeatureLocator* {
        const int record = records.at(at);
        return record >= 0 && record < locators.size() ? &locators[record] : nullptr;
    };
    qsizetype begin = 0;
    while (begin < records.size()) {
        const FeatureLocator* first = place(begin);
        if (first == nullptr) {
            ++begin;
            continue;
        }
        // The records of the part in the same layer from here on.
        qsizetype layerEnd = begin + 1;
        while (layerEnd < records.size() && place(layerEnd) != nullptr
            && place(layerEnd)->layerIndex == first->layerIndex)
            ++layerEnd;
        const qint64 span = qint64(place(layerEnd - 1)->sequence) - first->sequence + 1;
        if (2 * qint64(layerEnd - begin) < span) {
            runs.push_back({ begin, layerEnd, true });
            begin = layerEnd;
            continue;
        }
        while (begin < layerEnd) {
            qsizetype end = begin + 1;
            while (end < layerEnd
                && qint64(place(end)->sequence) - place(begin)->sequence + 1
                    <= 4 * qint64(end + 1 - begin) + 64)
                ++end;
            runs.push_back({ begin, end, false });
            begin = end;
        }
    }
    return runs;
}

std::string GdalShapefileFeatureSource::locatorRunFilter(
    OGRLayer& layer, const LocatorRun& run, const QList<int>& records) const
{
    const char* fidColumn = layer.GetFIDColumn();
    if (fidColumn == nullptr || *fidColumn == '\0' || run.begin >= run.end)
        return {};
    const std::string column = GdalFeatureReader::quotedIdentifier(fidColumn);
    const qint64 first = locators[records.at(run.begin)].fid;
    const qint64 last = locators[records.at(run.end - 1)].fid;
    if (!run.listed)
        return column + " >= " + std::to_string(first) + " AND " + column + " <= " + std::to_string(last);
    std::string filter = column + " IN (";
    for (qsizetype at = run.begin; at < run.end; ++at) {
        if (at > run.begin)
            filter += ',';
        filter += std::to_string(locators[records.at(at)].fid);
    }
    return filter + ')';
}

bool GdalShapefileFeatureSource::readWindowPart(const WindowReadPart& part, const GisExtent& window,
    const QStringList& fieldNames, const std::function<int(const GisFeatureRecord&)>& wantFeature,
    const std::function<bool(const WindowReadRecord&)>& visit,
    const std::function<bool()>& stopRequested) const
{
    if (!windowReadable())
        return false;
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    // A dataset is leased when the part first needs the file: records whose
    // geometry their locators give read nothing, and a dataset opened for
    // them would read a file whose open reads it whole once more.
    GdalDatasetPool::Lease lease;
    GDALDataset* dataset = nullptr;
    const auto leaseDataset = [&]() -> GDALDataset* {
        if (!lease) {
            lease = datasetForCurrentThread();
            dataset = lease.dataset();
        }
        return dataset;
    };
    PartScratch& scratch = partScratch;
    // A rare geometry of millions of points does not leave its room with
    // the thread once the part is read; the usual ones keep theirs.
    struct TrimDecoded
    {
        GisFeatureGeometry& decoded;
        ~TrimDecoded()
        {
            const std::size_t room = std::size_t(decoded.points.capacity()) * sizeof(GisShapePoint)
                + std::size_t(decoded.partStarts.capacity()) * sizeof(int);
            if (room > Core::Common::ThreadScratchBytes::WorkingBytes)
                decoded = GisFeatureGeometry();
        }
    } trimDecoded { scratch.decoded };
    const bool withFields = !fieldNames.isEmpty();
    // What query(window) holds, tested as the query tests.
    WindowTest test(*this, window);
    const auto holds = [&](const GisFeatureRecord& summary, const OGRGeometry* geometry) {
        return test.holds(summary, geometry);
    };
    scratch.values.assign(std::size_t(fieldNames.size()), QVariant());
    // Geometries decoded here count among the source's decodes.
    qint64 decodes = 0;
    struct DecodeCount
    {
        GisFeatureGeometryCache& cache;
        qint64& count;
        ~DecodeCount() { cache.countDecodesOutside(count); }
    } decodeCount { geometryCache, decodes };
    const auto decode = [&](const OGRGeometry* geometry, const GisFeatureRecord& summary) {
        ++decodes;
        return decodeReusing(geometry, summary.shapeType, summary.extent, scratch.decoded);
    };

    // The fields asked for, by index in a layer's definition (-1: the layer
    // has no such field, whose value is then null).
    const auto fieldIndexesOf = [&](OGRLayer& layer) {
        std::vector<int> indexes;
        const OGRFeatureDefn* definition = layer.GetLayerDefn();
        for (const QString& name : fieldNames)
            indexes.push_back(definition != nullptr
                    ? GdalAttributePrefetch::fieldIndexForName(*definition, name.trimmed())
                    : -1);
        return indexes;
    };
    const auto readValues = [&](const OGRFeature* feature, const std::vector<int>& indexes) {
        for (std::size_t i = 0; i < indexes.size(); ++i)
            scratch.values[i] = GdalAttributePrefetch::variantFromFeatureField(feature, indexes[i]);
    };
    // Reads only the asked fields the layer has, with no spatial filter of
    // its own (the window's test is ours).
    const auto prepareLayer = [&](OGRLayer& layer, const std::vector<int>& indexes) {
        std::vector<int> kept;
        for (const int index : indexes) {
            if (index >= 0)
                kept.push_back(index);
        }
        if (layer.GetSpatialFilter() != nullptr)
            layer.SetSpatialFilter(nullptr);
        lease.reader()->readOnlyFields(layer, kept);
    };
    // A feature read through OGR (record = FID, or its place in the map):
    // offered when the window holds it, with its geometry decoded and its
    // values read as asked. False when the visit ends the read.
    const auto offerFeature
        = [&](const OGRFeature& feature, int record, int layerShapeType, const std::vector<int>& indexes) {
              WindowReadRecord item;
              item.geometry = feature.GetGeometryRef();
              item.summary.recordIndex = record;
              item.summary.shapeType
                  = item.geometry ? mapGeometryType(item.geometry->getGeometryType()) : layerShapeType;
              item.summary.extent = geometryExtent(item.geometry);
              if (!holds(item.summary, item.geometry))
                  return true;
              const int needs = wantFeature(item.summary);
              if ((needs & ReadGeometry) != 0 && decode(item.geometry, item.summary))
                  item.decoded = &scratch.decoded;
              if (withFields && (needs & ReadFields) != 0) {
                  readValues(&feature, indexes);
                  item.values = scratch.values.data();
              }
              return visit(item);
          };

    if (usesLocatorTable) {
        // Records of one layer in record order are its features in the
        // layer's order. A GeoPackage or SQLite layer whose FIDs ascend with
        // that order is read in runs of its rows, each run one statement
        // over a range of FIDs (or the FIDs listed), whatever the FIDs are;
        // other layers are read feature by feature, by FID where the driver
        // fetches so, else on in sequence to each feature's place (one pass
        // for the part, which for such a layer is the whole window).
        bool byRuns = false;
        std::vector<LocatorRun> runs;
        bool runsDecided = false;
        std::size_t runIndex = 0;
        // The run whose statement is open, and its feature read past the one
        // asked for.
        std::size_t openRun = std::size_t(-1);
        OGRFeatureUniquePtr pending;
        std::optional<GIntBig> pendingAfter;
        bool inOrder = true;
        bool halted = false;
        const auto stopped = [&] {
            halted = halted || (stopRequested && stopRequested());
            return halted;
        };
        int currentLayerIndex = -1;
        OGRLayer* layer = nullptr;
        std::vector<int> fieldIndexes;
        const auto fromRun = [&](qsizetype at, const FeatureLocator& locator) -> OGRFeatureUniquePtr {
            while (runIndex < runs.size() && runs[runIndex].end <= at)
                ++runIndex;
            if (runIndex >= runs.size() || runs[runIndex].begin > at)
                return nullptr;
            if (openRun != runIndex) {
                const std::string filter = locatorRunFilter(*layer, runs[runIndex], part.records);
                if (filter.empty() || layer->SetAttributeFilter(filter.c_str()) != OGRERR_NONE) {
                    inOrder = false;
                    return nullptr;
                }
                layer->ResetReading();
                openRun = runIndex;
                pending.reset();
                pendingAfter.reset();
            }
            for (;;) {
                if (!pending) {
                    pending.reset(layer->GetNextFeature());
                    if (!pending)
                        return nullptr;
                    if (pendingAfter && pending->GetFID() <= *pendingAfter) {
                        // Not in FID order after all: each feature by its
                        // FID from here on.
                        pending.reset();
                        inOrder = false;
                        return nullptr;
                    }
                    pendingAfter = pending->GetFID();
                }
                const GIntBig fid = pending->GetFID();
                if (fid == locator.fid)
                    return std::move(pending);
                if (fid > locator.fid)
                    return nullptr;
                pending.reset();
            }
        };
        for (qsizetype at = 0; at < part.records.size(); ++at) {
            const int record = part.records.at(at);
            if (record < 0 || record >= locators.size())
                continue;
            const FeatureLocator& locator = locators[record];
            WindowReadRecord item;
            item.summary.recordIndex = record;
            item.summary.shapeType = locator.shapeType;
            item.summary.extent = locator.extent;
            if (!holds(item.summary, nullptr))
                continue;
            const int needs = wantFeature(item.summary);
            const bool wanted = (needs & ReadGeometry) != 0;
            const bool valuesWanted = withFields && (needs & ReadFields) != 0;
            if (wanted && !valuesWanted) {
                // Kept with the locator, or the locator's point: no read at
                // all.
                if (locator.hasGeometry) {
                    if (!locator.geometry.get().points.isEmpty())
                        item.decoded = &locator.geometry.get();
                    if (!visit(item))
                        return false;
                    continue;
                }
                if (pointOfLocator(locator, scratch.decoded)) {
                    item.decoded = &scratch.decoded;
                    if (!visit(item))
                        return false;
                    continue;
                }
            }
            if (!wanted && !valuesWanted) {
                if (!visit(item))
                    return false;
                continue;
            }
            if (leaseDataset() == nullptr)
                return false;
            GdalFeatureReader& reader = *lease.reader();
            if (!runsDecided) {
                runsDecided = true;
                byRuns = locatorFidsAscending && GdalFeatureReader::readsFidsOfSql(dataset);
                if (byRuns)
                    runs = locatorRuns(part.records);
            }
            if (locator.layerIndex != currentLayerIndex) {
                if (layer != nullptr && openRun != std::size_t(-1))
                    layer->SetAttributeFilter(nullptr);
                openRun = std::size_t(-1);
                pending.reset();
                currentLayerIndex = locator.layerIndex;
                layer = currentLayerIndex >= 0 && currentLayerIndex < dataset->GetLayerCount()
                    ? dataset->GetLayer(currentLayerIndex)
                    : nullptr;
                if (layer != nullptr) {
                    fieldIndexes = fieldIndexesOf(*layer);
                    prepareLayer(*layer, fieldIndexes);
                }
            }
            OGRFeatureUniquePtr feature;
            if (layer != nullptr) {
                if (byRuns && inOrder) {
                    feature = fromRun(at, locator);
                    if (!inOrder) {
                        // The reader's reads start from a layer without the
                        // runs' filter.
                        layer->SetAttributeFilter(nullptr);
                        openRun = std::size_t(-1);
                        reader.forgetReadPosition();
                    }
                }
                if (!feature && !(byRuns && inOrder) && !halted) {
                    if (fetchesByFid(locator.layerIndex, locator.fid))
                        feature = reader.featureByFid(*layer, locator.fid);
                    if (!feature && locator.sequence >= 0)
                        feature = reader.featureAtPosition(*layer, locator.sequence, locator.fid, stopped);
                }
            }
            if (halted)
                break;
            if (feature) {
                carryToLayerSystem(lease, locator.layerIndex, feature.get());
                item.geometry = feature->GetGeometryRef();
                if (wanted) {
                    if (locator.hasGeometry) {
                        if (!locator.geometry.get().points.isEmpty())
                            item.decoded = &locator.geometry.get();
                    } else {
                        if (decode(item.geometry, item.summary))
                            item.decoded = &scratch.decoded;
                    }
                }
                if (valuesWanted) {
                    readValues(feature.get(), fieldIndexes);
                    item.values = scratch.values.data();
                }
            }
            if (!visit(item))
                return false;
        }
        pending.reset();
        if (layer != nullptr && openRun != std::size_t(-1)) {
            layer->SetAttributeFilter(nullptr);
            layer->ResetReading();
        }
        if (lease)
            lease.reader()->forgetReadPosition();
        return !halted;
    }

    if (leaseDataset() == nullptr)
        return false;
    GdalFeatureReader& reader = *lease.reader();
    OGRLayer* layer = std::max(sourceLayerIndex, 0) < dataset->GetLayerCount()
        ? dataset->GetLayer(std::max(sourceLayerIndex, 0))
        : nullptr;
    if (layer == nullptr)
        return false;
    const int layerShapeType = mapGeometryType(layer->GetGeomType());

    if (!sqlLayer && part.wholeLayer) {
        const std::vector<int> fieldIndexes = fieldIndexesOf(*layer);
        prepareLayer(*layer, fieldIndexes);
        return readWholeLayerPart(
            reader, *layer, window, stopRequested, [&](const OGRFeature& feature, int record) {
                return offerFeature(feature, record, layerShapeType, fieldIndexes);
            });
    }

    if (!sqlLayer) {
        // Records the spatial filter found (record = FID), each fetched by
        // its FID, on in sequence where they follow each other; a layer
        // without random read is only ever read on in sequence.
        const std::vector<int> fieldIndexes = fieldIndexesOf(*layer);
        prepareLayer(*layer, fieldIndexes);
        const bool inSequence = readingOfLayer(std::max(sourceLayerIndex, 0)) == LayerReading::InSequence;
        bool halted = false;
        const auto stopped = [&] {
            halted = halted || (stopRequested && stopRequested());
            return halted;
        };
        for (const int record : part.records) {
            OGRFeatureUniquePtr feature = inSequence ? reader.featureInSequence(*layer, record, stopped)
                                                     : reader.featureByFid(*layer, record);
            if (halted)
                break;
            if (feature && !offerFeature(*feature, record, layerShapeType, fieldIndexes)) {
                reader.forgetReadPosition();
                return false;
            }
        }
        reader.forgetReadPosition();
        return !halted;
    }

    const char* fidColumn = layer->GetFIDColumn();
    if (fidColumn == nullptr || *fidColumn == '\0')
        return false;
    // The plan made the map hold every FID of its parts.
    const FidRecordMap* map = fidsMapped ? fidRecords(false, dataset, stopRequested) : nullptr;
    if (fidsMapped && map == nullptr)
        return false;
    const std::vector<int> fieldIndexes = fieldIndexesOf(*layer);
    prepareLayer(*layer, fieldIndexes);
    const std::string column = GdalFeatureReader::quotedIdentifier(fidColumn);
    qsizetype candidate = 0;
    int lastRecord = -1;
    bool ok = true;
    for (const FidRun& run : fidRuns(part)) {
        const std::string filter = fidFilter(column, run, part);
        if (layer->SetAttributeFilter(filter.c_str()) != OGRERR_NONE) {
            ok = false;
            break;
        }
        layer->ResetReading();
        for (;;) {
            OGRFeatureUniquePtr feature(layer->GetNextFeature());
            if (!feature)
                break;
            const GIntBig fid = feature->GetFID();
            if (fid < run.first || fid > run.last)
                continue;
            const int record = map != nullptr ? map->recordOf(fid, lastRecord) : recordOfFid(fid);
            if (record < 0)
                continue;
            if (!part.candidates.isEmpty()) {
                while (candidate < part.candidates.size() && part.candidates.at(candidate) < fid)
                    ++candidate;
                if (candidate >= part.candidates.size() || part.candidates.at(candidate) != fid)
                    continue;
            }
            lastRecord = record;
            if (!offerFeature(*feature, record, layerShapeType, fieldIndexes)) {
                ok = false;
                break;
            }
        }
        if (!ok)
            break;
    }
    layer->SetAttributeFilter(nullptr);
    layer->ResetReading();
    reader.forgetReadPosition();
    return ok;
}

bool GdalShapefileFeatureSource::readWholeLayerPart(GdalFeatureReader& reader, OGRLayer& layer,
    const GisExtent& window, const std::function<bool()>& stopRequested,
    const std::function<bool(const OGRFeature&, int)>& offer) const
{
    // One pass over the layer, the window its spatial filter: the driver
    // leaves out what misses the window (by bounds; the window's test, in
    // `offer`, settles a feature on its edge as OGR's filter does), and
    // gives the records in ascending FIDs, which the open made sure of.
    reader.forgetReadPosition();
    if (sourceExtent.isEmpty() || !window.contains(sourceExtent.xMin(), sourceExtent.yMin())
        || !window.contains(sourceExtent.xMax(), sourceExtent.yMax()))
        layer.SetSpatialFilterRect(window.xMin(), window.yMin(), window.xMax(), window.yMax());
    else
        layer.SetSpatialFilter(nullptr);
    layer.ResetReading();
    GdalReadCounts::Snapshot counted;
    ++counted.sequentialPasses;
    // What the pass learns of each record is remembered for record(), as a
    // query's read is: a pass asking a record's bounds after the read does
    // not read the layer again for it.
    std::vector<GisFeatureRecord> seen;
    const int layerShapeType = mapGeometryType(layer.GetGeomType());
    bool ok = true;
    int lastRecord = -1;
    for (qint64 read = 1;; ++read) {
        if (read % 64 == 0 && stopRequested && stopRequested()) {
            ok = false;
            break;
        }
        OGRFeatureUniquePtr feature(layer.GetNextFeature());
        if (!feature)
            break;
        ++counted.featuresRead;
        const int record = recordOfFid(feature->GetFID());
        if (record < 0)
            continue;
        if (record <= lastRecord) {
            // Not ascending after all (the file changed since the open):
            // the read fails, and its pass reads on its own.
            ok = false;
            break;
        }
        lastRecord = record;
        if (recordMemo.capacity() > 0) {
            const OGRGeometry* geometry = feature->GetGeometryRef();
            GisFeatureRecord& summary = seen.emplace_back();
            summary.recordIndex = record;
            summary.shapeType = geometry ? mapGeometryType(geometry->getGeometryType()) : layerShapeType;
            summary.extent = geometryExtent(geometry);
            if (seen.size() >= std::size_t(GdalShapefileFeatureSourceRecordMemo::kBlockSize)) {
                recordMemo.store(seen);
                seen.clear();
            }
        }
        if (!offer(*feature, record)) {
            ok = false;
            break;
        }
    }
    recordMemo.store(seen);
    layer.SetSpatialFilter(nullptr);
    layer.ResetReading();
    readCounters.add(counted);
    return ok;
}

} // namespace Quillmere::Viewer::FeatureSources

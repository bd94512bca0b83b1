// Reading a window of GdalShapefileFeatureSource in parts: the records of the
// window cut into runs of consecutive records, each read in record order by
// one thread, geometry and the asked fields together.

#include "core/common/ThreadScratch.h"
#include "viewer/feature_sources/GdalAttributePrefetch.h"
#include "viewer/feature_sources/GdalFeatureReader.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/feature_sources/GdalSqlTableKey.h"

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

} // namespace

bool GdalShapefileFeatureSource::windowReadable() const
{
    return opened && !osmSource;
}

bool GdalShapefileFeatureSource::planWindowRead(
    const GisExtent& window, int partRecords, QList<WindowReadPart>& parts) const
{
    parts.clear();
    if (!windowReadable() || window.isEmpty())
        return false;
    partRecords = std::max(partRecords, 1);

    if (usesLocatorTable || !sqlLayer) {
        // The records the query gives, ascending: from the table, or from
        // OGR's spatial filter, whose records are then read by FID.
        const QList<int> records = query(window);
        for (qsizetype start = 0; start < records.size(); start += partRecords) {
            WindowReadPart part;
            part.records = records.mid(start, partRecords);
            part.rows = part.records.size();
            parts.append(std::move(part));
        }
        return true;
    }

    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    GdalDatasetPool::Lease lease = datasetForCurrentThread();
    GDALDataset* dataset = lease.dataset();
    OGRLayer* layer = dataset != nullptr && std::max(sourceLayerIndex, 0) < dataset->GetLayerCount()
        ? dataset->GetLayer(std::max(sourceLayerIndex, 0))
        : nullptr;
    const char* fidColumn = layer != nullptr ? layer->GetFIDColumn() : nullptr;
    if (layer == nullptr || fidColumn == nullptr || *fidColumn == '\0')
        return false;
    lease.reader()->forgetReadPosition();

    if (scansWindow(window)) {
        // Every row of the table, in ranges of FIDs that each hold about
        // partRecords rows: a large window is read whole in sequence, as the
        // query reads it. The ranges depend on the table alone, so they are
        // found once for the source.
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
        // others through its locator table).
        const qint64 fid = row->GetFieldAsInteger64(0);
        if (fid >= 0 && fid < std::numeric_limits<int>::max())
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

std::shared_ptr<const GdalShapefileFeatureSource::TableParts> GdalShapefileFeatureSource::tablePartsOf(
    GDALDataset& dataset, OGRLayer& layer, int partRecords) const
{
    // Found once under the lock: a second thread asking meanwhile waits for
    // the same answer instead of asking the table again.
    std::lock_guard lock(tablePartsMutex);
    if (tableParts && tableParts->partRecords == partRecords)
        return tableParts;
    const GdalSqlTableKey key(dataset, layer);
    const std::optional<GdalSqlTableKey::Range> range = key.range();
    // Every FID is a record here (a table with others is read through the
    // locator table).
    if (!range || (!range->empty && (range->first < 0 || range->last >= std::numeric_limits<int>::max())))
        return nullptr;
    auto made = std::make_shared<TableParts>();
    made->partRecords = partRecords;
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

bool GdalShapefileFeatureSource::readWindowPart(const WindowReadPart& part, const GisExtent& window,
    const QStringList& fieldNames, const std::function<int(const GisFeatureRecord&)>& wantFeature,
    const std::function<bool(const WindowReadRecord&)>& visit) const
{
    if (!windowReadable())
        return false;
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    GdalDatasetPool::Lease lease = datasetForCurrentThread();
    GDALDataset* dataset = lease.dataset();
    if (dataset == nullptr)
        return false;
    GdalFeatureReader& reader = *lease.reader();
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
        reader.readOnlyFields(layer, kept);
    };
    // A feature read through OGR (record = FID): offered when the window
    // holds it, with its geometry decoded and its values read as asked.
    // False when the visit ends the read.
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
        int currentLayerIndex = -1;
        OGRLayer* layer = nullptr;
        std::vector<int> fieldIndexes;
        for (const int record : part.records) {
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
            if (wanted && locator.hasGeometry && !valuesWanted) {
                // Kept with the locator: no read at all.
                if (!locator.geometry.get().points.isEmpty())
                    item.decoded = &locator.geometry.get();
                if (!visit(item))
                    return false;
                continue;
            }
            if (!wanted && !valuesWanted) {
                if (!visit(item))
                    return false;
                continue;
            }
            if (locator.layerIndex != currentLayerIndex) {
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
            if (layer != nullptr && locator.fid >= 0)
                feature = reader.featureByFid(*layer, locator.fid);
            if (!feature && layer != nullptr && locator.sequence >= 0) {
                // A driver without fetching by FID: read the layer from its
                // start up to the feature's place in the sequence.
                reader.forgetReadPosition();
                layer->ResetReading();
                for (int position = 0;; ++position) {
                    OGRFeatureUniquePtr next(layer->GetNextFeature());
                    if (!next || position == locator.sequence) {
                        feature = std::move(next);
                        break;
                    }
                }
                reader.forgetReadPosition();
            }
            if (feature) {
                carryToLayerSystem(lease, locator.layerIndex, feature.get());
                item.geometry = feature->GetGeometryRef();
                if (wanted) {
                    if (locator.hasGeometry) {
                        if (!locator.geometry.get().points.isEmpty())
                            item.decoded = &locator.geometry.get();
                    } else if (decode(item.geometry, item.summary)) {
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
        reader.forgetReadPosition();
        return true;
    }

    OGRLayer* layer = std::max(sourceLayerIndex, 0) < dataset->GetLayerCount()
        ? dataset->GetLayer(std::max(sourceLayerIndex, 0))
        : nullptr;
    if (layer == nullptr)
        return false;
    const int layerShapeType = mapGeometryType(layer->GetGeomType());

    if (!sqlLayer) {
        // Records the spatial filter found (record = FID), each fetched by
        // its FID, on in sequence where they follow each other.
        const std::vector<int> fieldIndexes = fieldIndexesOf(*layer);
        prepareLayer(*layer, fieldIndexes);
        for (const int record : part.records) {
            OGRFeatureUniquePtr feature = reader.featureByFid(*layer, record);
            if (feature && !offerFeature(*feature, record, layerShapeType, fieldIndexes)) {
                reader.forgetReadPosition();
                return false;
            }
        }
        reader.forgetReadPosition();
        return true;
    }

    const char* fidColumn = layer->GetFIDColumn();
    if (fidColumn == nullptr || *fidColumn == '\0')
        return false;
    const std::vector<int> fieldIndexes = fieldIndexesOf(*layer);
    prepareLayer(*layer, fieldIndexes);
    const std::string column = GdalFeatureReader::quotedIdentifier(fidColumn);
    qsizetype candidate = 0;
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
            if (fid < run.first || fid > run.last || fid < 0 || fid > std::numeric_limits<int>::max())
                continue;
            if (!part.candidates.isEmpty()) {
                while (candidate < part.candidates.size() && part.candidates.at(candidate) < fid)
                    ++candidate;
                if (candidate >= part.candidates.size() || part.candidates.at(candidate) != fid)
                    continue;
            }
            if (!offerFeature(*feature, static_cast<int>(fid), layerShapeType, fieldIndexes)) {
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

} // namespace Quillmere::Viewer::FeatureSources

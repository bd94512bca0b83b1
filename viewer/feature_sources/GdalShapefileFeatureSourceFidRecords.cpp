// The records of a GeoPackage or SQLite table of GdalShapefileFeatureSource
// whose FIDs are not records themselves: its FIDs in ascending order, read
// from the table's key on first use.

#include "viewer/feature_sources/FidRecordMap.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/feature_sources/GdalSqlTableKey.h"

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <optional>

namespace Quillmere::Viewer::FeatureSources {

const FidRecordMap* GdalShapefileFeatureSource::fidRecords(
    bool followFile, GDALDataset* dataset, const std::function<bool()>& stopRequested) const
{
    if (!fidsMapped)
        return nullptr;
    const FidRecordMap* now = currentFidRecords.load(std::memory_order_acquire);
    if (now != nullptr && !followFile)
        return now;
    // Made and extended under the lock: a second thread asking meanwhile
    // waits for the same map instead of reading the key again.
    std::lock_guard lock(fidRecordsMutex);
    now = currentFidRecords.load(std::memory_order_relaxed);
    // Taken before the key is read: a change made while it is read is
    // followed on the next look.
    const TableStamp stamp = tableStampOf(sourcePath);
    if (now != nullptr && (!followFile || stamp == fidRecordsStamp))
        return now;

    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    GdalDatasetPool::Lease lease;
    if (dataset == nullptr) {
        lease = datasetForCurrentThread();
        dataset = lease.dataset();
    }
    const int layerIndex = std::max(sourceLayerIndex, 0);
    OGRLayer* layer = dataset != nullptr && layerIndex < dataset->GetLayerCount()
        ? dataset->GetLayer(layerIndex)
        : nullptr;
    if (layer == nullptr)
        return now;
    const GdalSqlTableKey key(*dataset, *layer);
    const auto stopped = [&] { return stopRequested && stopRequested(); };
    std::vector<qint64> fids;
    std::shared_ptr<const FidRecordMap> made;
    if (now != nullptr) {
        // Rows appended past the last FID become the next records; the
        // records already there keep their numbers (a row put between them
        // is no record until the source opens again).
        if (!key.fids(fids, now->lastFid(), stopped))
            return now;
        if (!fids.empty())
            made = std::make_shared<const FidRecordMap>(now->extendedBy(fids));
    } else {
        // A GeoPackage's spatial index keeps the FIDs of the rows it
        // indexes in a table of their own, a small fraction of the table's
        // pages: where it holds as many as the count the file keeps of the
        // table's rows, every row has its entry there (a row without
        // geometry has none), and the key itself need not be walked.
        const GDALDriver* driver = dataset->GetDriver();
        const std::string ids
            = driver != nullptr && EQUAL(driver->GetDescription(), "GPKG") && sourceFeatureCount > 0
            ? GdalSqlTableKey::spatialIndexIdTable(*layer)
            : std::string();
        if (ids.empty() && fidRecordsFromIndex) {
            fidRecordsFromIndex = false;
            fidRecordsRead.clear();
        }
        std::vector<qint64>& read = fidRecordsRead;
        for (;;) {
            // The count is the file's claim: room for no more than this up
            // front, the rest only for rows actually read.
            if (read.empty())
                read.reserve(std::size_t(std::clamp(sourceFeatureCount, 0, 1 << 22)));
            // A read that was stopped goes on from the last FID it read: a
            // render that a pan replaces does not start it over.
            const std::optional<qint64> after = read.empty() ? std::nullopt : std::optional(read.back());
            const bool whole = key.fids(read, after, stopped, fidRecordsFromIndex ? ids : std::string());
            if (!whole && stopped())
                return nullptr;
            if (fidRecordsFromIndex && (!whole || qint64(read.size()) != qint64(sourceFeatureCount))) {
                fidRecordsFromIndex = false;
                read.clear();
                continue;
            }
            if (!whole || !FidRecordMap::mappable(read)) {
                read.clear();
                return nullptr;
            }
            break;
        }
        made = std::make_shared<const FidRecordMap>(std::move(read));
        fidRecordsRead = std::vector<qint64>();
    }
    fidRecordsStamp = stamp;
    if (made) {
        fidRecordMaps.push_back(made);
        now = made.get();
        currentFidRecords.store(now, std::memory_order_release);
    }
    return now;
}

qint64 GdalShapefileFeatureSource::fidOfRecord(int record, GDALDataset* dataset) const
{
    if (!fidsMapped)
        return record;
    const FidRecordMap* map = fidRecords(false, dataset);
    return map != nullptr ? map->fidOf(record) : -1;
}

} // namespace Quillmere::Viewer::FeatureSources

#include "formats/gdal/GdalTableRowIds.h"
#include "formats/gdal/GdalVectorRowScan.h"
#include "viewer/feature_sources/FidRecords.h"
#include "viewer/feature_sources/GdalFeatureReader.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include <gdal_priv.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace Quillmere::Viewer::FeatureSources {

// The FIDs of the layer's rows. Most layers number their features 1..n (a
// GeoPackage) or 0..n-1 in row order; such a run is kept as its first FID
// alone, anything else as the FID of each row plus (FID, row) pairs sorted
// by FID.
struct GdalShapefileFeatureSource::LayerRowTable
{
    bool run = true;
    GIntBig firstFid = 0;
    int rowCount = 0;
    std::vector<GIntBig> fidsByRow;
    std::vector<std::pair<GIntBig, int>> rowsByFid;

    int rowOf(GIntBig fid) const
    {
        if (run)
            return fid >= firstFid && quint64(fid) - quint64(firstFid) < quint64(rowCount)
                ? int(quint64(fid) - quint64(firstFid))
                : -1;
        const auto found
            = std::lower_bound(rowsByFid.begin(), rowsByFid.end(), std::pair<GIntBig, int>(fid, -1));
        return found != rowsByFid.end() && found->first == fid ? found->second : -1;
    }

    GIntBig fidOf(int row) const
    {
        if (row < 0 || row >= rowCount)
            return -1;
        return run ? GIntBig(quint64(firstFid) + quint64(row)) : fidsByRow[std::size_t(row)];
    }
};

std::shared_ptr<const GdalShapefileFeatureSource::LayerRowTable> GdalShapefileFeatureSource::layerRows() const
{
    // Read once under the table's own lock: a second thread asking meanwhile
    // waits for the same answer instead of reading again.
    std::lock_guard<std::mutex> lock(layerRowTableMutex);
    if (layerRowTable)
        return layerRowTable;
    GdalDatasetPool::Lease lease = datasetForCurrentThread();
    GDALDataset* dataset = lease.dataset();
    if (dataset == nullptr)
        return nullptr;
    const int layerIndex = std::max(sourceLayerIndex, 0);
    OGRLayer* layer = dataset->GetLayer(layerIndex);
    if (layer == nullptr)
        return nullptr;
    GdalFeatureReader& reader = *lease.reader();
    // The scan moves the layer's read position; only the geometry decides
    // whether a feature takes a row, so the fields stay unread.
    reader.forgetReadPosition();
    reader.readFields(*layer, false);
    auto built = std::make_shared<LayerRowTable>();
    const auto addRow = [&built](GIntBig fid, int row) {
        if (row == 0) {
            built->firstFid = fid;
        } else if (built->run
            && (fid < built->firstFid || quint64(fid) - quint64(built->firstFid) != quint64(row))) {
            built->run = false;
            built->fidsByRow.reserve(std::size_t(row) * 2);
            for (int earlier = 0; earlier < row; ++earlier)
                built->fidsByRow.push_back(built->firstFid + earlier);
        }
        if (!built->run)
            built->fidsByRow.push_back(fid);
        built->rowCount = row + 1;
    };
    // A GeoPackage table's ids come from SQLite where that numbers the rows
    // as the scan does, without decoding every geometry.
    if (const std::optional<std::vector<qint64>> ids
        = Formats::Common::Gdal::GdalTableRowIds::read(*dataset, *layer)) {
        for (std::size_t row = 0; row < ids->size(); ++row)
            addRow(GIntBig((*ids)[row]), int(row));
    } else {
        Formats::Common::Gdal::GdalVectorRowScan scan(*dataset, layerIndex);
        while (scan.next())
            addRow(scan.feature()->GetFID(), scan.row());
    }
    reader.forgetReadPosition();
    if (!built->run) {
        built->rowsByFid.reserve(built->fidsByRow.size());
        for (std::size_t row = 0; row < built->fidsByRow.size(); ++row)
            built->rowsByFid.emplace_back(built->fidsByRow[row], int(row));
        std::sort(built->rowsByFid.begin(), built->rowsByFid.end());
    }
    layerRowTable = std::move(built);
    return layerRowTable;
}

int GdalShapefileFeatureSource::layerRowOfRecord(int record) const
{
    if (!opened || record < 0)
        return -1;
    // The locator table is numbered as the layer's rows.
    if (usesLocatorTable)
        return record < locators.size() ? record : -1;
    const qint64 fid = fidOfRecord(record);
    if (fid == OGRNullFID)
        return -1;
    const std::shared_ptr<const LayerRowTable> table = layerRows();
    return table ? table->rowOf(fid) : -1;
}

int GdalShapefileFeatureSource::recordOfLayerRow(int row) const
{
    if (!opened || row < 0)
        return -1;
    if (usesLocatorTable)
        return row < locators.size() ? row : -1;
    const std::shared_ptr<const LayerRowTable> table = layerRows();
    if (!table)
        return -1;
    const GIntBig fid = table->fidOf(row);
    if (!fidsMapped)
        return recordOfFid(fid);
    const FidRecordMap* map = fidRecords(false);
    return map != nullptr && fid != OGRNullFID ? map->recordOf(fid) : -1;
}

bool GdalShapefileFeatureSource::featureOfRecord(int record, int& layerIndex, qint64& fid) const
{
    if (!opened || record < 0)
        return false;
    if (usesLocatorTable) {
        if (record >= locators.size() || locators.at(record).fid == OGRNullFID)
            return false;
        layerIndex = locators.at(record).layerIndex;
        fid = locators.at(record).fid;
        return true;
    }
    const qint64 found = fidOfRecord(record);
    if (found == OGRNullFID)
        return false;
    layerIndex = std::max(sourceLayerIndex, 0);
    fid = found;
    return true;
}

int GdalShapefileFeatureSource::layerRowCount() const
{
    if (!opened)
        return 0;
    if (usesLocatorTable)
        return int(locators.size());
    const std::shared_ptr<const LayerRowTable> table = layerRows();
    return table ? table->rowCount : 0;
}

} // namespace Quillmere::Viewer::FeatureSources

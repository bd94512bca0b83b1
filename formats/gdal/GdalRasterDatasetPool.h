#pragma once

#include "formats/gdal/GdalSlotPool.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

class GDALDataset;

namespace Quillmere::Formats::Common::Gdal {

// The GDAL datasets through which the threads reading one raster reach its
// file. A GDAL dataset must not be used by two threads at once, so each read
// leases one for its own duration, and reads on different threads run side
// by side, each on its own dataset; a returned dataset waits idle for the
// next lease (GdalSlotPool), preferably by the thread that used it last,
// whose blocks are still in GDAL's block cache under that dataset. At most
// kMaxIdleDatasets stay open between reads.
class GdalRasterDatasetPool
{
public:
    // Room for the render workers and the GUI thread, with a few to spare.
    static constexpr std::size_t kMaxIdleDatasets = GdalSlotPool<GDALDataset>::kMaxIdle;

    // Closes a dataset with GDALClose.
    struct DatasetCloser
    {
        void operator()(GDALDataset* dataset) const;
    };
    using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

    // One dataset for the lease holder alone, given back when the lease ends.
    class Lease
    {
    public:
        Lease() = default;

        // Null for an empty lease.
        GDALDataset* dataset() const { return m_lease.get(); }
        explicit operator bool() const { return static_cast<bool>(m_lease); }
        // Gives the dataset back now.
        void release() { m_lease.release(); }

    private:
        friend class GdalRasterDatasetPool;
        explicit Lease(GdalSlotPool<GDALDataset, DatasetCloser>::Lease lease)
            : m_lease(std::move(lease))
        {
        }

        GdalSlotPool<GDALDataset, DatasetCloser>::Lease m_lease;
    };

    GdalRasterDatasetPool();
    ~GdalRasterDatasetPool();
    GdalRasterDatasetPool(const GdalRasterDatasetPool&) = delete;
    GdalRasterDatasetPool& operator=(const GdalRasterDatasetPool&) = delete;

    // GDALOpen of the path, read-only; null when GDAL cannot open it. Opens
    // of every pool in the process run one at a time: some raster drivers
    // (GeoPackage through SpatiaLite) change process-wide state such as the
    // C locale while they open, which two threads must not do at once.
    // `quiet` keeps GDAL's error messages off the process's standard error.
    static DatasetPtr openDataset(const QString& path, bool quiet);

    // Opens a further dataset of the path for a lease, quietly; null when it
    // cannot. Called on the leasing thread, outside the pool's lock.
    using Opener = std::function<DatasetPtr(const QString& path)>;

    // Closes the idle datasets and starts over on `path`, with `first` (an
    // open dataset of that path, or null) as the first idle one; an empty
    // path leaves the pool without datasets, and every lease empty. A
    // dataset leased before the call is closed when it comes back. Further
    // datasets are opened by `opener`, or by a quiet openDataset without one.
    void reset(const QString& path, DatasetPtr first, Opener opener = {});

    // An idle dataset, or a new one opened for this lease. When the file
    // cannot be opened again (moved away, out of file descriptors) the lease
    // waits for a dataset another thread gives back, so reads go on one at a
    // time rather than fail. Empty when the pool has no path, or no dataset
    // is left to wait for.
    Lease acquire();

    std::size_t idleCount() const;

private:
    // Before the pool, so that it outlives the pool's place in the budget,
    // whose closing asks whether the path still opens.
    QString m_path;
    Opener m_opener;
    // Its lock guards the path and the opener together with the pool's
    // generation.
    GdalSlotPool<GDALDataset, DatasetCloser> m_pool;
};

} // namespace Quillmere::Formats::Common::Gdal

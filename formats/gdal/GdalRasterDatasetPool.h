#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

class GDALDataset;

namespace Quillmere::Formats::Common::Gdal {

// The GDAL datasets through which the threads reading one raster reach its
// file. A GDAL dataset must not be used by two threads at once, so each read
// leases one for its own duration, and reads on different threads run side
// by side, each on its own dataset; a returned dataset waits idle for the
// next lease, preferably by the thread that used it last, whose blocks are
// still in GDAL's block cache under that dataset.
//
// At most kMaxIdleDatasets stay open between reads; any more, opened while
// many threads read at once, are closed when they come back, so a stream of
// short-lived threads leaves no dataset and no file descriptor behind. The
// idle datasets wait in slots with a lock each rather than in one list
// behind one lock: a thread goes first to the slot it used last, which no
// other thread touches while the reading threads are fewer than the slots.
class GdalRasterDatasetPool
{
public:
    // Room for the render workers and the GUI thread, with a few to spare.
    static constexpr std::size_t kMaxIdleDatasets = 8;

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
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        // Null for an empty lease.
        GDALDataset* dataset() const { return m_dataset.get(); }
        explicit operator bool() const { return m_dataset != nullptr; }
        // Gives the dataset back now.
        void release();

    private:
        friend class GdalRasterDatasetPool;
        Lease(GdalRasterDatasetPool* pool, DatasetPtr dataset, quint64 generation);

        GdalRasterDatasetPool* m_pool = nullptr;
        DatasetPtr m_dataset;
        quint64 m_generation = 0;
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

    // Closes the idle datasets and starts over on `path`, with `first` (an
    // open dataset of that path, or null) as the first idle one; an empty
    // path leaves the pool without datasets, and every lease empty. A
    // dataset leased before the call is closed when it comes back.
    void reset(const QString& path, DatasetPtr first);

    // An idle dataset, or a new one opened for this lease. When the file
    // cannot be opened again (moved away, out of file descriptors) the lease
    // waits for a dataset another thread gives back, so reads go on one at a
    // time rather than fail. Empty when the pool has no path, or no dataset
    // is left to wait for.
    Lease acquire();

    std::size_t idleCount() const;

private:
    // Aligned so that two slots never share a cache line.
    struct alignas(64) IdleSlot
    {
        std::mutex mutex;
        DatasetPtr dataset;
        quint64 generation = 0;
        std::thread::id lastUser;
    };

    // The idle dataset of slot `index` when there is one of the current
    // generation and, if `ownOnly`, it was given back by this thread; one
    // from before a reset is closed (outside the slot's lock).
    DatasetPtr takeIdle(std::size_t index, bool ownOnly);
    // Any idle dataset, this thread's own first; null when none waits.
    DatasetPtr takeAnyIdle();
    void giveBack(DatasetPtr dataset, quint64 generation);

    // Guards the path and the wait for a dataset to come back; a reset takes
    // it first and then every slot's lock.
    mutable std::mutex m_mutex;
    std::condition_variable m_returned;
    QString m_path;
    // Counts the resets, so that a lease from before one is not kept.
    std::atomic<quint64> m_generation { 0 };
    // Datasets out on lease, whatever their generation.
    std::atomic<int> m_leased { 0 };
    // Leases waiting for a dataset to come back; givers skip the wake-up
    // (and its lock) while there are none.
    std::atomic<int> m_waiting { 0 };
    std::unique_ptr<IdleSlot[]> m_slots;
};

} // namespace Quillmere::Formats::Common::Gdal

#pragma once

#include "formats/gdal/GdalSharedVectorDatasets.h"
#include "formats/gdal/GdalSlotPool.h"
#include "viewer/QuillmereViewerExport.h"
#include "viewer/feature_sources/GdalFeatureReader.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace Quillmere::Viewer::FeatureSources {

// The GDAL datasets through which the threads reading one feature source
// reach its file. A GDAL dataset must not be used by two threads at once, so
// each read leases one (with its read position, GdalFeatureReader) for its
// own duration; a returned dataset waits idle for the next lease
// (GdalSlotPool), preferably by the thread that used it last, which finds it
// as it left it.
//
// At most kMaxIdleDatasets stay open between reads. So a stream of
// short-lived threads (per-tile drawing threads) leaves no dataset and no
// file descriptor behind once it has passed, and a new thread usually skips
// the open, which costs milliseconds for a dataset with a coordinate system.
class QUILLMERE_VIEWER_EXPORT GdalDatasetPool
{
public:
    // Room for the render workers and the GUI thread, with a few to spare.
    static constexpr std::size_t kMaxIdleDatasets
        = Formats::Common::Gdal::GdalSlotPool<GdalFeatureReader>::kMaxIdle;

    // One dataset for the lease holder alone, given back when the lease ends.
    class QUILLMERE_VIEWER_EXPORT Lease
    {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept
            : m_lease(std::move(other.m_lease))
            , m_sharedLease(std::move(other.m_sharedLease))
            , m_shared(std::move(other.m_shared))
            , m_reader(std::exchange(other.m_reader, nullptr))
            , m_layerIndex(other.m_layerIndex)
        {
        }
        Lease& operator=(Lease&& other) noexcept
        {
            if (this != &other) {
                release();
                m_lease = std::move(other.m_lease);
                m_sharedLease = std::move(other.m_sharedLease);
                m_shared = std::move(other.m_shared);
                m_reader = std::exchange(other.m_reader, nullptr);
                m_layerIndex = other.m_layerIndex;
            }
            return *this;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        // The read ends with the lease: the dataset lets go of what locks
        // its file (GdalFeatureReader::endRead) before it waits idle.
        ~Lease() { release(); }

        // Null when the dataset could not be opened.
        GdalFeatureReader* reader() const { return m_reader; }
        GDALDataset* dataset() const { return m_reader ? m_reader->dataset() : nullptr; }
        explicit operator bool() const { return m_reader != nullptr; }
        // Gives the dataset back now.
        void release()
        {
            if (m_reader == nullptr)
                return;
            // What this lease read is counted for its lessee alone.
            m_reader->countInto(nullptr);
            if (m_sharedLease) {
                // The next lessee may read another table of the file.
                m_reader->endSharedRead(m_layerIndex);
                m_sharedLease.get()->settleIdle();
                m_sharedLease.release();
            } else {
                m_reader->endRead();
                m_lease.release();
            }
            m_reader = nullptr;
            // After the dataset is back: the pool may go with it.
            m_shared.reset();
        }

    private:
        friend class GdalDatasetPool;
        explicit Lease(Formats::Common::Gdal::GdalSlotPool<GdalFeatureReader>::Lease lease)
            : m_lease(std::move(lease))
            , m_reader(m_lease.get())
        {
        }
        Lease(std::shared_ptr<Formats::Common::Gdal::GdalSharedVectorDatasets::Pool> shared,
            Formats::Common::Gdal::GdalSharedVectorDatasets::Lease lease, GdalFeatureReader* reader,
            int layerIndex)
            : m_sharedLease(std::move(lease))
            , m_shared(std::move(shared))
            , m_reader(reader)
            , m_layerIndex(layerIndex)
        {
        }

        Formats::Common::Gdal::GdalSlotPool<GdalFeatureReader>::Lease m_lease;
        // A dataset of a file whose tables' readers share its datasets, with
        // the pool it goes back to, held for the lease's length.
        Formats::Common::Gdal::GdalSharedVectorDatasets::Lease m_sharedLease;
        std::shared_ptr<Formats::Common::Gdal::GdalSharedVectorDatasets::Pool> m_shared;
        GdalFeatureReader* m_reader = nullptr;
        int m_layerIndex = -1;
    };

    GdalDatasetPool() = default;
    ~GdalDatasetPool();
    GdalDatasetPool(const GdalDatasetPool&) = delete;
    GdalDatasetPool& operator=(const GdalDatasetPool&) = delete;

    // Closes the idle datasets; later leases open `datasetName`, the name
    // under which GDAL opens the source (already translated, so that no
    // reader runs the translation again), or nothing when it is empty. A
    // dataset leased before the call is closed when it comes back.
    //
    // A file whose tables' readers share their datasets
    // (GdalSharedVectorDatasets::sharesDatasetsOf) is read through the
    // datasets of the file as it is now, which this pool then keeps none of:
    // its leases read table `layerIndex` (every table for -1), and give the
    // dataset back with no state of that table left.
    //
    // `first`, a dataset of that name already opened, waits idle for the
    // first lease (not for a file of shared datasets, where it is closed).
    void reset(const QString& datasetName, int layerIndex = -1, GDALDatasetUniquePtr first = nullptr);

    // An idle dataset, or a new one opened outside the pool's lock (opens
    // by drivers that change the C locale, and each dataset's first open,
    // run one at a time in the process); an empty
    // lease when the name is empty, the open fails or the dataset has no
    // layer. A failed open leaves nothing behind, so the next lease tries
    // again. Never throws for a dataset that cannot be read.
    Lease acquire();

    // Datasets waiting idle for this pool's leases (shared ones included).
    std::size_t idleCount() const;

private:
    static Lease acquireShared(
        std::shared_ptr<Formats::Common::Gdal::GdalSharedVectorDatasets::Pool> shared, int layerIndex);

    // Its lock guards the name together with the pool's generation.
    Formats::Common::Gdal::GdalSlotPool<GdalFeatureReader> m_pool;
    QString m_datasetName;
    // The shared datasets of the file, when it has them (under the pool's
    // lock with the name).
    std::shared_ptr<Formats::Common::Gdal::GdalSharedVectorDatasets::Pool> m_shared;
    int m_layerIndex = -1;
    // Whether opens wait for the other opens of the process: until the
    // first open tells the driver, and for drivers that change the C locale.
    std::atomic<bool> m_opensOneAtATime { true };
    // For a driver whose open reads the whole file (known after the first
    // open, or from the first dataset): a lease that finds every dataset out
    // waits for one to come back, at most as long as the last open took (a
    // second by default), before it opens another, which would read the
    // whole file again and hold it beside the others.
    std::atomic<bool> m_waitsForReturned { false };
    std::atomic<qint64> m_lastOpenNs { 1'000'000'000 };
};

} // namespace Quillmere::Viewer::FeatureSources

#pragma once

#include "formats/gdal/GdalSlotPool.h"
#include "viewer/QuillmereViewerExport.h"
#include "viewer/feature_sources/GdalFeatureReader.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstddef>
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
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&& other) noexcept
        {
            if (this != &other) {
                endRead();
                m_lease = std::move(other.m_lease);
            }
            return *this;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        // The read ends with the lease: the dataset lets go of what locks
        // its file (GdalFeatureReader::endRead) before it waits idle.
        ~Lease() { endRead(); }

        // Null when the dataset could not be opened.
        GdalFeatureReader* reader() const { return m_lease.get(); }
        GDALDataset* dataset() const { return m_lease ? m_lease.get()->dataset() : nullptr; }
        explicit operator bool() const { return static_cast<bool>(m_lease); }
        // Gives the dataset back now.
        void release()
        {
            endRead();
            m_lease.release();
        }

    private:
        void endRead()
        {
            if (m_lease)
                m_lease.get()->endRead();
        }

        friend class GdalDatasetPool;
        explicit Lease(Formats::Common::Gdal::GdalSlotPool<GdalFeatureReader>::Lease lease)
            : m_lease(std::move(lease))
        {
        }

        Formats::Common::Gdal::GdalSlotPool<GdalFeatureReader>::Lease m_lease;
    };

    GdalDatasetPool() = default;
    ~GdalDatasetPool();
    GdalDatasetPool(const GdalDatasetPool&) = delete;
    GdalDatasetPool& operator=(const GdalDatasetPool&) = delete;

    // Closes the idle datasets; later leases open `datasetName`, the name
    // under which GDAL opens the source (already translated, so that no
    // reader runs the translation again), or nothing when it is empty. A
    // dataset leased before the call is closed when it comes back.
    void reset(const QString& datasetName);

    // An idle dataset, or a new one opened outside the pool's lock (opens
    // by drivers that change the C locale, and each dataset's first open,
    // run one at a time in the process); an empty
    // lease when the name is empty, the open fails or the dataset has no
    // layer. A failed open leaves nothing behind, so the next lease tries
    // again. Never throws for a dataset that cannot be read.
    Lease acquire();

    std::size_t idleCount() const;

private:
    // Its lock guards the name together with the pool's generation.
    Formats::Common::Gdal::GdalSlotPool<GdalFeatureReader> m_pool;
    QString m_datasetName;
    // Whether opens wait for the other opens of the process: until the
    // first open tells the driver, and for drivers that change the C locale.
    std::atomic<bool> m_opensOneAtATime { true };
};

} // namespace Quillmere::Viewer::FeatureSources

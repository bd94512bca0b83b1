#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/feature_sources/GdalFeatureReader.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace Quillmere::Viewer::FeatureSources {

// The GDAL datasets through which the threads reading one feature source
// reach its file. A GDAL dataset must not be used by two threads at once, so
// each read leases one (with its read position, GdalFeatureReader) for its
// own duration; a returned dataset waits idle for the next lease, preferably
// by the thread that used it last, which finds it as it left it.
//
// At most kMaxIdleDatasets stay open between reads; any more, opened while
// many threads read at once, are closed when they come back. So a stream of
// short-lived threads (per-tile drawing threads) leaves no dataset and no
// file descriptor behind once it has passed, and a new thread usually skips
// the open, which costs milliseconds for a dataset with a coordinate system.
//
// Every read leases and gives back, so the idle datasets wait in slots with
// a lock each rather than in one list behind one lock: a thread goes first
// to the slot it used last, which no other thread touches while the reading
// threads are fewer than the slots.
class QUILLMERE_VIEWER_EXPORT GdalDatasetPool
{
public:
    // Room for the render workers and the GUI thread, with a few to spare.
    static constexpr std::size_t kMaxIdleDatasets = 8;

    // One dataset for the lease holder alone, given back when the lease ends.
    class QUILLMERE_VIEWER_EXPORT Lease
    {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        // Null when the dataset could not be opened.
        GdalFeatureReader* reader() const { return m_reader.get(); }
        GDALDataset* dataset() const { return m_reader ? m_reader->dataset() : nullptr; }
        explicit operator bool() const { return m_reader != nullptr; }
        // Gives the dataset back now.
        void release();

    private:
        friend class GdalDatasetPool;
        Lease(GdalDatasetPool* pool, std::unique_ptr<GdalFeatureReader> reader, quint64 generation);

        GdalDatasetPool* m_pool = nullptr;
        std::unique_ptr<GdalFeatureReader> m_reader;
        quint64 m_generation = 0;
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
    // Aligned so that two slots never share a cache line.
    struct alignas(64) IdleSlot
    {
        std::mutex mutex;
        std::unique_ptr<GdalFeatureReader> reader;
        quint64 generation = 0;
        std::thread::id lastUser;
    };

    // Takes the idle dataset of slot `index` when there is one of the current
    // generation and, if `ownOnly`, it was given back by this thread; closes
    // (outside the lock) one from before a reset.
    std::unique_ptr<GdalFeatureReader> takeIdle(std::size_t index, bool ownOnly);
    void giveBack(std::unique_ptr<GdalFeatureReader> reader, quint64 generation);

    // Guards the name; a reset takes it first and then every slot's lock.
    mutable std::mutex m_mutex;
    QString m_datasetName;
    // Counts the resets, so that a lease from before one is not kept.
    std::atomic<quint64> m_generation { 0 };
    // Whether opens wait for the other opens of the process: until the
    // first open tells the driver, and for drivers that change the C locale.
    std::atomic<bool> m_opensOneAtATime { true };
    std::unique_ptr<IdleSlot[]> m_slots { std::make_unique<IdleSlot[]>(kMaxIdleDatasets) };
};

} // namespace Quillmere::Viewer::FeatureSources

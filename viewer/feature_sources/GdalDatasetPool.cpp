#include "viewer/feature_sources/GdalDatasetPool.h"

#include "formats/gdal/GdalVectorLayer.h"

#include <cpl_error.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

namespace Quillmere::Viewer::FeatureSources {

GdalDatasetPool::Lease::Lease(
    GdalDatasetPool* pool, std::unique_ptr<GdalFeatureReader> reader, quint64 generation)
    : m_pool(pool)
    , m_reader(std::move(reader))
    , m_generation(generation)
{
}

GdalDatasetPool::Lease::Lease(Lease&& other) noexcept
    : m_pool(std::exchange(other.m_pool, nullptr))
    , m_reader(std::move(other.m_reader))
    , m_generation(other.m_generation)
{
}

GdalDatasetPool::Lease& GdalDatasetPool::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        release();
        m_pool = std::exchange(other.m_pool, nullptr);
        m_reader = std::move(other.m_reader);
        m_generation = other.m_generation;
    }
    return *this;
}

GdalDatasetPool::Lease::~Lease()
{
    release();
}

void GdalDatasetPool::Lease::release()
{
    if (m_reader && m_pool)
        m_pool->giveBack(std::move(m_reader), m_generation);
    m_reader.reset();
    m_pool = nullptr;
}

GdalDatasetPool::~GdalDatasetPool() = default;

namespace {

// The slot a thread went to last, in whichever pool: where it looks first
// for the dataset it gave back, and gives the next one back. Threads start
// at different slots.
std::atomic<std::size_t> nextFirstSlot { 0 };
thread_local std::size_t lastSlot = nextFirstSlot.fetch_add(1, std::memory_order_relaxed);

// Drivers seen to leave the C locale alone while opening a dataset and
// reading from it. Any other may not (GeoPackage and SQLite call SpatiaLite's
// set-up, LIBKML sets it too, and a virtual dataset opens whatever it
// wraps), so its opens stay one at a time.
bool changesLocaleOnOpen(GDALDataset* dataset)
{
    GDALDriver* driver = dataset->GetDriver();
    if (driver == nullptr)
        return true;
    static const char* const kLocaleFree[] = { "ESRI Shapefile", "GeoJSON", "GeoJSONSeq", "CSV", "FlatGeobuf",
        "GML", "GPX", "MapInfo File", "OSM", "XLSX", "ODS" };
    const char* name = driver->GetDescription();
    return std::none_of(std::begin(kLocaleFree), std::end(kLocaleFree),
        [name](const char* free) { return EQUAL(name, free); });
}

} // namespace

void GdalDatasetPool::reset(const QString& datasetName)
{
    std::vector<std::unique_ptr<GdalFeatureReader>> closing;
    std::lock_guard lock(m_mutex);
    m_generation.fetch_add(1);
    m_datasetName = datasetName;
    m_opensOneAtATime.store(true, std::memory_order_relaxed);
    for (std::size_t i = 0; i < kMaxIdleDatasets; ++i) {
        std::lock_guard slotLock(m_slots[i].mutex);
        if (m_slots[i].reader)
            closing.push_back(std::move(m_slots[i].reader));
    }
    // Closed when `closing` goes, after the locks.
}

std::unique_ptr<GdalFeatureReader> GdalDatasetPool::takeIdle(std::size_t index, bool ownOnly)
{
    IdleSlot& slot = m_slots[index];
    std::unique_ptr<GdalFeatureReader> taken;
    bool current = false;
    {
        std::lock_guard lock(slot.mutex);
        if (!slot.reader || (ownOnly && slot.lastUser != std::this_thread::get_id()))
            return nullptr;
        current = slot.generation == m_generation.load();
        taken = std::move(slot.reader);
    }
    if (!current)
        taken.reset();
    return taken;
}

GdalDatasetPool::Lease GdalDatasetPool::acquire()
{
    const quint64 generation = m_generation.load();
    // This thread's own dataset first (it left the read position where the
    // thread's next read likely goes on), then any idle one.
    const std::size_t home = lastSlot % kMaxIdleDatasets;
    for (const bool ownOnly : { true, false }) {
        for (std::size_t i = 0; i < kMaxIdleDatasets; ++i) {
            const std::size_t index = (home + i) % kMaxIdleDatasets;
            if (std::unique_ptr<GdalFeatureReader> reader = takeIdle(index, ownOnly)) {
                lastSlot = index;
                return Lease(this, std::move(reader), generation);
            }
        }
    }

    QString name;
    quint64 nameGeneration = 0;
    {
        std::lock_guard lock(m_mutex);
        name = m_datasetName;
        nameGeneration = m_generation.load();
    }
    if (name.isEmpty())
        return {};
    GDALDatasetUniquePtr dataset;
    try {
        // Opening a GeoPackage or SQLite file sets up SpatiaLite, which
        // changes the C locale (setlocale) at every open, and two threads
        // doing that at once corrupt it: such opens run one at a time in the
        // process. Which driver opens the dataset is known after its first
        // open, which therefore waits its turn too; later opens by other
        // drivers run side by side. Leases of idle datasets wait for nothing.
        static std::mutex openMutex;
        std::unique_lock openLock(openMutex, std::defer_lock);
        if (m_opensOneAtATime.load(std::memory_order_relaxed))
            openLock.lock();
        // A file that cannot be opened is an answer ("no data"), not news
        // for the process's standard error on every read.
        CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
        dataset = Formats::Common::Gdal::openTranslatedGdalVectorDataset(name);
        if (dataset && dataset->GetLayerCount() < 1)
            dataset.reset();
        if (dataset && openLock.owns_lock() && !changesLocaleOnOpen(dataset.get())) {
            std::lock_guard lock(m_mutex);
            if (m_generation.load() == nameGeneration)
                m_opensOneAtATime.store(false, std::memory_order_relaxed);
        }
    } catch (const std::exception&) {
        return {};
    }
    if (!dataset)
        return {};
    return Lease(this, std::make_unique<GdalFeatureReader>(std::move(dataset)), nameGeneration);
}

void GdalDatasetPool::giveBack(std::unique_ptr<GdalFeatureReader> reader, quint64 generation)
{
    const std::size_t home = lastSlot % kMaxIdleDatasets;
    for (std::size_t i = 0; i < kMaxIdleDatasets && generation == m_generation.load(); ++i) {
        const std::size_t index = (home + i) % kMaxIdleDatasets;
        IdleSlot& slot = m_slots[index];
        std::lock_guard lock(slot.mutex);
        if (slot.reader)
            continue;
        slot.reader = std::move(reader);
        slot.generation = generation;
        slot.lastUser = std::this_thread::get_id();
        lastSlot = index;
        return;
    }
    // Every slot taken, or a reset came in between: closed here.
}

std::size_t GdalDatasetPool::idleCount() const
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < kMaxIdleDatasets; ++i) {
        std::lock_guard lock(m_slots[i].mutex);
        count += m_slots[i].reader && m_slots[i].generation == m_generation.load() ? 1 : 0;
    }
    return count;
}

} // namespace Quillmere::Viewer::FeatureSources

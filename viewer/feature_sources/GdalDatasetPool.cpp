#include "viewer/feature_sources/GdalDatasetPool.h"

#include "formats/gdal/GdalOpenFileBudget.h"
#include "formats/gdal/GdalVectorLayer.h"

#include <QElapsedTimer>
#include <cpl_error.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <mutex>
#include <utility>

namespace Quillmere::Viewer::FeatureSources {

GdalDatasetPool::~GdalDatasetPool() = default;

namespace {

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

void GdalDatasetPool::reset(const QString& datasetName, int layerIndex, GDALDatasetUniquePtr first)
{
    using Formats::Common::Gdal::GdalSharedVectorDatasets;
    // Stamped before the lock: the file is looked at, not opened.
    std::shared_ptr<GdalSharedVectorDatasets::Pool> shared;
    if (!datasetName.isEmpty() && GdalSharedVectorDatasets::sharesDatasetsOf(datasetName))
        shared = GdalSharedVectorDatasets::poolOf(datasetName);
    std::unique_ptr<GdalFeatureReader> firstReader;
    int firstWeight = 1;
    bool waits = false;
    if (first && !shared && !datasetName.isEmpty() && first->GetLayerCount() > 0) {
        firstWeight = Formats::Common::Gdal::GdalOpenFileBudget::filesHeldBy(*first);
        waits = GdalFeatureReader::opensByReadingWholeFile(first.get());
        firstReader = std::make_unique<GdalFeatureReader>(std::move(first));
    }
    first.reset();
    m_pool.reset(
        [&] {
            m_datasetName = datasetName;
            m_layerIndex = layerIndex;
            std::swap(m_shared, shared);
            m_opensOneAtATime.store(true, std::memory_order_relaxed);
            m_waitsForReturned.store(waits, std::memory_order_relaxed);
            m_lastOpenNs.store(1'000'000'000, std::memory_order_relaxed);
        },
        std::move(firstReader), firstWeight);
}

GdalDatasetPool::Lease GdalDatasetPool::acquireShared(
    std::shared_ptr<Formats::Common::Gdal::GdalSharedVectorDatasets::Pool> shared, int layerIndex)
{
    Formats::Common::Gdal::GdalSharedVectorDatasets::Lease lease;
    try {
        // A file that cannot be opened is an answer ("no data"), not news
        // for the process's standard error on every read.
        CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
        lease = shared->lease();
    } catch (const std::exception&) {
        return {};
    }
    if (!lease || lease.get()->dataset()->GetLayerCount() < 1)
        return {};
    auto* reader = dynamic_cast<GdalFeatureReader*>(lease.get()->companion());
    if (reader == nullptr) {
        // A dataset opened for another kind of reader (a layer's load) gets
        // its reader here, and keeps it for the next lessee.
        auto made = std::make_unique<GdalFeatureReader>(*lease.get()->dataset());
        reader = made.get();
        lease.get()->setCompanion(std::move(made));
    }
    return Lease(std::move(shared), std::move(lease), reader, layerIndex);
}

GdalDatasetPool::Lease GdalDatasetPool::acquire()
{
    // This thread's own dataset first (it left the read position where the
    // thread's next read likely goes on), then any idle one.
    if (auto lease = m_pool.takeIdle())
        return Lease(std::move(lease));

    QString name;
    std::shared_ptr<Formats::Common::Gdal::GdalSharedVectorDatasets::Pool> shared;
    int layerIndex = -1;
    const quint64 nameGeneration = m_pool.withLock([&] {
        name = m_datasetName;
        shared = m_shared;
        layerIndex = m_layerIndex;
    });
    if (shared)
        return acquireShared(std::move(shared), layerIndex);
    if (name.isEmpty())
        return {};
    if (m_waitsForReturned.load(std::memory_order_relaxed)) {
        // Rent or buy: never more than twice the cost of the better choice.
        if (auto lease = m_pool.waitForReturned(
                nameGeneration, std::chrono::nanoseconds(m_lastOpenNs.load(std::memory_order_relaxed))))
            return Lease(std::move(lease));
    }
    QElapsedTimer openTimer;
    openTimer.start();
    GDALDatasetUniquePtr dataset;
    try {
        // Opening a GeoPackage or SQLite file sets up SpatiaLite, which
        // changes the C locale (setlocale) at every open, and two threads
        // doing that at once corrupt it: such opens run one at a time in the
        // process. Which driver opens the dataset is known after its first
        // open, which therefore waits its turn too; later opens by other
        // drivers run side by side. Leases of idle datasets wait for nothing.
        std::unique_lock openLock(
            Formats::Common::Gdal::GdalSharedVectorDatasets::localeChangingOpens(), std::defer_lock);
        if (m_opensOneAtATime.load(std::memory_order_relaxed))
            openLock.lock();
        // A file that cannot be opened is an answer ("no data"), not news
        // for the process's standard error on every read.
        CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
        dataset = Formats::Common::Gdal::openTranslatedGdalVectorDataset(name);
        if (dataset && dataset->GetLayerCount() < 1)
            dataset.reset();
        if (dataset && openLock.owns_lock() && !changesLocaleOnOpen(dataset.get())) {
            m_pool.withLock([&] {
                // Not for a name set by a reset since this open began.
                if (m_pool.generation() == nameGeneration)
                    m_opensOneAtATime.store(false, std::memory_order_relaxed);
            });
        }
    } catch (const std::exception&) {
        return {};
    }
    if (!dataset)
        return {};
    if (GdalFeatureReader::opensByReadingWholeFile(dataset.get())) {
        m_lastOpenNs.store(openTimer.nsecsElapsed(), std::memory_order_relaxed);
        m_waitsForReturned.store(true, std::memory_order_relaxed);
    }
    // Weighed in the files it holds, for the process's budget of open files
    // that idle datasets of all layers share.
    const int weight = Formats::Common::Gdal::GdalOpenFileBudget::filesHeldBy(*dataset);
    return Lease(
        m_pool.lease(std::make_unique<GdalFeatureReader>(std::move(dataset)), nameGeneration, weight));
}

std::size_t GdalDatasetPool::idleCount() const
{
    std::shared_ptr<Formats::Common::Gdal::GdalSharedVectorDatasets::Pool> shared;
    m_pool.withLock([&] { shared = m_shared; });
    return m_pool.idleCount() + (shared ? shared->idleCount() : 0);
}

} // namespace Quillmere::Viewer::FeatureSources

#include "viewer/feature_sources/GdalDatasetPool.h"

#include "formats/gdal/GdalVectorLayer.h"

#include <cpl_error.h>

#include <exception>
#include <utility>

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

void GdalDatasetPool::reset(const QString& datasetName)
{
    std::vector<Idle> closing;
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_datasetName = datasetName;
        closing.swap(m_idle);
    }
    // Closed here, outside the lock.
}

GdalDatasetPool::Lease GdalDatasetPool::acquire()
{
    QString name;
    quint64 generation = 0;
    {
        std::lock_guard lock(m_mutex);
        generation = m_generation;
        if (!m_idle.empty()) {
            auto chosen = m_idle.end() - 1;
            const std::thread::id self = std::this_thread::get_id();
            for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
                if (it->lastUser == self) {
                    chosen = it;
                    break;
                }
            }
            std::unique_ptr<GdalFeatureReader> reader = std::move(chosen->reader);
            m_idle.erase(chosen);
            return Lease(this, std::move(reader), generation);
        }
        name = m_datasetName;
    }
    if (name.isEmpty())
        return {};
    GDALDatasetUniquePtr dataset;
    try {
        // Opens run one at a time in the process: opening a GeoPackage sets
        // up SpatiaLite, which changes the C locale (setlocale), and two
        // threads doing that at once corrupt it. Leases of idle datasets do
        // not wait for this lock.
        static std::mutex openMutex;
        std::lock_guard openLock(openMutex);
        // A file that cannot be opened is an answer ("no data"), not news
        // for the process's standard error on every read.
        CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
        dataset = Formats::Common::Gdal::openTranslatedGdalVectorDataset(name);
        if (dataset && dataset->GetLayerCount() < 1)
            dataset.reset();
    } catch (const std::exception&) {
        return {};
    }
    if (!dataset)
        return {};
    return Lease(this, std::make_unique<GdalFeatureReader>(std::move(dataset)), generation);
}

void GdalDatasetPool::giveBack(std::unique_ptr<GdalFeatureReader> reader, quint64 generation)
{
    std::unique_ptr<GdalFeatureReader> closing;
    {
        std::lock_guard lock(m_mutex);
        if (generation == m_generation && m_idle.size() < kMaxIdleDatasets)
            m_idle.push_back({ std::move(reader), std::this_thread::get_id() });
        else
            closing = std::move(reader);
    }
}

std::size_t GdalDatasetPool::idleCount() const
{
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

} // namespace Quillmere::Viewer::FeatureSources

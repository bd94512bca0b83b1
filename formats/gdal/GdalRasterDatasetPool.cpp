#include "formats/gdal/GdalRasterDatasetPool.h"

#include <cpl_error.h>
#include <gdal_priv.h>

#include <utility>

namespace Quillmere::Formats::Common::Gdal {

void GdalRasterDatasetPool::DatasetCloser::operator()(GDALDataset* dataset) const
{
    if (dataset)
        GDALClose(GDALDataset::ToHandle(dataset));
}

GdalRasterDatasetPool::GdalRasterDatasetPool() = default;

GdalRasterDatasetPool::~GdalRasterDatasetPool() = default;

GdalRasterDatasetPool::DatasetPtr GdalRasterDatasetPool::openDataset(const QString& path, bool quiet)
{
    static std::mutex openMutex;
    std::lock_guard lock(openMutex);
    if (quiet) {
        CPLErrorHandlerPusher silence(CPLQuietErrorHandler);
        return DatasetPtr(GDALDataset::FromHandle(GDALOpen(path.toLocal8Bit().constData(), GA_ReadOnly)));
    }
    return DatasetPtr(GDALDataset::FromHandle(GDALOpen(path.toLocal8Bit().constData(), GA_ReadOnly)));
}

void GdalRasterDatasetPool::reset(const QString& path, DatasetPtr first)
{
    // Without a path the pool keeps no dataset: `first` closes with the old
    // ones.
    if (path.isEmpty())
        first.reset();
    m_pool.reset([&] { m_path = path; }, std::move(first));
}

GdalRasterDatasetPool::Lease GdalRasterDatasetPool::acquire()
{
    if (auto lease = m_pool.takeIdle())
        return Lease(std::move(lease));

    QString path;
    const quint64 pathGeneration = m_pool.withLock([&] { path = m_path; });
    if (path.isEmpty())
        return {};
    // Opened outside the pool's lock: leases of idle datasets do not wait for
    // an open. The first open of the path (by the provider) reported its
    // errors; a second one that fails is not news.
    if (DatasetPtr dataset = openDataset(path, true))
        return Lease(m_pool.lease(std::move(dataset), pathGeneration));

    // The file no longer opens; another thread's dataset will do once it is
    // back.
    return Lease(m_pool.waitForReturned(pathGeneration));
}

std::size_t GdalRasterDatasetPool::idleCount() const
{
    return m_pool.idleCount();
}

} // namespace Quillmere::Formats::Common::Gdal

#include "formats/gdal/GdalRasterDatasetPool.h"

#include "formats/gdal/GdalOpenFileBudget.h"

#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>

#include <utility>

namespace Quillmere::Formats::Common::Gdal {

void GdalRasterDatasetPool::DatasetCloser::operator()(GDALDataset* dataset) const
{
    if (dataset)
        GDALClose(GDALDataset::ToHandle(dataset));
}

GdalRasterDatasetPool::GdalRasterDatasetPool()
{
    // A raster whose file is gone keeps its last dataset however many files
    // the process has open: reads go on through it, one at a time.
    m_pool.setReopenCheck([this] {
        VSIStatBufL status;
        return !m_path.isEmpty() && VSIStatL(m_path.toLocal8Bit().constData(), &status) == 0;
    });
}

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

void GdalRasterDatasetPool::reset(const QString& path, DatasetPtr first, Opener opener)
{
    // Without a path the pool keeps no dataset: `first` closes with the old
    // ones.
    if (path.isEmpty())
        first.reset();
    const int weight = first ? GdalOpenFileBudget::filesHeldBy(*first) : 1;
    m_pool.reset(
        [&] {
            m_path = path;
            m_opener = std::move(opener);
        },
        std::move(first), weight);
}

GdalRasterDatasetPool::Lease GdalRasterDatasetPool::acquire()
{
    // From the look for an idle dataset to the wait for one given back, the
    // process's budget of open files closes none of this pool's: one given
    // back meanwhile is there for this read.
    const GdalSlotPool<GDALDataset, DatasetCloser>::Pin pin(m_pool);
    if (auto lease = m_pool.takeIdle())
        return Lease(std::move(lease));

    QString path;
    Opener opener;
    const quint64 pathGeneration = m_pool.withLock([&] {
        path = m_path;
        opener = m_opener;
    });
    if (path.isEmpty())
        return {};
    // Opened outside the pool's lock: leases of idle datasets do not wait for
    // an open. The first open of the path (by the provider) reported its
    // errors; a second one that fails is not news.
    if (DatasetPtr dataset = opener ? opener(path) : openDataset(path, true)) {
        const int weight = GdalOpenFileBudget::filesHeldBy(*dataset);
        return Lease(m_pool.lease(std::move(dataset), pathGeneration, weight));
    }

    // The file no longer opens; another thread's dataset will do once it is
    // back.
    return Lease(m_pool.waitForReturned(pathGeneration));
}

std::size_t GdalRasterDatasetPool::idleCount() const
{
    return m_pool.idleCount();
}

} // namespace Quillmere::Formats::Common::Gdal

#include "formats/gdal/GdalSharedVectorDatasets.h"

#include "formats/gdal/GdalOpenFileBudget.h"
#include "formats/gdal/GdalVectorDatasetOpening.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cpl_error.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Quillmere::Formats::Common::Gdal {

using Core::Common::FileStamp;

namespace {

// SQLite's database header: its file change counter (bytes 24 to 27) moves
// with every commit made in rollback-journal mode, even one that leaves the
// file's size and modification time as they were.
constexpr qint64 kDatabaseHeaderBytes = 100;

std::vector<FileStamp> stampsOf(const QString& path)
{
    return { FileStamp::of(path), FileStamp::of(path + QStringLiteral("-wal")),
        FileStamp::of(path + QStringLiteral("-journal")) };
}

QByteArray headerOf(const QString& path)
{
    // Opened without waiting and read only when it is a regular file: a
    // layer's path may name a pipe, whose open would wait for a writer.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    QByteArray header;
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        header.resize(kDatabaseHeaderBytes);
        const ssize_t read = ::pread(descriptor, header.data(), kDatabaseHeaderBytes, 0);
        header.resize(read > 0 ? qsizetype(read) : 0);
    }
    ::close(descriptor);
    return header;
}

// The pools handed out, by dataset name; each goes with its last reader.
struct Registry
{
    std::mutex mutex;
    QHash<QString, std::weak_ptr<GdalSharedVectorDatasets::Pool>> pools;
    // Names whose pools are all gone are swept when the table has doubled
    // since the last sweep: a sweep per pool made would cost n² over the
    // files of a project.
    qsizetype sweepAt = 64;
};

Registry& registry()
{
    // Never destroyed: a dataset closed after GDAL's own teardown at exit
    // would reach a driver already gone. It stays reachable, so no leak.
    static Registry* instance = new Registry();
    return *instance;
}

// GDAL reads a table's definition at its first use in a dataset through
// queries that scan the file's whole schema table (three of them per
// table). Past SQLite's default page cache (2 MB: a file of a few hundred
// tables) each scan reads the schema from the file again, and reading n
// tables costs n times the whole schema from the disk cache. The dataset's
// cache is made large enough to keep the schema, with the default left for
// the tables' own pages. Pages are taken as they are read, not up front.
void keepTableListCached(GDALDataset& dataset)
{
    constexpr qint64 kDefaultCacheKiB = 2000;
    GDALDriver* driver = dataset.GetDriver();
    if (driver == nullptr
        || !(EQUAL(driver->GetDescription(), "GPKG") || EQUAL(driver->GetDescription(), "SQLite")))
        return;
    const CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    OGRLayer* result = dataset.ExecuteSQL("SELECT SUM(LENGTH(sql)) FROM sqlite_master", nullptr, nullptr);
    if (result == nullptr)
        return;
    qint64 schemaBytes = 0;
    if (OGRFeature* row = result->GetNextFeature()) {
        schemaBytes = row->GetFieldAsInteger64(0);
        OGRFeature::DestroyFeature(row);
    }
    dataset.ReleaseResultSet(result);
    // Pages of the schema table are not full, and each row carries its name
    // and type besides its text: twice the text holds them.
    const qint64 cacheKiB = kDefaultCacheKiB + 2 * schemaBytes / 1024;
    if (cacheKiB <= 2 * kDefaultCacheKiB)
        return;
    const QByteArray pragma = "PRAGMA cache_size = -" + QByteArray::number(cacheKiB);
    dataset.ReleaseResultSet(dataset.ExecuteSQL(pragma.constData(), nullptr, nullptr));
}

} // namespace

GdalSharedVectorDatasets::Item::Item(GDALDatasetUniquePtr dataset)
    : m_dataset(std::move(dataset))
    , m_oneTable(m_dataset && m_dataset->GetLayerCount() == 1)
{
}

void GdalSharedVectorDatasets::Item::settleIdle()
{
    if (!m_oneTable)
        return;
    const CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    m_dataset->ReleaseResultSet(m_dataset->ExecuteSQL("PRAGMA shrink_memory", nullptr, nullptr));
}

void GdalSharedVectorDatasets::leaveTableAsOpened(OGRLayer& layer)
{
    // Asked first: setting even no filter makes the driver read the table's
    // definition.
    if (layer.GetSpatialFilter() != nullptr)
        layer.SetSpatialFilter(nullptr);
    if (layer.GetAttrQueryString() != nullptr)
        layer.SetAttributeFilter(nullptr);
    // Lets go of the statement of a read under way, and with it of the
    // database's shared lock.
    layer.ResetReading();
}

GdalSharedVectorDatasets::Item::~Item()
{
    // What the companion keeps (features read ahead) refers to the
    // dataset's layers.
    m_companion.reset();
    m_dataset.reset();
}

GdalSharedVectorDatasets::Pool::Pool(QString datasetName, std::vector<FileStamp> stamps, QByteArray header)
    : m_datasetName(std::move(datasetName))
    , m_stamps(std::move(stamps))
    , m_header(std::move(header))
{
}

GdalSharedVectorDatasets::Lease GdalSharedVectorDatasets::Pool::lease()
{
    if (Lease idle = m_slots.takeIdle())
        return idle;
    const quint64 generation = m_slots.generation();
    // Every dataset is out on lease. Opening another costs what the file's
    // last open cost (SQLite reads the whole schema, and GDAL each table's
    // definition anew as it is first read: for a file of 1,000 tables far
    // more than one small table's read), so the reader first waits as long
    // as that open took for one to come back, and opens its own only then:
    // never more than twice the better choice, whichever it was. A reader
    // that already holds a dataset of this pool waits out the same bound.
    const std::chrono::nanoseconds openCost(m_openNanoseconds.load(std::memory_order_relaxed));
    if (openCost.count() > 0) {
        if (Lease returned = m_slots.waitForReturned(generation, openCost))
            return returned;
    }
    GDALDatasetUniquePtr dataset;
    {
        std::lock_guard lock(localeChangingOpens());
        const auto start = std::chrono::steady_clock::now();
        dataset = openTranslatedGdalVectorDataset(m_datasetName);
        // A single table's definition is read once per dataset: its scans
        // need no cache kept.
        if (dataset && dataset->GetLayerCount() > 1)
            keepTableListCached(*dataset);
        m_openNanoseconds.store(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count(),
            std::memory_order_relaxed);
    }
    if (!dataset)
        return {};
    // Weighed in the files it holds, for the process's budget of open files
    // that idle datasets of all readers share.
    const int weight = GdalOpenFileBudget::filesHeldBy(*dataset);
    return m_slots.lease(std::make_unique<Item>(std::move(dataset)), generation, weight);
}

bool GdalSharedVectorDatasets::sharesDatasetsOf(const QString& datasetName)
{
    // Stamps tell a changed file only of a file on the disk (not of one in
    // an archive or on a server, named through GDAL's virtual file systems).
    const QFileInfo file(datasetName);
    if (!file.isFile())
        return false;
    const QString suffix = file.suffix();
    return suffix.compare(QLatin1String("gpkg"), Qt::CaseInsensitive) == 0
        || suffix.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0;
}

std::shared_ptr<GdalSharedVectorDatasets::Pool> GdalSharedVectorDatasets::poolOf(const QString& datasetName)
{
    // Taken before any dataset of the pool is opened: what a dataset reads
    // is of this state of the file or a newer one, never older.
    std::vector<FileStamp> stamps = stampsOf(datasetName);
    QByteArray header = headerOf(datasetName);
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    std::weak_ptr<Pool>& entry = shared.pools[datasetName];
    std::shared_ptr<Pool> pool = entry.lock();
    if (!pool || !pool->isOf(stamps, header)) {
        pool = std::make_shared<Pool>(datasetName, std::move(stamps), std::move(header));
        entry = pool;
        if (shared.pools.size() >= shared.sweepAt) {
            shared.pools.removeIf([](const auto& each) { return each.value().expired(); });
            shared.sweepAt = std::max<qsizetype>(64, 2 * shared.pools.size());
        }
    }
    return pool;
}

std::mutex& GdalSharedVectorDatasets::localeChangingOpens()
{
    static std::mutex* opens = new std::mutex();
    return *opens;
}

} // namespace Quillmere::Formats::Common::Gdal

#include "formats/gdal/GdalSharedVectorDatasets.h"

#include "formats/gdal/GdalOpenFileBudget.h"
#include "formats/gdal/GdalVectorDatasetOpening.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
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

} // namespace

GdalSharedVectorDatasets::Item::Item(GDALDatasetUniquePtr dataset)
    : m_dataset(std::move(dataset))
{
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
    GDALDatasetUniquePtr dataset;
    {
        std::lock_guard lock(localeChangingOpens());
        dataset = openTranslatedGdalVectorDataset(m_datasetName);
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

// Feeds arbitrary bytes as a .zip file to the GTFS feed check, which finds an
// archive's central directory through its end records: damaged, truncated and
// hostile archives must give an answer without a crash, a read outside the
// file or a large allocation.

#include "formats/vector/gtfs/GisLayerGTFS.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

const QString& archivePath()
{
    static QTemporaryDir folder;
    static const QString path = folder.filePath(QStringLiteral("feed.zip"));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString& path = archivePath();
    QFile file(path);
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    require(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    file.close();
    (void)Quillmere::Formats::Vector::Gtfs::GisLayerGTFS::isGtfsPath(path);
    return 0;
}

/*
 * Sorts the files that share a dataset's base name into those that go with it and those that stand
 * alone. ownSidecars builds each candidate name and tries the cheap test first, identity with the
 * main file, then GDAL's file list from listedFiles, then the suffix and content. Comparisons use
 * resolved paths, while the returned names stay as built. The drivers' suffixes are gathered once
 * per process and shared by later calls.
 */
#include "formats/gdal/GdalDatasetFiles.h"

#include "formats/gdal/GdalEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <cpl_string.h>
#include <gdal_priv.h>

#include <mutex>
#include <optional>

namespace Quillmere::Formats::Common::Gdal {

namespace {

// Suffixes of datasets the system reads whose GDAL driver may be missing
// here (Arrow, Parquet, PMTiles, JSON-FG) or does not name the suffix.
constexpr const char* kDatasetSuffixes[] = { "arrow", "feather", "arrows", "ipc", "parquet", "pmtiles",
    "jsonfg", "geojson", "json", "kml", "kmz", "rss", "atom", "xml", "vrt", "sqlite", "sqlite3", "db", "gpkg",
    "fgb", "gpx", "gml", "csv", "tab", "mif", "mid", "shp", "dbf", "xlsx", "xls", "ods", "mbtiles", "mapml",
    "gdb", "osm", "pbf", "dxf", "zip" };

// Every suffix any registered GDAL driver opens, lower case, without dot.
const QSet<QString>& driverSuffixes()
{
    static QSet<QString> suffixes;
    static std::once_flag once;
    // The set is only read after this block, so concurrent callers need no lock; a driver
    // registered later adds nothing to it.
    std::call_once(once, [] {
        registerGdalVectorDrivers();
        GDALDriverManager* manager = GetGDALDriverManager();
        for (int i = 0; i < manager->GetDriverCount(); ++i) {
            GDALDriver* driver = manager->GetDriver(i);
            for (const char* item : { GDAL_DMD_EXTENSIONS, GDAL_DMD_EXTENSION }) {
                const char* value = driver->GetMetadataItem(item);
                if (value == nullptr)
                    continue;
                for (const QString& suffix : QString::fromUtf8(value).split(' ', Qt::SkipEmptyParts))
                    suffixes.insert(suffix.toLower());
            }
        }
    });
    return suffixes;
}

QString canonical(const QString& path)
{
    const QFileInfo info(path);
    const QString resolved = info.canonicalFilePath();
    // Qt gives an empty canonical path for a missing file or a dangling link; without the fallback
    // all of those would compare equal.
    return resolved.isEmpty() ? info.absoluteFilePath() : resolved;
}

} // namespace

QStringList GdalDatasetFiles::listedFiles(const QString& path)
{
    registerGdalVectorDrivers();
    GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
        GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
    QStringList files;
    if (!dataset)
        return files;
    const CPLStringList list(dataset->GetFileList());
    for (int i = 0; i < list.size(); ++i)
        files.append(QFileInfo(QString::fromUtf8(list[i])).absoluteFilePath());
    return files;
}

QStringList GdalDatasetFiles::ownSidecars(const QString& path, const QList<QString>& suffixes)
{
    const QFileInfo info(path);
    const QString prefix = info.absolutePath() + '/' + info.completeBaseName();
    // Stays empty when the main file is missing. No candidate resolves to an empty path, so only
    // the suffix and content test can then accept one.
    const QString main = info.exists() ? canonical(path) : QString();

    QStringList own;
    QSet<QString> seen;
    std::optional<QSet<QString>> listed;
    for (const QString& suffix : suffixes) {
        const QString file = prefix + suffix;
        const QFileInfo candidate(file);
        // exists() follows links, so a dangling link is found only by the second check.
        if (!candidate.exists() && !candidate.isSymLink())
            continue;
        const QString resolved = canonical(file);
        if (seen.contains(resolved))
            continue;
        bool belongs = resolved == main;
        if (!belongs && info.exists()) {
            // Opening the dataset is costly, so it waits for the first candidate that needs it and
            // happens at most once, even if the list comes back empty.
            if (!listed) {
                listed.emplace();
                for (const QString& listedFile : listedFiles(path))
                    listed->insert(canonical(listedFile));
            }
            belongs = listed->contains(resolved);
        }
        // A listed .dbf has already passed, though its suffix is in the table; an unlisted .json
        // stops here.
        if (!belongs && !isDatasetSuffix(suffix)) {
            registerGdalVectorDrivers();
            belongs = GDALIdentifyDriverEx(file.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_RASTER, nullptr,
                          nullptr)
                == nullptr;
        }
        if (belongs) {
            seen.insert(resolved);
            own.append(file);
        }
    }
    return own;
}

bool GdalDatasetFiles::isDatasetSuffix(const QString& suffix)
{
    QString bare = suffix.toLower();
    // Only the leading dot goes: ".aux.xml" becomes "aux.xml", which does not match "xml" in the
    // table.
    if (bare.startsWith('.'))
        bare.remove(0, 1);
    if (bare.isEmpty())
        return false;
    for (const char* known : kDatasetSuffixes) {
        if (bare == QLatin1String(known))
            return true;
    }
    return driverSuffixes().contains(bare);
}

} // namespace Quillmere::Formats::Common::Gdal

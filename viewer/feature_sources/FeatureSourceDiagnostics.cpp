/*
 * Turns the timings, counts and flags of feature sources into log rows. The three row writers test
 * the logger's verbose mode, then hand column names and values to Logger::writeTsv. Source events
 * take another way: vectorSourceDiagChannel picks a channel from the path, writeVectorSourceDiag
 * takes that channel with each event, and OpenStreetMap events go on to a file of their own. That
 * file and the mutex around it are the only state the calls share here.
 */
#include "viewer/feature_sources/FeatureSourceDiagnostics.h"

#include "core/common/Logger.h"
#include "formats/vector/gtfs/GisLayerGTFS.h"
#include "viewer/feature_sources/FeatureSourcePaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <mutex>

namespace Quillmere::Viewer::FeatureSources {

using Core::Common::Logger;

namespace {

// Takes 64 bits so that the int codes and the large counts and times go through one conversion
// without narrowing.
QString number(qint64 value)
{
    return QString::number(value);
}

// The OpenStreetMap source log beside the application, or in the working
// folder when the process has no application object.
QString osmSourceLogPath()
{
    const QString folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    const QString name = QStringLiteral("osm_source_diag.tsv");
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

void appendOsmSourceLog(const QString& path, const QString& event, const QString& details, qint64 elapsedMs)
{
    // One lock for every source of the process: lines of concurrent readers
    // must not interleave, and the header goes only into an empty file.
    static std::mutex mutex;
    // Declared before the file, so it is released after the file has been closed and its buffer
    // flushed. The next caller then sees the true size and adds no second header.
    std::lock_guard lock(mutex);
    QFile file(osmSourceLogPath());
    // Append mode creates a missing file and keeps the rows of earlier runs. When the folder
    // cannot be written, the row is dropped silently.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    QByteArray bytes;
    if (file.size() == 0)
        bytes += "timestamp\tevent\telapsed_ms\tpath\tfields\n";
    // The order must match the header, not the parameters: an event "read" of 12 ms on a.osm with
    // details n=5 becomes timestamp, read, 12, a.osm, n=5. The caller's texts go through tsvSafe;
    // the time and the number hold no tab or line break.
    const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + u'\t'
        + Logger::tsvSafe(event) + u'\t' + number(elapsedMs) + u'\t' + Logger::tsvSafe(path) + u'\t'
        + Logger::tsvSafe(details) + u'\n';
    bytes += line.toUtf8();
    file.write(bytes);
}

} // namespace

QString diagFlag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString diagExtentText(const Core::Shapes::GisExtent& extent)
{
    return extent.isEmpty() ? QStringLiteral("empty") : extent.toString();
}

void writeVectorSourceOpenLog(const QString& phase, const QString& status, const QString& path,
    qint64 elapsedMs, bool usesLocator, bool cacheLocatorGeometry, bool useSpatialIndex,
    bool loadedPersistentIndex, qint64 locatorCount, qint64 featureCount, int shapeType)
{
    if (!Logger::isVerbose())
        return;
    // Names and values are matched by position, so a new column needs its entry at the same place
    // in both lists. The same holds for the two writers below.
    Logger::writeTsv(QStringLiteral("vector.source.open"),
        { QStringLiteral("phase"), QStringLiteral("status"), QStringLiteral("path"),
            QStringLiteral("elapsed_ms"), QStringLiteral("uses_locator"),
            QStringLiteral("cache_locator_geometry"), QStringLiteral("use_spatial_index"),
            QStringLiteral("loaded_persistent_index"), QStringLiteral("locator_count"),
            QStringLiteral("feature_count"), QStringLiteral("shape_type") },
        { phase, status, path, number(elapsedMs), diagFlag(usesLocator), diagFlag(cacheLocatorGeometry),
            diagFlag(useSpatialIndex), diagFlag(loadedPersistentIndex), number(locatorCount),
            number(featureCount), number(shapeType) });
}

void writeFeatureLocatorBuildLog(const QString& status, const QString& path, qint64 elapsedMs,
    bool cacheGeometry, qint64 expectedFeatures, qint64 processedFeatures, qint64 locatorCount,
    qint64 cachedGeometryCount, int shapeType)
{
    if (!Logger::isVerbose())
        return;
    Logger::writeTsv(QStringLiteral("vector.locator.build"),
        { QStringLiteral("status"), QStringLiteral("path"), QStringLiteral("elapsed_ms"),
            QStringLiteral("cache_geometry"), QStringLiteral("expected_features"),
            QStringLiteral("processed_features"), QStringLiteral("locator_count"),
            QStringLiteral("cached_geometry_count"), QStringLiteral("shape_type") },
        { status, path, number(elapsedMs), diagFlag(cacheGeometry), number(expectedFeatures),
            number(processedFeatures), number(locatorCount), number(cachedGeometryCount),
            number(shapeType) });
}

void writeSpatialIndexLifecycleLog(const QString& action, const QString& status, const QString& path,
    int indexType, qint64 elapsedMs, qint64 locatorCount, qint64 shapeCount, qint64 bytes,
    const QString& error)
{
    if (!Logger::isVerbose())
        return;
    // The index type is written as its plain number, and the error text has its own last column
    // beside the status.
    Logger::writeTsv(QStringLiteral("spatial_index.lifecycle"),
        { QStringLiteral("action"), QStringLiteral("status"), QStringLiteral("path"),
            QStringLiteral("index_type"), QStringLiteral("elapsed_ms"), QStringLiteral("locator_count"),
            QStringLiteral("shape_count"), QStringLiteral("bytes"), QStringLiteral("error") },
        { action, status, path, number(indexType), number(elapsedMs), number(locatorCount),
            number(shapeCount), number(bytes), error });
}

QString vectorSourceDiagChannel(const QString& path)
{
    // The first match wins, so an OpenStreetMap path returns before the GTFS test has to look into
    // the file.
    if (isOsmVectorPath(path))
        return QStringLiteral("osm.source");
    if (Formats::Vector::Gtfs::GisLayerGTFS::isGtfsPath(path))
        return QStringLiteral("gtfs.source");
    if (isGpxVectorPath(path))
        return QStringLiteral("gpx.source");
    return {};
}

void writeVectorSourceDiag(const QString& channel, const QString& path, const QString& event,
    const QString& details, qint64 elapsedMs)
{
    if (channel.isEmpty())
        return;
    // Not tied to verbose mode, unlike the row writers above.
    Logger::writeEvent(channel, event, Core::Common::LogLevel::Warning, elapsedMs,
        { { QStringLiteral("path"), path }, { QStringLiteral("details"), details } });
    // Must stay the same text as the name vectorSourceDiagChannel returns; if only one is changed,
    // the separate file gets no more rows.
    if (channel == QLatin1String("osm.source"))
        appendOsmSourceLog(path, event, details, elapsedMs);
}

} // namespace Quillmere::Viewer::FeatureSources

// Recognising GTFS feeds (folders and .zip archives), the dataset names GDAL
// opens them under, and the read-only layer class. Archives are written
// through GDAL's /vsizip/. GDAL 3.6 has no GTFS driver: real opens are skipped
// there, and the open error and empty layer lists are checked instead.

#include "formats/vector/gtfs/GisLayerGTFS.h"

#include "formats/gdal/GdalEnvironment.h"
#include "support/ReadOnlyFormatChecks.h"
#include "support/RuntimeErrorText.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Asked after the drivers are registered: a test run alone in its process
// has not registered them yet.
bool hasDriver(const char* name)
{
    Quillmere::Formats::Common::Gdal::registerGdalVectorDrivers();
    return GDALGetDriverByName(name) != nullptr;
}

using Quillmere::Formats::Vector::Gtfs::GisLayerGTFS;
using Quillmere::Tests::runtimeErrorText;

const QStringList kFeedFiles = { "agency.txt", "stops.txt", "routes.txt", "trips.txt", "stop_times.txt" };

void writeFile(const QString& path, const QByteArray& content = "id\n")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

void writeFolder(const QString& folder, const QStringList& names)
{
    QDir().mkpath(folder);
    for (const QString& name : names)
        writeFile(folder + "/" + name);
}

// Members are added in order; a member may be given bytes of its own.
void writeArchive(const QString& path, const QStringList& members, const QByteArray& firstContent = "id\n")
{
    for (qsizetype i = 0; i < members.size(); ++i) {
        const QByteArray name = ("/vsizip/" + path + "/" + members[i]).toUtf8();
        VSILFILE* file = VSIFOpenL(name.constData(), "wb");
        ASSERT_NE(file, nullptr) << name.constData();
        const QByteArray& content = i == 0 ? firstContent : QByteArrayLiteral("id\n");
        EXPECT_EQ(
            VSIFWriteL(content.constData(), 1, content.size(), file), static_cast<size_t>(content.size()));
        VSIFCloseL(file);
    }
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(17);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

TEST(GtfsPaths, FoldersAndArchives)
{
    QTemporaryDir root;
    const QString base = root.path();
    writeFolder(base + "/feed", kFeedFiles);
    writeFolder(base + "/notrips", { "stops.txt", "routes.txt", "stop_times.txt" });
    writeFolder(base + "/upper", { "STOPS.TXT", "ROUTES.TXT", "TRIPS.TXT", "STOP_TIMES.TXT" });
    writeFolder(base + "/folder.zip", kFeedFiles);
    writeArchive(base + "/Feed.ZIP", { "STOPS.TXT", "routes.txt", "trips.txt", "stop_times.txt" });
    writeArchive(base + "/nested.zip",
        { "feed/stops.txt", "feed/routes.txt", "feed/trips.txt", "feed/stop_times.txt" });
    writeArchive(base + "/partial.zip", { "stops.txt", "routes.txt", "stop_times.txt" });
    // A 10 MiB archive: the names stand in its central directory at the end.
    writeArchive(base + "/big.zip",
        { "shapes.bin", "stops.txt", "routes.txt", "trips.txt", "stop_times.txt" },
        randomBytes(10 * 1024 * 1024));
    // The names only in the first 6 MiB of a 10 MiB file.
    writeFile(base + "/early.zip",
        "stops.txt routes.txt trips.txt stop_times.txt" + QByteArray(10 * 1024 * 1024, 'x'));
    writeFile(base + "/empty.zip", QByteArray());
    writeFile(base + "/names.txt", "stops.txt routes.txt trips.txt stop_times.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(base + "/pipe.zip").constData(), 0600), 0);

    const std::pair<QString, bool> rows[] = {
        { base + "/feed", true },
        { base + "/feed/", true },
        { base + "/notrips", false },
        { base + "/upper", false },
        { base + "/folder.zip", true },
        { base + "/Feed.ZIP", true },
        { base + "/nested.zip", true },
        { base + "/partial.zip", false },
        { base + "/big.zip", true },
        { base + "/early.zip", false },
        { base + "/empty.zip", false },
        { base + "/names.txt", false },
        { base + "/pipe.zip", false },
        { base + "/missing.zip", false },
        { "GTFS:" + base + "/feed", false },
        { "gtfs:" + base + "/feed", false },
        { QString(), false },
    };
    for (const auto& [path, expected] : rows)
        EXPECT_EQ(GisLayerGTFS::isGtfsPath(path), expected) << path.toStdString();
    ASSERT_GT(QFileInfo(base + "/big.zip").size(), 10 * 1024 * 1024);
}

TEST(GtfsPaths, DatasetNames)
{
    QTemporaryDir root;
    const QString base = QFileInfo(root.path()).canonicalFilePath();
    writeFolder(base + "/feed", kFeedFiles);
    writeFolder(base + "/other", { "readme.txt" });
    writeArchive(base + "/feed.zip", kFeedFiles);
    const QString relative = QDir::current().relativeFilePath(base + "/feed");

    const std::pair<QString, QString> rows[] = {
        { base + "/feed/", "GTFS:" + base + "/feed" },
        { base + "/feed/../feed/.", "GTFS:" + base + "/feed" },
        { relative, "GTFS:" + base + "/feed" },
        // The translation does not look at the folder's contents.
        { base + "/other", "GTFS:" + base + "/other" },
        { "gtfs:/data/feed", "gtfs:/data/feed" },
        { base + "/feed.zip", base + "/feed.zip" },
        { base + "/roads.shp", base + "/roads.shp" },
    };
    for (const auto& [path, expected] : rows)
        EXPECT_EQ(GisLayerGTFS::gdalDatasetPath(path), expected) << path.toStdString();
}

// A small feed: two stops, one route with one trip over both.
void writeFeed(const QString& folder)
{
    writeFile(folder + "/agency.txt",
        "agency_id,agency_name,agency_url,agency_timezone\nA,Bus,http://b.example,UTC\n");
    writeFile(folder + "/stops.txt",
        "stop_id,stop_name,stop_lat,stop_lon\nS1,Bonn,50.73,7.10\nS2,Kiel,54.32,10.13\n");
    writeFile(folder + "/routes.txt", "route_id,agency_id,route_short_name,route_type\nR1,A,1,3\n");
    writeFile(folder + "/trips.txt", "route_id,service_id,trip_id\nR1,W,T1\n");
    writeFile(folder + "/stop_times.txt",
        "trip_id,arrival_time,departure_time,stop_id,stop_sequence\nT1,08:00:00,08:00:00,S1,1\n"
        "T1,12:00:00,12:00:00,S2,2\n");
}

TEST(GisLayerGTFS, FollowsTheReadOnlyFormatClassPattern)
{
    GisLayerGTFS layer("/nowhere/berlin.2024.zip");
    EXPECT_EQ(layer.name(), "berlin.2024");
    EXPECT_EQ(layer.path(), "/nowhere/berlin.2024.zip");
    Quillmere::Tests::expectReadOnlyFormatClass(
        layer, "gtfs", "GTFS write is not supported by the GDAL driver.");
}

TEST(GisLayerGTFS, FeedsWithoutTheDriver)
{
    if (hasDriver("GTFS"))
        GTEST_SKIP() << "this GDAL has the GTFS driver; the missing-driver behaviour cannot be seen";
    QTemporaryDir root;
    const QString base = root.path();
    writeFeed(base + "/feed");
    writeArchive(base + "/feed.zip", kFeedFiles);
    writeFile(base + "/fake.zip", "stops.txt routes.txt trips.txt stop_times.txt, but no archive");
    for (const QString& path : { base + "/feed", base + "/feed.zip", base + "/fake.zip" }) {
        GisLayerGTFS layer(path);
        EXPECT_EQ(layer.path(), path);
        const std::string error = runtimeErrorText([&] { layer.open(); });
        EXPECT_EQ(error.rfind("Cannot open vector metadata with GDAL: " + path.toStdString(), 0), 0u)
            << error;
        EXPECT_FALSE(layer.isOpen());
        EXPECT_TRUE(GisLayerGTFS::sourceLayers(path).isEmpty()) << path.toStdString();
        EXPECT_TRUE(GisLayerGTFS::sourceLayerNames(path).isEmpty()) << path.toStdString();
    }
}

TEST(GisLayerGTFS, RealFeedOpens)
{
    if (!hasDriver("GTFS"))
        GTEST_SKIP() << "GDAL " << GDALVersionInfo("RELEASE_NAME")
                     << " has no GTFS driver (it arrived in GDAL 3.7)";
    QTemporaryDir root;
    writeFeed(root.path() + "/feed");
    GisLayerGTFS layer(root.path() + "/feed");
    layer.open();
    EXPECT_TRUE(layer.isOpen());
    // Only layers with geometry and features: the stops, not the tables.
    EXPECT_TRUE(GisLayerGTFS::sourceLayerNames(root.path() + "/feed").contains("stops"));
}

} // namespace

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
#include <cpl_string.h>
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

void appendLittleEndian(QByteArray& bytes, quint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct ArchiveMember
{
    QByteArray name;
    QByteArray content;
};

// A zip archive of stored members, laid out byte by byte, so that the end
// records can take the forms GDAL's writer does not make: bytes before the
// archive (as in a self-extracting one), a comment, the Zip64 records.
QByteArray zipArchive(const std::vector<ArchiveMember>& members, const QByteArray& prefix = {},
    const QByteArray& comment = {}, bool zip64 = false)
{
    QByteArray bytes = prefix;
    QByteArray directory;
    for (const ArchiveMember& member : members) {
        const quint64 offset = bytes.size() - prefix.size();
        QByteArray local("PK\x03\x04", 4);
        appendLittleEndian(local, 10, 2); // version needed
        appendLittleEndian(local, 0, 2); // flags
        appendLittleEndian(local, 0, 2); // stored
        appendLittleEndian(local, 0, 4); // time and date
        appendLittleEndian(local, 0, 4); // crc, not checked here
        appendLittleEndian(local, member.content.size(), 4);
        appendLittleEndian(local, member.content.size(), 4);
        appendLittleEndian(local, member.name.size(), 2);
        appendLittleEndian(local, 0, 2);
        bytes += local + member.name + member.content;

        QByteArray entry("PK\x01\x02", 4);
        appendLittleEndian(entry, 20, 2); // version made by
        appendLittleEndian(entry, 10, 2);
        appendLittleEndian(entry, 0, 2);
        appendLittleEndian(entry, 0, 2);
        appendLittleEndian(entry, 0, 4);
        appendLittleEndian(entry, 0, 4);
        appendLittleEndian(entry, member.content.size(), 4);
        appendLittleEndian(entry, member.content.size(), 4);
        appendLittleEndian(entry, member.name.size(), 2);
        appendLittleEndian(entry, 0, 2); // extra
        appendLittleEndian(entry, 0, 2); // comment
        appendLittleEndian(entry, 0, 2); // disk
        appendLittleEndian(entry, 0, 2);
        appendLittleEndian(entry, 0, 4);
        appendLittleEndian(entry, offset, 4);
        directory += entry + member.name;
    }
    const quint64 directoryOffset = bytes.size() - prefix.size();
    bytes += directory;
    if (zip64) {
        const quint64 recordOffset = bytes.size() - prefix.size();
        QByteArray record("PK\x06\x06", 4);
        appendLittleEndian(record, 44, 8);
        appendLittleEndian(record, 45, 2);
        appendLittleEndian(record, 45, 2);
        appendLittleEndian(record, 0, 4);
        appendLittleEndian(record, 0, 4);
        appendLittleEndian(record, members.size(), 8);
        appendLittleEndian(record, members.size(), 8);
        appendLittleEndian(record, directory.size(), 8);
        appendLittleEndian(record, directoryOffset, 8);
        QByteArray locator("PK\x06\x07", 4);
        appendLittleEndian(locator, 0, 4);
        appendLittleEndian(locator, recordOffset, 8);
        appendLittleEndian(locator, 1, 4);
        bytes += record + locator;
    }
    QByteArray end("PK\x05\x06", 4);
    appendLittleEndian(end, 0, 2);
    appendLittleEndian(end, 0, 2);
    appendLittleEndian(end, zip64 ? 0xFFFF : members.size(), 2);
    appendLittleEndian(end, zip64 ? 0xFFFF : members.size(), 2);
    appendLittleEndian(end, zip64 ? 0xFFFFFFFFu : directory.size(), 4);
    appendLittleEndian(end, zip64 ? 0xFFFFFFFFu : directoryOffset, 4);
    appendLittleEndian(end, comment.size(), 2);
    return bytes + end + comment;
}

std::vector<ArchiveMember> feedMembers(const QByteArray& folder = {})
{
    std::vector<ArchiveMember> members;
    for (const char* name : { "stops.txt", "routes.txt", "trips.txt", "stop_times.txt" })
        members.push_back({ folder + name, "id\n" });
    return members;
}

// An archive is judged by the member names of its central directory, found
// through its end record, so member data that merely mentions the names makes
// no feed; a file that does not end like an archive is still searched whole.
TEST(GtfsPaths, ArchivesJudgedByTheirMemberNames)
{
    QTemporaryDir root;
    const QString base = root.path();
    const QByteArray names = "stops.txt routes.txt trips.txt stop_times.txt";
    std::vector<ArchiveMember> feedWithPayload = feedMembers();
    feedWithPayload.insert(feedWithPayload.begin(), { "shapes.bin", randomBytes(5 * 1024 * 1024) });
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool feed;
    } rows[] = {
        { "plain.zip", zipArchive(feedMembers()), true },
        { "subfolder.zip", zipArchive(feedMembers("Feed/")), true },
        { "prefixed.zip", zipArchive(feedMembers(), randomBytes(64 * 1024)), true },
        { "comment.zip", zipArchive(feedMembers(), {}, QByteArray("PK\x05\x06 looks like an end")), true },
        { "zip64.zip", zipArchive(feedMembers(), {}, {}, true), true },
        { "zip64-comment.zip", zipArchive(feedMembers(), QByteArray(100, 'p'), "note", true), true },
        { "payload-first.zip", zipArchive(feedWithPayload), true },
        { "readme.zip", zipArchive({ { "readme.txt", names } }), false },
        { "nested.zip", zipArchive({ { "feed.zip", zipArchive(feedMembers()) } }), false },
        { "zip64-readme.zip", zipArchive({ { "readme.txt", names } }, {}, {}, true), false },
        { "no-members.zip", zipArchive({}), false },
        // Not ending like an archive: the tail is searched as it is.
        { "cut.zip", zipArchive(feedMembers()).chopped(3), true },
        { "text.zip", names, true },
    };
    for (const auto& row : rows) {
        writeFile(base + "/" + row.name, row.bytes);
        EXPECT_EQ(GisLayerGTFS::isGtfsPath(base + "/" + row.name), row.feed) << row.name;
    }
    // GDAL reads the hand-made archives as the same members.
    char** listed = VSIReadDir(("/vsizip/" + base + "/prefixed.zip").toUtf8().constData());
    EXPECT_EQ(CSLCount(listed), 4);
    CSLDestroy(listed);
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

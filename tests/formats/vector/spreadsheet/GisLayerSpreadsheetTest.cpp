// Virtual datasets for spreadsheet workbooks. Workbooks are written through
// GDAL's XLSX and ODS drivers in a temporary folder; the virtual dataset is
// then opened with OGR, which must find the expected layers, fields and
// geometries. Each test points the temporary location at a folder of its own.

#include "formats/vector/spreadsheet/GisLayerSpreadsheet.h"

#include "SpreadsheetTestSupport.h"
#include "support/RuntimeErrorText.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace Quillmere::Formats::Vector::Spreadsheet;
using Quillmere::Tests::runtimeErrorText;
using namespace Quillmere::Tests::Spreadsheets;

TEST(SpreadsheetPaths, DriverBySuffix)
{
    const std::pair<const char*, const char*> rows[] = {
        { "/data/BOOK.XLSX", "XLSX" },
        { "book.xls", "XLS" },
        { "sheets.OdS", "ODS" },
        { "book.xlsx.bak", "" },
        { "book.csv", "" },
        { "xlsx", "" },
        { "/data/dir.xlsx/file", "" },
    };
    for (const auto& [path, driver] : rows) {
        EXPECT_EQ(GisLayerSpreadsheet::driverNameForPath(path), QString::fromLatin1(driver)) << path;
        EXPECT_EQ(GisLayerSpreadsheet::isSpreadsheetPath(path), *driver != '\0') << path;
    }
    TemporaryLocation temp;
    EXPECT_EQ(GisLayerSpreadsheet::virtualDatasetPath("/data/roads.shp"), QStringLiteral("/data/roads.shp"));
    EXPECT_TRUE(GisLayerSpreadsheet::sourceLayers("/data/roads.shp").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(temp.privateFolder())) << "nothing written for other paths";
}

// One workbook with every kind of sheet, in both writable formats.
class SpreadsheetWorkbook : public ::testing::TestWithParam<const char*>
{
protected:
    QString workbook(const QString& folder) const
    {
        return folder + (std::string(GetParam()) == "XLSX" ? "/book.xlsx" : "/book.ods");
    }
};

TEST_P(SpreadsheetWorkbook, VirtualDatasetOpensWithExpectedLayers)
{
    TemporaryLocation temp;
    QTemporaryDir data;
    const QString path = workbook(data.path());
    writeWorkbook(path, GetParam(),
        {
            { "Notes", { { "id", OFTInteger }, { "text", OFTString } }, { { "1", "no coordinates" } } },
            { " Points ", { { "id", OFTInteger }, { "Point X", OFTReal }, { "Point Y", OFTReal } },
                { { "1", "7.5", "49.25" }, { "2", "-3", "0.5" } } },
            { "Shapes", { { "ID", OFTInteger }, { "the_geom", OFTString } },
                { { "1", "POINT (1 2)" }, { "2", "LINESTRING (0 0,1 1)" } } },
            { "Both", { { "lon", OFTReal }, { "lat", OFTReal }, { "WKT", OFTString } },
                { { "5", "6", "POINT (7 8)" } } },
            { "OnlyLongitude", { { "id", OFTInteger }, { "Longitude", OFTReal } }, { { "1", "3" } } },
            { "Lats", { { "id", OFTInteger }, { "Lat", OFTReal }, { "latitude", OFTReal }, { "x", OFTReal } },
                { { "1", "10", "20", "30" } } },
        });

    const QList<SpreadsheetSourceLayerInfo> layers = GisLayerSpreadsheet::sourceLayers(path);
    const std::vector<std::pair<int, QString>> expectedLayers
        = { { 0, "Points" }, { 1, "Shapes" }, { 2, "Both" }, { 3, "Lats" } };
    ASSERT_EQ(layers.size(), static_cast<qsizetype>(expectedLayers.size()));
    for (std::size_t i = 0; i < expectedLayers.size(); ++i) {
        EXPECT_EQ(layers[i].index, expectedLayers[i].first);
        EXPECT_EQ(layers[i].name, expectedLayers[i].second);
    }
    EXPECT_EQ(
        GisLayerSpreadsheet::sourceLayerNames(path), QList<QString>({ "Points", "Shapes", "Both", "Lats" }));
    EXPECT_FALSE(QFileInfo::exists(temp.privateFolder())) << "listing writes nothing";

    const QString vrtPath = GisLayerSpreadsheet::virtualDatasetPath(path);
    const QString text = readText(vrtPath);
    EXPECT_TRUE(text.contains("<SrcLayer>&#32;Points&#32;</SrcLayer>")) << text.toStdString();
    EXPECT_TRUE(text.contains(R"(<GeometryField encoding="PointFromColumns" x="Point X" y="Point Y"/>)"));
    EXPECT_TRUE(text.contains(R"(<GeometryField encoding="WKT" field="the_geom"/>)"));
    EXPECT_TRUE(text.contains(R"(<GeometryField encoding="WKT" field="WKT"/>)"));
    EXPECT_TRUE(text.contains(R"(<GeometryField encoding="PointFromColumns" x="x" y="Lat"/>)"));

    const std::vector<OgrLayerView> opened = openWithOgr(vrtPath);
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[0].name, "Points");
    EXPECT_EQ(opened[0].geometries, std::vector<std::string>({ "POINT (7.5 49.25)", "POINT (-3 0.5)" }));
    EXPECT_EQ(opened[0].fields, std::vector<std::string>({ "id", "Point X", "Point Y" }));
    EXPECT_EQ(opened[1].name, "Shapes");
    EXPECT_EQ(opened[1].geometries, std::vector<std::string>({ "POINT (1 2)", "LINESTRING (0 0,1 1)" }));
    EXPECT_EQ(opened[2].geometries, std::vector<std::string>({ "POINT (7 8)" }));
    EXPECT_EQ(opened[3].geometries, std::vector<std::string>({ "POINT (30 10)" }));
}

// Sheet names that collide after trimming or ignoring case get _2, _3 ...;
// the sheets themselves are still found under their own names.
TEST_P(SpreadsheetWorkbook, UniqueLayerNames)
{
    TemporaryLocation temp;
    QTemporaryDir data;
    const QString path = workbook(data.path());
    const std::vector<Column> columns = { { "id", OFTInteger }, { "lon", OFTReal }, { "lat", OFTReal } };
    writeWorkbook(path, GetParam(),
        {
            { "Data", columns, { { "1", "1", "1" } } },
            { " data ", columns, { { "2", "2", "2" } } },
            { "Sheet1", columns, { { "3", "3", "3" } } },
            { "DATA_2", columns, { { "4", "4", "4" } } },
        });
    EXPECT_EQ(GisLayerSpreadsheet::sourceLayerNames(path),
        QList<QString>({ "Data", "data_2", "Sheet1", "DATA_2_2" }));
    const QString text = readText(GisLayerSpreadsheet::virtualDatasetPath(path));
    EXPECT_TRUE(text.contains("<SrcLayer>&#32;data&#32;</SrcLayer>"));
    EXPECT_TRUE(text.contains("<SrcLayer>DATA_2</SrcLayer>"));

    const std::vector<OgrLayerView> opened = openWithOgr(GisLayerSpreadsheet::virtualDatasetPath(path));
    ASSERT_EQ(opened.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const std::string point = QStringLiteral("POINT (%1 %1)").arg(i + 1).toStdString();
        EXPECT_EQ(opened[i].geometries, std::vector<std::string>({ point })) << opened[i].name;
    }
}

// Headers as a user types them: a repeated column name and a blank one. The
// first lon wins; OGR's own name for the blank header stays a plain field.
TEST_P(SpreadsheetWorkbook, RepeatedAndBlankHeaders)
{
    TemporaryLocation temp;
    QTemporaryDir data;
    const QString path = workbook(data.path());
    writeWorkbook(path, GetParam(),
        { { "Sites",
            { { "id", OFTInteger }, { "lon", OFTReal }, { "", OFTReal }, { "lon", OFTReal },
                { "lat", OFTReal } },
            { { "1", "11", "99", "22", "33" } } } });
    const std::vector<OgrLayerView> opened = openWithOgr(GisLayerSpreadsheet::virtualDatasetPath(path));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].geometries, std::vector<std::string>({ "POINT (11 33)" }));
    EXPECT_EQ(opened[0].fields.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Formats, SpreadsheetWorkbook, ::testing::Values("XLSX", "ODS"));

TEST(SpreadsheetVirtualDataset, ExactDocumentAndEmptyWorkbook)
{
    TemporaryLocation temp;
    QTemporaryDir data;
    const QString path = QFileInfo(data.path()).canonicalFilePath() + "/book & co.xlsx";
    writeWorkbook(path, "XLSX",
        { { "Roads <1>", { { "ID", OFTInteger }, { "geometry", OFTString } },
            { { "1", "LINESTRING (0 0,1 1)" } } } });
    const QString expected = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                            "<OGRVRTDataSource>\n"
                                            "    <OGRVRTLayer name=\"Roads &lt;1&gt;\">\n"
                                            "        <SrcDataSource relativeToVRT=\"0\">%1</SrcDataSource>\n"
                                            "        <SrcLayer>Roads &lt;1&gt;</SrcLayer>\n"
                                            "        <GeometryType>wkbUnknown</GeometryType>\n"
                                            "        <GeometryField encoding=\"WKT\" field=\"geometry\"/>\n"
                                            "    </OGRVRTLayer>\n"
                                            "</OGRVRTDataSource>\n")
                                 .arg(QString(path).replace("&", "&amp;"));
    EXPECT_EQ(readText(GisLayerSpreadsheet::virtualDatasetPath(path)).toStdString(), expected.toStdString());

    const QString none = data.path() + "/none.ods";
    writeWorkbook(none, "ODS", { { "Plain", { { "id", OFTInteger } }, { { "1" } } } });
    const QString noneVrt = GisLayerSpreadsheet::virtualDatasetPath(none);
    EXPECT_EQ(readText(noneVrt),
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OGRVRTDataSource/>\n"));
    EXPECT_TRUE(GisLayerSpreadsheet::sourceLayers(none).isEmpty());
    EXPECT_TRUE(openWithOgr(noneVrt).empty());

    // A file GDAL cannot read as a workbook: a virtual dataset without layers.
    const QString broken = data.path() + "/broken.xlsx";
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a workbook");
    file.close();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const QString brokenVrt = GisLayerSpreadsheet::virtualDatasetPath(broken);
    CPLPopErrorHandler();
    EXPECT_TRUE(readText(brokenVrt).contains("<OGRVRTDataSource/>"));
}

TEST(SpreadsheetVirtualDataset, NameFollowsWorkbookIdentity)
{
    TemporaryLocation temp;
    QTemporaryDir data;
    const QString path = QFileInfo(writePointWorkbook(data)).canonicalFilePath();

    const QString first = GisLayerSpreadsheet::virtualDatasetPath(path);
    EXPECT_EQ(GisLayerSpreadsheet::virtualDatasetPath(path), first);
    const QFileInfo info(path);
    const QByteArray identity = path.toLocal8Bit() + "|" + QByteArray::number(info.size()) + "|"
        + QByteArray::number(info.lastModified().toMSecsSinceEpoch());
    EXPECT_EQ(first,
        temp.vrtFolder() + "/" + QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex()
            + ".vrt");

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(info.lastModified().addSecs(-60), QFileDevice::FileModificationTime));
    file.close();
    const QString touched = GisLayerSpreadsheet::virtualDatasetPath(path);
    EXPECT_NE(touched, first);
    EXPECT_TRUE(QFileInfo::exists(first)) << "earlier files stay";

    // The private folders: this user's, closed to everybody else.
    for (const QString& folder : { temp.privateFolder(), temp.vrtFolder() }) {
        struct stat status = {};
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u) << folder.toStdString();
        EXPECT_EQ(status.st_uid, geteuid());
    }
}

struct FileStamp
{
    ino_t inode = 0;
    timespec modified = {};

    bool operator==(const FileStamp& other) const
    {
        return inode == other.inode && modified.tv_sec == other.modified.tv_sec
            && modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileStamp stampOf(const QString& path)
{
    struct stat status = {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return { status.st_ino, status.st_mtim };
}

// Reading a workbook's sheets costs more than opening it, so the file written
// for an unchanged workbook is used as it is; it is written again when it may
// not stand for the workbook as it is now. A rewrite goes through a new file,
// so a new inode shows it.
TEST(SpreadsheetVirtualDataset, WrittenOnlyWhenTheWorkbookChanged)
{
    TemporaryLocation temp;
    QTemporaryDir data;
    const QString path = QFileInfo(writePointWorkbook(data)).canonicalFilePath();
    // Timestamps of some file systems advance in steps of milliseconds; a
    // file written in the workbook's own step is not taken as newer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const QString vrtPath = GisLayerSpreadsheet::virtualDatasetPath(path);
    const QString expectedText = readText(vrtPath);
    const FileStamp written = stampOf(vrtPath);

    EXPECT_EQ(GisLayerSpreadsheet::virtualDatasetPath(path), vrtPath);
    GisLayerSpreadsheet layer(path);
    layer.open();
    EXPECT_EQ(layer.attributeDefinitions().size(), 3);
    EXPECT_EQ(stampOf(vrtPath), written) << "an unchanged workbook's file is not written again";

    const auto expectRewritten = [&](const char* why) {
        const FileStamp before = stampOf(vrtPath);
        EXPECT_EQ(GisLayerSpreadsheet::virtualDatasetPath(path), vrtPath) << why;
        EXPECT_FALSE(stampOf(vrtPath) == before) << why;
        EXPECT_EQ(readText(vrtPath), expectedText) << why;
    };

    // A file older than the workbook's last change (the name alone would
    // match a workbook rewritten within the same millisecond and size).
    {
        QFile file(vrtPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<OGRVRTDataSource/>\n");
        file.close();
        struct stat workbook = {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &workbook), 0);
        const timespec times[2]
            = { workbook.st_atim, { workbook.st_mtim.tv_sec - 1, workbook.st_mtim.tv_nsec } };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(vrtPath).constData(), times, 0), 0);
        expectRewritten("older than the workbook");
    }
    // A workbook put in place (or changed) after the file, keeping its size
    // and modification time: its status change time tells.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    expectRewritten("workbook replaced keeping its times");
    // An empty file is not taken.
    {
        QFile file(vrtPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.close();
        expectRewritten("empty");
    }

    // A changed workbook gets a file of its own, written from its new sheets.
    ASSERT_TRUE(QFile::remove(path));
    writeWorkbook(
        path, "XLSX", { { "Moved", { { "lon", OFTReal }, { "lat", OFTReal } }, { { "3", "4" } } } });
    const QString changed = GisLayerSpreadsheet::virtualDatasetPath(path);
    EXPECT_NE(changed, vrtPath);
    EXPECT_TRUE(readText(changed).contains("<SrcLayer>Moved</SrcLayer>"));
    EXPECT_EQ(readText(vrtPath), expectedText) << "the earlier file stays";
    layer.open();
    EXPECT_EQ(layer.attributeDefinitions().size(), 2);
}

// Another local user could pre-create the folder under the shared temporary
// location or put a link there; the virtual dataset is then not written.
TEST(SpreadsheetVirtualDataset, UnsafePrivateFolderRefused)
{
    QTemporaryDir data;
    const QString path = writePointWorkbook(data);

    enum class Setup
    {
        OpenToOthers,
        LinkToElsewhere,
        OtherOwner,
        InnerFolderOpen,
    };
    for (const Setup setup :
        { Setup::OpenToOthers, Setup::LinkToElsewhere, Setup::OtherOwner, Setup::InnerFolderOpen }) {
        TemporaryLocation temp;
        const QByteArray privateFolder = QFile::encodeName(temp.privateFolder());
        QTemporaryDir elsewhere;
        switch (setup) {
        case Setup::OpenToOthers:
            ASSERT_EQ(::mkdir(privateFolder.constData(), 0777), 0);
            ASSERT_EQ(::chmod(privateFolder.constData(), 0777), 0);
            break;
        case Setup::LinkToElsewhere:
            ASSERT_EQ(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0700), 0);
            ASSERT_EQ(
                ::symlink(QFile::encodeName(elsewhere.path()).constData(), privateFolder.constData()), 0);
            break;
        case Setup::OtherOwner:
            ASSERT_EQ(::mkdir(privateFolder.constData(), 0700), 0);
            if (::chown(privateFolder.constData(), geteuid() + 1, static_cast<gid_t>(-1)) != 0)
                continue; // only a privileged user can give a folder away
            break;
        case Setup::InnerFolderOpen:
            ASSERT_EQ(::mkdir(privateFolder.constData(), 0700), 0);
            ASSERT_EQ(::mkdir(QFile::encodeName(temp.vrtFolder()).constData(), 0700), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(temp.vrtFolder()).constData(), 0755), 0);
            break;
        }
        const std::string text = runtimeErrorText([&] { GisLayerSpreadsheet::virtualDatasetPath(path); });
        const std::string prefix = "Cannot create spreadsheet VRT: " + temp.vrtFolder().toStdString() + "/";
        EXPECT_EQ(text.substr(0, prefix.size()), prefix) << "setup " << static_cast<int>(setup);
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << "nothing written through the link";
    }
}

// Render workers translate the path of one workbook at the same time; each
// call replaces the file atomically, so every reader finds a whole document.
TEST(SpreadsheetVirtualDataset, ConcurrentCallersAllGetAWholeFile)
{
    TemporaryLocation temp;
    QTemporaryDir data;
    const QString path = writePointWorkbook(data);
    const QString expectedPath = GisLayerSpreadsheet::virtualDatasetPath(path);
    const QString expectedText = readText(expectedPath);

    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const QString vrt = GisLayerSpreadsheet::virtualDatasetPath(path);
                QFile file(vrt);
                if (vrt != expectedPath || !file.open(QIODevice::ReadOnly)
                    || file.readAll() != expectedText.toUtf8())
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(failures[t], 0) << t;
    EXPECT_EQ(QDir(temp.vrtFolder()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary files left";
}

TEST(SpreadsheetVirtualDataset, TargetThatCannotBeReplacedIsKept)
{
    TemporaryLocation temp;
    QTemporaryDir data;
    const QString path = writePointWorkbook(data);
    const QString vrtPath = GisLayerSpreadsheet::virtualDatasetPath(path);
    ASSERT_TRUE(QFile::remove(vrtPath));
    // A folder where the file belongs: it cannot be replaced by a file.
    ASSERT_TRUE(QDir().mkpath(vrtPath + "/keep"));
    const std::string text = runtimeErrorText([&] { GisLayerSpreadsheet::virtualDatasetPath(path); });
    EXPECT_TRUE(text == "Cannot create spreadsheet VRT: " + vrtPath.toStdString()
        || text == "Cannot write spreadsheet VRT: " + vrtPath.toStdString())
        << text;
    EXPECT_TRUE(QFileInfo(vrtPath + "/keep").isDir());
}

} // namespace

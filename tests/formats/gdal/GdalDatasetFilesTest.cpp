// Which files beside a dataset are its own (removeSidecars deletes those and
// nothing else), and the staged write that moves a finished dataset into
// place and puts the earlier one back when a move fails.

#include "formats/gdal/GdalDatasetFiles.h"
#include "formats/gdal/GdalDatasetStaging.h"
#include "formats/gdal/GdalVectorLayer.h"
#include "formats/gdal/VectorDatasetOracle.h"
#include "formats/gdal/VectorTestSupport.h"
#include "support/RuntimeErrorText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace Quillmere::Formats::Common::Gdal;
using namespace Quillmere::Tests;

// A missing or unreadable file gives an empty array, so a comparison with the expected text fails.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes one point feature with an id field. GDAL puts a .shx and a .dbf beside the .shp but no
// .prj, since the layer is given no spatial reference; the first case below relies on that.
void writeShapefile(const QString& path)
{
    writeVectorLayers(
        "ESRI Shapefile", path, { { "s", wkbPoint, { { "id", OFTInteger } }, { { "POINT (1 1)", { "1" } } } } });
}

void writeGeoJson(const QString& path)
{
    writeTextFile(path,
        R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[1,1]}}]})");
}

// Each case runs removeSidecars on a dataset path with a list of suffixes and names what must
// remain. The suffixes are candidates, not orders: x.json stays beside x.geojson although .json is
// listed, because it may be a dataset of its own.
TEST(GdalDatasetFiles, RemoveSidecarsDeletesTheDatasetsOwnFilesOnly)
{
    struct Case
    {
        const char* name;
        // Creates the files in the folder and returns the dataset path.
        std::function<QString(const QDir&)> setUp;
        QList<QString> suffixes;
        QStringList remaining;
    };
    const Case cases[] = {
        { "companions of a shapefile, its main file kept",
            [](const QDir& d) {
                writeShapefile(d.filePath("roads.shp"));
                return d.filePath("roads.shp");
            },
            { ".shx", ".dbf" }, { "roads.shp" } },
        { "the main file goes only when its suffix is listed",
            [](const QDir& d) {
                writeShapefile(d.filePath("roads.shp"));
                writeTextFile(d.filePath("roads.qix"), "index");
                return d.filePath("roads.shp");
            },
            { ".shp", ".shx", ".dbf", ".prj", ".cpg", ".qix" }, {} },
        { "a GeoJSON file beside the GeoJSON dataset is another dataset",
            [](const QDir& d) {
                writeGeoJson(d.filePath("x.geojson"));
                writeGeoJson(d.filePath("x.json"));
                return d.filePath("x.geojson");
            },
            { ".geojson", ".json" }, { "x.json" } },
        { "any XML beside a feed may be a file of its own",
            [](const QDir& d) {
                writeTextFile(d.filePath("x.rss"), "<rss version=\"2.0\"><channel></channel></rss>");
                writeTextFile(d.filePath("x.xml"), "<notes>mine</notes>");
                writeTextFile(d.filePath("x.atom"), "<notes>mine</notes>");
                return d.filePath("x.rss");
            },
            { ".rss", ".atom", ".xml" }, { "x.atom", "x.xml" } },
        { "the schema of a GML file belongs to it",
            [](const QDir& d) {
                writeVectorLayers("GML", d.filePath("g.gml"),
                    { { "g", wkbPoint, { { "id", OFTInteger } }, { { "POINT (1 1)", { "1" } } } } });
                return d.filePath("g.gml");
            },
            { ".gml", ".xsd" }, {} },
        // GDAL still recognises the index file as a shapefile's, so it stays
        // too: without the main file nothing tells what else it belonged to.
        { "without its main file, a leftover table may be a dataset of its own",
            [](const QDir& d) {
                writeShapefile(d.filePath("gone.shp"));
                // Written by hand because writeShapefile makes no .prj. It is deleted even with
                // the main file gone, while the .dbf and .shx stay.
                writeTextFile(d.filePath("gone.prj"), "GEOGCS[\"WGS 84\"]");
                QFile::remove(d.filePath("gone.shp"));
                return d.filePath("gone.shp");
            },
            { ".shp", ".shx", ".dbf", ".cpg", ".prj" }, { "gone.dbf", "gone.shx" } },
        { "missing files are no error", [](const QDir& d) { return d.filePath("nothing.shp"); },
            { ".shp", ".shx" }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString path = c.setUp(QDir(folder.path()));
        removeSidecars(path, c.suffixes);
        // Comparing string lists depends on order, so remaining has to follow the order
        // folderEntries returns; the lists above are sorted by name.
        EXPECT_EQ(folderEntries(folder.path()), c.remaining);
    }
}

// Three stages share one folder: a commit that succeeds, one that fails and is undone, and one
// whose dataset is a folder. The later stages start from the files left by the earlier ones, so
// their order matters.
TEST(GdalDatasetFiles, AStagedDatasetMovesInWholeOrNotAtAll)
{
    QTemporaryDir folder;
    const QDir target(folder.path());
    writeTextFile(target.filePath("a.dat"), "old a");
    // A file of the earlier dataset that the new one lacks. It is named in the commit list and not
    // staged, so it is deleted; keep.txt is neither staged nor named and stays.
    writeTextFile(target.filePath("c.dat"), "stale");
    writeTextFile(target.filePath("keep.txt"), "not ours");
    {
        // The staging object ends with this block, so the folder is listed after its destructor
        // has run and a leftover of its own would show.
        GdalDatasetStaging staging(target.filePath("a.dat"));
        ASSERT_TRUE(staging.isValid());
        writeTextFile(staging.stagedPath(), "new a");
        // Files written beside the staged path move along with it: b.dat reaches the target
        // without being named in commit().
        writeTextFile(QFileInfo(staging.stagedPath()).absolutePath() + "/b.dat", "new b");
        // Not moved yet: the target is as it was.
        EXPECT_EQ(contents(target.filePath("a.dat")), "old a");
        staging.commit({ target.filePath("a.dat"), target.filePath("c.dat") });
    }
    EXPECT_EQ(contents(target.filePath("a.dat")), "new a");
    EXPECT_EQ(contents(target.filePath("b.dat")), "new b");
    EXPECT_EQ(folderEntries(folder.path()), QStringList({ "a.dat", "b.dat", "keep.txt" }));

    // A folder written where a file of that name is cannot be moved in: the
    // files moved before it go back to what they were.
    writeTextFile(target.filePath("z.gdb"), "a file, not a folder");
    {
        GdalDatasetStaging staging(target.filePath("a.dat"));
        writeTextFile(staging.stagedPath(), "newer a");
        const QString staged = QFileInfo(staging.stagedPath()).absolutePath();
        writeTextFile(staged + "/b.dat", "newer b");
        // There is no earlier n.dat, so undoing its move means removing it, where a.dat and b.dat
        // get their old contents back.
        writeTextFile(staged + "/n.dat", "new file");
        QDir(staged).mkdir("z.gdb");
        writeTextFile(staged + "/z.gdb/table", "x");
        EXPECT_EQ(runtimeErrorText([&] { staging.commit({}); }),
            "Cannot replace vector dataset file: " + target.filePath("z.gdb").toStdString());
    }
    EXPECT_EQ(contents(target.filePath("a.dat")), "new a");
    EXPECT_EQ(contents(target.filePath("b.dat")), "new b");
    EXPECT_EQ(contents(target.filePath("z.gdb")), "a file, not a folder");
    // Nothing of the failed write is left.
    EXPECT_EQ(folderEntries(folder.path()), QStringList({ "a.dat", "b.dat", "keep.txt", "z.gdb" }));

    // A dataset that is a folder replaces the earlier folder whole.
    QFile::remove(target.filePath("z.gdb"));
    target.mkdir("y.gdb");
    writeTextFile(target.filePath("y.gdb/old"), "old");
    {
        GdalDatasetStaging staging(target.filePath("y.gdb"));
        QDir().mkdir(staging.stagedPath());
        writeTextFile(staging.stagedPath() + "/new", "new");
        // The list names a file inside the folder before the folder itself, and commit() has to
        // cope with both. The check below finds new alone; merging the two folders would leave old
        // beside it.
        staging.commit({ target.filePath("y.gdb/old"), target.filePath("y.gdb") });
    }
    EXPECT_EQ(QDir(target.filePath("y.gdb")).entryList(QDir::Files), QStringList({ "new" }));
}

// The new file takes over the permissions of the one it replaces. A file made with the common
// umask 022 would be readable by others, and ReadOther would then show in the masked result.
TEST(GdalDatasetFiles, AReplacedFileKeepsItsPermissions)
{
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath("p.dat");
    writeTextFile(path, "old");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    GdalDatasetStaging staging(path);
    writeTextFile(staging.stagedPath(), "new");
    staging.commit({});
    EXPECT_EQ(contents(path), "new");
    // The mask drops the owner bits and leaves three to judge: group read must be set, other read
    // and group write must not.
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadOther | QFile::ReadGroup | QFile::WriteGroup),
        QFile::ReadGroup);
}

} // namespace

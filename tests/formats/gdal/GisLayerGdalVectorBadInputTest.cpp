// Damaged and unusual inputs: truncated and overwritten shapefiles and
// GeoPackages, a CSV with ragged rows, datasets without layers or features, a
// missing path and a folder. Each either opens and then reads what OGR reads
// from it, or fails with the fixed texts; nothing crashes and no file stays
// open.

#include "formats/gdal/GdalVectorLayer.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/gdal/VectorTestSupport.h"
#include "support/RuntimeErrorText.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cpl_error.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace Quillmere::Formats::Common::Gdal;
using namespace Quillmere::Tests;

// Feeds a table of damaged or unusual inputs to the layer and to readVectorDataset and checks what
// each one does with them. Every case builds its input in its own temporary folder, where the
// helpers damage copies in place, so the samples stay intact. The layer is opened first and its
// error text is compared with the expected outcome, which also decides the follow-up checks. Each
// case ends by counting the files still open under its folder.
void truncateTo(const QString& path, double fraction)
{
    // The size is read and changed without opening the file, and the cast drops the fraction: 1001
    // bytes at 0.4 leave 400.
    QFile file(path);
    ASSERT_TRUE(file.resize(static_cast<qint64>(file.size() * fraction))) << path.toStdString();
}

// A failed ASSERT leaves only this helper, so the calling lambda still returns its path and the
// case goes on.
void overwrite(const QString& path, qint64 offset, qint64 length, char byte)
{
    QFile file(path);
    // ReadWrite keeps the existing bytes; WriteOnly alone would empty the file first.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(file.seek(offset));
    file.write(QByteArray(length, byte));
}

// Only the last extension is replaced, so "nc.shp" with ".shx" gives "nc.shx" in the same folder.
QString sibling(const QString& path, const char* suffix)
{
    const QFileInfo info(path);
    return info.dir().filePath(info.completeBaseName() + suffix);
}

// NoLayer differs from CannotOpen in that GDAL does open the dataset but finds no layer in it.
enum class Outcome
{
    Opens,
    CannotOpen,
    NoLayer,
};

TEST(GisLayerGdalVectorBadInput, GivesTheFixedErrorsOrWhatOgrReads)
{
    struct Case
    {
        const char* name;
        // Builds the input in the folder, returns its path.
        std::function<QString(const QTemporaryDir&)> make;
        Outcome outcome;
    };
    const Case cases[] = {
        { "truncated .shp",
            [](const QTemporaryDir& folder) {
                const QString path = copySample(folder, "vector/nc.shp");
                truncateTo(path, 0.4);
                return path;
            },
            Outcome::Opens },
        { "truncated .shx",
            [](const QTemporaryDir& folder) {
                const QString path = copySample(folder, "vector/nc.shp");
                truncateTo(sibling(path, ".shx"), 0.5);
                return path;
            },
            Outcome::CannotOpen },
        { "truncated .dbf",
            [](const QTemporaryDir& folder) {
                const QString path = copySample(folder, "vector/nc.shp");
                truncateTo(sibling(path, ".dbf"), 0.3);
                return path;
            },
            Outcome::Opens },
        { "overwritten .shp header",
            [](const QTemporaryDir& folder) {
                const QString path = copySample(folder, "vector/nc.shp");
                // A .shp header is 100 bytes long, so this wipes all of it and leaves the records
                // alone.
                overwrite(path, 0, 100, '\xff');
                return path;
            },
            Outcome::CannotOpen },
        { "overwritten .shp records",
            [](const QTemporaryDir& folder) {
                const QString path = copySample(folder, "vector/nc.shp");
                // Starts right behind the header, which stays valid, and damages bytes 100 to
                // 4099.
                overwrite(path, 100, 4000, '\x7f');
                return path;
            },
            Outcome::Opens },
        { "truncated GeoPackage",
            [](const QTemporaryDir& folder) {
                const QString path = copySample(folder, "vector/world.gpkg");
                truncateTo(path, 0.3);
                return path;
            },
            Outcome::CannotOpen },
        { "overwritten GeoPackage pages",
            [](const QTemporaryDir& folder) {
                const QString path = copySample(folder, "vector/world.gpkg");
                // Starting halfway spares the SQLite header at the front. In a file of 100000
                // bytes this hits 50000 to 58191.
                overwrite(path, QFileInfo(path).size() / 2, 8192, '\xab');
                return path;
            },
            Outcome::Opens },
        { "CSV with ragged rows",
            [](const QTemporaryDir& folder) {
                const QString path = folder.filePath("ragged.csv");
                // Against four header columns, the rows have four, two and six fields, then comes
                // a blank line and a quote that is never closed.
                writeTextFile(path, "id,x,y,name\n1,1,2,a\n2,3\n3,5,6,c,extra,more\n\n4,\"7\n");
                return path;
            },
            Outcome::Opens },
        { "dataset without layers",
            [](const QTemporaryDir& folder) {
                const QString path = folder.filePath("none.vrt");
                // Well-formed XML with no layer element, so the open succeeds with zero layers.
                writeTextFile(path, "<OGRVRTDataSource></OGRVRTDataSource>\n");
                return path;
            },
            Outcome::NoLayer },
        { "layer without features",
            [](const QTemporaryDir& folder) {
                const QString path = folder.filePath("empty.shp");
                writeVectorLayers(
                    "ESRI Shapefile", path, { { "empty", wkbPolygon, { { "id", OFTInteger } }, {} } });
                return path;
            },
            Outcome::Opens },
        { "missing path", [](const QTemporaryDir& folder) { return folder.filePath("missing.shp"); },
            Outcome::CannotOpen },
        { "folder",
            [](const QTemporaryDir& folder) {
                // EXPECT is needed here, as ASSERT does not compile in a lambda that returns a
                // value.
                EXPECT_TRUE(QDir(folder.path()).mkdir("sub"));
                writeTextFile(folder.filePath("sub/readme.txt"), "not data\n");
                return folder.filePath("sub");
            },
            Outcome::CannotOpen },
    };
    // GDAL reports each damaged record; the outcome is what is checked.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the layer, so the layer is destroyed before the folder is removed.
        QTemporaryDir folder;
        const QString path = c.make(folder);
        const std::string cannotOpen = "Cannot open vector metadata with GDAL: " + path.toStdString();
        const std::string noLayer = "Vector dataset has no readable GDAL layer: " + path.toStdString();

        GisLayerGdalVector layer(path, "test", QString());
        const std::string error = runtimeErrorText([&] { layer.open(); });
        switch (c.outcome) {
        case Outcome::Opens:
            EXPECT_EQ(error, "(no exception)");
            expectLayerRowsMatchOgr(path, -1);
            break;
        case Outcome::CannotOpen:
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test that lets the layer's message carry more text after the path.
            EXPECT_EQ(error.rfind(cannotOpen, 0), 0u) << error;
            // After a failed open, row queries must still answer with empty values instead of
            // throwing.
            EXPECT_TRUE(layer.attributesForRow(0).isEmpty());
            EXPECT_FALSE(layer.attributeValueForRow(0, "id").isValid());
            EXPECT_EQ(runtimeErrorText([&] { readVectorDataset(path, {}); }),
                "Cannot open vector dataset with GDAL: " + path.toStdString());
            break;
        case Outcome::NoLayer:
            EXPECT_EQ(error, noLayer);
            EXPECT_TRUE(layer.attributesForRow(0).isEmpty());
            EXPECT_EQ(runtimeErrorText([&] { readVectorDataset(path, {}); }),
                "Vector dataset has no readable GDAL layer: " + path.toStdString());
            break;
        }
        if (c.outcome == Outcome::Opens) {
            const GdalVectorDatasetContents contents = readVectorDataset(path, {});
            // An upper bound, not equality: fewer shapes than OGR rows are accepted, more are not.
            EXPECT_LE(contents.shapes.size(), ogrRows(path, 0).size());
        }
        // The layer is still alive here, so it must have let go of its files by itself, after a
        // failed open too.
        EXPECT_EQ(openFilesUnder(folder.path()), 0);
    }
    // The loop's own checks are EXPECTs, which don't return, so a failed one can't skip this and
    // leave the quiet handler installed for later tests.
    CPLPopErrorHandler();
}

} // namespace

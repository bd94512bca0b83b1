/*
 * Checks GisViewer's static helpers for project files: reading XML attributes with a fallback,
 * turning loading steps into a percentage, and working out layer and tile-cache paths. They are
 * called on the class, so no viewer is created. Attribute and path rules are mostly laid out as
 * tables whose rows each pin one rule. The tests of path resolution build real folders, files and
 * a link, because the results depend on what is on disk.
 */
#include "viewer/GisViewer.h"

#include <QDir>
#include <QTemporaryDir>
#include <QXmlStreamAttributes>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Quillmere::Core::Spatial::SpatialIndexType;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Rendering::RenderBackendPreference;

// The attributes of the first element of a small document.
QXmlStreamAttributes attributesOf(const QString& element)
{
    QXmlStreamReader reader(element);
    // Also ends on malformed text, since the reader reports atEnd after an error. Reading stops at
    // the first start element, so whatever follows it is not checked.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement())
            return reader.attributes();
    }
    // Records the failure and carries on, which lets a function with a return value use it; the
    // fatal FAIL works only in functions returning void.
    ADD_FAILURE() << "no element in " << element.toStdString();
    return {};
}

TEST(ProjectAttributeParsers, BooleansAreTrueOnlyForTrueYesOrOneAndFallBackOnlyWhenAbsent)
{
    // Where v is present, the fallback is the opposite of the expected result, so a parser that
    // fell back on odd text such as "on" or "01" would fail. XML names are case-sensitive, so V
    // does not count as v and the last row gets its fallback.
    const struct
    {
        const char* element;
        bool fallback;
        bool expected;
    } cases[] = {
        { "<a v=\" TRUE \"/>", false, true },
        { "<a v=\"Yes\"/>", false, true },
        { "<a v=\"1\"/>", false, true },
        { "<a v=\"01\"/>", true, false },
        { "<a v=\"on\"/>", true, false },
        { "<a v=\"\"/>", true, false },
        { "<a v=\"false\"/>", true, false },
        { "<a/>", true, true },
        { "<a V=\"true\"/>", false, false },
    };
    for (const auto& row : cases) {
        EXPECT_EQ(GisViewer::parseBoolAttribute(attributesOf(row.element), QStringLiteral("v"), row.fallback),
            row.expected)
            << row.element;
    }
}

TEST(ProjectAttributeParsers, NumbersStringsAndNames)
{
    // No attribute here is called "missing"; that name stands for the absent case below.
    const auto a
        = attributesOf(QStringLiteral("<a i=\"-42\" big=\"2147483648\" bad=\"4x\" d=\"0.10000000000000001\" "
                                      "inf=\"inf\" nan=\"nan\" s=\" padded \" empty=\"\" "
                                      "h=\" hilbert \" q=\"QUADTREE\" l=\"linear\" x=\"kd\" "
                                      "b=\"skia-gpu\" bx=\"vulkan\"/>"));
    EXPECT_EQ(GisViewer::parseIntAttribute(a, QStringLiteral("i"), 7), -42);
    // 2147483648 is one more than a 32-bit int can hold. The result is the fallback, not the
    // nearest limit.
    EXPECT_EQ(GisViewer::parseIntAttribute(a, QStringLiteral("big"), 7), 7);
    // The whole text must be a number: "4x" is not read as 4.
    EXPECT_EQ(GisViewer::parseIntAttribute(a, QStringLiteral("bad"), 7), 7);
    EXPECT_EQ(GisViewer::parseIntAttribute(a, QStringLiteral("missing"), 7), 7);
    // Exact comparison is right here, since 17 significant digits are enough to read back the same
    // double as 0.1.
    EXPECT_EQ(GisViewer::parseDoubleAttribute(a, QStringLiteral("d"), 5.0), 0.1);
    // "inf" and "nan" count as numbers and do not bring in the fallback. A project saved without a
    // view stores its numbers as nan.
    EXPECT_TRUE(std::isinf(GisViewer::parseDoubleAttribute(a, QStringLiteral("inf"), 5.0)));
    EXPECT_TRUE(std::isnan(GisViewer::parseDoubleAttribute(a, QStringLiteral("nan"), 5.0)));
    EXPECT_EQ(GisViewer::parseDoubleAttribute(a, QStringLiteral("bad"), 5.0), 5.0);
    // Strings keep their outer spaces, whereas the boolean " TRUE " above and the index name "
    // hilbert " below are read without them.
    EXPECT_EQ(GisViewer::parseStringAttribute(a, QStringLiteral("s"), QStringLiteral("f")),
        QStringLiteral(" padded "));
    // An attribute that is present but empty keeps its empty value; the fallback is for an absent
    // one.
    EXPECT_EQ(GisViewer::parseStringAttribute(a, QStringLiteral("empty"), QStringLiteral("f")), QString());
    EXPECT_EQ(GisViewer::parseStringAttribute(a, QStringLiteral("missing"), QStringLiteral("f")),
        QStringLiteral("f"));

    // The fallbacks differ from the results expected of known names, so a name that was not
    // recognised would show. That is why "linear" is tried with RTree instead of this one.
    const SpatialIndexType fallback = SpatialIndexType::Linear;
    EXPECT_EQ(
        GisViewer::parseSpatialIndexType(a, QStringLiteral("h"), fallback), SpatialIndexType::RTreeHilbert);
    EXPECT_EQ(GisViewer::parseSpatialIndexType(a, QStringLiteral("q"), fallback), SpatialIndexType::QuadTree);
    EXPECT_EQ(GisViewer::parseSpatialIndexType(a, QStringLiteral("l"), SpatialIndexType::RTree),
        SpatialIndexType::Linear);
    // An unknown name gives the fallback and not some fixed type.
    EXPECT_EQ(GisViewer::parseSpatialIndexType(a, QStringLiteral("x"), SpatialIndexType::QuadTree),
        SpatialIndexType::QuadTree);
    // A number cast to the type still gives text that can be stored: 9 is written as RTree.
    EXPECT_EQ(GisViewer::spatialIndexTypeText(static_cast<SpatialIndexType>(9)), QStringLiteral("RTree"));
    EXPECT_EQ(
        GisViewer::spatialIndexTypeText(SpatialIndexType::RTreeHilbert), QStringLiteral("RTreeHilbert"));

    EXPECT_EQ(GisViewer::parseRenderBackendPreferenceAttribute(
                  a, QStringLiteral("b"), RenderBackendPreference::Auto),
        RenderBackendPreference::SkiaGpu);
    // A backend name that is not known leaves the caller's preference as it was.
    EXPECT_EQ(GisViewer::parseRenderBackendPreferenceAttribute(
                  a, QStringLiteral("bx"), RenderBackendPreference::QtPainter),
        RenderBackendPreference::QtPainter);
}

TEST(ProjectProgress, PhasesSplitTheWayAndStayWithinBounds)
{
    // Two layers: loaded halves of the first phase, then the index phase.
    EXPECT_EQ(GisViewer::projectPhaseProgress(0, 70, 0, 2, 100), 35);
    // The phase's start and end come first, then the item's index, the number of items and the
    // percentage of that item. Item 1 of 2 at 100 percent has covered (1 * 100 + 100) / 200 of the
    // phase, so 0 to 70 ends at 70; the same sum takes the phase from 70 to 100 to its end.
    EXPECT_EQ(GisViewer::projectPhaseProgress(0, 70, 1, 2, 100), 70);
    EXPECT_EQ(GisViewer::projectPhaseProgress(70, 100, 0, 2, 0), 70);
    EXPECT_EQ(GisViewer::projectPhaseProgress(70, 100, 0, 2, 100), 85);
    EXPECT_EQ(GisViewer::projectPhaseProgress(70, 100, 1, 2, 100), 100);
    // Item 1 of 3, half done: (100 + 50) / 300 is 50 percent.
    EXPECT_EQ(GisViewer::projectProgressValue(1, 3, 50), 50);
    // Counts of zero, an index past the end and negative input all end up within 0 to 100.
    EXPECT_EQ(GisViewer::projectProgressValue(0, 0, 150), 100);
    EXPECT_EQ(GisViewer::projectProgressValue(5, 2, 100), 100);
    EXPECT_EQ(GisViewer::projectProgressValue(-3, 2, -10), 0);
    // With no items the percentage is not scaled into the phase, which would make 20 into 76.
    // Instead 20 gives the phase's start and 120 its end.
    EXPECT_EQ(GisViewer::projectPhaseProgress(70, 100, 0, 0, 20), 70);
    EXPECT_EQ(GisViewer::projectPhaseProgress(70, 100, 0, 0, 120), 100);
    // A phase whose end lies below its start stays at the start, so the bar does not run
    // backwards.
    EXPECT_EQ(GisViewer::projectPhaseProgress(90, 10, 1, 2, 100), 90);
    // The largest int times 100 does not fit an int, so the sum must not be done in that type; the
    // result still has to stop at 100.
    const int big = std::numeric_limits<int>::max();
    EXPECT_EQ(GisViewer::projectPhaseProgress(0, big, big, 1, 100), 100);
}

TEST(ProjectPaths, TypesRelativePathsAndResolution)
{
    // The type is the file's suffix in lower case.
    EXPECT_EQ(GisViewer::layerTypeForPath(QStringLiteral("/data/Roads.SHP")), QStringLiteral("shp"));
    // A dot in a folder's name is no suffix, so a file without one has an empty type.
    EXPECT_EQ(GisViewer::layerTypeForPath(QStringLiteral("/data.d/roads")), QString());
    const QString maps = QStringLiteral("/p/maps/a.qmp");
    // Relative paths start at the folder of the project file: from /p/maps, the file
    // /p/data/roads.shp is ../data/roads.shp. Without a project path there is nothing to start
    // from and the result is empty.
    const struct
    {
        QString project;
        QString path;
        QString relative;
    } relativeCases[] = {
        { maps, "/p/data/roads.shp", "../data/roads.shp" },
        { QString(), "/p/data/roads.shp", QString() },
        // A relative path names a file of the working folder, not one
        // beside the project.
        { maps, "d/a.shp", QDir("/p/maps").relativeFilePath(QDir::current().filePath("d/a.shp")) },
        // Virtual files and connection strings have no relative form.
        { maps, "/vsizip//p/data/a.zip/a.shp", "/vsizip//p/data/a.zip/a.shp" },
        { maps, "PG:dbname=gis", "PG:dbname=gis" },
    };
    for (const auto& row : relativeCases) {
        SCOPED_TRACE(row.path.toStdString());
        EXPECT_EQ(GisViewer::relativeProjectPath(row.project, row.path), row.relative);
    }

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The project file itself is never created; its path serves only to find the folder.
    const QString project = folder.filePath(QStringLiteral("maps/a.qmp"));
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("maps/data")));
    // Empty files are enough, because resolving a path asks whether a file exists and not what it
    // holds.
    QFile beside(folder.filePath(QStringLiteral("maps/data/roads.shp")));
    ASSERT_TRUE(beside.open(QIODevice::WriteOnly));
    beside.close();
    QFile absolute(folder.filePath(QStringLiteral("other.shp")));
    ASSERT_TRUE(absolute.open(QIODevice::WriteOnly));
    absolute.close();

    // The file beside the project wins, also over a stored path that still
    // exists (a project copied with its data opens the copy's); the stored
    // path is used when nothing is beside the project, and comes back
    // unchanged when neither exists.
    const QString besidePath = folder.filePath(QStringLiteral("maps/data/roads.shp"));
    // The "moved" row also shows that the result is tidied: data/../data/roads.shp comes back as
    // the plain path. Without a project path the relative one has no folder to start from, so the
    // last row stays empty.
    const struct
    {
        const char* name;
        QString project;
        QString path;
        QString relative;
        QString resolved;
    } resolveCases[] = {
        { "copied", project, absolute.fileName(), "data/roads.shp", besidePath },
        { "moved", project, "/gone/roads.shp", "data/../data/roads.shp", besidePath },
        { "kept elsewhere", project, absolute.fileName(), "x.shp", absolute.fileName() },
        { "found nowhere", project, "/gone/roads.shp", "x.shp", "/gone/roads.shp" },
        { "no project path", QString(), QString(), "data/roads.shp", QString() },
    };
    for (const auto& row : resolveCases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GisViewer::resolveProjectLayerPath(row.project, row.path, row.relative), row.resolved);
    }
}

// A project may come from anyone: the tile-cache folders it names are used
// only inside the project's own folder, whatever the spelling, and never
// through a link that leads out of it.
TEST(ProjectPaths, TileCacheFoldersStayInsideTheProjectFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString projectFolder = folder.filePath(QStringLiteral("maps"));
    ASSERT_TRUE(QDir().mkpath(projectFolder));
    const QString project = projectFolder + QStringLiteral("/a.qmp");
    // The link lies in the project folder but points to that folder's parent, so escape/tiles
    // looks like an inner path and yet leads outside.
    ASSERT_TRUE(QFile::link(folder.path(), projectFolder + QStringLiteral("/escape")));

    // An empty result means the folder is refused. A relative path wins over the directory, so
    // /elsewhere is ignored in the second row; the directory counts when there is no relative
    // path. Accepted folders need not exist yet, as tiles is never made. The last row begins with
    // the same text as the project folder but is its neighbour, so comparing bare prefixes would
    // wrongly accept it.
    const struct
    {
        QString directory;
        QString relative;
        QString expected;
    } cases[] = {
        { QString(), QStringLiteral("tiles"), projectFolder + QStringLiteral("/tiles") },
        { QStringLiteral("/elsewhere"), QStringLiteral("cache/./tiles"),
            projectFolder + QStringLiteral("/cache/tiles") },
        { QStringLiteral("tiles"), QString(), projectFolder + QStringLiteral("/tiles") },
        { projectFolder + QStringLiteral("/tiles"), QString(), projectFolder + QStringLiteral("/tiles") },
        { QString(), QStringLiteral("."), projectFolder },
        { QString(), QString(), QString() },
        { QString(), QStringLiteral("../tiles"), QString() },
        { QString(), QStringLiteral("tiles/../../x"), QString() },
        { QStringLiteral("/tmp/tiles"), QString(), QString() },
        { QStringLiteral("../tiles"), QString(), QString() },
        { QString(), QStringLiteral("escape/tiles"), QString() },
        { QString(), projectFolder + QStringLiteral("-other"), QString() },
    };
    for (const auto& row : cases) {
        EXPECT_EQ(GisViewer::resolveProjectDirectoryPath(project, row.directory, row.relative), row.expected)
            << row.directory.toStdString() << " | " << row.relative.toStdString();
    }
    // Without a project there is no folder to stay inside, so even an absolute path is refused.
    EXPECT_EQ(GisViewer::resolveProjectDirectoryPath(QString(), QStringLiteral("/tmp/tiles"), QString()),
        QString());
}

} // namespace

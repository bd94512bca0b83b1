/*
 * Checks the coordinate-system calls of the C interface, and the class behind them, against OGR's
 * own exports. Helpers call an export twice, first for the length and then for the text, and the
 * tests compare that text or parse it as JSON. Some tests change state that the whole process
 * shares, namely the working folder, the environment and GDAL's configuration options, and put it
 * back at their end. The last tests take preset names from lookup to their effect on a viewer and
 * on one of its layers.
 */
#include "viewer/interop/InteropCoordinateSystems.h"

#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/layers/GisLayerVector.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <cpl_conv.h>
#include <cpl_string.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogr_srs_api.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Tests::Viewer::squareLayer;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropCoordinateSystems;

// The first call passes no buffer and only returns the length, which leaves out the terminating
// NUL. The buffer and the capacity of the second call are therefore one larger, or the last
// character would be cut off.
QString epsgText(int code)
{
    const int length = QuillmereViewer_CoordinateSystemFromEpsgJson(code, nullptr, 0);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
    QuillmereViewer_CoordinateSystemFromEpsgJson(code, buffer.data(), length + 1);
    return QString::fromWCharArray(buffer.data());
}

// Uses the same two calls as epsgText. The authority is passed on untouched, so a test can hand in
// null or padded text and see how the export itself treats it.
QString authorityText(const wchar_t* authority, int code)
{
    const int length = QuillmereViewer_CoordinateSystemFromAuthorityJson(authority, code, nullptr, 0);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
    QuillmereViewer_CoordinateSystemFromAuthorityJson(authority, code, buffer.data(), length + 1);
    return QString::fromWCharArray(buffer.data());
}

// Text that is not a JSON object gives an empty object here. Its values are then undefined, so the
// comparisons in the tests fail instead of crashing.
QJsonObject parsed(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// What OGR itself exports for a text, in the same axis order.
std::pair<QString, QString> ogrExports(const char* input)
{
    OGRSpatialReference reference;
    reference.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    EXPECT_EQ(reference.SetFromUserInput(input), OGRERR_NONE) << input;
    // The result is ignored on purpose: a system for which OGR finds no EPSG code, as can happen
    // with one from another authority, is still a valid input here.
    reference.AutoIdentifyEPSG();
    char* wkt = nullptr;
    char* proj = nullptr;
    reference.exportToWkt(&wkt);
    reference.exportToProj4(&proj);
    // The exported strings belong to the caller. They are copied into QStrings before VSIFree
    // releases them.
    std::pair<QString, QString> result { QString::fromUtf8(wkt), QString::fromUtf8(proj) };
    VSIFree(wkt);
    VSIFree(proj);
    return result;
}

TEST(InteropCoordinateSystemsTest, RecordsAreWhatOgrExports)
{
    struct Case
    {
        // Each row brings its own call, so that one loop covers both the EPSG export and the
        // authority export.
        std::function<QString()> lookUp;
        const char* input;
        int srid;
        const char* authName;
        int authSrid;
    };
    const Case cases[] = {
        { [] { return epsgText(4326); }, "EPSG:4326", 4326, "EPSG", 4326 },
        { [] { return epsgText(32633); }, "EPSG:32633", 32633, "EPSG", 32633 },
        { [] { return authorityText(L"  epsg ", 3857); }, "EPSG:3857", 3857, "EPSG", 3857 },
        // Another authority: srid is the requested code.
        { [] { return authorityText(L"esri", 54009); }, "ESRI:54009", 54009, "ESRI", 54009 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const QJsonObject record = parsed(c.lookUp());
        // QJsonObject returns its keys sorted, so this list is alphabetical. Comparing the whole
        // list also catches a key that is added or missing.
        EXPECT_EQ(
            record.keys(), (QStringList { "authName", "authSrid", "found", "proj4Text", "srText", "srid" }));
        EXPECT_EQ(record.value(QStringLiteral("found")), true);
        EXPECT_EQ(record.value(QStringLiteral("srid")), c.srid);
        EXPECT_EQ(record.value(QStringLiteral("authName")), QLatin1String(c.authName));
        EXPECT_EQ(record.value(QStringLiteral("authSrid")), c.authSrid);
        const auto [wkt, proj] = ogrExports(c.input);
        // Without these two checks a failed export on both sides would compare empty text with
        // empty text and pass.
        EXPECT_FALSE(wkt.isEmpty());
        EXPECT_FALSE(proj.isEmpty());
        EXPECT_EQ(record.value(QStringLiteral("srText")).toString(), wkt);
        EXPECT_EQ(record.value(QStringLiteral("proj4Text")).toString(), proj);
    }
}

TEST(InteropCoordinateSystemsTest, NotFoundAndErrorObjects)
{
    // Zero, a negative code and an unused positive code must all give the same short object, with
    // the requested code echoed as srid and no error key.
    for (const int code : { 0, -5, 999999 })
        EXPECT_EQ(epsgText(code), QStringLiteral("{\"found\":false,\"srid\":%1}").arg(code));
    // The answer shows the authority trimmed and in upper case: " nope " comes back as "NOPE".
    EXPECT_EQ(authorityText(L" nope ", 12),
        QStringLiteral("{\"authName\":\"NOPE\",\"authSrid\":12,\"found\":false}"));
    // The cast gives the braced list a single element type; a bare nullptr beside wide string
    // literals would not compile. Blank text counts as empty, so a tab between spaces gives the
    // same error as null.
    for (const wchar_t* authority : { static_cast<const wchar_t*>(nullptr), L"", L" \t " })
        EXPECT_EQ(authorityText(authority, 4326),
            QStringLiteral("{\"error\":\"Authority name is empty.\",\"found\":false}"));

    // A buffer of capacity 0 receives nothing; the length is still returned.
    wchar_t untouched[2] = { 7, 7 };
    // The pointer is valid and only the capacity is 0, so this shows that the capacity alone
    // forbids writing. The value 7 is a marker that any write, even of a lone NUL, would change.
    const int length = QuillmereViewer_CoordinateSystemFromEpsgJson(4326, untouched, 0);
    EXPECT_EQ(length, epsgText(4326).size());
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(QuillmereViewer_CoordinateSystemFromAuthorityJson(nullptr, 1, untouched, 0),
        authorityText(nullptr, 1).size());
    EXPECT_EQ(untouched[0], 7);
}

// An authority and code that spell a file name in the working folder, or a
// URL, are never opened: GDAL's default would read the file and fetch the
// URL.
TEST(InteropCoordinateSystemsTest, UserInputNeverReadsFilesOrTheNetwork)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    // The name is exactly what authority "EVIL" and code 7 give when joined by a colon, so a
    // lookup that falls back to opening files would find this one in the working folder.
    QFile file(QStringLiteral("EVIL:7"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The content is valid WKT. If the file were read, the lookup would succeed, and the expected
    // "found":false would fail visibly.
    file.write(ogrExports("EPSG:4326").first.toUtf8());
    file.close();
    {
        // The fixture is sound: unrestricted, GDAL reads the file.
        OGRSpatialReference reference;
        EXPECT_EQ(reference.SetFromUserInput("EVIL:7"), OGRERR_NONE);
    }
    EXPECT_EQ(
        authorityText(L"evil", 7), QStringLiteral("{\"authName\":\"EVIL\",\"authSrid\":7,\"found\":false}"));
    // Calls the function with the joined text itself, so the restriction is checked there too and
    // not only through the C export.
    EXPECT_FALSE(InteropCoordinateSystems::recordFromUserInput(QStringLiteral("EVIL:7"), QString(), 0, 0));
    ASSERT_TRUE(QDir::setCurrent(previous));

    // A local listener makes a fetch observable: a request would show up as an incoming
    // connection. The system picks the port, which then serves as the code, so that authority and
    // code together spell a URL.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const int port = server.serverPort();
    const QJsonObject answer = parsed(authorityText(L"http://127.0.0.1", port));
    EXPECT_EQ(answer.value(QStringLiteral("found")), false);
    EXPECT_EQ(answer.value(QStringLiteral("authName")), QStringLiteral("HTTP://127.0.0.1"));
    EXPECT_FALSE(InteropCoordinateSystems::recordFromUserInput(
        QStringLiteral("http://127.0.0.1:%1/crs").arg(port), QString(), 0, 0));
    // Waits up to 300 ms for a connection; false means that none arrived in that time. The next
    // check covers a connection that was already queued.
    EXPECT_FALSE(server.waitForNewConnection(300));
    EXPECT_FALSE(server.hasPendingConnections());
}

// The PROJ database beside the application: searched only when neither
// option is known, in the fixed order, setting both options.
TEST(InteropCoordinateSystemsTest, ProjDatabaseSearchBesideTheApplication)
{
    // A real database, linked into the candidates, so that GDAL still
    // resolves systems if it follows the options at once.
    QString database;
    // The returned list ends with a null pointer and belongs to the caller, hence CSLDestroy. The
    // loop stops at the first folder that holds a database.
    char** paths = OSRGetPROJSearchPaths();
    for (char** path = paths; path && *path && database.isEmpty(); ++path) {
        const QString candidate = QDir(QString::fromLocal8Bit(*path)).filePath(QStringLiteral("proj.db"));
        if (QFile::exists(candidate))
            database = candidate;
    }
    CSLDestroy(paths);
    if (database.isEmpty())
        GTEST_SKIP() << "no proj.db on PROJ's search path";

    const QByteArray dataEnvironment = qgetenv("PROJ_DATA");
    const QByteArray libEnvironment = qgetenv("PROJ_LIB");
    const QByteArray dataOption = CPLGetConfigOption("PROJ_DATA", "");
    const QByteArray libOption = CPLGetConfigOption("PROJ_LIB", "");
    // CPLGetConfigOption falls back to the environment. A variable set on the machine would make
    // an option known and keep the search from running, so both are removed for the test.
    qunsetenv("PROJ_DATA");
    qunsetenv("PROJ_LIB");
    const auto restore = [&] {
        // An empty saved value is restored as nullptr, which clears the option instead of setting
        // it to empty text. For the environment, isNull tells a variable that was not set from one
        // that was set but empty.
        CPLSetConfigOption("PROJ_DATA", dataOption.isEmpty() ? nullptr : dataOption.constData());
        CPLSetConfigOption("PROJ_LIB", libOption.isEmpty() ? nullptr : libOption.constData());
        if (!dataEnvironment.isNull())
            qputenv("PROJ_DATA", dataEnvironment);
        if (!libEnvironment.isNull())
            qputenv("PROJ_LIB", libEnvironment);
    };

    QTemporaryDir application;
    ASSERT_TRUE(application.isValid());
    const QDir base(application.path());
    // Two of the folders are candidates under the application folder, so the order between them
    // matters. The database in dependencies/other sits in a folder that the search must not pick.
    for (const char* folder : { "proj-data", "share/proj", "dependencies/other" }) {
        ASSERT_TRUE(base.mkpath(QLatin1String(folder)));
        ASSERT_TRUE(QFile::link(database, base.filePath(QLatin1String(folder) + QStringLiteral("/proj.db"))));
    }
    ASSERT_TRUE(base.mkpath(QStringLiteral("dependencies/proj-data"))); // no proj.db: skipped

    // One known option is enough to stop the search: with only PROJ_LIB set, PROJ_DATA must stay
    // unset and PROJ_LIB must keep its value.
    CPLSetConfigOption("PROJ_DATA", nullptr);
    CPLSetConfigOption("PROJ_LIB", "/elsewhere");
    InteropCoordinateSystems::findProjDatabase(application.path());
    EXPECT_EQ(QByteArray(CPLGetConfigOption("PROJ_DATA", "")), QByteArray());
    EXPECT_EQ(QByteArray(CPLGetConfigOption("PROJ_LIB", "")), QByteArray("/elsewhere"));

    // Now neither option is known, but under "dependencies" the proj-data folder holds no database
    // and "other" is no candidate. Nothing may be set.
    CPLSetConfigOption("PROJ_LIB", nullptr);
    InteropCoordinateSystems::findProjDatabase(
        QDir(application.path()).filePath(QStringLiteral("dependencies")));
    EXPECT_EQ(QByteArray(CPLGetConfigOption("PROJ_DATA", "")), QByteArray());

    // Both options are still unset after the fruitless search, so this one runs. It must choose
    // proj-data although share/proj holds a database as well.
    InteropCoordinateSystems::findProjDatabase(application.path());
    const QByteArray expected
        = QDir::toNativeSeparators(base.filePath(QStringLiteral("proj-data"))).toLocal8Bit();
    EXPECT_EQ(QByteArray(CPLGetConfigOption("PROJ_DATA", "")), expected);
    EXPECT_EQ(QByteArray(CPLGetConfigOption("PROJ_LIB", "")), expected);
    EXPECT_EQ(parsed(epsgText(4326)).value(QStringLiteral("found")), true);
    restore();
}

TEST(InteropCoordinateSystemsTest, PresetNames)
{
    struct Case
    {
        const char* name;
        int epsg; // 0: a projection without a code; -1: no preset
    };
    // Case and outer blanks do not matter, but inner blanks do: "Eckert IV" with one space is a
    // name, with two spaces it is not, and "web mercator" is refused while "WebMercator" is
    // accepted.
    const Case cases[] = {
        { "wgs84", 4326 },
        { "  WGS84 ", 4326 },
        { "EPSG:4326", 4326 },
        { "WebMercator", 3857 },
        { "epsg:3857", 3857 },
        { "worldmercator", 3395 },
        { "EPSG:3395", 3395 },
        { "miller", 0 },
        { "Mollweide", 0 },
        { "sinusoidal", 0 },
        { "eckertiv", 0 },
        { "Eckert IV", 0 },
        { "eckertvi", 0 },
        { "eckert vi", 0 },
        { "web mercator", -1 },
        { "mercator", -1 },
        { "epsg: 4326", -1 },
        { "eckert  iv", -1 },
        { "", -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto system = InteropCoordinateSystems::presetFromName(QString::fromLatin1(c.name));
        if (c.epsg < 0) {
            EXPECT_FALSE(system);
            continue;
        }
        ASSERT_TRUE(system);
        if (c.epsg > 0)
            EXPECT_EQ(system->epsgCode(), c.epsg);
        else
            EXPECT_TRUE(system->isProjected());
    }
}

TEST(InteropCoordinateSystemsTest, PresetsForTheViewAndForOneLayer)
{
    GisViewer viewer;
    viewer.resize(200, 200);
    viewer.addLayer(squareLayer(10, 10, 20, 20, QStringLiteral("#ff0000")));
    const QuillmereViewerHandle handle = InteropBridge::handleOf(&viewer);

    // A name with an inner blank, a null name and a null viewer are each refused.
    EXPECT_FALSE(QuillmereViewer_SetCoordinateSystemPreset(handle, L"Web Mercator"));
    EXPECT_FALSE(QuillmereViewer_SetCoordinateSystemPreset(handle, nullptr));
    EXPECT_FALSE(QuillmereViewer_SetCoordinateSystemPreset(nullptr, L"wgs84"));
    ASSERT_TRUE(QuillmereViewer_SetCoordinateSystemPreset(handle, L"WebMercator"));
    ASSERT_TRUE(viewer.coordinateSystem());
    EXPECT_EQ(viewer.coordinateSystem()->epsgCode(), 3857);

    viewer.setViewExtent(GisExtent(0, 0, 50, 50));
    const GisExtent extent = viewer.viewExtent();
    // The pointer is kept to show later that a layer's preset leaves the view's own system object
    // in place, not merely an equal one.
    const auto* viewSystem = viewer.coordinateSystem();
    // With a single layer, -1 and 1 are the indexes just outside the valid range. After these
    // refusals the layer must still have no system.
    EXPECT_FALSE(QuillmereViewer_SetLayerCoordinateSystemPreset(handle, -1, L"mollweide"));
    EXPECT_FALSE(QuillmereViewer_SetLayerCoordinateSystemPreset(handle, 1, L"mollweide"));
    EXPECT_FALSE(QuillmereViewer_SetLayerCoordinateSystemPreset(handle, 0, L"mercator"));
    EXPECT_FALSE(QuillmereViewer_SetLayerCoordinateSystemPreset(nullptr, 0, L"mollweide"));
    EXPECT_EQ(viewer.mapLayerAt(0)->coordinateSystem(), nullptr);
    ASSERT_TRUE(QuillmereViewer_SetLayerCoordinateSystemPreset(handle, 0, L"mollweide"));
    ASSERT_TRUE(viewer.mapLayerAt(0)->coordinateSystem());
    EXPECT_TRUE(viewer.mapLayerAt(0)->coordinateSystem()->isProjected());
    EXPECT_EQ(viewer.coordinateSystem(), viewSystem);
    EXPECT_EQ(viewer.viewExtent().xMin(), extent.xMin());
    EXPECT_EQ(viewer.viewExtent().yMax(), extent.yMax());

    // The view's preset resets its extent.
    ASSERT_TRUE(QuillmereViewer_SetCoordinateSystemPreset(handle, L" wgs84 "));
    EXPECT_EQ(viewer.coordinateSystem()->epsgCode(), 4326);
    // Passes when at least one of the four edges has moved; it does not fix what the new extent
    // is.
    EXPECT_FALSE(viewer.viewExtent().xMin() == extent.xMin() && viewer.viewExtent().xMax() == extent.xMax()
        && viewer.viewExtent().yMin() == extent.yMin() && viewer.viewExtent().yMax() == extent.yMax());
}

} // namespace

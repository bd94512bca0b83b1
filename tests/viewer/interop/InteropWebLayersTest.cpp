// Web map services put on a viewer through the C interface: which texts are
// required or take defaults, the layers built from them, tiles fetched into
// the cache folder given, WFS downloads that succeed or fail without touching
// the viewer, a srsName that names a file or a URL, and the web layers of a
// hostile project file.

#include "InteropTestSupport.h"
#include "core/coordinate_systems/CoordinateSystem.h"
#include "formats/web/GisLayerWFS.h"
#include "formats/web/GisLayerWMS.h"
#include "formats/web/GisLayerWMTS.h"
#include "formats/web/GisLayerXYZ.h"
#include "formats/web/XyzTileProvider.h"
#include "support/OgrTestFiles.h"
#include "tests/formats/web/EndlessHttpServer.h"
#include "tests/formats/web/HttpTestServer.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/LocalTileServer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QXmlStreamWriter>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Quillmere::Core::Common::LoggingMode;
using Quillmere::Formats::Raster::Wfs::GisLayerWFS;
using Quillmere::Formats::Raster::Wms::GisLayerWMS;
using Quillmere::Formats::Raster::Wmts::GisLayerWMTS;
using Quillmere::Formats::Raster::Xyz::GisLayerXYZ;
using Quillmere::Formats::Raster::Xyz::XyzTileProvider;
using Quillmere::Tests::EndlessHttpServer;
using Quillmere::Tests::HttpTestReply;
using Quillmere::Tests::HttpTestRequest;
using Quillmere::Tests::HttpTestServer;
using Quillmere::Tests::Viewer::LocalTileServer;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Tests::Viewer::TileAddress;
using Quillmere::Tests::Viewer::Interop::InteropViewer;
using Quillmere::Tests::Viewer::Interop::wide;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;

struct Viewer : InteropViewer
{
    Viewer()
        : InteropViewer(200, 150)
    {
    }
    template <typename Layer>
    Layer* top() const
    {
        return dynamic_cast<Layer*>(widget().mapLayerAt(0));
    }
};

// Two points as a WFS answers them; anything else is a 404.
HttpTestReply wfsReply(const HttpTestRequest& request)
{
    if (request.target.startsWith("/wfs?")) {
        return HttpTestReply::ok(R"({"type":"FeatureCollection","features":[)"
                                 R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},)"
                                 R"("properties":{"name":"a"}},)"
                                 R"({"type":"Feature","geometry":{"type":"Point","coordinates":[3,4]},)"
                                 R"("properties":{"name":"b"}}]})",
            "application/geo+json");
    }
    if (request.target.startsWith("/held?")) {
        HttpTestReply reply = wfsReply(HttpTestRequest { request.method, "/wfs?", request.headers });
        reply.gate = QStringLiteral("held");
        return reply;
    }
    if (request.target.startsWith("/empty?"))
        return HttpTestReply::ok(R"({"type":"FeatureCollection","features":[]})", "application/geo+json");
    if (request.target.startsWith("/broken?"))
        return HttpTestReply::ok("{ not json", "application/json");
    return HttpTestReply::status404Html();
}

TEST(InteropWebLayersTest, NullViewerAndBlankRequiredTextsAddNothing)
{
    Viewer viewer;
    const std::vector<std::pair<const char*, std::function<int(QuillmereViewerHandle)>>> calls = {
        { "osm", [](auto h) { return QuillmereViewer_AddOpenStreetMapLayer(h, false); } },
        { "xyz blank template",
            [](auto h) {
                return QuillmereViewer_AddXyzLayer(h, L"x", L" \t", 0, 19, 256, nullptr, false, nullptr);
            } },
        { "xyz null template",
            [](auto h) {
                return QuillmereViewer_AddXyzLayer(h, L"x", nullptr, 0, 19, 256, nullptr, false, nullptr);
            } },
        { "wms blank layers",
            [](auto h) {
                return QuillmereViewer_AddWmsLayer(h, nullptr, L"http://127.0.0.1:9/wms", L"  ", nullptr,
                    nullptr, nullptr, nullptr, true, 0, 19, 256, nullptr, false, nullptr);
            } },
        { "wms blank service",
            [](auto h) {
                return QuillmereViewer_AddWmsLayer(h, nullptr, nullptr, L"roads", nullptr, nullptr, nullptr,
                    nullptr, true, 0, 19, 256, nullptr, false, nullptr);
            } },
        { "wmts template without service",
            [](auto h) {
                return QuillmereViewer_AddWmtsLayer(h, nullptr, L" ", L"roads", nullptr, nullptr, nullptr,
                    L"http://127.0.0.1:9/{TileMatrix}/{TileCol}/{TileRow}.png", 0, 19, 256, nullptr, false,
                    nullptr);
            } },
        { "wmts blank layer",
            [](auto h) {
                return QuillmereViewer_AddWmtsLayer(h, nullptr, L"http://127.0.0.1:9/wmts", nullptr, nullptr,
                    nullptr, nullptr, nullptr, 0, 19, 256, nullptr, false, nullptr);
            } },
        { "wfs blank type",
            [](auto h) {
                return QuillmereViewer_AddWfsLayer(
                    h, nullptr, L"http://127.0.0.1:9/wfs", L"", nullptr, nullptr, nullptr, 0);
            } },
        { "wfs blank service",
            [](auto h) {
                return QuillmereViewer_AddWfsLayer(h, nullptr, L"\n", L"roads", nullptr, nullptr, nullptr, 0);
            } },
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(nullptr), -1);
        if (std::string(name) != "osm") {
            EXPECT_EQ(call(viewer.handle), -1);
            EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 0);
        }
    }
}

TEST(InteropWebLayersTest, TileLayersTakeTheirSettingsAndDefaults)
{
    // Never shown, so no tile is asked of the public OpenStreetMap server.
    Viewer viewer;
    EXPECT_EQ(QuillmereViewer_AddOpenStreetMapLayer(viewer.handle, true), 0);
    EXPECT_EQ(viewer.widget().mapLayerAt(0)->name(), QStringLiteral("OpenStreetMap"));
    EXPECT_TRUE(viewer.top<GisLayerXYZ>()->localCacheEnabled());
    EXPECT_EQ(QuillmereViewer_AddOpenStreetMapLayer(viewer.handle, false), 0);

    // Zooms are limited and swapped, a tile size below 1 raised; the cache
    // is switched on in the default folder.
    ASSERT_EQ(QuillmereViewer_AddXyzLayer(viewer.handle, nullptr, L" http://127.0.0.1:9/{z}/{x}/{y}.png ", 25,
                  3, 0, L" (c) someone ", true, L"   "),
        0);
    const GisLayerXYZ* xyz = viewer.top<GisLayerXYZ>();
    ASSERT_NE(xyz, nullptr);
    EXPECT_EQ(xyz->name(), QStringLiteral("XYZ Layer"));
    EXPECT_EQ(xyz->urlTemplate(), QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"));
    EXPECT_EQ(xyz->minZoom(), 3);
    EXPECT_EQ(xyz->maxZoom(), 21);
    EXPECT_EQ(xyz->tileSize(), 1);
    EXPECT_EQ(xyz->attribution(), QStringLiteral(" (c) someone "));
    EXPECT_TRUE(xyz->localCacheEnabled());
    EXPECT_TRUE(xyz->configuredCacheDirectory().isEmpty());
    EXPECT_TRUE(xyz->isOpen());

    // The new layer goes on top of those before it.
    ASSERT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 3);
    ASSERT_EQ(QuillmereViewer_AddWmsLayer(viewer.handle, L"  ", L" http://127.0.0.1:9/wms ", L" roads ", L" ",
                  nullptr, L"", L"\t", false, 0, 19, 256, nullptr, false, L"  /tmp/wms cache  "),
        0);
    EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 4);
    const GisLayerWMS* wms = viewer.top<GisLayerWMS>();
    ASSERT_NE(wms, nullptr);
    EXPECT_EQ(wms->name(), QStringLiteral("WMS Layer"));
    EXPECT_EQ(wms->serviceUrl(), QStringLiteral("http://127.0.0.1:9/wms"));
    EXPECT_EQ(wms->layers(), QStringLiteral("roads"));
    EXPECT_EQ(wms->styles(), QStringLiteral(" "));
    EXPECT_EQ(wms->version(), QStringLiteral("1.3.0"));
    EXPECT_EQ(wms->crs(), QStringLiteral("EPSG:3857"));
    EXPECT_EQ(wms->format(), QStringLiteral("image/png"));
    EXPECT_FALSE(wms->transparent());
    EXPECT_FALSE(wms->localCacheEnabled());
    EXPECT_EQ(wms->configuredCacheDirectory(), QStringLiteral("/tmp/wms cache"));

    // The interface's own matrix set, in the layer and in its request.
    ASSERT_EQ(QuillmereViewer_AddWmtsLayer(viewer.handle, L"Tiles", L"http://127.0.0.1:9/wmts", L"base",
                  nullptr, nullptr, L"  ", nullptr, 0, 19, 256, nullptr, false, nullptr),
        0);
    const GisLayerWMTS* kvp = viewer.top<GisLayerWMTS>();
    ASSERT_NE(kvp, nullptr);
    EXPECT_EQ(kvp->style(), QStringLiteral("default"));
    EXPECT_EQ(kvp->format(), QStringLiteral("image/png"));
    EXPECT_EQ(kvp->tileMatrixSet(), QStringLiteral("GoogleMapsCompatible"));
    EXPECT_FALSE(kvp->usesCustomUrlTemplate());
    EXPECT_EQ(kvp->getTileUrlTemplate(),
        GisLayerWMTS::buildKvpUrlTemplate(QStringLiteral("http://127.0.0.1:9/wmts"), QStringLiteral("base"),
            QStringLiteral("default"), QStringLiteral("image/png"), QStringLiteral("GoogleMapsCompatible")));

    ASSERT_EQ(QuillmereViewer_AddWmtsLayer(viewer.handle, nullptr, L"http://127.0.0.1:9/wmts", L"base",
                  L"dark", nullptr, nullptr,
                  L"  http://127.0.0.1:9/{Style}/{TileMatrixSet}/{TileMatrix}/{TileRow}/{TileCol}  ", 0, 19,
                  256, nullptr, false, nullptr),
        0);
    const GisLayerWMTS* rest = viewer.top<GisLayerWMTS>();
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->name(), QStringLiteral("WMTS Layer"));
    EXPECT_TRUE(rest->usesCustomUrlTemplate());
    EXPECT_EQ(rest->getTileUrlTemplate(),
        QStringLiteral("http://127.0.0.1:9/dark/GoogleMapsCompatible/{z}/{y}/{x}"));
    EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 6);
}

// A WMS layer takes only the systems whose box a Web Mercator tile is; any
// other is refused at the add with an error row naming it and the served
// ones, and the viewer stays as it was.
TEST(InteropWebLayersTest, WmsSystemsTheTilesCannotServeAreRefused)
{
    Viewer viewer;
    TemporaryLog log;
    ASSERT_TRUE(log.isValid());
    const auto add = [&viewer](const wchar_t* version, const wchar_t* crs) {
        return QuillmereViewer_AddWmsLayer(viewer.handle, nullptr, L"http://127.0.0.1:9/wms", L"roads",
            nullptr, version, crs, nullptr, true, 0, 19, 256, nullptr, false, nullptr);
    };
    for (const wchar_t* crs : { L"EPSG:25832", L"EPSG:32633", L" epsg:3035 " }) {
        SCOPED_TRACE(QString::fromWCharArray(crs).toStdString());
        EXPECT_EQ(add(L"1.3.0", crs), -1);
        EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 0);
    }
    const QStringList rows = log.rows(QStringLiteral("layer.add.refused"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[0].contains(QStringLiteral("\terror\t"))) << rows[0].toStdString();
    EXPECT_TRUE(rows[0].contains(QStringLiteral("crs=EPSG:25832"))) << rows[0].toStdString();
    EXPECT_TRUE(rows[2].contains(QStringLiteral("crs=epsg:3035"))) << rows[2].toStdString();
    for (const QString& row : rows)
        EXPECT_TRUE(row.contains(GisLayerWMS::servedCrsCodes().join(QStringLiteral(", "))))
            << row.toStdString();

    const struct
    {
        const wchar_t* version;
        const wchar_t* crs;
        const char* box;
    } served[] = {
        { L"1.3.0", L"CRS:84", "{bbox-epsg-4326-lonlat}" },
        { L"1.1.1", L"OGC:CRS84", "{bbox-epsg-4326-lonlat}" },
        { L"1.3.0", L"EPSG:4326", "{bbox-epsg-4326-latlon}" },
        { L"1.1.1", L"EPSG:4326", "{bbox-epsg-4326}" },
        { L"1.3.0", L"EPSG:900913", "{bbox-epsg-3857}" },
        { L"1.3.0", nullptr, "{bbox-epsg-3857}" },
    };
    for (const auto& row : served) {
        SCOPED_TRACE(row.box);
        ASSERT_EQ(add(row.version, row.crs), 0);
        const GisLayerWMS* wms = viewer.top<GisLayerWMS>();
        ASSERT_NE(wms, nullptr);
        EXPECT_TRUE(wms->getMapUrlTemplate().contains(QStringLiteral("BBOX=") + QLatin1String(row.box)));
    }
    EXPECT_EQ(log.rows(QStringLiteral("layer.add.refused")).size(), 3);
}

TEST(InteropWebLayersTest, XyzTilesArriveInTheCacheFolderGiven)
{
    LocalTileServer server;
    ASSERT_TRUE(server.isListening());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString cache = folder.filePath(QStringLiteral("tiles"));
    Viewer viewer;
    ASSERT_EQ(QuillmereViewer_AddXyzLayer(viewer.handle, L"Local", wide(server.urlTemplate()).c_str(), 0, 5,
                  256, nullptr, true, wide(QStringLiteral(" %1 ").arg(cache)).c_str()),
        0);
    const GisLayerXYZ* layer = viewer.top<GisLayerXYZ>();
    ASSERT_NE(layer, nullptr);
    const QImage tile = layer->provider()->readTile(2, 1, 3);
    ASSERT_FALSE(tile.isNull());
    EXPECT_EQ(tile.pixelColor(10, 10), LocalTileServer::tileColour(2, 1, 3));
    // The read's own download, once. The viewer draws the layer on its own
    // meanwhile (the read's event loop runs its timers), and the tiles it
    // asks for reach the server or not depending on how busy the machine is.
    EXPECT_EQ(server.requestCounts().value(TileAddress { 2, 1, 3 }), 1);
    const QString file = layer->provider()->tileCachePath(2, 1, 3);
    EXPECT_TRUE(file.startsWith(cache + QLatin1Char('/'))) << file.toStdString();
    EXPECT_TRUE(QFile::exists(file));
}

TEST(InteropWebLayersTest, WfsFeaturesAreDownloadedBeforeTheCallReturns)
{
    HttpTestServer server(wfsReply);
    Viewer viewer;
    ASSERT_EQ(QuillmereViewer_AddXyzLayer(viewer.handle, L"Base", L"http://127.0.0.1:9/{z}/{x}/{y}.png", 0,
                  19, 256, nullptr, false, nullptr),
        0);
    ASSERT_EQ(QuillmereViewer_AddWfsLayer(viewer.handle, nullptr, wide(server.baseUrl() + "/wfs").c_str(),
                  L" places ", L" ", nullptr, L"", -3),
        0);
    // One download: the viewer lists the features the layer holds and does
    // not fetch them a second time.
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests().at(0).target,
        QByteArray("/wfs?SERVICE=WFS&REQUEST=GetFeature&VERSION=1.1.0&TYPENAME=places"
                   "&OUTPUTFORMAT=application%2Fjson&SRSNAME=EPSG%3A4326"));
    const GisLayerWFS* layer = viewer.top<GisLayerWFS>();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->name(), QStringLiteral("WFS Layer"));
    EXPECT_EQ(layer->count(), 2);
    EXPECT_EQ(layer->maxFeatures(), 0);
    ASSERT_NE(layer->coordinateSystem(), nullptr);
    EXPECT_EQ(layer->coordinateSystem()->epsgCode(), 4326);
    EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 2);

    // A 404, text that is no GeoJSON, an answer without features and a
    // refused connection: -1, and the viewer keeps what it had.
    const QString refused = [] {
        const HttpTestServer gone(wfsReply);
        return gone.baseUrl() + "/wfs";
    }();
    for (const QString& url : { server.baseUrl() + "/missing", server.baseUrl() + "/broken",
             server.baseUrl() + "/empty", refused }) {
        SCOPED_TRACE(url.toStdString());
        EXPECT_EQ(QuillmereViewer_AddWfsLayer(
                      viewer.handle, L"x", wide(url).c_str(), L"t", nullptr, nullptr, nullptr, 0),
            -1);
        EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 2);
        EXPECT_EQ(viewer.widget().mapLayerAt(0), layer);
    }
}

// The download serves the thread's events, and a host may destroy the viewer
// in one of them: the layer is then not handed to it.
TEST(InteropWebLayersTest, ViewerDestroyedDuringTheWfsDownload)
{
    HttpTestServer server(wfsReply);
    QuillmereViewerHandle handle = QuillmereViewer_Create(200, 150);
    QTimer::singleShot(50, [&] {
        QuillmereViewer_Destroy(handle);
        server.openGate(QStringLiteral("held"));
    });
    EXPECT_EQ(QuillmereViewer_AddWfsLayer(handle, nullptr, wide(server.baseUrl() + "/held").c_str(),
                  L"places", nullptr, nullptr, nullptr, 0),
        -1);
    EXPECT_EQ(server.requestCount(), 1);
}

// A srsName is a definition, never a place to read one from: a path names a
// file GDAL would read, a URL one it would fetch.
TEST(InteropWebLayersTest, WfsSrsNameNamingAFileOrUrlIsNotFollowed)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString prj = folder.filePath(QStringLiteral("utm.prj"));
    ASSERT_TRUE(Quillmere::Tests::writeProjectionFile(prj, 32633));
    OGRSpatialReference unrestricted;
    ASSERT_EQ(unrestricted.SetFromUserInput(prj.toUtf8().constData()), OGRERR_NONE)
        << "GDAL reads a file named as user input";

    HttpTestServer server(wfsReply);
    const QString crsUrl = server.baseUrl() + QStringLiteral("/crs/utm.prj");
    for (const QString& srsName : { prj, crsUrl }) {
        SCOPED_TRACE(srsName.toStdString());
        Viewer viewer;
        const qsizetype before = server.requestCount();
        ASSERT_EQ(QuillmereViewer_AddWfsLayer(viewer.handle, nullptr, wide(server.baseUrl() + "/wfs").c_str(),
                      L"places", nullptr, wide(srsName).c_str(), nullptr, 0),
            0);
        EXPECT_EQ(viewer.top<GisLayerWFS>()->coordinateSystem(), nullptr);
        ASSERT_EQ(server.requestCount(), before + 1);
        EXPECT_TRUE(server.requests().last().target.startsWith("/wfs?"));
    }
}

// A project from elsewhere names cache folders outside its own folder and a
// srsName on a server: opened, its layers keep their default caches, and
// nothing is fetched but the features.
TEST(InteropWebLayersTest, HostileProjectWebLayersNeitherWriteOutsideNorFetch)
{
    LocalTileServer tiles;
    ASSERT_TRUE(tiles.isListening());
    HttpTestServer wfs(wfsReply);
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("project")));
    const QString project = root.filePath(QStringLiteral("project/map.qmp"));
    const QString victim = root.filePath(QStringLiteral("victim"));
    {
        QFile file(project);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QXmlStreamWriter xml(&file);
        xml.writeStartDocument();
        xml.writeStartElement(QStringLiteral("QuillmereProject"));
        xml.writeStartElement(QStringLiteral("Layers"));
        const auto layer = [&xml](std::initializer_list<std::pair<const char*, QString>> attributes) {
            xml.writeStartElement(QStringLiteral("Layer"));
            for (const auto& [name, value] : attributes)
                xml.writeAttribute(QString::fromLatin1(name), value);
            xml.writeEndElement();
        };
        layer({ { "type", QStringLiteral("wfs") }, { "name", QStringLiteral("Places") },
            { "serviceUrl", wfs.baseUrl() + QStringLiteral("/wfs") },
            { "typeName", QStringLiteral("places") },
            { "srsName", wfs.baseUrl() + QStringLiteral("/crs/utm.prj") } });
        layer({ { "type", QStringLiteral("wms") }, { "name", QStringLiteral("Map") },
            { "serviceUrl", QStringLiteral("http://127.0.0.1:9/wms") }, { "layers", QStringLiteral("roads") },
            { "localCacheEnabled", QStringLiteral("true") },
            { "cacheDirectory", victim + QStringLiteral("/wms") } });
        layer({ { "type", QStringLiteral("xyz") }, { "name", QStringLiteral("Tiles") },
            { "urlTemplate", tiles.urlTemplate() }, { "localCacheEnabled", QStringLiteral("true") },
            { "cacheDirectory", victim + QStringLiteral("/xyz") },
            { "relativeCacheDirectory", QStringLiteral("../victim/xyz") } });
        xml.writeEndDocument();
    }

    Viewer viewer;
    ASSERT_TRUE(QuillmereViewer_OpenProject(viewer.handle, wide(project).c_str()));
    ASSERT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 3);
    const auto* places = dynamic_cast<const GisLayerWFS*>(viewer.widget().mapLayerAt(0));
    ASSERT_NE(places, nullptr);
    EXPECT_EQ(places->count(), 2);
    EXPECT_EQ(places->coordinateSystem(), nullptr);
    ASSERT_EQ(wfs.requestCount(), 1);
    EXPECT_TRUE(wfs.requests().at(0).target.startsWith("/wfs?"));

    for (const int index : { 1, 2 }) {
        const auto* layer = dynamic_cast<const GisLayerXYZ*>(viewer.widget().mapLayerAt(index));
        ASSERT_NE(layer, nullptr);
        EXPECT_TRUE(layer->localCacheEnabled());
        EXPECT_TRUE(layer->configuredCacheDirectory().isEmpty());
    }
    const auto* xyz = dynamic_cast<const GisLayerXYZ*>(viewer.widget().mapLayerAt(2));
    const QImage tile = xyz->provider()->readTile(1, 0, 1);
    const bool cached = QFile::exists(xyz->provider()->tileCachePath(1, 0, 1));
    QDir(xyz->cacheDirectory()).removeRecursively();
    EXPECT_FALSE(tile.isNull());
    EXPECT_TRUE(cached);
    EXPECT_FALSE(QFileInfo::exists(victim));
}

// How a web tile layer of each kind is put on a viewer, its tiles asked of
// the server at baseUrl.
struct WebTileLayerKind
{
    const char* name;
    std::function<int(QuillmereViewerHandle, const QString&)> add;
};

const WebTileLayerKind kWebTileLayerKinds[] = {
    { "xyz",
        [](QuillmereViewerHandle h, const QString& base) {
            return QuillmereViewer_AddXyzLayer(h, L"Web",
                wide(base + QStringLiteral("/{z}/{x}/{y}.png")).c_str(), 0, 19, 256, nullptr, false, nullptr);
        } },
    { "wms",
        [](QuillmereViewerHandle h, const QString& base) {
            return QuillmereViewer_AddWmsLayer(h, L"Web", wide(base + QStringLiteral("/wms")).c_str(),
                L"roads", nullptr, nullptr, nullptr, nullptr, false, 0, 19, 256, nullptr, false, nullptr);
        } },
    { "wmts",
        [](QuillmereViewerHandle h, const QString& base) {
            return QuillmereViewer_AddWmtsLayer(h, L"Web", wide(base + QStringLiteral("/wmts")).c_str(),
                L"base", nullptr, nullptr, nullptr, nullptr, 0, 19, 256, nullptr, false, nullptr);
        } },
};

void PrintTo(const WebTileLayerKind& kind, std::ostream* os)
{
    *os << kind.name;
}

class RemovedWebLayer : public ::testing::TestWithParam<WebTileLayerKind>
{
protected:
    void TearDown() override { EXPECT_TRUE(XyzTileProvider::tileDownloadPool()->waitForDone(60000)); }
};

// Waits, with the events running, until the count has not changed for a
// second (so no request is on its way); false on time-out.
bool settled(const std::function<qsizetype()>& count)
{
    qsizetype last = -1;
    QElapsedTimer still;
    return processEventsUntil([&] {
        const qsizetype now = count();
        if (now != last) {
            last = now;
            still.start();
        }
        return still.elapsed() >= 1000;
    });
}

// A web layer whose server never answers, removed while every download
// thread waits on it: its queued tiles are never asked for, its waiting
// replies end by an abort (not by their ten seconds' time limit), and a
// healthy layer added next gets its tiles.
TEST_P(RemovedWebLayer, StopsItsDownloadsAndLetsAnotherLayersTilesThrough)
{
    HttpTestServer silent(
        [](const HttpTestRequest&) {
            HttpTestReply reply = HttpTestReply::ok("x", "image/png");
            reply.gate = QStringLiteral("never");
            return reply;
        },
        2);
    ASSERT_TRUE(silent.isListening());
    LocalTileServer healthy;
    ASSERT_TRUE(healthy.isListening());
    const TemporaryLog log(LoggingMode::Verbose);
    InteropViewer viewer(1200, 900);
    ASSERT_EQ(GetParam().add(viewer.handle, silent.baseUrl()), 0);
    // More tiles than download threads are asked for: all of them wait.
    ASSERT_TRUE(processEventsUntil([&] { return silent.requestCount() >= 8; }));
    ASSERT_TRUE(settled([&] { return silent.requestCount(); }));
    const qsizetype asked = silent.requestCount();

    ASSERT_TRUE(QuillmereViewer_RemoveLayer(viewer.handle, 0));
    ASSERT_EQ(QuillmereViewer_AddXyzLayer(viewer.handle, L"Healthy", wide(healthy.urlTemplate()).c_str(), 0,
                  19, 256, nullptr, false, nullptr),
        0);
    const auto* layer = dynamic_cast<const GisLayerXYZ*>(viewer.widget().mapLayerAt(0));
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(
        processEventsUntil([&] { return layer->provider()->diagnosticsSnapshot().downloadsSucceeded >= 1; }));
    EXPECT_TRUE(healthy.waitUntilQuiet());
    EXPECT_TRUE(XyzTileProvider::tileDownloadPool()->waitForDone(60000));
    EXPECT_EQ(silent.requestCount(), asked) << "the removed layer's queued tiles were asked for";
    // However long a busy machine took, each held reply ended by its abort.
    const QStringList ended
        = log.rows(QStringLiteral("http.failure")).filter(QStringLiteral("url=%1/").arg(silent.baseUrl()));
    EXPECT_EQ(ended.size(), asked);
    for (const QString& row : ended)
        EXPECT_TRUE(row.contains(QStringLiteral(";timedOut=0;"))) << row.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, RemovedWebLayer, ::testing::ValuesIn(kWebTileLayerKinds),
    [](const ::testing::TestParamInfo<WebTileLayerKind>& info) { return std::string(info.param.name); });

// A tile layer whose server streams every tile without end, removed while
// the tiles stream in: the removal does not wait for the replies, they end
// by their abort (never past the cap by more than what socket buffers hold),
// and none of the layer's queued tiles is asked for afterwards. Destroying
// the viewer stops another such layer's downloads the same way.
TEST(InteropWebLayersTest, EndlessTilesStopWhenTheirLayerOrViewerGoes)
{
    EndlessHttpServer endless;
    ASSERT_TRUE(endless.isListening());
    const TemporaryLog log(LoggingMode::Verbose);
    const QString endlessRows = QStringLiteral("url=%1/").arg(endless.baseUrl());
    // What a tile can need, and what socket buffers may hold beyond it.
    const qint64 tileCap = qint64(8) * 1024 * 1024;
    const qint64 slack = qint64(16) * 1024 * 1024;
    for (const bool destroyViewer : { false, true }) {
        SCOPED_TRACE(destroyViewer ? "viewer destroyed" : "layer removed");
        endless.clearLog();
        auto viewer = std::make_unique<InteropViewer>(1200, 900);
        ASSERT_EQ(QuillmereViewer_AddXyzLayer(viewer->handle, L"Endless", wide(endless.urlTemplate()).c_str(),
                      0, 19, 256, nullptr, false, nullptr),
            0);
        ASSERT_TRUE(processEventsUntil([&] { return endless.largestBody() >= 1024 * 1024; }));
        ASSERT_TRUE(endless.waitFor(
            60000, [](const EndlessHttpServer& server) { return server.requestCount() >= 8; }));
        const qsizetype rowsBefore = log.rows(QStringLiteral("http.failure")).size();
        if (destroyViewer)
            viewer.reset();
        else
            ASSERT_TRUE(QuillmereViewer_RemoveLayer(viewer->handle, 0));
        // A download already started when the layer went may still land its
        // request, however late a busy machine lets it: one for each download
        // thread at most. The layer has queued several times as many tiles.
        const int asked = endless.requestCount();
        const int running = XyzTileProvider::tileDownloadPool()->maxThreadCount();
        EXPECT_TRUE(endless.waitFor(
            120000, [](const EndlessHttpServer& server) { return server.openConnections() == 0; }));
        EXPECT_TRUE(XyzTileProvider::tileDownloadPool()->waitForDone(60000));
        // However long a busy machine took to remove it, the streaming
        // downloads ended by the abort the removal sent or by their cap,
        // never by waiting out their timeout.
        const QStringList ended
            = log.rows(QStringLiteral("http.failure")).mid(rowsBefore).filter(endlessRows);
        EXPECT_FALSE(ended.isEmpty());
        for (const QString& row : ended)
            EXPECT_TRUE(row.contains(QStringLiteral(";timedOut=0;"))
                && (row.contains(QStringLiteral(";errorString=Operation canceled;"))
                    || row.contains(QStringLiteral(";errorString=Tile body exceeds"))))
                << row.toStdString();
        EXPECT_LT(endless.largestBody(), tileCap + slack);
        EXPECT_LE(endless.requestCount(), asked + running) << "the gone layer's queued tiles were asked for";
        viewer.reset();
    }
}

} // namespace

// The web-service layers of a project file built from their layer element:
// templates, defaults and service settings, the tile cache folders a project
// may name (only inside its own folder), and a WFS srsName that names a file
// or a URL.

#include "core/coordinate_systems/CoordinateSystem.h"
#include "formats/web/GisLayerWFS.h"
#include "formats/web/GisLayerWMS.h"
#include "formats/web/GisLayerWMTS.h"
#include "formats/web/GisLayerXYZ.h"
#include "support/OgrTestFiles.h"
#include "support/RuntimeErrorText.h"
#include "tests/formats/web/HttpTestServer.h"
#include "viewer/GisViewer.h"
#include "viewer/LocalTileServer.h"

#include <QDir>
#include <QTemporaryDir>
#include <QXmlStreamAttributes>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>

namespace {

using Quillmere::Formats::Raster::Wfs::GisLayerWFS;
using Quillmere::Formats::Raster::Wms::GisLayerWMS;
using Quillmere::Formats::Raster::Wmts::GisLayerWMTS;
using Quillmere::Formats::Raster::Xyz::GisLayerXYZ;
using Quillmere::Tests::HttpTestReply;
using Quillmere::Tests::HttpTestRequest;
using Quillmere::Tests::HttpTestServer;
using Quillmere::Tests::Viewer::LocalTileServer;
using Quillmere::Viewer::GisViewer;

// Builds the attributes as the XML reader would hand them over, with values already unescaped. A
// value given as an empty string is still a present attribute, which is not the same as leaving
// the name out.
QXmlStreamAttributes element(std::initializer_list<std::pair<const char*, QString>> values)
{
    QXmlStreamAttributes attributes;
    for (const auto& [name, value] : values)
        attributes.append(QString::fromLatin1(name), value);
    return attributes;
}

TEST(ProjectWebLayers, TemplatesDefaultsAndServiceSettings)
{
    // A template may only be stored as the path; without either the element
    // cannot be read.
    const auto fromPath = GisViewer::createProjectXyzLayer(
        element({ { "path", QStringLiteral("http://h/{z}/{x}/{y}.png") }, { "maxZoom", QStringLiteral("12") },
            { "tileSize", QStringLiteral("big") }, { "name", QStringLiteral(" Base ") } }),
        QString());
    EXPECT_EQ(fromPath->urlTemplate(), QStringLiteral("http://h/{z}/{x}/{y}.png"));
    // The name keeps its outer blanks. The missing minZoom falls back to 0, and the tileSize big,
    // being no number, to 256.
    EXPECT_EQ(fromPath->name(), QStringLiteral(" Base "));
    EXPECT_EQ(fromPath->minZoom(), 0);
    EXPECT_EQ(fromPath->maxZoom(), 12);
    EXPECT_EQ(fromPath->tileSize(), 256);
    // Creating a layer does not open it; that stays a separate step for the caller.
    EXPECT_FALSE(fromPath->isOpen());
    // When both are given, urlTemplate goes before path.
    EXPECT_EQ(
        GisViewer::createProjectXyzLayer(element({ { "urlTemplate", QStringLiteral("http://h/{z}/{x}/{y}") },
                                             { "path", QStringLiteral("x") } }),
            QString())
            ->urlTemplate(),
        QStringLiteral("http://h/{z}/{x}/{y}"));
    // An empty urlTemplate counts as none, and with no path to fall back on the factory throws.
    // The message is pinned word for word.
    EXPECT_EQ(Quillmere::Tests::runtimeErrorText([] {
        GisViewer::createProjectXyzLayer(
            element({ { "urlTemplate", QString() }, { "name", QStringLiteral("t") } }),
            QStringLiteral("/p/a.qmp"));
    }),
        "XYZ project layer has no URL template.");

    // Absent names and service values take the project file's defaults.
    EXPECT_EQ(
        GisViewer::createProjectXyzLayer(element({ { "path", QStringLiteral("t") } }), QString())->name(),
        QStringLiteral("XYZ Layer"));
    const auto wms
        = GisViewer::createProjectWmsLayer(element({ { "serviceUrl", QStringLiteral("http://h/wms") },
            { "layers", QStringLiteral("roads") }, { "transparent", QStringLiteral("no") },
            { "urlTemplate", QStringLiteral("http://ignored/{z}") } }));
    // The factory's result has to be cast to reach the settings that belong to WMS alone.
    const auto* wmsLayer = dynamic_cast<const GisLayerWMS*>(wms.get());
    ASSERT_NE(wmsLayer, nullptr);
    EXPECT_EQ(wmsLayer->name(), QStringLiteral("WMS Layer"));
    EXPECT_EQ(wmsLayer->version(), QStringLiteral("1.3.0"));
    EXPECT_EQ(wmsLayer->crs(), QStringLiteral("EPSG:3857"));
    EXPECT_EQ(wmsLayer->format(), QStringLiteral("image/png"));
    EXPECT_EQ(wmsLayer->layers(), QStringLiteral("roads"));
    EXPECT_FALSE(wmsLayer->transparent());
    // A WMS layer makes its template from the service settings, so a stored one is dropped and
    // cannot contradict them.
    EXPECT_FALSE(wmsLayer->urlTemplate().contains(QStringLiteral("ignored")));
    // Unlike the XYZ factory, this one accepts an element with nothing in it and returns a layer
    // with an empty template.
    EXPECT_TRUE(GisViewer::createProjectWmsLayer(element({}))->urlTemplate().isEmpty());

    // Without a stored template the service attributes make a key-value
    // request with the project file's defaults.
    const auto kvp = GisViewer::createProjectWmtsLayer(
        element({ { "serviceUrl", QStringLiteral("http://h/wmts") }, { "layer", QStringLiteral("base") } }));
    ASSERT_NE(dynamic_cast<const GisLayerWMTS*>(kvp.get()), nullptr);
    EXPECT_EQ(kvp->name(), QStringLiteral("WMTS Layer"));
    // The expected text comes from the layer's own builder, so the test pins which defaults are
    // passed (style default, image/png, WebMercatorQuad) and not how the request is spelled.
    EXPECT_EQ(kvp->urlTemplate(),
        GisLayerWMTS::buildKvpUrlTemplate(QStringLiteral("http://h/wmts"), QStringLiteral("base"),
            QStringLiteral("default"), QStringLiteral("image/png"), QStringLiteral("WebMercatorQuad")));
    // A template stored as the path wins over serviceUrl, and its WMTS placeholders are renamed to
    // the XYZ ones: TileMatrix to z, TileCol to x and TileRow to y.
    EXPECT_EQ(GisViewer::createProjectWmtsLayer(
                  element({ { "path", QStringLiteral("http://h/{TileMatrix}/{TileCol}/{TileRow}") },
                      { "serviceUrl", QStringLiteral("http://other/wmts") } }))
                  ->urlTemplate(),
        QStringLiteral("http://h/{z}/{x}/{y}"));

    const auto wfs = GisViewer::createProjectWfsLayer(
        element({ { "serviceUrl", QStringLiteral("http://h/wfs") }, { "typeName", QStringLiteral("places") },
            { "maxFeatures", QStringLiteral("7") }, { "path", QStringLiteral("http://ignored/") } }));
    EXPECT_EQ(wfs->name(), QStringLiteral("WFS Layer"));
    EXPECT_EQ(wfs->version(), QStringLiteral("1.1.0"));
    EXPECT_EQ(wfs->srsName(), QStringLiteral("EPSG:4326"));
    EXPECT_EQ(wfs->outputFormat(), QStringLiteral("application/json"));
    EXPECT_EQ(wfs->maxFeatures(), 7);
    // The request is built from the service attributes and the defaults, with the limit of 7
    // passed on; the path attribute plays no part in it.
    EXPECT_EQ(wfs->featureUrl(),
        GisLayerWFS::buildFeatureUrl(QStringLiteral("http://h/wfs"), QStringLiteral("1.1.0"),
            QStringLiteral("places"), QStringLiteral("EPSG:4326"), QStringLiteral("application/json"), 7));
    EXPECT_FALSE(wfs->isOpen());
}

// Cache folders come from a file anyone may have written: only folders inside
// the project's own folder are taken, anything else keeps the default cache.
TEST(ProjectWebLayers, CacheFoldersOnlyInsideTheProjectFolder)
{
    // The project gets a subfolder of its own, so that a folder outside it can still lie within
    // the temporary root and be cleaned up with it.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString projectFolder = root.filePath(QStringLiteral("project"));
    ASSERT_TRUE(QDir().mkpath(projectFolder));
    const QString project = projectFolder + QStringLiteral("/map.qmp");
    // Neither this folder nor the outside one is created, so the decision has to work for paths
    // that do not exist yet.
    const QString inside = projectFolder + QStringLiteral("/tiles");
    const QString outside = root.filePath(QStringLiteral("elsewhere"));

    enum Kind
    {
        Xyz,
        Wms,
        Wmts
    };
    // An empty expected value means that no folder was taken and the default cache applies. For
    // XYZ the relative folder decides alone when it is given: one that escapes is refused without
    // a fallback to the stored folder, even if that lies inside. The WMS row with both shows the
    // relative folder ignored. Without a project path there is no folder to be inside of, so
    // nothing is taken. The root folder contains the project but does not lie in it, so it is
    // refused too.
    const struct
    {
        const char* name;
        Kind kind;
        QString projectPath;
        QString cacheDirectory;
        QString relativeCacheDirectory;
        QString expected;
    } cases[] = {
        { "xyz relative folder wins", Xyz, project, outside, QStringLiteral("tiles"), inside },
        { "xyz stored folder inside", Xyz, project, QDir::toNativeSeparators(inside), QString(), inside },
        { "xyz relative escape", Xyz, project, inside, QStringLiteral("../elsewhere"), QString() },
        { "xyz absolute outside", Xyz, project, outside, QString(), QString() },
        { "xyz without project path", Xyz, QString(), inside, QStringLiteral("tiles"), QString() },
        { "wms stored folder inside", Wms, project, inside, QStringLiteral("../elsewhere"), inside },
        { "wms absolute outside", Wms, project, outside, QString(), QString() },
        { "wms escape through dots", Wms, project, projectFolder + QStringLiteral("/../elsewhere"), QString(),
            QString() },
        { "wms without project path", Wms, QString(), inside, QString(), QString() },
        { "wmts stored folder inside", Wmts, project, inside, QString(), inside },
        { "wmts root folder", Wmts, project, QStringLiteral("/"), QString(), QString() },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const QXmlStreamAttributes attributes
            = element({ { "urlTemplate", QStringLiteral("http://h/{z}/{x}/{y}") },
                { "localCacheEnabled", "yes" }, { "cacheDirectory", row.cacheDirectory },
                { "relativeCacheDirectory", row.relativeCacheDirectory } });
        // Held as the XYZ base type, so one set of checks serves all three factories.
        std::unique_ptr<GisLayerXYZ> layer;
        if (row.kind == Xyz)
            layer = GisViewer::createProjectXyzLayer(attributes, row.projectPath);
        else if (row.kind == Wms)
            layer = GisViewer::createProjectWmsLayer(attributes, row.projectPath);
        else
            layer = GisViewer::createProjectWmtsLayer(attributes, row.projectPath);
        // Refusing a folder does not switch the cache off; only the place changes.
        EXPECT_TRUE(layer->localCacheEnabled());
        EXPECT_EQ(layer->configuredCacheDirectory(), row.expected);
        // Looks at the folder really used, not the configured one, so a refused path cannot come
        // back by way of the default.
        EXPECT_FALSE(layer->cacheDirectory().startsWith(outside));
    }
    // Without the attribute the layer's own switch stays.
    const auto plain
        = GisViewer::createProjectXyzLayer(element({ { "path", QStringLiteral("t") } }), project);
    // Compared with a freshly built layer and not with a fixed value, so the class may change its
    // own default without breaking this.
    EXPECT_EQ(plain->localCacheEnabled(),
        GisLayerXYZ(QString(), QString(), 0, 19, 256, QString()).localCacheEnabled());
}

// A hostile project's tile layer, asked for a tile, writes nothing where the
// project points outside its folder.
TEST(ProjectWebLayers, TileOfAHostileProjectIsNotWrittenOutsideItsFolder)
{
    // Declared before the layer and therefore destroyed after it, so the server is there for as
    // long as the layer may ask for tiles.
    LocalTileServer server;
    ASSERT_TRUE(server.isListening());
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString projectFolder = root.filePath(QStringLiteral("project"));
    ASSERT_TRUE(QDir().mkpath(projectFolder));
    const QString outside = root.filePath(QStringLiteral("victim"));
    // Both attributes lead to the same outside folder, one by its absolute path and one by
    // climbing out of the project folder, so taking either would be noticed.
    const auto layer = GisViewer::createProjectXyzLayer(
        element({ { "urlTemplate", server.urlTemplate() }, { "localCacheEnabled", QStringLiteral("true") },
            { "cacheDirectory", outside }, { "relativeCacheDirectory", QStringLiteral("../victim") },
            { "name", QStringLiteral("hostile project tiles") } }),
        projectFolder + QStringLiteral("/map.qmp"));
    layer->open();
    // Remembered now because the folder is needed for the clean-up and for the last check.
    const QString defaultCache = layer->cacheDirectory();
    const QImage tile = layer->provider()->readTile(1, 1, 0);
    // The tile went to the default cache, beside the program.
    const bool cached = QFileInfo::exists(layer->provider()->tileCachePath(1, 1, 0));
    // The default cache is not in the temporary folder, so it has to be removed by hand. This
    // comes before the checks because a failed ASSERT leaves the test at once; whether the tile
    // was cached had to be noted before that.
    QDir(defaultCache).removeRecursively();
    ASSERT_FALSE(tile.isNull());
    EXPECT_TRUE(cached);
    // One request shows that the tile was really fetched, so the missing outside folder is not
    // just the result of nothing having happened.
    EXPECT_EQ(server.requestCount(), 1);
    // The folder was never created by the test, so its absence covers both the folder and any tile
    // in it.
    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_FALSE(defaultCache.startsWith(root.path()));
}

// Answers every request with a 404; the server is there to count requests, not to deliver
// anything.
HttpTestReply notFound(const HttpTestRequest&)
{
    return HttpTestReply::status404Html();
}

// A srsName is a definition, never a place to read one from.
TEST(ProjectWebLayers, WfsSrsNameNamingAFileOrUrlIsNotFollowed)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString prj = folder.filePath(QStringLiteral("utm.prj"));
    // The file holds a valid definition of EPSG 32633, so following it would give a coordinate
    // system. A null result therefore means that it was not read.
    ASSERT_TRUE(Quillmere::Tests::writeProjectionFile(prj, 32633));
    HttpTestServer server(notFound);
    for (const QString& srsName : { prj, server.baseUrl() + QStringLiteral("/crs/utm.prj") }) {
        SCOPED_TRACE(srsName.toStdString());
        const auto layer = GisViewer::createProjectWfsLayer(
            element({ { "serviceUrl", server.baseUrl() + QStringLiteral("/wfs") },
                { "typeName", QStringLiteral("places") }, { "srsName", srsName } }));
        EXPECT_EQ(layer->coordinateSystem(), nullptr);
    }
    // For the URL this is the check that counts: a followed address would get a 404 and could end
    // in a null coordinate system as well, but it would leave a request behind.
    EXPECT_EQ(server.requestCount(), 0);
    // A definition itself is still read.
    const auto utm
        = GisViewer::createProjectWfsLayer(element({ { "srsName", QStringLiteral("EPSG:32633") } }));
    // Guards against a reader that refuses every srsName, which would pass the loop above. The
    // pointer is asserted first because the next check dereferences it.
    ASSERT_NE(utm->coordinateSystem(), nullptr);
    EXPECT_EQ(utm->coordinateSystem()->epsgCode(), 32633);
}

} // namespace

/*
 * Pins down which paths count as OpenStreetMap sources, how a render context is scanned for such a
 * layer, and how a diagnostic row reaches a tab-separated file. The first two checks use made-up
 * paths. The last one writes into the application's own directory, so it needs a running
 * application object.
 */
#include "viewer/rendering/OsmRenderDiagnostics.h"

#include "core/layers/GisLayerRaster.h"
#include "core/layers/GisLayerVector.h"
#include "viewer/rendering/RenderContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QUuid>
#include <gtest/gtest.h>

#include <memory>

namespace {

using Quillmere::Core::Layers::GisLayerRaster;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Viewer::LayerEntry;
using Quillmere::Viewer::Rendering::contextHasOsmLayer;
using Quillmere::Viewer::Rendering::isOsmRenderPath;
using Quillmere::Viewer::Rendering::RenderContext;
using Quillmere::Viewer::Rendering::writeOsmRenderDiag;

// A raster layer has no data path of its own to test.
class BlankRaster : public GisLayerRaster
{
public:
    void open() override { }
    void close() override { }
    const QImage& image() const override { return m_image; }

private:
    QImage m_image;
};

} // namespace

TEST(OsmRenderDiagnostics, PathNamesAnOpenStreetMapFile)
{
    // Only the last suffix counts, in any letter case, and its dot is required: ROADS.PBF passes,
    // while roads.osm.xml ends in another suffix and a file named just pbf has none.
    const std::pair<const char*, bool> cases[] = {
        { "roads.osm.pbf", true },
        { "/data/ROADS.PBF", true },
        { "city.OSM", true },
        { "C:/maps/city.Osm", true },
        { "roads.osm.xml", false },
        { "roads.osmpbf", false },
        { "pbf", false },
        { "/data/pbf", false },
        { "/data/osm/roads.shp", false },
        { "", false },
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(isOsmRenderPath(QString::fromUtf8(path)), expected) << path;
}

TEST(OsmRenderDiagnostics, ContextHoldsAnOpenStreetMapVectorLayer)
{
    GisLayerVector shapefile(QStringLiteral("/data/roads.shp"));
    GisLayerVector xml(QStringLiteral("/data/roads.osm.xml"));
    GisLayerVector osm(QStringLiteral("/data/roads.osm.pbf"));
    BlankRaster raster;

    RenderContext context;
    EXPECT_FALSE(contextHasOsmLayer(context)) << "no layers";
    // The scan has to step over an entry without a layer and over a raster. The entries point at
    // locals declared before the context, which therefore outlive it.
    context.layers = { LayerEntry { nullptr, nullptr }, LayerEntry { &raster, nullptr },
        LayerEntry { &shapefile, nullptr }, LayerEntry { &xml, nullptr } };
    EXPECT_FALSE(contextHasOsmLayer(context));
    // Index 2 puts the match between the raster and the shapefile, so a scan that looks only at
    // the first or the last entry misses it.
    context.layers.insert(2, LayerEntry { &osm, nullptr });
    EXPECT_TRUE(contextHasOsmLayer(context));
}

TEST(OsmRenderDiagnostics, RowsGoBesideTheApplication)
{
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    const QString path
        = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("osm_render_diag.tsv"));
    // Other programs of the suite may trace into the same file at the same
    // time: look for this row only, and leave a file that was already there.
    const bool existed = QFile::exists(path);
    const QString event = QStringLiteral("test.%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    writeOsmRenderDiag(event, 3, QStringLiteral("roads"), QStringLiteral("roads.osm.pbf"), QString(), 9);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    if (!existed)
        QFile::remove(path);
    // The number passed last, 9, comes right after the event, and the 3 follows it. The empty
    // argument keeps its column, hence the tab before the line end.
    EXPECT_TRUE(
        text.contains(QLatin1Char('\t') + event + QStringLiteral("\t9\t3\troads\troads.osm.pbf\t\n")));
}

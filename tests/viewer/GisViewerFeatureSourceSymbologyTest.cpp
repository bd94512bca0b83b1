// Per-feature styles of a file layer: the attributes a renderer receives for
// a record of the feature source are the layer's fields with the values a
// single read of each gives, whether or not they were read ahead, and
// whichever layer the same thread styled before.

#include "GisViewerTestSupport.h"
#include "core/symbology/GisSymbolContext.h"
#include "core/symbology/GisSymbolRenderer.h"
#include "formats/vector/shapefile/GisLayerSHP.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/rendering/RenderContext.h"

#include <QHash>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Symbology::GisSymbolContext;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Formats::Vector::Shapefile::GisLayerSHP;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::LayerEntry;
using Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource;
using Quillmere::Viewer::FeatureSources::GisFeatureGeometry;
using Quillmere::Viewer::Rendering::RenderContext;

// Keeps the attributes of every context it is asked about.
class RecordingRenderer : public GisSymbolRenderer
{
public:
    int type() const override { return 999; }
    GisLayerStyle styleForFeature(const GisSymbolContext& context) const override
    {
        // The hash is copied because the context is only lent for this call, while the test reads
        // the attributes after the viewer has returned.
        seen.push_back(context.attributes);
        return {};
    }
    // A clone starts with an empty list of its own, so calls made on a clone would not show up
    // behind the pointer kept in Sourced.
    std::unique_ptr<GisSymbolRenderer> clone() const override { return std::make_unique<RecordingRenderer>(); }

    // Mutable because styleForFeature is const yet has to add to it.
    mutable std::vector<QHash<QString, QVariant>> seen;
};

// Three point features; field values as given, nullptr leaving a field unset.
void writePoints(const QString& path, const std::vector<std::pair<const char*, OGRFieldType>>& fields,
    const std::vector<std::vector<const char*>>& rows)
{
    const auto file = Quillmere::Tests::Viewer::createShapefile(path, wkbPoint, fields);
    OGRLayer* layer = file.layer;
    ASSERT_NE(layer, nullptr);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        for (std::size_t f = 0; f < rows[i].size(); ++f) {
            // OGR converts the text to the field's own type, so "1.5" lands in an OFTReal field as
            // a number. A skipped field stays unset, as CAT and AREA do in the second row of the
            // first file.
            if (rows[i][f] != nullptr)
                feature.SetField(int(f), rows[i][f]);
        }
        OGRPoint point { static_cast<double>(i), static_cast<double>(i) };
        feature.SetGeometry(&point);
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
}

// One shapefile opened twice, as a layer and as a feature source. The renderer pointer is borrowed
// from the layer and is good only while the layer keeps that renderer; moving a Sourced into a
// vector moves the owning pointers but not the objects behind them.
struct Sourced
{
    std::unique_ptr<GisLayerSHP> layer;
    std::shared_ptr<GdalShapefileFeatureSource> source;
    RecordingRenderer* renderer = nullptr;
};

Sourced openSourced(const QString& path)
{
    Sourced sourced;
    sourced.layer = std::make_unique<GisLayerSHP>(path);
    sourced.layer->open();
    auto renderer = std::make_unique<RecordingRenderer>();
    // Has to be taken before the move below, which leaves the unique_ptr empty.
    sourced.renderer = renderer.get();
    sourced.layer->setSymbolRenderer(std::move(renderer));
    sourced.source = std::make_shared<GdalShapefileFeatureSource>(path,
        Quillmere::Core::Spatial::SpatialIndexType::RTree, false, nullptr, nullptr, nullptr, -1);
    // EXPECT and not ASSERT, since a fatal assertion needs a function returning void.
    EXPECT_TRUE(sourced.source->open());
    return sourced;
}

TEST(GisViewerFeatureSourceSymbology, RendererGetsTheLayerFieldsAsSingleReadsGiveThem)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString first = folder.filePath(QStringLiteral("first.shp"));
    const QString second = folder.filePath(QStringLiteral("second.shp"));
    writePoints(first, { { "CAT", OFTInteger }, { "NAME", OFTString }, { "AREA", OFTReal } },
        { { "1", "one", "1.5" }, { nullptr, "two", nullptr }, { "3", nullptr, "0" } });
    writePoints(second, { { "KIND", OFTString } }, { { "a" }, { "b" }, { nullptr } });

    std::vector<Sourced> layers;
    layers.push_back(openSourced(first));
    layers.push_back(openSourced(second));
    GisViewer viewer;
    RenderContext context;
    context.scale = 1.0;
    GisFeatureGeometry geometry;
    geometry.shapeType = 1;

    // Read directly, read ahead, and with the two layers taking turns on
    // this thread.
    for (const bool prefetch : { false, true }) {
        // The layers take the innermost loop so that they alternate on each record: first 0,
        // second 0, first 1 and so on. Values or field lists left on the thread by the other layer
        // would then show up as wrong attributes.
        for (int record = 0; record < 3; ++record) {
            for (Sourced& sourced : layers) {
                SCOPED_TRACE(testing::Message() << "prefetch " << prefetch << " record " << record << " layer "
                                                << qPrintable(sourced.layer->path()));
                const auto& definitions = sourced.layer->attributeDefinitions();
                ASSERT_FALSE(definitions.isEmpty());
                if (prefetch) {
                    QStringList names;
                    for (const auto& definition : definitions)
                        names.append(definition.name);
                    sourced.source->prefetchAttributeValues(QList<int> { 0, 1, 2 }, names);
                }
                // The expected values come from a newly opened source that has had no prefetch, so
                // nothing read ahead in the source under test can leak into them.
                const auto fresh = openSourced(sourced.layer->path());
                QHash<QString, QVariant> expected;
                for (const auto& definition : definitions)
                    expected.insert(definition.name, fresh.source->attributeValue(record, definition.name));

                // Emptied so that the size check below counts the calls of this one style request.
                sourced.renderer->seen.clear();
                viewer.symbolStyleForFeature(LayerEntry { sourced.layer.get(), sourced.source }, geometry, record,
                    context);
                ASSERT_EQ(sourced.renderer->seen.size(), 1u);
                const QHash<QString, QVariant>& got = sourced.renderer->seen.front();
                EXPECT_EQ(got, expected);
                // QVariant can call values of different numeric types equal, such as the integer 3
                // and the double 3.0, so the types are compared on their own.
                for (auto it = expected.cbegin(); it != expected.cend(); ++it)
                    EXPECT_EQ(got.value(it.key()).typeId(), it.value().typeId()) << qPrintable(it.key());
            }
        }
    }
}

} // namespace

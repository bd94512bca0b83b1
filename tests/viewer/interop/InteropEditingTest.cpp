// Editing through the C interface: null viewers, attribute JSON read and
// written at the boundary, text lengths, vertex edits of the selection in
// the layer's coordinates beside adds in the view's, and a 64-bit value
// that reaches the file exactly.

#include "InteropTestSupport.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/layers/GisLayerVector.h"
#include "core/layers/defs/GisAttributeDefinition.h"
#include "core/layers/defs/GisAttributeType.h"
#include "core/shapes/GisShapePolygon.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Layers::GisLayer;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Layers::Defs::GisAttributeType;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Tests::Viewer::Interop::exportedText;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;

// A viewer over one in-memory polygon layer in an edit session, with a
// text field "name" and an integer field "n".
struct EditingViewer
{
    QuillmereViewerHandle handle = QuillmereViewer_Create(300, 300);
    GisLayerVector* layer = nullptr;

    EditingViewer()
    {
        auto owned = std::make_unique<GisLayerVector>(QString());
        owned->setName(QStringLiteral("parcels"));
        owned->open();
        owned->addAttributeDefinition({ QStringLiteral("name"), GisAttributeType::String });
        owned->addAttributeDefinition({ QStringLiteral("n"), GisAttributeType::Integer });
        owned->setMetadataExtent(GisExtent(0, 0, 100, 100));
        layer = owned.get();
        std::unique_ptr<GisLayer> listed = std::move(owned);
        viewer().addLayer(listed);
        QuillmereViewer_BeginEditLayer(handle, 0);
    }
    ~EditingViewer() { QuillmereViewer_Destroy(handle); }

    GisViewer& viewer() const { return *InteropBridge::viewerFrom(handle); }
    QString newFeatureAttributes() const
    {
        return exportedText(
            [this](wchar_t* b, int c) { return QuillmereViewer_GetNewFeatureAttributesJson(handle, b, c); });
    }
};

const double triangle[] = { 10, 10, 20, 10, 10, 20 };

} // namespace

TEST(InteropEditing, NullViewerGivesTheFailureResults)
{
    const std::function<bool()> refusals[] = {
        [] { return QuillmereViewer_CanEditLayer(nullptr, 0); },
        [] { return QuillmereViewer_IsLayerEditing(nullptr, 0); },
        [] { return QuillmereViewer_CanUndoEditLayer(nullptr, 0); },
        [] { return QuillmereViewer_CanRedoEditLayer(nullptr, 0); },
        [] { return QuillmereViewer_SetActiveEditLayerIndex(nullptr, -1); },
        [] { return QuillmereViewer_BeginEditLayer(nullptr, 0); },
        [] { return QuillmereViewer_CommitEditLayer(nullptr, 0); },
        [] { return QuillmereViewer_RollbackEditLayer(nullptr, 0); },
        [] { return QuillmereViewer_UndoEditLayer(nullptr, 0); },
        [] { return QuillmereViewer_RedoEditLayer(nullptr, 0); },
        [] { return QuillmereViewer_AddPointToEditLayer(nullptr, 0, 1, 1); },
        [] { return QuillmereViewer_AddPointToEditLayerWithAttributes(nullptr, 0, L"{}", 1, 1); },
        [] { return QuillmereViewer_AddPolylineToEditLayer(nullptr, 0, triangle, 3); },
        [] { return QuillmereViewer_AddPolylineToEditLayerWithAttributes(nullptr, 0, triangle, 3, nullptr); },
        [] { return QuillmereViewer_AddPolygonToEditLayer(nullptr, 0, triangle, 3); },
        [] { return QuillmereViewer_AddPolygonToEditLayerWithAttributes(nullptr, 0, triangle, 3, nullptr); },
        [] { return QuillmereViewer_DeleteShapeFromEditLayer(nullptr, 0, 1); },
        [] { return QuillmereViewer_DeleteSelectedFeaturesFromEditLayer(nullptr); },
        [] { return QuillmereViewer_SetFeatureAttributesInEditLayerJson(nullptr, 0, 1, 1, L"{}"); },
        [] { return QuillmereViewer_SetShapeAttributesInEditLayerJson(nullptr, 0, 1, L"{}"); },
        [] { return QuillmereViewer_CanEditSelectedFeatures(nullptr); },
        [] { return QuillmereViewer_CanMoveSelectedFeatures(nullptr); },
        [] { return QuillmereViewer_MoveSelectedFeaturesInEditLayer(nullptr, 1, 1); },
        [] { return QuillmereViewer_CanEditSelectedVertices(nullptr); },
        [] { return QuillmereViewer_InsertSelectedFeatureVertexInEditLayer(nullptr, 0, 1, 1, 1); },
        [] { return QuillmereViewer_DeleteSelectedFeatureVertexInEditLayer(nullptr, 0, 1); },
        [] { return QuillmereViewer_DeleteSelectedVertexFromEditLayer(nullptr); },
        [] { return QuillmereViewer_HasActiveEditSketch(nullptr); },
        [] { return QuillmereViewer_GetEditSnappingEnabled(nullptr); },
    };
    for (std::size_t i = 0; i < std::size(refusals); ++i)
        EXPECT_FALSE(refusals[i]()) << "function " << i;
    EXPECT_EQ(QuillmereViewer_GetActiveEditLayerIndex(nullptr), -1);
    EXPECT_EQ(QuillmereViewer_GetEditSnappingTolerancePixels(nullptr), 0.0);
    QuillmereViewer_SetNewFeatureAttributesJson(nullptr, L"{\"a\":1}");
    QuillmereViewer_ClearNewFeatureAttributes(nullptr);
    QuillmereViewer_CancelEditSketch(nullptr);
    QuillmereViewer_SetEditSnappingEnabled(nullptr, true);
    QuillmereViewer_SetEditSnappingTolerancePixels(nullptr, 5);

    // The two JSON getters still write "{}".
    wchar_t buffer[8] = { L'x', L'x', L'x', L'x' };
    EXPECT_EQ(QuillmereViewer_GetNewFeatureAttributesJson(nullptr, nullptr, 0), 2);
    EXPECT_EQ(QuillmereViewer_GetNewFeatureAttributesJson(nullptr, buffer, 8), 2);
    EXPECT_EQ(std::wstring(buffer), L"{}");
    wchar_t other[8] = { L'x' };
    EXPECT_EQ(QuillmereViewer_GetDefaultAttributesForLayerJson(nullptr, 0, other, 8), 2);
    EXPECT_EQ(std::wstring(other), L"{}");
}

TEST(InteropEditing, AttributeJsonIsReadAsAnObjectOrRefused)
{
    EditingViewer v;
    QuillmereViewer_SetNewFeatureAttributesJson(v.handle, L"{\"n\":5}");
    EXPECT_EQ(v.newFeatureAttributes(), QStringLiteral("{\"n\":5}"));
    // Text that is no object leaves them; null or blank text empties them.
    for (const wchar_t* bad : { L"[1,2]", L"{\"n\":", L"7" }) {
        QuillmereViewer_SetNewFeatureAttributesJson(v.handle, bad);
        EXPECT_EQ(v.newFeatureAttributes(), QStringLiteral("{\"n\":5}"));
    }

    // Without attributes a feature gets the defaults and the new-feature
    // attributes; with a null text the defaults only; an array adds nothing.
    ASSERT_TRUE(QuillmereViewer_AddPolygonToEditLayer(v.handle, 0, triangle, 3));
    ASSERT_TRUE(QuillmereViewer_AddPolygonToEditLayerWithAttributes(v.handle, 0, triangle, 3, nullptr));
    ASSERT_TRUE(QuillmereViewer_AddPolygonToEditLayerWithAttributes(
        v.handle, 0, triangle, 3, L"{\"name\":\"given\"}"));
    for (const wchar_t* bad : { L"[1]", L"\"text\"", L"{", L"null" })
        EXPECT_FALSE(QuillmereViewer_AddPolygonToEditLayerWithAttributes(v.handle, 0, triangle, 3, bad));
    ASSERT_EQ(v.layer->count(), 3);
    EXPECT_EQ(v.layer->getShape(1)->attributes().value(QStringLiteral("n")).toInt(), 5);
    EXPECT_FALSE(v.layer->getShape(2)->attributes().value(QStringLiteral("n")).isValid());
    EXPECT_EQ(
        v.layer->getShape(3)->attributes().value(QStringLiteral("name")).toString(), QStringLiteral("given"));
    // No points and a null array give nothing to add.
    EXPECT_FALSE(QuillmereViewer_AddPolylineToEditLayer(v.handle, 0, nullptr, 3));
    EXPECT_FALSE(QuillmereViewer_AddPolygonToEditLayer(v.handle, 0, triangle, -1));

    EXPECT_FALSE(QuillmereViewer_SetShapeAttributesInEditLayerJson(v.handle, 0, 1, L"[{\"n\":1}]"));
    EXPECT_FALSE(QuillmereViewer_SetFeatureAttributesInEditLayerJson(v.handle, 0, 1, -1, L"null"));
    EXPECT_EQ(v.layer->getShape(1)->attributes().value(QStringLiteral("n")).toInt(), 5);
    EXPECT_TRUE(QuillmereViewer_SetShapeAttributesInEditLayerJson(v.handle, 0, 1, L"{\"n\":9}"));
    EXPECT_EQ(v.layer->getShape(1)->attributes().value(QStringLiteral("n")).toInt(), 9);

    QuillmereViewer_SetNewFeatureAttributesJson(v.handle, L"  ");
    EXPECT_EQ(v.newFeatureAttributes(), QStringLiteral("{}"));
    QuillmereViewer_SetNewFeatureAttributesJson(v.handle, L"{\"n\":1}");
    QuillmereViewer_SetNewFeatureAttributesJson(v.handle, nullptr);
    EXPECT_EQ(v.newFeatureAttributes(), QStringLiteral("{}"));
}

TEST(InteropEditing, JsonTextLengths)
{
    EditingViewer v;
    const QString defaults = QStringLiteral("{\"n\":null,\"name\":null}");
    const auto getDefaults = [&v](int index) {
        return exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_GetDefaultAttributesForLayerJson(v.handle, index, b, c);
        });
    };
    EXPECT_EQ(getDefaults(0), defaults);
    EXPECT_EQ(getDefaults(3), QStringLiteral("{}"));

    // The length in UTF-16 units whatever the capacity; a short buffer gets
    // what fits and a NUL.
    QuillmereViewer_SetNewFeatureAttributesJson(v.handle, L"{\"name\":\"\U0001F600\"}");
    const QString expected
        = QStringLiteral("{\"name\":\"") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("\"}");
    EXPECT_EQ(QuillmereViewer_GetNewFeatureAttributesJson(v.handle, nullptr, 0), expected.size());
    EXPECT_EQ(QuillmereViewer_GetNewFeatureAttributesJson(v.handle, nullptr, 50), expected.size());
    wchar_t shortBuffer[5] = { L'x', L'x', L'x', L'x', L'x' };
    EXPECT_EQ(QuillmereViewer_GetNewFeatureAttributesJson(v.handle, shortBuffer, 4), expected.size());
    EXPECT_EQ(std::wstring(shortBuffer), L"{\"n");
    EXPECT_EQ(shortBuffer[4], L'x');
    EXPECT_EQ(v.newFeatureAttributes(), expected);
}

// Adds take view coordinates; the vertex exports of the selection take the
// layer's, here degrees under a view in metres.
TEST(InteropEditing, VertexExportsTakeLayerCoordinates)
{
    EditingViewer v;
    v.layer->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(4326));
    v.viewer().setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    ASSERT_EQ(v.viewer().coordinateSystem()->epsgCode(), 3857);
    EXPECT_FALSE(QuillmereViewer_InsertSelectedFeatureVertexInEditLayer(v.handle, 0, 1, 0.5, 0));
    EXPECT_FALSE(QuillmereViewer_DeleteSelectedFeatureVertexInEditLayer(v.handle, 0, 0));

    const double metres[]
        = { 0, 0, 222638.98158654713, 0, 222638.98158654713, 222684.20850554403, 0, 222684.20850554403 };
    ASSERT_TRUE(QuillmereViewer_AddPolygonToEditLayer(v.handle, 0, metres, 4));
    const auto* square = dynamic_cast<const GisShapePolygon*>(v.layer->getShape(1));
    ASSERT_NE(square, nullptr);
    EXPECT_NEAR(square->parts().at(0).at(2).x(), 2, 1e-9);
    EXPECT_NEAR(square->parts().at(0).at(2).y(), 2, 1e-9);

    auto* shape = v.layer->getShape(1);
    v.viewer().setSelectedFeature(
        v.viewer().createHitTestResult(v.layer, shape, 0, shape->extent().center()));
    ASSERT_TRUE(QuillmereViewer_CanEditSelectedVertices(v.handle));
    ASSERT_TRUE(QuillmereViewer_InsertSelectedFeatureVertexInEditLayer(v.handle, 0, 1, 1, -1));
    const auto* inserted = dynamic_cast<const GisShapePolygon*>(v.layer->getShape(1));
    ASSERT_NE(inserted, nullptr);
    const auto& ring = inserted->parts().at(0);
    ASSERT_EQ(ring.size(), 6);
    EXPECT_EQ(ring.at(1).x(), 1);
    EXPECT_EQ(ring.at(1).y(), -1);
    // The inserted vertex is the active one, which the next export deletes.
    ASSERT_TRUE(QuillmereViewer_DeleteSelectedVertexFromEditLayer(v.handle));
    EXPECT_EQ(dynamic_cast<const GisShapePolygon*>(v.layer->getShape(1))->parts().at(0).size(), 5);
    ASSERT_TRUE(QuillmereViewer_DeleteSelectedFeatureVertexInEditLayer(v.handle, 0, 3));
    EXPECT_FALSE(QuillmereViewer_DeleteSelectedFeatureVertexInEditLayer(v.handle, 0, 0));
    EXPECT_EQ(dynamic_cast<const GisShapePolygon*>(v.layer->getShape(1))->parts().at(0).size(), 4);
    // Four edits, each one undo step.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(QuillmereViewer_UndoEditLayer(v.handle, 0));
    EXPECT_FALSE(QuillmereViewer_CanUndoEditLayer(v.handle, 0));
}

// A whole number beyond a double's exact range, given as JSON text, is
// written to a 64-bit field of the file unchanged.
TEST(InteropEditing, WholeNumbersReachTheFileExactly)
{
    GDALAllRegister();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ids.gpkg"));
    {
        std::unique_ptr<GDALDataset> dataset(GetGDALDriverManager()->GetDriverByName("GPKG")->Create(
            path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
        ASSERT_TRUE(dataset);
        OGRLayer* layer = dataset->CreateLayer("ids", nullptr, wkbPoint, nullptr);
        ASSERT_NE(layer, nullptr);
        OGRFieldDefn id("osm_id", OFTInteger64);
        ASSERT_EQ(layer->CreateField(&id), OGRERR_NONE);
        OGRFeature feature(layer->GetLayerDefn());
        OGRPoint point(1, 1);
        feature.SetGeometry(&point);
        feature.SetField("osm_id", GIntBig(1));
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    QuillmereViewerHandle handle = QuillmereViewer_Create(200, 200);
    GisViewer& viewer = *InteropBridge::viewerFrom(handle);
    ASSERT_TRUE(viewer.addLayerFromPath(path, nullptr));
    ASSERT_TRUE(QuillmereViewer_BeginEditLayer(handle, 0));
    const auto hits = viewer.hitTestFeatures(GisShapePoint(1, 1), 0.01);
    ASSERT_EQ(hits.size(), 1);
    EXPECT_TRUE(QuillmereViewer_SetFeatureAttributesInEditLayerJson(
        handle, 0, 0, hits.at(0).featureId, L"{\"osm_id\":9007199254740993}"));
    EXPECT_TRUE(QuillmereViewer_AddPointToEditLayerWithAttributes(
        handle, 0, L"{\"osm_id\":-9007199254740995}", 2, 2));
    ASSERT_TRUE(QuillmereViewer_CommitEditLayer(handle, 0));
    QuillmereViewer_Destroy(handle);

    std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset);
    OGRLayer* layer = dataset->GetLayer(0);
    std::vector<GIntBig> ids;
    while (OGRFeature* feature = layer->GetNextFeature()) {
        ids.push_back(feature->GetFieldAsInteger64("osm_id"));
        OGRFeature::DestroyFeature(feature);
    }
    EXPECT_EQ(ids, (std::vector<GIntBig> { 9007199254740993LL, -9007199254740995LL }));
}

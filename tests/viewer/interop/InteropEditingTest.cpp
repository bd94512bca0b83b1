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

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
    // Created before the constructor body runs, so viewer() can already be used there. The
    // destructor destroys it.
    QuillmereViewerHandle handle = QuillmereViewer_Create(300, 300);
    // A pointer without ownership, valid while the viewer keeps the layer. Tests use it to look at
    // shapes directly, past the C interface.
    GisLayerVector* layer = nullptr;

    EditingViewer()
    {
        auto owned = std::make_unique<GisLayerVector>(QString());
        owned->setName(QStringLiteral("parcels"));
        owned->open();
        owned->addAttributeDefinition({ QStringLiteral("name"), GisAttributeType::String });
        owned->addAttributeDefinition({ QStringLiteral("n"), GisAttributeType::Integer });
        owned->setMetadataExtent(GisExtent(0, 0, 100, 100));
        // The raw pointer must be taken before the move below, which leaves "owned" empty. The
        // move also turns the pointer into one to the base class, the type that the list of layers
        // takes.
        layer = owned.get();
        std::unique_ptr<GisLayer> listed = std::move(owned);
        viewer().addLayer(listed);
        // The layer is the only one, so its index is 0. Without this call the tests' adds and
        // attribute edits would have no session to go into.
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

// Three points as x, y pairs. The exports take the number of points, 3, and not the number of
// values, 6.
const double triangle[] = { 10, 10, 20, 10, 10, 20 };

} // namespace

TEST(InteropEditing, NullViewerGivesTheFailureResults)
{
    // Wrapping each call in a function without arguments lets exports with different parameters
    // share one loop. A failure message gives the position in this list, counted from 0.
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
    // These getters have no false to return: -1 stands for no active layer and 0.0 for no
    // tolerance.
    EXPECT_EQ(QuillmereViewer_GetActiveEditLayerIndex(nullptr), -1);
    EXPECT_EQ(QuillmereViewer_GetEditSnappingTolerancePixels(nullptr), 0.0);
    // These calls return nothing, so the test is only that they come back without touching the
    // null viewer.
    QuillmereViewer_SetNewFeatureAttributesJson(nullptr, L"{\"a\":1}");
    QuillmereViewer_ClearNewFeatureAttributes(nullptr);
    QuillmereViewer_CancelEditSketch(nullptr);
    QuillmereViewer_SetEditSnappingEnabled(nullptr, true);
    QuillmereViewer_SetEditSnappingTolerancePixels(nullptr, 5);

    // The two JSON getters still write "{}".
    wchar_t buffer[8] = { L'x', L'x', L'x', L'x' };
    // The length 2 counts "{}" without its NUL and is the same with no buffer at all.
    EXPECT_EQ(QuillmereViewer_GetNewFeatureAttributesJson(nullptr, nullptr, 0), 2);
    // The filler shows whether a NUL is written: without one after "{}", the text read back would
    // be "{}xx" and the comparison below would fail.
    EXPECT_EQ(QuillmereViewer_GetNewFeatureAttributesJson(nullptr, buffer, 8), 2);
    EXPECT_EQ(std::wstring(buffer), L"{}");
    wchar_t other[8] = { L'x' };
    EXPECT_EQ(QuillmereViewer_GetDefaultAttributesForLayerJson(nullptr, 0, other, 8), 2);
    EXPECT_EQ(std::wstring(other), L"{}");
}

TEST(InteropEditing, AttributeJsonIsReadAsAnObjectOrRefused)
{
    EditingViewer v;
    // Gives the refused texts below something to damage, so that an accidental reset to "{}" would
    // be noticed.
    QuillmereViewer_SetNewFeatureAttributesJson(v.handle, L"{\"n\":5}");
    EXPECT_EQ(v.newFeatureAttributes(), QStringLiteral("{\"n\":5}"));
    // Text that is no object leaves them; null or blank text empties them.
    for (const wchar_t* bad : { L"[1,2]", L"{\"n\":", L"7" }) {
        // An array, an object cut short and a bare number: the first and last are whole JSON
        // values but no objects, the middle one does not parse.
        QuillmereViewer_SetNewFeatureAttributesJson(v.handle, bad);
        EXPECT_EQ(v.newFeatureAttributes(), QStringLiteral("{\"n\":5}"));
    }

    // Without attributes a feature gets the defaults and the new-feature
    // attributes; with a null text the defaults only; an array adds nothing.
    ASSERT_TRUE(QuillmereViewer_AddPolygonToEditLayer(v.handle, 0, triangle, 3));
    // A null pointer means "no attributes given" and is accepted, unlike the four-letter JSON text
    // null in the loop below, which is a value that is not an object and is refused.
    ASSERT_TRUE(QuillmereViewer_AddPolygonToEditLayerWithAttributes(v.handle, 0, triangle, 3, nullptr));
    ASSERT_TRUE(QuillmereViewer_AddPolygonToEditLayerWithAttributes(
        v.handle, 0, triangle, 3, L"{\"name\":\"given\"}"));
    for (const wchar_t* bad : { L"[1]", L"\"text\"", L"{", L"null" })
        EXPECT_FALSE(QuillmereViewer_AddPolygonToEditLayerWithAttributes(v.handle, 0, triangle, 3, bad));
    // Three adds were accepted and four refused, so a count of 3 shows that a refused add leaves
    // no shape behind. The ids 1, 2 and 3 follow the order of the accepted adds.
    ASSERT_EQ(v.layer->count(), 3);
    EXPECT_EQ(v.layer->getShape(1)->attributes().value(QStringLiteral("n")).toInt(), 5);
    // The second polygon was added with a null text, so the pending "n" of 5 must not reach it,
    // although it is still set on the viewer.
    EXPECT_FALSE(v.layer->getShape(2)->attributes().value(QStringLiteral("n")).isValid());
    EXPECT_EQ(
        v.layer->getShape(3)->attributes().value(QStringLiteral("name")).toString(), QStringLiteral("given"));
    // No points and a null array give nothing to add.
    EXPECT_FALSE(QuillmereViewer_AddPolylineToEditLayer(v.handle, 0, nullptr, 3));
    // A negative number of points is refused even though the array itself is valid.
    EXPECT_FALSE(QuillmereViewer_AddPolygonToEditLayer(v.handle, 0, triangle, -1));

    EXPECT_FALSE(QuillmereViewer_SetShapeAttributesInEditLayerJson(v.handle, 0, 1, L"[{\"n\":1}]"));
    EXPECT_FALSE(QuillmereViewer_SetFeatureAttributesInEditLayerJson(v.handle, 0, 1, -1, L"null"));
    // Still the 5 from the first add: neither refused text has changed or cleared the attributes.
    // The valid object that follows then replaces it with 9.
    EXPECT_EQ(v.layer->getShape(1)->attributes().value(QStringLiteral("n")).toInt(), 5);
    EXPECT_TRUE(QuillmereViewer_SetShapeAttributesInEditLayerJson(v.handle, 0, 1, L"{\"n\":9}"));
    EXPECT_EQ(v.layer->getShape(1)->attributes().value(QStringLiteral("n")).toInt(), 9);

    QuillmereViewer_SetNewFeatureAttributesJson(v.handle, L"  ");
    EXPECT_EQ(v.newFeatureAttributes(), QStringLiteral("{}"));
    // Sets a value again first, because the blank text has already emptied the attributes and the
    // null below would otherwise have nothing to clear.
    QuillmereViewer_SetNewFeatureAttributesJson(v.handle, L"{\"n\":1}");
    QuillmereViewer_SetNewFeatureAttributesJson(v.handle, nullptr);
    EXPECT_EQ(v.newFeatureAttributes(), QStringLiteral("{}"));
}

TEST(InteropEditing, JsonTextLengths)
{
    EditingViewer v;
    // The keys come out in alphabetical order, "n" before "name", although the fields were defined
    // the other way round. A field without a default is written as null and is not left out.
    const QString defaults = QStringLiteral("{\"n\":null,\"name\":null}");
    const auto getDefaults = [&v](int index) {
        return exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_GetDefaultAttributesForLayerJson(v.handle, index, b, c);
        });
    };
    EXPECT_EQ(getDefaults(0), defaults);
    // Index 3 is past the only layer. The answer is an empty object, not an empty text, so the
    // host can parse it like the others.
    EXPECT_EQ(getDefaults(3), QStringLiteral("{}"));

    // The length in UTF-16 units whatever the capacity; a short buffer gets
    // what fits and a NUL.
    QuillmereViewer_SetNewFeatureAttributesJson(v.handle, L"{\"name\":\"\U0001F600\"}");
    // The emoji lies outside the basic plane and takes two UTF-16 units. The text is therefore 9 +
    // 2 + 2 = 13 units long, which is also how QString::size counts.
    const QString expected
        = QStringLiteral("{\"name\":\"") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("\"}");
    EXPECT_EQ(QuillmereViewer_GetNewFeatureAttributesJson(v.handle, nullptr, 0), expected.size());
    // A null buffer with a positive capacity must be treated as a query for the length and not be
    // written to.
    EXPECT_EQ(QuillmereViewer_GetNewFeatureAttributesJson(v.handle, nullptr, 50), expected.size());
    // The array has five elements but the call is told of four. It may write three characters and
    // a NUL, which gives {"n, and must leave the fifth element as it is.
    wchar_t shortBuffer[5] = { L'x', L'x', L'x', L'x', L'x' };
    EXPECT_EQ(QuillmereViewer_GetNewFeatureAttributesJson(v.handle, shortBuffer, 4), expected.size());
    EXPECT_EQ(std::wstring(shortBuffer), L"{\"n");
    EXPECT_EQ(shortBuffer[4], L'x');
    // The short read has not shortened what the viewer holds.
    EXPECT_EQ(v.newFeatureAttributes(), expected);
}

// Adds take view coordinates; the vertex exports of the selection take the
// layer's, here degrees under a view in metres.
TEST(InteropEditing, VertexExportsTakeLayerCoordinates)
{
    EditingViewer v;
    // The layer is in degrees and the view in metres, so a coordinate taken in the wrong system
    // lands far from the expected place.
    v.layer->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(4326));
    v.viewer().setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    ASSERT_EQ(v.viewer().coordinateSystem()->epsgCode(), 3857);
    // Nothing is selected yet, and the layer is still empty, so both vertex calls have no feature
    // to work on.
    EXPECT_FALSE(QuillmereViewer_InsertSelectedFeatureVertexInEditLayer(v.handle, 0, 1, 0.5, 0));
    EXPECT_FALSE(QuillmereViewer_DeleteSelectedFeatureVertexInEditLayer(v.handle, 0, 0));

    // In the view's metres this is a square from 0 to 2 degrees in both directions: one degree of
    // longitude is about 111319.49 m on the equator, so 2 degrees are 222638.98.
    const double metres[]
        = { 0, 0, 222638.98158654713, 0, 222638.98158654713, 222684.20850554403, 0, 222684.20850554403 };
    ASSERT_TRUE(QuillmereViewer_AddPolygonToEditLayer(v.handle, 0, metres, 4));
    const auto* square = dynamic_cast<const GisShapePolygon*>(v.layer->getShape(1));
    ASSERT_NE(square, nullptr);
    // Point 2 is the corner opposite the origin. It must have been converted to (2, 2) degrees;
    // the small tolerance allows for rounding in the projection.
    EXPECT_NEAR(square->parts().at(0).at(2).x(), 2, 1e-9);
    EXPECT_NEAR(square->parts().at(0).at(2).y(), 2, 1e-9);

    auto* shape = v.layer->getShape(1);
    // The selection is set directly with a hit result built for this shape, so the test does not
    // depend on a click finding it.
    v.viewer().setSelectedFeature(
        v.viewer().createHitTestResult(v.layer, shape, 0, shape->extent().center()));
    ASSERT_TRUE(QuillmereViewer_CanEditSelectedVertices(v.handle));
    // Puts (1, -1) at position 1 of part 0, between the first two corners. If the values were read
    // as metres, the vertex would end up almost at the origin.
    ASSERT_TRUE(QuillmereViewer_InsertSelectedFeatureVertexInEditLayer(v.handle, 0, 1, 1, -1));
    // The shape is looked up again by its id after an edit, so the checks do not rely on the
    // earlier pointer still being the layer's current shape.
    const auto* inserted = dynamic_cast<const GisShapePolygon*>(v.layer->getShape(1));
    ASSERT_NE(inserted, nullptr);
    const auto& ring = inserted->parts().at(0);
    // Four corners and the closing point make 5, and the inserted vertex makes 6.
    ASSERT_EQ(ring.size(), 6);
    // Compared exactly, because values already in the layer's system need no conversion that could
    // round them.
    EXPECT_EQ(ring.at(1).x(), 1);
    EXPECT_EQ(ring.at(1).y(), -1);
    // The inserted vertex is the active one, which the next export deletes.
    ASSERT_TRUE(QuillmereViewer_DeleteSelectedVertexFromEditLayer(v.handle));
    EXPECT_EQ(dynamic_cast<const GisShapePolygon*>(v.layer->getShape(1))->parts().at(0).size(), 5);
    // Takes the ring from 5 points to 4, that is three corners and the closing point. The next
    // delete would leave less than a triangle and is refused.
    ASSERT_TRUE(QuillmereViewer_DeleteSelectedFeatureVertexInEditLayer(v.handle, 0, 3));
    EXPECT_FALSE(QuillmereViewer_DeleteSelectedFeatureVertexInEditLayer(v.handle, 0, 0));
    EXPECT_EQ(dynamic_cast<const GisShapePolygon*>(v.layer->getShape(1))->parts().at(0).size(), 4);
    // Four edits, each one undo step.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(QuillmereViewer_UndoEditLayer(v.handle, 0));
    // The four steps are the add, the insert and two deletes. Nothing is left to undo after them,
    // so the refused calls have left no steps of their own.
    EXPECT_FALSE(QuillmereViewer_CanUndoEditLayer(v.handle, 0));
}

namespace {
// Declared here because the next test uses it before its definition. Unnamed namespaces in one
// source file are the same namespace, so both name one function.
QJsonArray hitsAt(QuillmereViewerHandle handle, const GisShapePoint& point);
}

// A whole number beyond a double's exact range, given as JSON text, is
// written to a 64-bit field of the file unchanged.
TEST(InteropEditing, WholeNumbersReachTheFileExactly)
{
    // The drivers must be registered first, or GetDriverByName would return null for "GPKG".
    GDALAllRegister();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ids.gpkg"));
    {
        // The inner block closes the dataset before the viewer opens the same file; until then its
        // contents may not be written out completely.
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
    // The edit call needs the feature's number, which is taken from a hit on the point at (1, 1)
    // as a host would do it.
    const QJsonArray hits = hitsAt(handle, GisShapePoint(1, 1));
    ASSERT_EQ(hits.size(), 1);
    // 9007199254740993 is 2 to the power 53 plus 1, which a double cannot hold and would round to
    // ...992. The negative value below would become ...996. Either change would show that the
    // number had passed through a double.
    EXPECT_TRUE(QuillmereViewer_SetFeatureAttributesInEditLayerJson(
        handle, 0, 0, hits.at(0).toObject().value("featureId").toInt(), L"{\"osm_id\":9007199254740993}"));
    EXPECT_TRUE(QuillmereViewer_AddPointToEditLayerWithAttributes(
        handle, 0, L"{\"osm_id\":-9007199254740995}", 2, 2));
    ASSERT_TRUE(QuillmereViewer_CommitEditLayer(handle, 0));
    // The viewer is destroyed before the file is opened again, so the check reads what was
    // committed and does not compete with a connection that is still open.
    QuillmereViewer_Destroy(handle);

    std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset);
    OGRLayer* layer = dataset->GetLayer(0);
    std::vector<GIntBig> ids;
    // Each feature returned by GetNextFeature belongs to the caller and must be destroyed, or it
    // leaks.
    while (OGRFeature* feature = layer->GetNextFeature()) {
        ids.push_back(feature->GetFieldAsInteger64("osm_id"));
        OGRFeature::DestroyFeature(feature);
    }
    // The edited feature comes first and the added one second, so the order is checked along with
    // the values.
    EXPECT_EQ(ids, (std::vector<GIntBig> { 9007199254740993LL, -9007199254740995LL }));
}

namespace {

// The geometry a feature of a generated file gets: a square at its place,
// none, an empty one, a curve the map cannot draw, or a collection of a
// point far from the squares.
enum class Geometry
{
    Square,
    Null,
    Empty,
    Curve,
    Collection
};

struct FileFeature
{
    // Identifies the feature in every comparison and also sets its place on the x axis, so one
    // number links a hit, a row and a record of the file.
    int qid = 0;
    Geometry geometry = Geometry::Square;
};

// The centre of the square of a feature: squares of 4 units, 10 apart on
// the x axis by QID.
GisShapePoint squareCentre(int qid)
{
    // For QID 3 the square runs from x = 30 to 34 and from y = 0 to 4, so the centre is (32, 2).
    // This must stay in step with the coordinates in geometryOf.
    return GisShapePoint(10.0 * qid + 2.0, 2.0);
}

// Returns null for Geometry::Null, and the caller then sets no geometry at all. That differs from
// Empty, which yields a real geometry object without points.
std::unique_ptr<OGRGeometry> geometryOf(const FileFeature& feature)
{
    const double x = 10.0 * feature.qid;
    std::string wkt;
    switch (feature.geometry) {
    case Geometry::Square:
        wkt = "POLYGON((" + std::to_string(x) + " 0," + std::to_string(x + 4) + " 0," + std::to_string(x + 4)
            + " 4," + std::to_string(x) + " 4," + std::to_string(x) + " 0))";
        break;
    case Geometry::Null:
        return nullptr;
    case Geometry::Empty:
        wkt = "POLYGON EMPTY";
        break;
    case Geometry::Curve:
        // The arc starts and ends at the same point, which closes the ring as a polygon needs.
        wkt = "CURVEPOLYGON(CIRCULARSTRING(" + std::to_string(x) + " 0," + std::to_string(x + 2) + " 2,"
            + std::to_string(x) + " 0))";
        break;
    case Geometry::Collection:
        // The point lies at y = 50 while the squares end at y = 4, so it cannot turn up in a hit
        // at a square's centre.
        wkt = "GEOMETRYCOLLECTION(POINT(" + std::to_string(x + 2) + " 50))";
        break;
    }
    OGRGeometry* geometry = nullptr;
    EXPECT_EQ(OGRGeometryFactory::createFromWkt(wkt.c_str(), nullptr, &geometry), OGRERR_NONE) << wkt;
    // createFromWkt hands over a new object; the unique_ptr takes ownership, also when it is null
    // after a failure.
    return std::unique_ptr<OGRGeometry>(geometry);
}

// A file of the features in order, each with its QID, a NAME "n<QID>" and a
// DAY; the shapefile's NAME holds 254 bytes, in the encoding given (empty:
// GDAL's default).
QString writeFeatures(const QTemporaryDir& folder, const char* driverName, const QString& name,
    const std::vector<FileFeature>& features, const char* encoding = nullptr,
    OGRwkbGeometryType layerType = wkbPolygon)
{
    GDALAllRegister();
    const QString path = folder.filePath(name);
    std::unique_ptr<GDALDataset> dataset(
        GetGDALDriverManager()
            ->GetDriverByName(driverName)
            ->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    EXPECT_TRUE(dataset);
    // The ASSERT macros cannot be used in a function that returns a value, so the failure is
    // recorded by EXPECT and the function leaves by hand before the pointer is used.
    if (!dataset)
        return path;
    const bool shapefile = std::string(driverName) == "ESRI Shapefile";
    char** options = nullptr;
    if (encoding)
        options = CSLSetNameValue(options, "ENCODING", encoding);
    // A shapefile holds one kind of shape, so the layer type asked for applies to the other
    // formats only.
    OGRLayer* layer = dataset->CreateLayer("features", nullptr, shapefile ? wkbPolygon : layerType, options);
    CSLDestroy(options);
    EXPECT_NE(layer, nullptr);
    if (!layer)
        return path;
    OGRFieldDefn qid("QID", OFTInteger);
    OGRFieldDefn text("NAME", OFTString);
    // 254 bytes is the most a DBF text field can hold; a width of 0 means no limit.
    text.SetWidth(shapefile ? 254 : 0);
    OGRFieldDefn day("DAY", OFTDate);
    OGRFieldDefn real("SIZE", OFTReal);
    for (OGRFieldDefn* field : { &qid, &text, &day, &real })
        EXPECT_EQ(layer->CreateField(field), OGRERR_NONE);
    for (const FileFeature& feature : features) {
        OGRFeature written(layer->GetLayerDefn());
        written.SetField("QID", feature.qid);
        written.SetField("NAME", ("n" + std::to_string(feature.qid)).c_str());
        // The remainder keeps the day between 1 and 28, so the date is valid for every QID: QID 1
        // gets 2 January.
        written.SetField("DAY", 2020, 1, 1 + feature.qid % 28);
        // QID 2 gets 3.0 and QID 1 gets 1.5. The test of refused values finds its feature by this
        // number, so the factor must not change on its own.
        written.SetField("SIZE", feature.qid * 1.5);
        // SetGeometry stores a copy, so the unique_ptr still frees its own object. Without a
        // geometry the feature is written with none.
        if (std::unique_ptr<OGRGeometry> geometry = geometryOf(feature))
            written.SetGeometry(geometry.get());
        EXPECT_EQ(layer->CreateFeature(&written), OGRERR_NONE);
    }
    return path;
}

// What OGR reads back: per QID the NAME, and the geometry as WKT ("" for
// none).
std::map<int, std::pair<std::string, std::string>> readBack(const QString& path)
{
    // Keyed by QID, so two readings compare equal whatever order the file returns its features in.
    // DAY and SIZE are not part of the comparison.
    std::map<int, std::pair<std::string, std::string>> features;
    std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    EXPECT_TRUE(dataset);
    if (!dataset)
        return features;
    OGRLayer* layer = dataset->GetLayer(0);
    for (auto& feature : *layer) {
        std::string wkt;
        if (const OGRGeometry* geometry = feature->GetGeometryRef())
            wkt = geometry->exportToWkt();
        features[feature->GetFieldAsInteger("QID")] = { feature->GetFieldAsString("NAME"), wkt };
    }
    return features;
}

QJsonArray jsonArrayOf(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

// Reads from layer 0 and counts rows from 0. An answer without an object gives an empty
// QJsonObject, which the test uses to recognise a row past the end.
QJsonObject rowOf(QuillmereViewerHandle handle, int row)
{
    return QJsonDocument::fromJson(exportedText([&](wchar_t* b, int c) {
        return QuillmereViewer_GetLayerFeatureAttributesJson(handle, 0, row, b, c);
    }).toUtf8())
        .object();
}

QJsonArray hitsAt(QuillmereViewerHandle handle, const GisShapePoint& point)
{
    return jsonArrayOf(exportedText([&](wchar_t* b, int c) {
        return QuillmereViewer_HitTestFeaturesJson(handle, b, c, point.x(), point.y(), 0.01);
    }));
}

} // namespace

// A feature of a file has one number for the host: the featureId of a hit
// on it, its row + 1 in the row calls, the id the edit call takes; the count
// counts those rows. Features without a usable geometry (NULL, EMPTY) are
// no rows in any format; curves and collections are. An edit through the
// number lands on that feature after the commit, as OGR reads the file,
// and every other feature (geometry included) comes through unchanged.
TEST(InteropEditing, AFileFeatureHasOneNumberForHitsRowsCountsAndEdits)
{
    using G = Geometry;
    struct Case
    {
        const char* name;
        const char* driver;
        const char* file;
        std::vector<FileFeature> features;
        int edited; // QID of the square edited
        OGRwkbGeometryType layerType = wkbPolygon;
    };
    // The rows without a usable geometry stand before the edited one, so its position in the file
    // and its number differ. In "mixed.gpkg" the rows are the QIDs 1, 4, 5, 6, 8 and 9, so QID 8
    // is row 4 and has number 5.
    const Case cases[] = {
        { "three squares", "GPKG", "squares.gpkg", { { 1, G::Square }, { 2, G::Square }, { 3, G::Square } },
            2 },
        { "null, empty, curved and collection rows first", "GPKG", "mixed.gpkg",
            { { 1, G::Square }, { 2, G::Null }, { 3, G::Empty }, { 4, G::Curve }, { 5, G::Collection },
                { 6, G::Square }, { 7, G::Null }, { 8, G::Square }, { 9, G::Square } },
            8 },
        { "the same in a layer of any geometry", "GPKG", "unknown.gpkg",
            { { 1, G::Square }, { 2, G::Null }, { 3, G::Empty }, { 4, G::Curve }, { 5, G::Collection },
                { 6, G::Square }, { 7, G::Null }, { 8, G::Square }, { 9, G::Square } },
            8, wkbUnknown },
        { "a null first row", "GPKG", "nullfirst.gpkg",
            { { 1, G::Null }, { 2, G::Square }, { 3, G::Square }, { 4, G::Square } }, 3 },
        { "shapefile with null shapes", "ESRI Shapefile", "nulls.shp",
            { { 1, G::Null }, { 2, G::Square }, { 3, G::Null }, { 4, G::Square }, { 5, G::Square } }, 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString path
            = writeFeatures(folder, c.driver, QString::fromLatin1(c.file), c.features, nullptr, c.layerType);
        // Must be read before the viewer changes the file, as it is the basis of the final
        // comparison.
        const auto before = readBack(path);
        // The QIDs expected at rows 0, 1, 2 and so on, worked out from the input and not from what
        // the viewer says.
        std::vector<int> rowQids;
        for (const FileFeature& feature : c.features) {
            if (feature.geometry != G::Null && feature.geometry != G::Empty)
                rowQids.push_back(feature.qid);
        }

        QuillmereViewerHandle handle = QuillmereViewer_Create(300, 300);
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(handle, path.toStdWString().c_str()));
        ASSERT_EQ(QuillmereViewer_GetLayerFeatureCount(handle, 0), int(rowQids.size()));
        for (int row = 0; row < int(rowQids.size()); ++row)
            EXPECT_EQ(rowOf(handle, row).value("QID").toInt(), rowQids[std::size_t(row)]) << "row " << row;
        // The row just past the last one gives an empty object, so the skipped features do not
        // appear at the end either.
        EXPECT_EQ(rowOf(handle, int(rowQids.size())), QJsonObject());
        for (const FileFeature& feature : c.features) {
            // Only squares can be hit at squareCentre; the curve and the collection are covered by
            // the row checks above.
            if (feature.geometry != G::Square)
                continue;
            const QJsonArray hits = hitsAt(handle, squareCentre(feature.qid));
            ASSERT_EQ(hits.size(), 1) << "QID " << feature.qid;
            const QJsonObject hit = hits.at(0).toObject();
            const int featureId = hit.value("featureId").toInt();
            EXPECT_EQ(hit.value("shapeId").toInt(), featureId);
            EXPECT_EQ(hit.value("attributes").toObject().value("QID").toInt(), feature.qid);
            // Goes from the hit back to the row: the number minus 1 must lead to the feature that
            // was hit.
            EXPECT_EQ(rowOf(handle, featureId - 1).value("QID").toInt(), feature.qid)
                << "QID " << feature.qid;
        }

        // The host finds the feature by its row, and edits it by row + 1.
        const int editedRow = int(std::find(rowQids.begin(), rowQids.end(), c.edited) - rowQids.begin());
        ASSERT_TRUE(QuillmereViewer_BeginEditLayer(handle, 0));
        ASSERT_TRUE(QuillmereViewer_SetFeatureAttributesInEditLayerJson(
            handle, 0, 0, editedRow + 1, L"{\"NAME\":\"edited\"}"));
        // The new name must show in the row and in a hit while the session is still open, before
        // anything is committed.
        EXPECT_EQ(rowOf(handle, editedRow).value("NAME").toString(), QStringLiteral("edited"));
        EXPECT_EQ(hitsAt(handle, squareCentre(c.edited))
                      .at(0)
                      .toObject()
                      .value("attributes")
                      .toObject()
                      .value("NAME")
                      .toString(),
            QStringLiteral("edited"));
        ASSERT_TRUE(QuillmereViewer_CommitEditLayer(handle, 0));
        QuillmereViewer_Destroy(handle);

        // A copy of the first reading with one name changed. Comparing the whole map shows that
        // the edit reached this feature and that no other name or geometry changed, including
        // those of the features that are no rows.
        auto expected = before;
        expected[c.edited].first = "edited";
        EXPECT_EQ(readBack(path), expected);
    }
}

// A value the file cannot hold as given is refused at the edit call: the
// call returns false, the row keeps its value, an error row of the
// diagnostic log names the field and why, and the file keeps the old value.
// Values the file holds go through and reach it as given.
TEST(InteropEditing, AValueTheFileCannotHoldIsRefusedAtTheEditCall)
{
    using Quillmere::Tests::Viewer::TemporaryLog;
    // The field holds 254 bytes: 300 characters are too many, while the second text fills it to
    // the last byte and must pass.
    const QString longText(300, QLatin1Char('x'));
    const QString fullText(254, QLatin1Char('y'));
    struct Case
    {
        const char* name;
        const char* driver;
        const char* file;
        const char* encoding;
        const char* field;
        QString value;
        // What OGR then reads from the file; empty: the old value (refused).
        QString stored;
    };
    // The cases come largely in pairs, a value that is refused and one that the same kind of field
    // accepts, so a check that refuses everything fails too. The date is stored in OGR's own
    // notation, with slashes.
    const Case cases[] = {
        { "300 characters into a shapefile's text field", "ESRI Shapefile", "a.shp", nullptr, "NAME",
            longText, {} },
        { "254 characters fit it", "ESRI Shapefile", "b.shp", nullptr, "NAME", fullText, fullText },
        { "a non-date into a shapefile's date field", "ESRI Shapefile", "c.shp", nullptr, "DAY",
            QStringLiteral("not a date"), {} },
        { "a non-date into a GeoPackage's date field", "GPKG", "d.gpkg", nullptr, "DAY",
            QStringLiteral("not a date"), {} },
        { "a date fits it", "GPKG", "e.gpkg", nullptr, "DAY", QStringLiteral("2024-05-06"),
            QStringLiteral("2024/05/06") },
        { "text into an integer field", "GPKG", "f.gpkg", nullptr, "QID", QStringLiteral("many"), {} },
        { "text into a real field", "ESRI Shapefile", "g.shp", nullptr, "SIZE", QStringLiteral("large"), {} },
        { "a character a Latin-1 shapefile lacks", "ESRI Shapefile", "h.shp", "ISO-8859-1", "NAME",
            QString::fromUtf8("東京"), {} },
        { "Latin-1 text fits it", "ESRI Shapefile", "i.shp", "ISO-8859-1", "NAME",
            QString::fromUtf8("Zürich"), QString::fromUtf8("Zürich") },
    };
    // Finds the feature by SIZE and not by QID, because QID is itself edited in one case. As whole
    // numbers, 1.5 becomes 1 and 3.0 stays 3, so this is the feature with QID 2.
    const auto storedValue = [](const QString& path, const char* field) {
        std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
        if (!dataset)
            return QStringLiteral("<no file>");
        for (auto& feature : *dataset->GetLayer(0)) {
            if (feature->GetFieldAsInteger("SIZE") == 3)
                return QString::fromUtf8(feature->GetFieldAsString(field));
        }
        return QStringLiteral("<no feature>");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString path = writeFeatures(folder, c.driver, QString::fromLatin1(c.file),
            { { 1, Geometry::Square }, { 2, Geometry::Square } }, c.encoding);
        // Read from the file in OGR's notation, so that after a refusal it can be compared with a
        // second reading made in the same way.
        const QString before = storedValue(path, c.field);
        const bool refused = c.stored.isEmpty();
        // Set up before the viewer is created, so that it is in place for whatever the edit call
        // reports.
        TemporaryLog log;
        QuillmereViewerHandle handle = QuillmereViewer_Create(300, 300);
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(handle, path.toStdWString().c_str()));
        // The whole row is kept, so a refusal that changed some other field would be noticed as
        // well.
        const QJsonObject old = rowOf(handle, 1);
        ASSERT_TRUE(QuillmereViewer_BeginEditLayer(handle, 0));
        // Built by QJsonDocument so that the value is quoted and escaped correctly. The value goes
        // in as a JSON string in each case, also for the integer and real fields.
        const QString json = QString::fromUtf8(QJsonDocument(
            QJsonObject { { QString::fromLatin1(c.field),
                c.value } }).toJson(QJsonDocument::Compact));
        // Number 2 is row 1, the feature with QID 2; both features are squares, so no row is
        // skipped.
        EXPECT_EQ(
            QuillmereViewer_SetFeatureAttributesInEditLayerJson(handle, 0, 0, 2, json.toStdWString().c_str()),
            !refused);
        const QStringList errors = log.rows(QStringLiteral("edit.attributes.set"));
        if (refused) {
            EXPECT_EQ(rowOf(handle, 1), old);
            // Exactly one row is expected: the refusal must be logged, and logged once.
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors.at(0).contains(QStringLiteral("\terror\t"))) << errors.at(0).toStdString();
            // The semicolon closes the name, so a longer field name that merely starts the same
            // way would not match.
            EXPECT_TRUE(errors.at(0).contains(QStringLiteral("field=") + QString::fromLatin1(c.field) + u';'))
                << errors.at(0).toStdString();
        } else {
            EXPECT_TRUE(errors.isEmpty());
        }
        // The commit must succeed after a refusal too: the refused value may not stay in the
        // session and make it fail later.
        ASSERT_TRUE(QuillmereViewer_CommitEditLayer(handle, 0));
        QuillmereViewer_Destroy(handle);
        // Read after the viewer is gone, so this is the value in the file: the old one after a
        // refusal, the given one otherwise.
        EXPECT_EQ(storedValue(path, c.field), refused ? before : c.stored);
    }
}

/*
 * Tests vertex editing in the map viewer, from the static functions that build an edited copy of a
 * shape up to mouse and key gestures, hit tests, undo and a commit to a file on disk. The gesture
 * tests drive a hidden viewer at a known scale, so that a world coordinate plus a few pixels gives
 * an exact pointer position, and then read the stored points back from the layer. Rings are
 * compared with their closing point included, which shows whether an edit kept the ring closed. A
 * successful edit puts a new shape object in the layer, so hits are built afresh after an edit,
 * except where a test keeps an old one on purpose.
 */
#include "EditInput.h"
#include "EditingTestSupport.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/shapes/GisShapePolyline.h"
#include "viewer/GisViewerTestAccess.h"

#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::GisViewerTool;
using Quillmere::Viewer::FeatureSources::FeatureHitTestResult;
using namespace Quillmere::Tests::Viewer::Editing;

namespace {

using Points = QList<std::pair<double, double>>;

// Stores the points as given and adds no closing point, so a ring is closed only when its caller
// repeats the first point at the end.
GisShapePart part(const Points& points)
{
    GisShapePart result;
    for (const auto& [x, y] : points)
        result.append(GisShapePoint(x, y));
    return result;
}

// Builds a polygon of a single ring. Short or open rings go in unaltered, which lets the tests
// feed the editor rings of one or two points.
std::unique_ptr<GisShape> polygon(const Points& ring)
{
    auto shape = std::make_unique<GisShapePolygon>();
    shape->parts().append(part(ring));
    return shape;
}

std::unique_ptr<GisShape> polyline(const Points& points)
{
    auto shape = std::make_unique<GisShapePolyline>();
    shape->parts().append(part(points));
    return shape;
}

// The points of a part of a polyline or polygon, or of a point feature.
std::optional<Points> pointsOf(const GisShape* shape, int index = 0)
{
    // A refused edit returns a null shape, and null becomes nullopt here, so refusals and results
    // can be compared in one expression.
    if (!shape)
        return std::nullopt;
    if (const auto* point = dynamic_cast<const GisShapePoint*>(shape))
        return Points { { point->x(), point->y() } };
    // Borrowed from the shape, so it is valid only while the shape lives. It stays null for a
    // shape that is neither a polyline nor a polygon, and the check below then returns nullopt.
    const QList<GisShapePart>* parts = nullptr;
    if (const auto* line = dynamic_cast<const GisShapePolyline*>(shape))
        parts = &line->parts();
    else if (const auto* rings = dynamic_cast<const GisShapePolygon*>(shape))
        parts = &rings->parts();
    // Only the upper bound is checked, so the caller must pass an index of 0 or more.
    if (!parts || index >= parts->size())
        return std::nullopt;
    Points result;
    for (const GisShapePoint& point : parts->at(index))
        result.append({ point.x(), point.y() });
    return result;
}

// The closed rings repeat their first point: triangle stores 4 points but has 3 editable vertices,
// quadrilateral 5 and 4, pentagon 6 and 5. openTriangle has the same corners as triangle without
// the repeat, so both its stored and its editable count are 3.
const Points triangle { { 0, 0 }, { 10, 0 }, { 0, 10 }, { 0, 0 } };
const Points quadrilateral { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 }, { 0, 0 } };
const Points openTriangle { { 0, 0 }, { 10, 0 }, { 0, 10 } };
const Points pentagon { { 0, 0 }, { 10, 0 }, { 15, 5 }, { 10, 10 }, { 0, 10 }, { 0, 0 } };

// Sends one move with the left button held and then releases at the same place, so the release
// point is where a dragged vertex is expected to land.
void drag(UserInput& input, const QPointF& from, const QPointF& to)
{
    input.press(from);
    input.moveTo(to, Qt::LeftButton);
    input.release(to);
}

// A hidden 400 x 400 map of (0, 0)-(100, 100), 4 pixels a unit, over an
// editing in-memory layer holding the given shapes (ids 1, 2, ...).
class VertexMap
{
public:
    // The shapes go into the layer before the viewer takes it over. The size and extent are set
    // before any test asks for a screen position, and the edit session is opened last, so a test
    // starts with a clean undo state.
    explicit VertexMap(std::vector<std::unique_ptr<GisShape>> shapes)
    {
        auto owned = squaresLayer(QStringLiteral("edit"), {});
        for (auto& shape : shapes)
            owned->addShape(std::move(shape));
        // Called after the shapes were added and before the layer joins the viewer, so that the
        // layer is already in its final state there.
        owned->clearMetadataExtent();
        // The viewer owns the layer from here on. The raw pointer is kept for reading and dangles
        // once a test removes the layer.
        layer = addOwned(viewer, std::move(owned));
        viewer.resize(400, 400);
        viewer.setViewExtent(GisExtent(0, 0, 100, 100));
        viewer.beginEditLayer(0);
    }

    // Screen y grows downward while world y grows upward. A pixel offset of (0, -2) therefore
    // means (0, +0.5) in world units at this scale.
    QPointF screen(double x, double y) const { return viewer.worldToScreen(GisShapePoint(x, y)); }
    std::optional<Points> points(int id = 1) const { return pointsOf(layer->getShape(id)); }
    // Builds a hit directly from the shape now in the layer, without a click or a selection. The
    // hit holds the shape's address, so it goes stale as soon as an edit replaces that shape. The
    // id must exist, since the shape is dereferenced for its extent.
    FeatureHitTestResult hit(int id = 1) const
    {
        GisShape* shape = layer->getShape(id);
        return viewer.createHitTestResult(
            layer, shape, viewer.mapLayerIndex(layer), shape->extent().center());
    }

    // Must stay declared before input, which is constructed from it: members are initialised in
    // declaration order and destroyed in reverse, so the viewer outlives the input helper.
    GisViewer viewer;
    GisLayerVector* layer = nullptr;
    UserInput input { viewer };
};

// A vector of unique_ptr cannot be filled from a braced list, because initializer lists copy their
// elements. The single shape is moved in instead.
std::vector<std::unique_ptr<GisShape>> shapes(std::unique_ptr<GisShape> shape)
{
    std::vector<std::unique_ptr<GisShape>> result;
    result.push_back(std::move(shape));
    return result;
}

} // namespace

// The editable count leaves out the closing point of a ring when it is stored, so 4 stored points
// give 3. A ring of one point still counts 1, although its first and last points coincide, and a
// closed polyline keeps all 4 because the rule is for rings. A part that does not exist counts 0
// rather than failing.
TEST(EditVertices, EditableVertexCount)
{
    const struct
    {
        const char* name;
        std::unique_ptr<GisShape> shape;
        int part;
        int expected;
    } cases[] = {
        { "triangle stored closed", polygon(triangle), 0, 3 },
        { "quadrilateral stored closed", polygon(quadrilateral), 0, 4 },
        { "open ring", polygon(openTriangle), 0, 3 },
        { "ring of one point", polygon({ { 1, 1 } }), 0, 1 },
        { "polyline of 2", polyline({ { 0, 0 }, { 10, 0 } }), 0, 2 },
        { "closed polyline keeps every point", polyline(triangle), 0, 4 },
        { "part out of range", polygon(triangle), 1, 0 },
        { "negative part", polyline({ { 0, 0 }, { 10, 0 } }), -1, 0 },
        { "point, part 0", std::make_unique<GisShapePoint>(1, 2), 0, 1 },
        { "point, part 1", std::make_unique<GisShapePoint>(1, 2), 1, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GisViewer::editableVertexCount(*c.shape, c.part), c.expected);
    }
}

// The builders return a changed copy, or null when the index, the shape or the point does not
// allow the edit. Deleting must leave at least 3 vertices in a ring and 2 in a polyline. Inserting
// accepts positions 1 to n, where n is the editable count, and needs a ring of at least 3
// vertices; position 0 is refused for rings and polylines alike.
TEST(EditVertices, BuildersChangeOneVertexOrRefuse)
{
    enum Op
    {
        Move,
        Insert,
        Delete
    };
    // The position used for the moves and inserts in the table. No source shape contains (5, 5),
    // so its place in an expected list shows which vertex was touched.
    const GisShapePoint p(5, 5);
    // Left empty on purpose: it equals what pointsOf gives for a null result.
    const std::optional<Points> refused;
    const struct
    {
        const char* name;
        std::unique_ptr<GisShape> shape;
        Op op;
        int part;
        // For a move or a delete this is the index of an existing vertex; for an insert it is the
        // index the new vertex will take. Inserting at 3 in the closed triangle puts the point
        // between (0, 10) and the closing (0, 0).
        int vertex;
        std::optional<Points> expected;
    } cases[] = {
        // Moving.
        { "closing point follows vertex 0", polygon(triangle), Move, 0, 0,
            Points { { 5, 5 }, { 10, 0 }, { 0, 10 }, { 5, 5 } } },
        { "last editable vertex of a ring", polygon(triangle), Move, 0, 2,
            Points { { 0, 0 }, { 10, 0 }, { 5, 5 }, { 0, 0 } } },
        { "closing point is no vertex", polygon(triangle), Move, 0, 3, refused },
        { "ring storing 2 points", polygon({ { 0, 0 }, { 1, 1 } }), Move, 0, 0, refused },
        { "polyline vertex", polyline({ { 0, 0 }, { 10, 0 } }), Move, 0, 1, Points { { 0, 0 }, { 5, 5 } } },
        { "polyline vertex out of range", polyline({ { 0, 0 }, { 10, 0 } }), Move, 0, 2, refused },
        { "point", std::make_unique<GisShapePoint>(1, 2), Move, 0, 0, Points { { 5, 5 } } },
        { "point, vertex 1", std::make_unique<GisShapePoint>(1, 2), Move, 0, 1, refused },
        { "part out of range", polygon(triangle), Move, 1, 0, refused },
        { "negative vertex", polygon(triangle), Move, 0, -1, refused },
        // Inserting.
        { "triangle, before the closing point", polygon(triangle), Insert, 0, 3,
            Points { { 0, 0 }, { 10, 0 }, { 0, 10 }, { 5, 5 }, { 0, 0 } } },
        { "triangle, inside", polygon(triangle), Insert, 0, 1,
            Points { { 0, 0 }, { 5, 5 }, { 10, 0 }, { 0, 10 }, { 0, 0 } } },
        { "insert at 0", polygon(triangle), Insert, 0, 0, refused },
        { "beyond the editable count", polygon(triangle), Insert, 0, 4, refused },
        { "ring of 2 vertices", polygon({ { 0, 0 }, { 1, 1 } }), Insert, 0, 1, refused },
        { "open ring, at the end", polygon(openTriangle), Insert, 0, 3,
            Points { { 0, 0 }, { 10, 0 }, { 0, 10 }, { 5, 5 } } },
        { "polyline, past the last vertex", polyline({ { 0, 0 }, { 10, 0 } }), Insert, 0, 2,
            Points { { 0, 0 }, { 10, 0 }, { 5, 5 } } },
        { "polyline, at 0", polyline({ { 0, 0 }, { 10, 0 } }), Insert, 0, 0, refused },
        { "polyline, beyond its size", polyline({ { 0, 0 }, { 10, 0 } }), Insert, 0, 3, refused },
        { "point feature", std::make_unique<GisShapePoint>(1, 2), Insert, 0, 1, refused },
        // Deleting.
        { "triangle keeps 3 vertices", polygon(triangle), Delete, 0, 1, refused },
        { "quadrilateral, vertex 0", polygon(quadrilateral), Delete, 0, 0,
            Points { { 10, 0 }, { 10, 10 }, { 0, 10 }, { 10, 0 } } },
        { "quadrilateral, last vertex", polygon(quadrilateral), Delete, 0, 3,
            Points { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 0 } } },
        { "quadrilateral, the closing point", polygon(quadrilateral), Delete, 0, 4, refused },
        { "polyline of 2", polyline({ { 0, 0 }, { 10, 0 } }), Delete, 0, 0, refused },
        { "polyline of 3", polyline({ { 0, 0 }, { 10, 0 }, { 20, 0 } }), Delete, 0, 1,
            Points { { 0, 0 }, { 20, 0 } } },
        { "point feature", std::make_unique<GisShapePoint>(1, 2), Delete, 0, 0, refused },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const, but a const unique_ptr still gives access to a mutable shape, so the
        // id and attribute can be set here. Distinct values are needed to tell a real copy from a
        // default-made shape.
        c.shape->setId(7);
        c.shape->attributes().insert(QStringLiteral("name"), QStringLiteral("kept"));
        // Taken before the builder runs, to prove below that the source was left alone.
        // Dereferencing is fine because the sources in the table have a part 0 or are points.
        const Points before = *pointsOf(c.shape.get());
        std::unique_ptr<GisShape> result;
        switch (c.op) {
        case Move:
            result = GisViewer::shapeWithMovedVertex(*c.shape, c.part, c.vertex, p);
            break;
        case Insert:
            result = GisViewer::shapeWithInsertedVertex(*c.shape, c.part, c.vertex, p);
            break;
        case Delete:
            result = GisViewer::shapeWithDeletedVertex(*c.shape, c.part, c.vertex);
            break;
        }
        EXPECT_EQ(pointsOf(result.get()), c.expected);
        // The source is never changed; the copy keeps the id and attributes.
        EXPECT_EQ(*pointsOf(c.shape.get()), before);
        if (result) {
            EXPECT_EQ(result->id(), 7);
            EXPECT_EQ(result->attributes().value(QStringLiteral("name")).toString(), QStringLiteral("kept"));
        }
    }
    // An empty point is refused by the move and the insert.
    const auto line = polyline({ { 0, 0 }, { 10, 0 } });
    // The indices are valid here (vertex 0, and insert position 1 of a two-point line), so the
    // refusal can come only from the empty point.
    EXPECT_EQ(GisViewer::shapeWithMovedVertex(*line, 0, 0, GisShapePoint()), nullptr);
    EXPECT_EQ(GisViewer::shapeWithInsertedVertex(*line, 0, 1, GisShapePoint()), nullptr);
}

// The tool's drag, double-click and Backspace each change the shape, show
// their text and record one undo step, which takes the shape back.
TEST(EditVertices, ToolGesturesRecordOneUndoStepEach)
{
    // Vertices 0 to 3 run (20, 20), (60, 20), (60, 60), (20, 60); the fifth point closes the ring
    // and has no index of its own for editing.
    const Points square { { 20, 20 }, { 60, 20 }, { 60, 60 }, { 20, 60 }, { 20, 20 } };
    const struct
    {
        const char* name;
        std::function<void(VertexMap&)> gesture;
        QString text;
        std::function<Points(const VertexMap&)> expected;
    } cases[] = {
        { "drag a vertex; the press inside the feature selects it",
            [](VertexMap& map) { drag(map.input, map.screen(60, 20) + QPointF(-2, -2), map.screen(70, 10)); },
            QStringLiteral("Vertex moved"),
            [](const VertexMap&) {
                // The press, 2 pixels left of and above (60, 20), is world (59.5, 20.5), which
                // lies inside the square, so it can select the feature and grab the corner at
                // once. The vertex lands on the release point itself and does not keep the press
                // offset.
                return Points { { 20, 20 }, { 70, 10 }, { 60, 60 }, { 20, 60 }, { 20, 20 } };
            } },
        { "drag vertex 0, the closing point follows",
            [](VertexMap& map) { drag(map.input, map.screen(20, 20) + QPointF(2, -2), map.screen(10, 15)); },
            QStringLiteral("Vertex moved"),
            [](const VertexMap&) {
                // The press is at world (20.5, 20.5). Vertex 0 is stored twice, so the first and
                // the last point must both become (10, 15).
                return Points { { 10, 15 }, { 60, 20 }, { 60, 60 }, { 20, 60 }, { 10, 15 } };
            } },
        { "a click on a vertex writes it at the release, 3 px away",
            [](VertexMap& map) {
                // From press to release the pointer travels 5 pixels across and 2 up, which is
                // past the drag distance even though no move event is sent in between.
                map.input.press(map.screen(60, 60) + QPointF(-2, 2));
                map.input.release(map.screen(60, 60) + QPointF(3, 0));
            },
            QStringLiteral("Vertex moved"),
            [](const VertexMap&) {
                // The release is 3 pixels right of the corner, and 3 / 4 is 0.75 units, hence
                // 60.75.
                return Points { { 20, 20 }, { 60, 20 }, { 60.75, 60 }, { 20, 60 }, { 20, 20 } };
            } },
        { "double-click beside a segment inserts the cursor position",
            [](VertexMap& map) { map.input.doubleClick(map.screen(40, 20) + QPointF(0, -2)); },
            QStringLiteral("Vertex inserted"),
            [](const VertexMap&) {
                // The cursor is 2 pixels above the segment, which is 0.5 units, so y is 20.5: the
                // new vertex takes the cursor position and is not snapped onto the line.
                return Points { { 20, 20 }, { 40, 20.5 }, { 60, 20 }, { 60, 60 }, { 20, 60 }, { 20, 20 } };
            } },
        { "double-click on the closing segment inserts before the closing point",
            [](VertexMap& map) { map.input.doubleClick(map.screen(20, 40) + QPointF(2, 0)); },
            QStringLiteral("Vertex inserted"),
            [](const VertexMap&) {
                // The closing segment runs from vertex 3 back to vertex 0. The new point takes
                // index 4, just before the closing point, so the ring's start does not change.
                return Points { { 20, 20 }, { 60, 20 }, { 60, 60 }, { 20, 60 }, { 20.5, 40 }, { 20, 20 } };
            } },
        { "Backspace deletes the active vertex",
            [](VertexMap& map) {
                // No press happens in this case, so the selection and the active vertex are set by
                // hand before the key. Vertex 2 is (60, 60).
                map.viewer.setSelectedFeature(map.hit());
                map.viewer.setActiveEditVertex(map.hit(), 0, 2);
                map.input.key(Qt::Key_Backspace);
            },
            QStringLiteral("Vertex deleted"),
            [](const VertexMap&) {
                return Points { { 20, 20 }, { 60, 20 }, { 20, 60 }, { 20, 20 } };
            } },
        { "Delete deletes vertex 0 and the ring closes on the new first",
            [](VertexMap& map) {
                // Vertex 0 supplies both ends of the stored ring. Deleting it must also drop the
                // old closing point and repeat the new first vertex, (60, 20), at the end.
                map.viewer.setSelectedFeature(map.hit());
                map.viewer.setActiveEditVertex(map.hit(), 0, 0);
                map.input.key(Qt::Key_Delete);
            },
            QStringLiteral("Vertex deleted"),
            [](const VertexMap&) {
                return Points { { 60, 20 }, { 60, 60 }, { 20, 60 }, { 60, 20 } };
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh map for each case keeps the undo stacks apart; the check for exactly one step
        // below depends on it.
        VertexMap map(shapes(polygon(square)));
        map.viewer.setActiveTool(GisViewerTool::VertexEdit);
        c.gesture(map);
        EXPECT_EQ(map.viewer.extraInfoText(), c.text);
        EXPECT_EQ(map.points(), c.expected(map));
        // The selection shows the new geometry.
        ASSERT_EQ(map.viewer.selectedFeatureCount(), 1);
        // Compares addresses, not coordinates: the selection must point at the object the layer
        // holds now, not at the one the edit replaced.
        EXPECT_EQ(map.viewer.selectedFeatures().at(0).shape, map.layer->getShape(1));
        ASSERT_TRUE(map.viewer.undoEditLayer(0));
        EXPECT_EQ(map.points(), square);
        // One undo restored the square and nothing is left to undo, so the gesture recorded
        // exactly one step.
        EXPECT_FALSE(map.layer->canUndoEdit());
    }
}

// A vertex moves only once the pointer is past the drag distance (2 pixels)
// from the press, as a moved feature does: a click beside a corner grabs the
// corner, so that Backspace removes it, and leaves the shape as it was.
TEST(EditVertices, AClickBesideAVertexSelectsItAndMovesNothing)
{
    const Points square { { 20, 20 }, { 60, 20 }, { 60, 60 }, { 20, 60 }, { 20, 20 } };
    // The third case strays far beyond the drag distance and comes back to the press point, and
    // still counts as a click. The last one ends 3 pixels from its press and is a real move.
    const struct
    {
        const char* name;
        QPointF pressOffset; // from the corner (60, 20), in pixels
        // A path of one entry means a press followed directly by a release, with no move event.
        QList<QPointF> path; // pointer positions after the press, the release last
        bool moves;
    } cases[] = {
        { "a click 4 px beside the corner", { 4, 0 }, { { 4, 0 } }, false },
        { "a shaky click, 2 px between press and release", { 3, 3 }, { { 4, 4 }, { 4, 4 } }, false },
        { "a drag back to the press", { -3, 0 }, { { 20, 20 }, { -3, 0 } }, false },
        { "a drag of 3 px", { 0, -3 }, { { 3, -3 }, { 3, -3 } }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VertexMap map(shapes(polygon(square)));
        // Selected in advance because some presses fall outside the square, such as 4 pixels to
        // the right of the corner, where the press could not select the feature by itself.
        map.viewer.setSelectedFeature(map.hit());
        map.viewer.setActiveTool(GisViewerTool::VertexEdit);
        const QPointF corner = map.screen(60, 20);
        // Read after the tool is set, so that the later comparison covers only what the click does
        // to the text.
        const QString textBefore = map.viewer.extraInfoText();
        map.input.press(corner + c.pressOffset);
        // Stops one short of the end: the last position is sent as the release below.
        for (qsizetype i = 0; i + 1 < c.path.size(); ++i)
            map.input.moveTo(corner + c.path.at(i), Qt::LeftButton);
        const QPointF released = corner + c.path.constLast();
        map.input.release(released);

        ASSERT_EQ(map.viewer.selectedFeatureCount(), 1);
        if (c.moves) {
            // The vertex lands on the release point (4 pixels a unit).
            const GisShapePoint landed = map.viewer.screenToWorld(released);
            EXPECT_EQ(map.points(),
                (Points { { 20, 20 }, { landed.x(), landed.y() }, { 60, 60 }, { 20, 60 }, { 20, 20 } }));
            EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Vertex moved"));
            EXPECT_TRUE(map.layer->canUndoEdit());
            // The Backspace check below is for the clicks that left the shape unchanged, so a
            // moved vertex skips it.
            continue;
        }
        EXPECT_EQ(map.points(), square);
        EXPECT_FALSE(map.layer->canUndoEdit());
        EXPECT_EQ(map.viewer.extraInfoText(), textBefore);
        // The corner is the active vertex.
        EXPECT_TRUE(map.input.key(Qt::Key_Backspace));
        // Only (60, 20) is gone, which proves that the click made vertex 1 active even though it
        // moved nothing.
        EXPECT_EQ(map.points(), (Points { { 20, 20 }, { 60, 60 }, { 20, 60 }, { 20, 20 } }));
    }
}

// The steps share one map, and the undo check after them covers the whole series. The shape is a
// triangle, so that deleting even a valid active vertex has to be refused.
TEST(EditVertices, ToolRefusalsChangeNothing)
{
    VertexMap map(shapes(polygon({ { 20, 20 }, { 60, 20 }, { 20, 60 }, { 20, 20 } })));
    map.viewer.setActiveTool(GisViewerTool::VertexEdit);
    // Nothing under the press.
    drag(map.input, map.screen(90, 90), map.screen(95, 95));
    EXPECT_EQ(map.viewer.extraInfoText(),
        QStringLiteral("Vertex edit: select an editable feature, then drag a vertex"));
    // Starts the double-click without a selected feature; the message it expects asks for a
    // selected segment.
    map.viewer.clearSelectedFeatures();
    map.input.doubleClick(map.screen(90, 90));
    EXPECT_EQ(map.viewer.extraInfoText(),
        QStringLiteral("Vertex edit: double-click a selected segment to add a vertex"));
    // No active vertex, then a triangle's vertex: both refused.
    map.input.key(Qt::Key_Backspace);
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Vertex could not be deleted"));
    map.viewer.setSelectedFeature(map.hit());
    // Vertex 1 exists and is active, so what stands in the way now is the minimum of 3 vertices in
    // a ring.
    map.viewer.setActiveEditVertex(map.hit(), 0, 1);
    map.input.key(Qt::Key_Backspace);
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Vertex could not be deleted"));
    EXPECT_FALSE(map.layer->canUndoEdit());
    // Outside an edit session the press finds no vertex.
    ASSERT_TRUE(map.viewer.rollbackEditLayer(0));
    // The press is exactly on the corner (60, 20). It gives the same message as a press on empty
    // ground, because without an edit session there is no editable vertex to find.
    drag(map.input, map.screen(60, 20), map.screen(70, 10));
    EXPECT_EQ(map.viewer.extraInfoText(),
        QStringLiteral("Vertex edit: select an editable feature, then drag a vertex"));
    EXPECT_EQ(map.points(), (Points { { 20, 20 }, { 60, 20 }, { 20, 60 }, { 20, 20 } }));
}

// The vertex test returns the index of the vertex found. The segment test returns the index a new
// vertex would take, so the segment between vertices i - 1 and i gives i, and a ring's closing
// segment gives n.
TEST(EditVertices, HitTestsOfferEditableVerticesAndSegments)
{
    std::vector<std::unique_ptr<GisShape>> list;
    list.push_back(polygon({ { 20, 20 }, { 60, 20 }, { 20, 60 }, { 20, 20 } }));
    // Two different points with no repeat: a ring too short to have a closing segment.
    list.push_back(polygon({ { 70, 70 }, { 90, 90 } }));
    list.push_back(polyline({ { 20, 80 }, { 60, 80 }, { 60, 95 } }));
    VertexMap map(std::move(list));
    // The positions are computed from the map while the table is built, so the map and its view
    // must exist first.
    const struct
    {
        const char* name;
        int shapeId;
        bool segment;
        QPointF at;
        // In pixels, and treated as at least 1: tolerances of 0 and -5 still find a vertex 1 pixel
        // away, while an offset of (1, 1), about 1.41 pixels, is missed at 1 and found at 2.
        int tolerance;
        int expectedVertex; // -1: nothing found
    } cases[] = {
        { "vertex 0 of a closed ring, never its closing point", 1, false, map.screen(20, 20), 8, 0 },
        { "1 px off with tolerance 0", 1, false, map.screen(60, 20) + QPointF(1, 0), 0, 1 },
        { "1 px off with tolerance 1", 1, false, map.screen(60, 20) + QPointF(0, 1), 1, 1 },
        { "1 px off with a negative tolerance", 1, false, map.screen(60, 20) + QPointF(-1, 0), -5, 1 },
        { "1.4 px off with tolerance 1", 1, false, map.screen(60, 20) + QPointF(1, 1), 1, -1 },
        { "1.4 px off with tolerance 2", 1, false, map.screen(60, 20) + QPointF(1, 1), 2, 1 },
        { "first segment inserts at 1", 1, true, map.screen(40, 20), 8, 1 },
        { "closing segment inserts at n", 1, true, map.screen(20, 40), 8, 3 },
        { "two-vertex ring: one segment, no closing one", 2, true, map.screen(80, 80), 8, 1 },
        { "polyline's last segment", 3, true, map.screen(60, 90), 8, 2 },
        { "no segment closes a polyline", 3, true, map.screen(40, 87.5), 8, -1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hit tests look at the selected feature, so the selection is changed to the case's
        // shape before each call.
        map.viewer.setSelectedFeature(map.hit(c.shapeId));
        FeatureHitTestResult hit;
        // Starts at -1 because a miss must leave the vertex reading -1, which is compared below
        // whether or not something was found.
        int part = -1;
        int vertex = -1;
        const bool found = c.segment
            ? map.viewer.hitTestEditableSegmentAt(c.at, c.tolerance, hit, part, vertex)
            : map.viewer.hitTestEditableVertexAt(c.at, c.tolerance, hit, part, vertex);
        EXPECT_EQ(found, c.expectedVertex >= 0);
        EXPECT_EQ(vertex, c.expectedVertex);
        if (found) {
            EXPECT_EQ(part, 0);
            EXPECT_EQ(hit.shape, map.layer->getShape(c.shapeId));
        }
    }
}

// After a delete the vertex in the deleted one's place is active, or the new
// last one; a second Backspace shows which.
TEST(EditVertices, ActiveVertexFollowsDeletes)
{
    // Deleting vertex 2, (15, 5), moves (10, 10) into place 2, and the second delete removes that.
    // Deleting vertex 4, (0, 10), leaves indices 0 to 3, so the new last vertex, again (10, 10),
    // becomes active and goes next.
    const struct
    {
        int deleted;
        Points afterTwo;
    } cases[] = {
        { 2, Points { { 0, 0 }, { 10, 0 }, { 0, 10 }, { 0, 0 } } },
        { 4, Points { { 0, 0 }, { 10, 0 }, { 15, 5 }, { 0, 0 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deleted);
        VertexMap map(shapes(polygon(pentagon)));
        map.viewer.setSelectedFeature(map.hit());
        ASSERT_TRUE(
            map.viewer.deleteFeatureVertexInEditLayer(map.viewer.selectedFeatures().at(0), 0, c.deleted));
        // Names no vertex: it deletes whichever one the previous edit left active.
        ASSERT_TRUE(map.viewer.deleteSelectedVertexFromEditLayer());
        EXPECT_EQ(map.points(), c.afterTwo);
        // A triangle is left: the third delete is refused.
        EXPECT_FALSE(map.viewer.deleteSelectedVertexFromEditLayer());
    }
}

// Two editing layers each hold a shape 1 at the same place; a hit kept by
// its holder (a host, a drag) names the other layer by its list index once
// a layer was added.
TEST(EditVertices, EditsLandOnTheHitsOwnLayerAfterTheListChanged)
{
    const Points square { { 20, 20 }, { 60, 20 }, { 60, 60 }, { 20, 60 }, { 20, 20 } };
    VertexMap map(shapes(polygon(square)));
    // Taken while this is the only layer, so it records layer index 0.
    const FeatureHitTestResult kept = map.hit();
    auto otherOwned = squaresLayer(QStringLiteral("other"), {});
    otherOwned->addShape(polygon(square));
    GisLayerVector* other = addOwned(map.viewer, std::move(otherOwned));
    // The added layer sits at index 0 and has pushed the first one to index 1. It is opened for
    // editing too, so an edit sent to the wrong layer would succeed and show up in the checks on
    // it below.
    ASSERT_TRUE(map.viewer.beginEditLayer(0));
    ASSERT_EQ(map.viewer.mapLayerIndex(map.layer), 1);
    ASSERT_EQ(map.viewer.layerAt(kept.layerIndex), other);

    // The index in the hit now names the other layer, so the edit has to go by the hit's layer
    // pointer.
    ASSERT_TRUE(map.viewer.moveFeatureVertexInEditLayer(kept, 0, 1, GisShapePoint(70, 10)));
    // The hit tests read the selected hit's own layer as well.
    FeatureHitTestResult stale = map.hit();
    // Pairs the current shape with the outdated index, which is the state of a selection made
    // before the layer was added.
    stale.layerIndex = 0;
    map.viewer.setSelectedFeature(stale);
    FeatureHitTestResult hit;
    int part = -1;
    int vertex = -1;
    ASSERT_TRUE(map.viewer.hitTestEditableVertexAt(map.screen(70, 10), 8, hit, part, vertex));
    EXPECT_EQ(hit.layer, map.layer);
    // The edge from (20, 20) to (70, 10) passes through (40, 16), so (40, 15) is about 4 pixels
    // off it and within the tolerance of 8.
    ASSERT_TRUE(map.viewer.hitTestEditableSegmentAt(map.screen(40, 15), 8, hit, part, vertex));
    // The hit, part and index come straight from the segment test. The point (40, 0) is stored as
    // passed, although it lies far from the segment.
    ASSERT_TRUE(map.viewer.insertFeatureVertexInEditLayer(hit, part, vertex, GisShapePoint(40, 0)));
    EXPECT_EQ(
        map.points(), (Points { { 20, 20 }, { 40, 0 }, { 70, 10 }, { 60, 60 }, { 20, 60 }, { 20, 20 } }));
    EXPECT_EQ(pointsOf(other->getShape(1)), square);
    EXPECT_FALSE(other->canUndoEdit());

    // A layer out of its session is no longer edited through its hits.
    const FeatureHitTestResult selected = map.viewer.selectedFeatures().at(0);
    ASSERT_TRUE(map.viewer.commitEditLayer(map.viewer.mapLayerIndex(map.layer)));
    // (20, 20) is still a corner of the selected shape, so the miss comes from the session having
    // ended.
    EXPECT_FALSE(map.viewer.hitTestEditableVertexAt(map.screen(20, 20), 8, hit, part, vertex));
    EXPECT_FALSE(map.viewer.replaceFeatureGeometryInEditLayer(
        selected, polygon(square), QStringLiteral("test"), nullptr));
}

// Nothing is selected here, yet the edit must announce itself: selectionChanged arrives once with
// a count of 0, and the edit state signal arrives once.
TEST(EditVertices, ReplacingOutsideTheSelectionStillSignals)
{
    VertexMap map(shapes(polygon(pentagon)));
    LayerSignalLog state(map.viewer, &GisViewer::layerEditStateChanged);
    QList<int> counts;
    // Owns the connection below. It is declared after counts and so destroyed first, which cuts
    // the connection before the list that the lambda refers to goes away.
    QObject context;
    QObject::connect(&map.viewer, &GisViewer::selectionChanged, &context, [&counts](int n) { counts << n; });
    FeatureHitTestResult updated;
    ASSERT_TRUE(map.viewer.replaceFeatureGeometryInEditLayer(
        map.hit(), polygon(triangle), QStringLiteral("test"), &updated));
    EXPECT_EQ(map.points(), triangle);
    // The optional output returns a hit on the replacement shape, ready for a further edit.
    EXPECT_EQ(updated.shape, map.layer->getShape(1));
    EXPECT_EQ(map.viewer.selectedFeatureCount(), 0);
    EXPECT_EQ(counts, QList<int>({ 0 }));
    EXPECT_EQ(state.size(), 1);
    // A hit on a shape the edit replaced is refused, never read.
    const FeatureHitTestResult stale = map.hit();
    // The first move succeeds and replaces the shape that the hit points to. Using the same hit
    // again must therefore fail, even though its id still exists in the layer.
    ASSERT_TRUE(map.viewer.moveFeatureVertexInEditLayer(stale, 0, 0, GisShapePoint(1, 1)));
    EXPECT_FALSE(map.viewer.moveFeatureVertexInEditLayer(stale, 0, 0, GisShapePoint(2, 2)));
    EXPECT_FALSE(
        map.viewer.replaceFeatureGeometryInEditLayer(map.hit(), nullptr, QStringLiteral("test"), nullptr));
    // While a render job still reads the layer after the wait, the edit is
    // refused and the shape stays as it is.
    const Points before = *map.points();
    {
        // The job counts as running for as long as this handle lives. The inner block ends it
        // before the points are compared.
        const std::shared_ptr<void> job = GisViewerTestAccess::holdRenderJob(map.viewer);
        EXPECT_FALSE(map.viewer.moveFeatureVertexInEditLayer(map.hit(), 0, 0, GisShapePoint(3, 3)));
    }
    EXPECT_EQ(map.points(), before);
}

// A vertex edit of a file's row goes to the file at the commit. In the
// GeoPackage a feature without geometry comes first: it takes feature id 1
// but no row of the layer, so the edited feature's id is not its row.
TEST(EditVertices, DatasetRowVertexEditsAreCommitted)
{
    for (const auto& [driver, file] :
        { std::pair { "ESRI Shapefile", "rows.shp" }, { "GPKG", "rows.gpkg" } }) {
        SCOPED_TRACE(driver);
        // Converted to a string first, because comparing two char pointers would compare addresses
        // and not text.
        const bool gap = std::string(driver) == "GPKG";
        QTemporaryDir folder;
        const QString path = folder.filePath(QString::fromLatin1(file));
        {
            GDALAllRegister();
            // The dataset is closed at the end of this block, so the file is complete on disk
            // before the viewer opens it. The zero sizes and the unknown type ask GDAL for a
            // dataset without raster bands.
            std::unique_ptr<GDALDataset> dataset(GetGDALDriverManager()->GetDriverByName(driver)->Create(
                path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
            // A dataset that could not be created gives a null layer, so the one assertion below
            // covers both failures.
            OGRLayer* layer = dataset ? dataset->CreateLayer("rows", nullptr, wkbPolygon, nullptr) : nullptr;
            ASSERT_NE(layer, nullptr);
            if (gap) {
                OGRFeature empty(layer->GetLayerDefn());
                ASSERT_EQ(layer->CreateFeature(&empty), OGRERR_NONE);
            }
            OGRLinearRing ring;
            // Shifts the ring to (20, 20)-(30, 30), inside the view. The source list repeats its
            // first point, so the ring is closed without a further call.
            for (const auto& [x, y] : quadrilateral)
                ring.addPoint(x + 20, y + 20);
            OGRPolygon shape;
            shape.addRing(&ring);
            OGRFeature feature(layer->GetLayerDefn());
            // SetGeometry and addRing both copy what they are given, so the ring and polygon can
            // stay local objects.
            feature.SetGeometry(&shape);
            ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        }
        GisViewer viewer;
        viewer.resize(400, 400);
        ASSERT_TRUE(viewer.addLayerFromPath(path, nullptr));
        viewer.setViewExtent(GisExtent(0, 0, 100, 100));
        ASSERT_TRUE(viewer.beginEditLayer(0));
        const auto hits = viewer.hitTestFeatures(GisShapePoint(25, 25), 0.01);
        ASSERT_EQ(hits.size(), 1);
        ASSERT_TRUE(hits.at(0).isProviderFeature);
        // The GeoPackage's hit names its feature otherwise than as row 1.
        if (gap)
            ASSERT_NE(hits.at(0).featureId, 1);
        viewer.setSelectedFeature(hits.at(0));
        ASSERT_TRUE(viewer.canEditSelectedVertices());

        FeatureHitTestResult hit;
        int part = -1;
        int vertex = -1;
        ASSERT_TRUE(viewer.hitTestEditableVertexAt(
            viewer.worldToScreen(GisShapePoint(30, 30)), 8, hit, part, vertex));
        // Counted from (20, 20), the opposite corner (30, 30) has index 2 in either ring
        // direction, so this check holds whichever way the file stores it.
        ASSERT_EQ(vertex, 2);
        ASSERT_TRUE(viewer.moveFeatureVertexInEditLayer(hit, part, vertex, GisShapePoint(40, 40)));
        // The move replaced the geometry, so the hit is read again from the selection; the earlier
        // one would be refused. Vertex 0, (20, 20), is removed, which leaves the three corners
        // listed below.
        ASSERT_TRUE(viewer.deleteFeatureVertexInEditLayer(viewer.selectedFeatures().at(0), 0, 0));
        // The file may store the ring in either direction; the edit left these
        // three vertices, closed.
        const QList<std::pair<double, double>> expected { { 20, 30 }, { 30, 20 }, { 40, 40 } };
        // Checks that the ring has 4 points and is closed, then drops the closing point and sorts
        // the rest, so neither direction nor starting vertex matters. It uses EXPECT because the
        // ASSERT macros return without a value and cannot be used in a lambda that returns one.
        const auto corners = [](Points ring) {
            EXPECT_EQ(ring.size(), 4);
            EXPECT_EQ(ring.value(0), ring.value(3));
            ring.removeLast();
            std::sort(ring.begin(), ring.end());
            return ring;
        };
        EXPECT_EQ(corners(pointsOf(viewer.selectedFeatures().at(0).shape).value_or(Points())), expected);
        ASSERT_TRUE(viewer.commitEditLayer(0));

        // Opened afresh through GDAL, so the checks read what the commit wrote and not the state
        // the viewer holds.
        std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
        ASSERT_TRUE(dataset);
        OGRLayer* layer = dataset->GetLayer(0);
        // The count is the same as before the edit: the commit changed the existing feature and
        // added none.
        ASSERT_EQ(layer->GetFeatureCount(), gap ? 2 : 1);
        int placed = 0;
        while (std::unique_ptr<OGRFeature> feature { layer->GetNextFeature() }) {
            // Skips the GeoPackage's first feature, which must still have no geometry after the
            // commit.
            if (!feature->GetGeometryRef())
                continue;
            ++placed;
            const auto* written = feature->GetGeometryRef()->toPolygon()->getExteriorRing();
            Points read;
            for (int i = 0; i < written->getNumPoints(); ++i)
                read.append({ written->getX(i), written->getY(i) });
            EXPECT_EQ(corners(read), expected);
        }
        // Guards against a loop that compared nothing, and shows that the edit did not reach the
        // feature without geometry.
        EXPECT_EQ(placed, 1);
    }
}

// A hit kept past its layer's removal (the active vertex, a drag, a host's
// copy) is refused without reading the freed layer.
TEST(EditVertices, HitsOfARemovedLayerAreRefusedUnread)
{
    const Points square { { 20, 20 }, { 60, 20 }, { 60, 60 }, { 20, 60 }, { 20, 20 } };
    {
        VertexMap map(shapes(polygon(square)));
        // The active vertex of a feature outside the selection.
        ASSERT_TRUE(map.viewer.moveFeatureVertexInEditLayer(map.hit(), 0, 1, GisShapePoint(70, 10)));
        // Taken after the move, so its shape is the current one until the layer is removed. The
        // refusals below are then due to the missing layer and not to a replaced shape.
        const FeatureHitTestResult kept = map.hit();
        ASSERT_TRUE(map.viewer.removeLayer(0));
        // Takes no hit: it works from the active vertex remembered from the move above, whose
        // layer no longer exists.
        EXPECT_FALSE(map.viewer.deleteSelectedVertexFromEditLayer());
        EXPECT_FALSE(map.viewer.moveFeatureVertexInEditLayer(kept, 0, 1, GisShapePoint(1, 1)));
        EXPECT_FALSE(map.viewer.insertFeatureVertexInEditLayer(kept, 0, 1, GisShapePoint(1, 1)));
        EXPECT_FALSE(map.viewer.replaceFeatureGeometryInEditLayer(
            kept, polygon(square), QStringLiteral("test"), nullptr));
    }
    {
        VertexMap map(shapes(polygon(square)));
        map.viewer.setActiveTool(GisViewerTool::VertexEdit);
        const QPointF to = map.screen(70, 10);
        map.input.press(map.screen(60, 20) + QPointF(-2, -2));
        // Removes the layer between press and release, while the drag still holds its hit. The
        // release must report a failed move instead of touching the layer.
        ASSERT_TRUE(map.viewer.removeLayer(0));
        map.input.release(to);
        EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Vertex could not be moved"));
    }
}

// A layer in degrees under a view in metres: the handles are found where the
// view shows them and a drag writes the release point in degrees.
TEST(EditVertices, DragInALayerOfAnotherCoordinateSystem)
{
    VertexMap map(shapes(polygon({ { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 }, { 0, 0 } })));
    // The layer's and the view's systems are both set before the extent, which is given in the
    // view's metres, and before the hit is built.
    map.layer->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(4326));
    map.viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    // 300000 m across 400 pixels is 750 m a pixel, so one degree at the equator, about 111 km,
    // spans roughly 148 pixels.
    map.viewer.setViewExtent(GisExtent(-50000, -50000, 250000, 250000));
    // Goes through the viewer's own projection from layer to view before turning the point into
    // pixels; worldToScreen expects view coordinates, not degrees.
    const auto onScreen = [&map](double lon, double lat) {
        return map.viewer.worldToScreen(map.viewer.projectPoint(GisShapePoint(lon, lat), map.layer));
    };
    map.viewer.setSelectedFeature(map.hit());
    map.viewer.setActiveTool(GisViewerTool::VertexEdit);
    drag(map.input, onScreen(1, 0), onScreen(1.5, 0.5));
    EXPECT_EQ(map.viewer.extraInfoText(), QStringLiteral("Vertex moved"));
    const std::optional<Points> moved = map.points();
    ASSERT_TRUE(moved);
    // Within a pixel of the release point (about 750 m here).
    EXPECT_NEAR(moved->value(1).first, 1.5, 0.01);
    EXPECT_NEAR(moved->value(1).second, 0.5, 0.01);
    // Compared exactly: vertices that were not dragged must keep their stored values and not pass
    // through the projection and back.
    EXPECT_EQ(moved->value(0), (std::pair<double, double> { 0, 0 }));
}

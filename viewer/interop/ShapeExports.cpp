// Putting a host's own geometry on the map through the C interface: shapes
// on the viewer's overlay and in-memory result layers that the viewer owns.

#include "core/layers/GisLayer.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropGeometryArrays.h"
#include "viewer/interop/InteropStyleJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <memory>

using Quillmere::Core::Layers::GisLayer;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropGeometryArrays;
using Quillmere::Viewer::Interop::InteropStyleJson;

extern "C" {

// Puts one point on the overlay. The style text is optional, and the viewer becomes the owner of
// the shape.
bool QuillmereViewer_AddPointShape(QuillmereViewerHandle handle, const wchar_t* styleJson, double x, double y)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        // A missing viewer is the only failure reported from here; the coordinates do not affect
        // the result.
        if (!viewer)
            return false;
        // A point with a NaN coordinate is empty: the viewer drops it, and
        // the call still counts as done.
        viewer->addOwnedShape(
            std::make_unique<GisShapePoint>(x, y), InteropStyleJson::styleFromOptionalJson(styleJson));
        return true;
    });
}

// Puts one line on the overlay. The count is in points, not doubles, so a pointCount of 3 stands
// for six values laid out as x, y, x, y, x, y.
bool QuillmereViewer_AddPolylineShape(
    QuillmereViewerHandle handle, const double* xy, int pointCount, const wchar_t* styleJson)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        // Tested before the array is read. A single point makes no line, so it is refused here
        // instead of reaching the viewer as a degenerate shape.
        if (!viewer || !xy || pointCount < 2)
            return false;
        auto polyline = std::make_unique<GisShapePolyline>();
        // All the points form one part; a line of several parts cannot be passed through this
        // call.
        polyline->parts().append(InteropGeometryArrays::pointsFromPairs(xy, pointCount));
        viewer->addOwnedShape(std::move(polyline), InteropStyleJson::styleFromOptionalJson(styleJson));
        return true;
    });
}

bool QuillmereViewer_AddPolygonShape(
    QuillmereViewerHandle handle, const double* xy, int pointCount, const wchar_t* styleJson)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        // A ring needs three points to enclose an area. The count includes a repeated closing
        // point if the host sends one, so a closed triangle is passed as four.
        if (!viewer || !xy || pointCount < 3)
            return false;
        // The ring is kept as the host drew it, open or closed.
        auto polygon = std::make_unique<GisShapePolygon>();
        polygon->parts().append(InteropGeometryArrays::pointsFromPairs(xy, pointCount));
        viewer->addOwnedShape(std::move(polygon), InteropStyleJson::styleFromOptionalJson(styleJson));
        return true;
    });
}

// Takes no style from the host, so the shape is added with a default-constructed one. The result
// is the viewer's own answer, not a plain true as in the calls above.
bool QuillmereViewer_AddWktShape(QuillmereViewerHandle handle, const wchar_t* wkt)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer || !wkt)
            return false;
        return viewer->addWktShape(InteropBridge::fromWide(wkt), GisLayerStyle());
    });
}

// A handle that leads to no viewer makes this a call without effect, and the host is not told.
void QuillmereViewer_ClearShapes(QuillmereViewerHandle handle)
{
    InteropBridge::guarded([&] {
        if (GisViewer* viewer = InteropBridge::viewerFrom(handle))
            viewer->clearShapes();
    });
}

// Makes an in-memory layer of the points, and gives -1 when there is no viewer. A count below 1 is
// a valid request here, unlike in the overlay calls.
int QuillmereViewer_AddPointLayer(QuillmereViewerHandle handle, const wchar_t* name, const double* xy,
    int pointCount, const wchar_t* styleJson)
{
    return InteropBridge::guarded(-1, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer)
            return -1;
        // Style and name are settled before the branch, so an empty layer and a filled one are set
        // up alike.
        const GisLayerStyle style = InteropStyleJson::styleFromOptionalJson(styleJson);
        const QString layerName = InteropBridge::nonEmptyOr(name, QStringLiteral("Points"));
        // Both 0 and negative counts land here, and the coordinate array is not looked at.
        if (pointCount < 1) {
            // A layer for the host to fill later; it takes its coordinates
            // as they come, so it is given no coordinate system.
            std::unique_ptr<GisLayerVector> empty = GisLayerVector::createInMemory(
                layerName, GisShapeType::Point, GisExtent(-180, -90, 180, 90));
            // The style has to be set before the next line, which moves the layer away to the
            // viewer.
            empty->style() = style;
            return InteropBridge::addViewerOwnedLayer(*viewer, std::move(empty));
        }
        return viewer->addPointLayer(
            layerName, InteropGeometryArrays::pointsFromPairs(xy, pointCount), style, nullptr);
    });
}

// The coordinates of all parts lie end to end in one array, and partSizes says how many points
// belong to each. Sizes 3 and 2 stand for five points, thus ten doubles, with the second part
// starting at the seventh.
int QuillmereViewer_AddPolylineLayer(QuillmereViewerHandle handle, const wchar_t* name, const double* xy,
    const int* partSizes, int partCount, const wchar_t* styleJson)
{
    return InteropBridge::guarded(-1, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer)
            return -1;
        // This function tests the viewer alone; the arrays and the count go to partsFromPairs as
        // the host gave them.
        return viewer->addPolylineLayer(InteropBridge::nonEmptyOr(name, QStringLiteral("Polylines")),
            InteropGeometryArrays::partsFromPairs(xy, partSizes, partCount),
            InteropStyleJson::styleFromOptionalJson(styleJson), nullptr);
    });
}

// Uses the same flat layout as the polyline layer. The rings are passed as one plain list, without
// saying which might be a hole in another.
int QuillmereViewer_AddPolygonLayer(QuillmereViewerHandle handle, const wchar_t* name, const double* xy,
    const int* ringSizes, int ringCount, const wchar_t* styleJson)
{
    return InteropBridge::guarded(-1, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer)
            return -1;
        return viewer->addPolygonLayer(InteropBridge::nonEmptyOr(name, QStringLiteral("Polygons")),
            InteropGeometryArrays::partsFromPairs(xy, ringSizes, ringCount),
            InteropStyleJson::styleFromOptionalJson(styleJson), nullptr);
    });
}

} // extern "C"

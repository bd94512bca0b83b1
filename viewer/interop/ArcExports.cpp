// Arc operations through the C interface: one arc against a list of arcs,
// to find its twin, join what meets its ends or cut it where others cross.

#include "core/shapes/GisShapePolyline.h"
#include "core/topology/GisTopology.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropGeometryArrays.h"
#include "viewer/interop/InteropStyleJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <memory>
#include <optional>
#include <vector>

using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Core::Topology::GisTopology;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropGeometryArrays;
using Quillmere::Viewer::Interop::InteropStyleJson;

namespace {

// The arc and the host's list of arcs as single-part polylines, the list in
// the host's order so that positions are the host's indexes.
struct ArcInput
{
    GisShapePolyline arc;
    std::vector<GisShapePolyline> listed;
    GisTopology::ArcList list;
};

// Nothing for a null viewer or array, an arc below two points, an empty list
// or any listed arc below two points.
std::optional<ArcInput> readArcs(QuillmereViewerHandle handle, const double* arc, int pointCount,
    const double* arcsXy, const int* arcSizes, int arcCount)
{
    if (!InteropBridge::viewerFrom(handle) || !arc || pointCount < 2)
        return std::nullopt;
    const std::optional<QList<GisShapePart>> items
        = InteropGeometryArrays::itemsFromPairs(arcsXy, arcSizes, arcCount, 2);
    if (!items)
        return std::nullopt;
    std::optional<ArcInput> input(std::in_place);
    input->arc.parts().append(InteropGeometryArrays::pointsFromPairs(arc, pointCount));
    input->listed.resize(static_cast<std::size_t>(items->size()));
    input->list.reserve(items->size());
    for (qsizetype i = 0; i < items->size(); ++i) {
        GisShapePolyline& polyline = input->listed[static_cast<std::size_t>(i)];
        polyline.parts().append(items->at(i));
        input->list.append(&polyline);
    }
    return input;
}

// The result-layer exports: what `operation` makes of the arc and the list,
// as a layer of one polyline feature per part of two or more points; 0, or
// -1 for input readArcs refuses or an empty result.
template <typename Operation>
int addArcResultLayer(QuillmereViewerHandle handle, const wchar_t* name, const QString& defaultName,
    const double* arc, int pointCount, const double* arcsXy, const int* arcSizes, int arcCount,
    const wchar_t* styleJson, Operation&& operation)
{
    return InteropBridge::guarded(-1, [&] {
        const std::optional<ArcInput> input = readArcs(handle, arc, pointCount, arcsXy, arcSizes, arcCount);
        if (!input)
            return -1;
        const std::unique_ptr<GisShapePolyline> result = operation(GisTopology(), *input);
        if (!result || result->isEmpty())
            return -1;
        return InteropBridge::viewerFrom(handle)->addPolylineLayer(
            InteropBridge::nonEmptyOr(name, defaultName), result->parts(),
            InteropStyleJson::styleFromOptionalJson(styleJson), nullptr);
    });
}

} // namespace

extern "C" {

int QuillmereViewer_FindMatchingArcIndex(QuillmereViewerHandle handle, const double* arc, int pointCount,
    const double* arcsXy, const int* arcSizes, int arcCount)
{
    return InteropBridge::guarded(-1, [&] {
        const std::optional<ArcInput> input = readArcs(handle, arc, pointCount, arcsXy, arcSizes, arcCount);
        if (!input)
            return -1;
        // Direction counts: the reversed arc is another arc.
        int index = -1;
        return GisTopology().ArcFind(input->arc, input->list, index) ? index : -1;
    });
}

int QuillmereViewer_AddArcMakeConnectedLayer(QuillmereViewerHandle handle, const wchar_t* name,
    const double* arc, int pointCount, const double* arcsXy, const int* arcSizes, int arcCount,
    const wchar_t* styleJson)
{
    return addArcResultLayer(handle, name, QStringLiteral("Connected Arc"), arc, pointCount, arcsXy, arcSizes,
        arcCount, styleJson, [](const GisTopology& topology, const ArcInput& input) {
            return topology.ArcMakeConnected(input.arc, input.list);
        });
}

int QuillmereViewer_AddArcSplitOnCrossLayer(QuillmereViewerHandle handle, const wchar_t* name,
    const double* arc, int pointCount, const double* arcsXy, const int* arcSizes, int arcCount,
    const wchar_t* styleJson)
{
    return addArcResultLayer(handle, name, QStringLiteral("Split Arc Result"), arc, pointCount, arcsXy,
        arcSizes, arcCount, styleJson, [](const GisTopology& topology, const ArcInput& input) {
            return topology.ArcSplitOnCross(input.arc, input.list);
        });
}

} // extern "C"

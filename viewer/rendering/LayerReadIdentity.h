#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/rendering/RenderContext.h"

#include <QStringList>
#include <QtGlobal>

namespace Quillmere::Core::Layers {
class GisLayerVector;
}

namespace Quillmere::Viewer::Rendering {

// What a shared read of a layer's view is a read of. Its first part says
// what the memory of the read depends on: the layer and its source, the
// layer's content, its renderer at one revision, and the view's system and
// scale (sameSizeAs: the size the viewer remembers of a layer's view holds
// while these stay). The rest says how the read draws and where its points
// are anchored; a read takes screen geometry from another only when the two
// are equal in all (operator==).
//
// Pointers are compared, never followed: a read keeps its layer, source and
// system alive while it lives.
struct QUILLMERE_VIEWER_EXPORT LayerReadIdentity
{
    const void* layer = nullptr;
    const void* source = nullptr;
    quint64 contentRevision = 0;
    const void* renderer = nullptr;
    quint64 rendererRevision = 0;
    const void* crs = nullptr;
    // The scale the read maps with (JobLayerRead::mappingScale).
    double scale = 0.0;

    // How the read draws: per feature, with a style class per record read
    // from `fields`, simplifying lines to that tolerance, transforming from
    // the layer's system; and the anchor of its stored points.
    bool featureDependent = false;
    bool classified = false;
    double lineTolerance = 0.0;
    bool transform = false;
    double anchorX = 0.0;
    double anchorY = 0.0;
    QStringList fields;

    // The first part, of that layer's read of that view; the rest unset.
    static LayerReadIdentity of(
        const Core::Layers::GisLayerVector& layer, const void* source, const RenderContext& view);

    bool sameSizeAs(const LayerReadIdentity& other) const;
    bool operator==(const LayerReadIdentity& other) const;
    bool operator!=(const LayerReadIdentity& other) const { return !(*this == other); }
};

} // namespace Quillmere::Viewer::Rendering

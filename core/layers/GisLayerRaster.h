#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/GisLayer.h"
#include "core/layers/defs/GisRasterWorldTransform.h"

#include <QImage>

namespace Quillmere::Core::Layers {

// Abstract raster layer: turns a pixel size and a world transform into a map
// extent and leaves the pixels to subclasses (GDAL rasters, tile services).
class QUILLMERE_CORE_EXPORT GisLayerRaster : public GisLayer
{
public:
    // Size 0 x 0, the transform {1, 0, 0, -1, 0.5, -0.5} (upper-left corner of
    // pixel (0, 0) at map (0, 0), one map unit per pixel, rows growing
    // downwards) and an empty extent.
    GisLayerRaster();
    ~GisLayerRaster() override;

    // The stored raster extent.
    Shapes::GisExtent extent() const override;
    // The raster's current pixels, owned by the subclass.
    virtual const QImage& image() const = 0;

    int width() const { return m_width; }
    int height() const { return m_height; }
    const Defs::GisRasterWorldTransform& worldTransform() const { return m_worldTransform; }

    // Negative sizes are stored as 0. Recomputes the extent.
    void setRasterSize(int width, int height);
    // Recomputes the extent.
    void setWorldTransform(const Defs::GisRasterWorldTransform& transform);
    // Stored unchecked; holds until the next setRasterSize or setWorldTransform.
    void setRasterExtent(const Shapes::GisExtent& extent);

    // The bounding box of the four outer pixel corners mapped through the world
    // transform (so the box of the rotated image when there are rotation terms),
    // grown by 1e-9 on every side; empty when the width or height is 0.
    Shapes::GisExtent calculateExtent() const;

private:
    int m_width = 0;
    int m_height = 0;
    Defs::GisRasterWorldTransform m_worldTransform { 1.0, 0.0, 0.0, -1.0, 0.5, -0.5 };
    Shapes::GisExtent m_rasterExtent;
};

} // namespace Quillmere::Core::Layers

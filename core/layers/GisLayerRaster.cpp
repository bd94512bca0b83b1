#include "core/layers/GisLayerRaster.h"

#include "core/shapes/GisShapePoint.h"

#include <algorithm>
#include <array>
#include <utility>

namespace Quillmere::Core::Layers {

GisLayerRaster::GisLayerRaster() = default;

GisLayerRaster::~GisLayerRaster() = default;

Shapes::GisExtent GisLayerRaster::extent() const
{
    return m_rasterExtent;
}

void GisLayerRaster::setRasterSize(int width, int height)
{
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    m_rasterExtent = calculateExtent();
}

void GisLayerRaster::setWorldTransform(const Defs::GisRasterWorldTransform& transform)
{
    m_worldTransform = transform;
    m_rasterExtent = calculateExtent();
}

void GisLayerRaster::setRasterExtent(const Shapes::GisExtent& extent)
{
    m_rasterExtent = extent;
}

Shapes::GisExtent GisLayerRaster::calculateExtent() const
{
    if (m_width == 0 || m_height == 0)
        return Shapes::GisExtent();

    // Positions are counted from the centre of pixel (0, 0), so the outer
    // corners of the image lie half a pixel beyond the first and last centres.
    const double lastCol = m_width - 0.5;
    const double lastRow = m_height - 0.5;
    const std::array<std::pair<double, double>, 4> corners { {
        { -0.5, -0.5 },
        { lastCol, -0.5 },
        { -0.5, lastRow },
        { lastCol, lastRow },
    } };

    const Defs::GisRasterWorldTransform& t = m_worldTransform;
    Shapes::GisExtent result;
    for (const auto& [col, row] : corners) {
        const Shapes::GisShapePoint corner(t.pixelSizeX * col + t.rotationX * row + t.originX,
            t.rotationY * col + t.pixelSizeY * row + t.originY);
        // A point's extent is a square of side 2e-9, hence the padding.
        result = result.expand(corner.extent());
    }
    return result;
}

} // namespace Quillmere::Core::Layers

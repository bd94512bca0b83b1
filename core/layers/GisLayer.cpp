#include "core/layers/GisLayer.h"

#include "core/layers/providers/GisLayerProvider.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillmere::Core::Layers {

namespace {

// A bound that is not a finite number means "no bound" (0).
double clampScaleBound(double scale)
{
    if (std::isnan(scale) || std::abs(scale) > std::numeric_limits<double>::max())
        return 0.0;
    return std::max(scale, 0.0);
}

} // namespace

GisLayer::GisLayer() = default;

GisLayer::~GisLayer() = default;

bool GisLayer::canEdit() const
{
    return false;
}

const Providers::GisLayerProvider* GisLayer::layerProvider() const
{
    return nullptr;
}

Providers::GisLayerProvider* GisLayer::layerProvider()
{
    return nullptr;
}

bool GisLayer::beginEditCore()
{
    return true;
}

bool GisLayer::commitEditCore()
{
    return true;
}

bool GisLayer::rollbackEditCore()
{
    return true;
}

void GisLayer::setMinVisibleScale(double scale)
{
    m_minVisibleScale = clampScaleBound(scale);
}

void GisLayer::setMaxVisibleScale(double scale)
{
    m_maxVisibleScale = clampScaleBound(scale);
}

bool GisLayer::isVisibleAtScale(double scale) const
{
    if (!m_visible)
        return false;
    // The caller has no meaningful scale (e.g. before the first layout): the
    // range cannot be applied.
    if (!(scale > 0.0) || std::isinf(scale))
        return true;
    if (m_minVisibleScale > 0.0 && scale < m_minVisibleScale)
        return false;
    if (m_maxVisibleScale > 0.0 && scale > m_maxVisibleScale)
        return false;
    return true;
}

bool GisLayer::beginEdit()
{
    if (m_editing)
        return false;
    if (!canEdit())
        return false;
    if (!beginEditCore())
        return false;
    m_editing = true;
    m_dirty = false;
    return true;
}

bool GisLayer::commitEdit()
{
    if (!m_editing)
        return false;
    if (!commitEditCore())
        return false;
    m_editing = false;
    m_dirty = false;
    return true;
}

bool GisLayer::rollbackEdit()
{
    if (!m_editing)
        return false;
    if (!rollbackEditCore())
        return false;
    m_editing = false;
    m_dirty = false;
    return true;
}

void GisLayer::setIsOpen(bool open)
{
    m_opened = open;
    if (!open) {
        m_editing = false;
        m_dirty = false;
    }
}

void GisLayer::markContentDirty()
{
    ++m_contentRevision;
    if (m_editing)
        m_dirty = true;
}

void GisLayer::clearContentDirty()
{
    m_dirty = false;
}

void GisLayer::setSymbolRenderer(std::unique_ptr<Symbology::GisSymbolRenderer> renderer)
{
    // Swap first so that the old renderer is destroyed only once the new one is
    // installed (its destructor must not observe a half-replaced layer).
    std::swap(m_symbolRenderer, renderer);
}

void GisLayer::clearSymbolRenderer()
{
    m_symbolRenderer.reset();
}

void GisLayer::setCoordinateSystem(
    std::shared_ptr<const CoordinateSystems::CoordinateSystem> coordinateSystem)
{
    m_coordinateSystem = std::move(coordinateSystem);
}

} // namespace Quillmere::Core::Layers

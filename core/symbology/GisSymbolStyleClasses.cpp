/*
 * Freezes a renderer's styles as numbered classes: of() clones the renderer and takes an entry
 * view of the clone, then classOf() and style() answer from that view, shifting by one because
 * class 0 is the default style.
 */
#include "core/symbology/GisSymbolStyleClasses.h"

#include "core/symbology/GisSymbolRenderer.h"

#include <optional>
#include <utility>

namespace Quillmere::Core::Symbology {

std::shared_ptr<const GisSymbolStyleClasses> GisSymbolStyleClasses::of(const GisSymbolRenderer& renderer)
{
    // Asked of the renderer first, so that no other kind is copied for
    // nothing; the copy is of the same class.
    if (!GisSymbolRendererEntries::of(renderer))
        return nullptr;
    std::unique_ptr<GisSymbolRenderer> copy = renderer.clone();
    // Taken from the copy, since the view refers to the renderer it came from and must not outlive
    // it; moving the unique_ptr below leaves the object's address unchanged.
    const std::optional<GisSymbolRendererEntries> entries = GisSymbolRendererEntries::of(*copy);
    if (!entries)
        return nullptr;
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<const GisSymbolStyleClasses>(new GisSymbolStyleClasses(std::move(copy), *entries));
}

GisSymbolStyleClasses::GisSymbolStyleClasses(
    std::unique_ptr<GisSymbolRenderer> renderer, const GisSymbolRendererEntries& entries)
    : m_renderer(std::move(renderer))
    , m_entries(entries)
    , m_fieldNames(entries.fieldNames())
    , m_count(1 + entries.count())
{
}

// Defined here because destroying the unique_ptr needs the complete GisSymbolRenderer, which the
// header only forward-declares.
GisSymbolStyleClasses::~GisSymbolStyleClasses() = default;

const Layers::GisLayerStyle& GisSymbolStyleClasses::style(int styleClass) const
{
    // With two entries m_count is 3: class 2 reads entry 1, while 0, 3 or a negative class gives
    // the default style.
    return styleClass >= 1 && styleClass < m_count ? m_entries.style(styleClass - 1)
                                                   : m_entries.defaultStyle();
}

int GisSymbolStyleClasses::classOf(const QVariant* const* values) const
{
    return 1 + m_entries.entryOf(values);
}

void GisSymbolStyleClasses::prefetch(const QVariant* const* values) const
{
    m_entries.prefetch(values);
}

} // namespace Quillmere::Core::Symbology

#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/GisLayerStyle.h"
#include "core/symbology/GisSymbolRendererEntries.h"

#include <QStringList>
#include <QVariant>

#include <memory>

namespace Quillmere::Core::Symbology {

class GisSymbolRenderer;

// The styles of a renderer that decides a feature's style by the values of a
// few fields alone (categorized, graduated, rule-based), numbered: class 0 is
// the default style, class i + 1 the style of category, range or rule i. A
// feature's class is decided from its values of fieldNames() alone, and its
// style(class) is exactly what the renderer's styleForFeature gives it, so a
// drawing pass can decide a feature's class where it reads the feature and
// draw it with looks made once per class, however many distinct values the
// features hold.
//
// Made from a copy of the renderer, so it stays as it was when the layer's
// renderer is replaced. Immutable: any number of threads use one at once.
class QUILLMERE_CORE_EXPORT GisSymbolStyleClasses
{
public:
    // The classes of that renderer; null for a renderer of another kind, or
    // of a class derived from one of those three (which may decide
    // otherwise).
    static std::shared_ptr<const GisSymbolStyleClasses> of(const GisSymbolRenderer& renderer);
    ~GisSymbolStyleClasses();
    GisSymbolStyleClasses(const GisSymbolStyleClasses&) = delete;
    GisSymbolStyleClasses& operator=(const GisSymbolStyleClasses&) = delete;

    // The fields whose values decide, in the order classOf takes them;
    // exact, case-sensitive attribute keys. Empty for a categorized or
    // graduated renderer without a field (every feature has class 0).
    const QStringList& fieldNames() const { return m_fieldNames; }
    int count() const { return m_count; }
    // The style of a class (0 .. count() - 1).
    const Layers::GisLayerStyle& style(int styleClass) const;
    // The class of a feature with these values: values[i] its value of
    // fieldNames()[i], null where the feature lacks the field.
    int classOf(const QVariant* const* values) const;
    // Starts to load what classOf of these values will read, for a caller
    // with other work to do first; a hint that changes nothing.
    void prefetch(const QVariant* const* values) const;

private:
    GisSymbolStyleClasses(
        std::unique_ptr<GisSymbolRenderer> renderer, const GisSymbolRendererEntries& entries);

    // Owned here, never changed; m_entries refers to it.
    std::unique_ptr<GisSymbolRenderer> m_renderer;
    GisSymbolRendererEntries m_entries;
    QStringList m_fieldNames;
    int m_count = 1;
};

} // namespace Quillmere::Core::Symbology

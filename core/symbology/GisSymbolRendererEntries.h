#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/GisLayerStyle.h"

#include <QStringList>
#include <QVariant>

#include <optional>

namespace Quillmere::Core::Symbology {

class GisSymbolRenderer;

// The entries of a renderer that lists them and decides a feature's style by
// the values of a few fields alone: the categories of a categorized renderer,
// the ranges of a graduated one, the rules of a rule-based one, in the
// renderer's order, each with its style and enabled flag, and the default
// style of a feature no enabled entry holds for. This is the one place that
// tells those three renderers apart; whoever needs their entries, or a
// feature's entry, asks here.
//
// A view: it refers to the renderer and holds nothing of its own, so it is
// good while the renderer lives, and answers for the renderer as it is at
// each call. Every call only reads, so any number of threads use one at once
// while the renderer is not changed.
class QUILLMERE_CORE_EXPORT GisSymbolRendererEntries
{
public:
    // The entries of that renderer; none for a renderer of another kind, or
    // of a class derived from one of those three (which may decide
    // otherwise).
    static std::optional<GisSymbolRendererEntries> of(const GisSymbolRenderer& renderer);

    int count() const;
    // The style and enabled flag of an entry (0 .. count() - 1). A disabled
    // entry never holds for a feature.
    const Layers::GisLayerStyle& style(int entry) const;
    bool enabled(int entry) const;
    const Layers::GisLayerStyle& defaultStyle() const;

    // The fields whose values decide, in the order entryOf takes them;
    // exact, case-sensitive attribute keys. Empty for a categorized or
    // graduated renderer without a field (no entry holds for any feature).
    QStringList fieldNames() const;
    // The entry whose style the renderer's styleForFeature gives a feature
    // with these values (values[i] its value of fieldNames()[i], null where
    // the feature lacks the field), or -1 for the default style. Reads no
    // value when fieldNames() is empty.
    int entryOf(const QVariant* const* values) const;
    // Starts to load what entryOf of these values will read, for a caller
    // with other work to do first; a hint that changes nothing.
    void prefetch(const QVariant* const* values) const;

private:
    enum class Kind
    {
        Categorized,
        Graduated,
        RuleBased,
    };
    GisSymbolRendererEntries(const GisSymbolRenderer& renderer, Kind kind);
    // Calls action with the renderer as its own class.
    template <typename Visit>
    decltype(auto) visit(Visit action) const;

    const GisSymbolRenderer* m_renderer;
    Kind m_kind;
};

} // namespace Quillmere::Core::Symbology

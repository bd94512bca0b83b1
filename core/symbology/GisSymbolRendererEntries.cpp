/*
 * Lets callers handle categorized, graduated and rule-based renderers alike, by entry index. of()
 * checks the class once and records it as a kind. The queries then go through visit(), which casts
 * the stored pointer back by that kind and passes the concrete renderer to a generic lambda, where
 * overloads pick what differs between the classes.
 */
#include "core/symbology/GisSymbolRendererEntries.h"

#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisRuleBasedSymbolRenderer.h"

#include <typeinfo>

namespace Quillmere::Core::Symbology {

namespace {

// What differs between the three renderers, one overload each: their list of
// entries, their fields, and the entry a feature's values give.
const QList<GisCategorizedSymbolClass>& entriesOf(const GisCategorizedSymbolRenderer& renderer)
{
    return renderer.classes();
}

const QList<GisGraduatedSymbolRange>& entriesOf(const GisGraduatedSymbolRenderer& renderer)
{
    return renderer.ranges();
}

const QList<GisSymbolRule>& entriesOf(const GisRuleBasedSymbolRenderer& renderer)
{
    return renderer.rules();
}

// A categorized or graduated renderer decides by one field, or gives every
// feature the default style without one.
template <typename OneField>
QStringList fieldNamesOf(const OneField& renderer)
{
    return renderer.fieldName().isEmpty() ? QStringList() : QStringList { renderer.fieldName() };
}

// On an equal match a plain function is preferred to the template above, so a rule-based renderer,
// which may have several fields, comes here.
QStringList fieldNamesOf(const GisRuleBasedSymbolRenderer& renderer)
{
    return renderer.ruleFieldNames();
}

int entryIndexOf(const GisCategorizedSymbolRenderer& renderer, const QVariant* const* values)
{
    // Without a field, fieldNames() is empty and the caller's array may have no elements, so
    // values[0] is read only after this test.
    return renderer.fieldName().isEmpty() ? -1 : renderer.categoryIndexOf(values[0]);
}

int entryIndexOf(const GisGraduatedSymbolRenderer& renderer, const QVariant* const* values)
{
    return renderer.fieldName().isEmpty() ? -1 : renderer.rangeIndexOf(values[0]);
}

int entryIndexOf(const GisRuleBasedSymbolRenderer& renderer, const QVariant* const* values)
{
    return renderer.ruleIndexOf(values);
}

} // namespace

std::optional<GisSymbolRendererEntries> GisSymbolRendererEntries::of(const GisSymbolRenderer& renderer)
{
    // The exact class: a derived one may decide by more than these entries.
    const std::type_info& type = typeid(renderer);
    // A match is what makes the static_cast for that kind in visit() valid.
    if (type == typeid(GisCategorizedSymbolRenderer))
        return GisSymbolRendererEntries(renderer, Kind::Categorized);
    if (type == typeid(GisGraduatedSymbolRenderer))
        return GisSymbolRendererEntries(renderer, Kind::Graduated);
    if (type == typeid(GisRuleBasedSymbolRenderer))
        return GisSymbolRendererEntries(renderer, Kind::RuleBased);
    return std::nullopt;
}

GisSymbolRendererEntries::GisSymbolRendererEntries(const GisSymbolRenderer& renderer, Kind kind)
    : m_renderer(&renderer)
    , m_kind(kind)
{
}

// decltype(auto) passes on a reference returned by the action. Plain auto would copy the style,
// and style() would then return a reference to a dead temporary.
template <typename Visit>
decltype(auto) GisSymbolRendererEntries::visit(Visit action) const
{
    switch (m_kind) {
    case Kind::Categorized:
        return action(static_cast<const GisCategorizedSymbolRenderer&>(*m_renderer));
    case Kind::Graduated:
        return action(static_cast<const GisGraduatedSymbolRenderer&>(*m_renderer));
    case Kind::RuleBased:
        break;
    }
    // RuleBased breaks out to this return, so the function ends in a return on every path. A new
    // kind without its own case would also arrive here and be cast to the wrong class.
    return action(static_cast<const GisRuleBasedSymbolRenderer&>(*m_renderer));
}

int GisSymbolRendererEntries::count() const
{
    return visit([](const auto& renderer) { return static_cast<int>(entriesOf(renderer).size()); });
}

const Layers::GisLayerStyle& GisSymbolRendererEntries::style(int entry) const
{
    // The return type is spelled out because a lambda otherwise returns by value. The reference
    // points into the renderer's own list, so it holds only until that list changes.
    return visit([entry](const auto& renderer) -> const Layers::GisLayerStyle& {
        return entriesOf(renderer).at(entry).style;
    });
}

bool GisSymbolRendererEntries::enabled(int entry) const
{
    return visit([entry](const auto& renderer) { return entriesOf(renderer).at(entry).enabled; });
}

const Layers::GisLayerStyle& GisSymbolRendererEntries::defaultStyle() const
{
    return visit(
        [](const auto& renderer) -> const Layers::GisLayerStyle& { return renderer.defaultStyle(); });
}

QStringList GisSymbolRendererEntries::fieldNames() const
{
    return visit([](const auto& renderer) { return fieldNamesOf(renderer); });
}

int GisSymbolRendererEntries::entryOf(const QVariant* const* values) const
{
    // The array follows fieldNames(), not the entries: rules on type, width and type again need
    // two values, type then width.
    return visit([values](const auto& renderer) { return entryIndexOf(renderer, values); });
}

void GisSymbolRendererEntries::prefetch(const QVariant* const* values) const
{
    // Only a categorized renderer's lookup is large enough to miss the cache.
    if (m_kind != Kind::Categorized)
        return;
    const auto& categorized = static_cast<const GisCategorizedSymbolRenderer&>(*m_renderer);
    // The same guard as in entryIndexOf: without a field there may be no values[0] to read.
    if (!categorized.fieldName().isEmpty())
        categorized.prefetchCategoryOf(values[0]);
}

} // namespace Quillmere::Core::Symbology

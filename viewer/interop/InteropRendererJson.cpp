/*
 * Converts symbol renderers to JSON and back. Writing has two routes, one building a QJsonObject
 * tree and one streaming text through InteropJsonWriter, and both must give the same members.
 * Reading tries a direct text reader first and falls back to Qt's parser, whose object is then
 * turned into one of four renderer kinds. Styles are layered on the way in: the layer's style is
 * the base of the renderer's default style, which is in turn the base of each entry's style.
 * Enumeration names go through shared tables in both directions, so whatever is written can be
 * read again.
 */
#include "viewer/interop/InteropRendererJson.h"

#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisRuleBasedSymbolRenderer.h"
#include "core/symbology/GisSimpleSymbolRenderer.h"
#include "core/symbology/GisSymbolRendererType.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/InteropJsonWriter.h"
#include "viewer/interop/InteropRendererText.h"
#include "viewer/interop/InteropStyleJson.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QVariant>

#include <array>
#include <cmath>
#include <cwchar>
#include <optional>
#include <utility>

namespace Quillmere::Viewer::Interop {

namespace {

using Core::Layers::GisLayerStyle;
using Core::Symbology::GisCategorizedSymbolClass;
using Core::Symbology::GisCategorizedSymbolRenderer;
using Core::Symbology::GisGraduatedClassificationMode;
using Core::Symbology::GisGraduatedSymbolRange;
using Core::Symbology::GisGraduatedSymbolRenderer;
using Core::Symbology::GisRuleBasedSymbolRenderer;
using Core::Symbology::GisSimpleSymbolRenderer;
using Core::Symbology::GisSymbolRenderer;
using Core::Symbology::GisSymbolRendererType;
using Core::Symbology::GisSymbolRule;
using Core::Symbology::GisSymbolRuleOperator;

// Written names, indexed by the enumeration's value.
constexpr std::array<const char*, 11> modeNames { "manual", "equalInterval", "quantile", "naturalBreaks",
    "definedInterval", "quartile", "standardDeviation", "standardDeviationWithCentral", "geometricalInterval",
    "kMeans", "kMeansSpatial" };
// The position is the enumeration's value for writing and for reading, and the alias tables refer
// to it too. An entry inserted in the middle shifts everything after it, so the order must change
// together with the enumeration and the aliases.
constexpr std::array<const char*, 11> operatorNames { "equals", "notEquals", "greaterThan", "greaterOrEqual",
    "lessThan", "lessOrEqual", "contains", "startsWith", "endsWith", "isNull", "isNotNull" };

// Read forms besides the lower-cased written names.
struct Alias
{
    // Compared with the result of normalizedName, so it must be lower case and free of
    // underscores, hyphens and spaces, or it can never match.
    const char* form;
    // Index into the matching names table, and so the enumeration's value.
    int value;
};
// The numbers point into modeNames: 3 is naturalBreaks, 6 standardDeviation, 7
// standardDeviationWithCentral, 8 geometricalInterval and 10 kMeansSpatial.
constexpr std::array<Alias, 5> modeAliases { { { "jenks", 3 }, { "stdev", 6 }, { "stdevcentral", 7 },
    { "geometricinterval", 8 }, { "spatialkmeans", 10 } } };
// The signs survive normalizedName, which removes no punctuation but underscores and hyphens. They
// map to notEquals (1) through lessOrEqual (5).
constexpr std::array<Alias, 5> operatorAliases { { { "!=", 1 }, { ">", 2 }, { ">=", 3 }, { "<", 4 },
    { "<=", 5 } } };

// Makes different spellings of one name compare equal: " Equal_Interval", "equal-interval" and
// "EQUAL INTERVAL" all become "equalinterval".
QString normalizedName(const QString& name)
{
    QString result = name.trimmed().toLower();
    result.remove(QLatin1Char('_'));
    result.remove(QLatin1Char('-'));
    result.remove(QLatin1Char(' '));
    return result;
}

// Finds the enumeration value for a name, trying the written names before the aliases. "Greater or
// equal" becomes "greaterorequal" and matches index 3; ">=" matches no written name and gets 3
// from the aliases.
template <std::size_t Names, std::size_t Aliases>
int lookUp(const QString& name, const std::array<const char*, Names>& names,
    const std::array<Alias, Aliases>& aliases)
{
    const QString form = normalizedName(name);
    for (std::size_t i = 0; i < Names; ++i) {
        // The written names are in camel case, so they are lowered here to meet the normalised
        // form.
        if (form == QString::fromLatin1(names[i]).toLower())
            return static_cast<int>(i);
    }
    for (const Alias& alias : aliases) {
        if (form == QLatin1String(alias.form))
            return alias.value;
    }
    // An unknown or empty name is not reported; it becomes the first entry, which is "manual" for
    // modes and "equals" for operators. A plain "=" gives equals in this way, without an alias.
    return 0;
}

// JSON has no form for NaN or the infinities, so they are made null explicitly instead of being
// left in the tree as numbers.
QJsonValue numberToJson(double value)
{
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

// Qt's conversion, with non-finite numbers as null. Whole numbers held as
// integers stay integers, so values beyond 2^53 are written exactly.
QJsonValue valueToJson(const QVariant& value)
{
    // Only the two floating types are diverted. Sending a qint64 the same way would round it to a
    // double: 9007199254740993 would come out as 9007199254740992.
    const int type = value.typeId();
    if (type == QMetaType::Double || type == QMetaType::Float)
        return numberToJson(value.toDouble());
    return QJsonValue::fromVariant(value);
}

// A member of another kind is not converted: the number 5 reads as a null string, just as a
// missing member does.
QString stringMember(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// Only a JSON number counts; the string "10" reads as 0, and so does a missing member.
double numberMember(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? value.toDouble() : 0.0;
}

// The empty object stands for both a missing member and one of another kind, so callers can pass
// the result on without a check.
QJsonObject objectMember(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isObject() ? value.toObject() : QJsonObject();
}

// A missing member, or one that is not an array, has no entries; an entry
// that is not an object is read as the empty object.
template <typename Read>
void forEachEntry(const QJsonObject& object, const char* key, Read&& read)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isArray())
        return;
    const QJsonArray entries = value.toArray();
    // A bad entry still calls the reader, so [{...}, 7] yields two entries, the second made up of
    // defaults alone. The number and order of the entries are kept.
    for (const QJsonValue& entry : entries)
        read(entry.isObject() ? entry.toObject() : QJsonObject());
}

// The renderer's default style, not the layer's, is the base here, so an entry need only name the
// properties in which it differs.
GisLayerStyle entryStyle(const QJsonObject& entry, const GisLayerStyle& defaultStyle)
{
    return InteropStyleJson::styleFromJson(objectMember(entry, "style"), defaultStyle);
}

// The members may be listed in any order, because QJsonObject keeps its keys sorted. The ranges go
// into an array and so keep the renderer's order. A member added here must also be added to
// writeGraduated, at its sorted place.
QJsonObject graduatedToJson(const GisGraduatedSymbolRenderer& renderer)
{
    QJsonArray ranges;
    for (const GisGraduatedSymbolRange& range : renderer.ranges()) {
        ranges.append(QJsonObject { { QStringLiteral("lower"), numberToJson(range.lower) },
            { QStringLiteral("upper"), numberToJson(range.upper) },
            { QStringLiteral("lowerInclusive"), range.lowerInclusive },
            { QStringLiteral("upperInclusive"), range.upperInclusive },
            { QStringLiteral("label"), range.label }, { QStringLiteral("enabled"), range.enabled },
            { QStringLiteral("style"), InteropStyleJson::styleToJson(range.style) } });
    }
    return QJsonObject { { QStringLiteral("type"), QStringLiteral("graduated") },
        { QStringLiteral("field"), renderer.fieldName() },
        { QStringLiteral("classificationMode"),
            InteropRendererJson::classificationModeName(renderer.classificationMode()) },
        { QStringLiteral("defaultStyle"), InteropStyleJson::styleToJson(renderer.defaultStyle()) },
        { QStringLiteral("ranges"), ranges } };
}

// Counterpart of writeRuleBased in tree form. The operator is stored by name, and the value keeps
// its JSON kind through valueToJson, so the number 5 and the text "5" stay distinct.
QJsonObject ruleBasedToJson(const GisRuleBasedSymbolRenderer& renderer)
{
    QJsonArray rules;
    for (const GisSymbolRule& rule : renderer.rules()) {
        rules.append(QJsonObject { { QStringLiteral("field"), rule.fieldName },
            { QStringLiteral("operator"), InteropRendererJson::ruleOperatorName(rule.ruleOperator) },
            { QStringLiteral("value"), valueToJson(rule.value) }, { QStringLiteral("label"), rule.label },
            { QStringLiteral("enabled"), rule.enabled },
            { QStringLiteral("style"), InteropStyleJson::styleToJson(rule.style) } });
    }
    return QJsonObject { { QStringLiteral("type"), QStringLiteral("ruleBased") },
        { QStringLiteral("defaultStyle"), InteropStyleJson::styleToJson(renderer.defaultStyle()) },
        { QStringLiteral("rules"), rules } };
}

// Counterpart of writeCategorized in tree form; the members of the two must be kept the same.
QJsonObject categorizedToJson(const GisCategorizedSymbolRenderer& renderer)
{
    QJsonArray categories;
    for (const GisCategorizedSymbolClass& category : renderer.classes()) {
        categories.append(QJsonObject { { QStringLiteral("value"), valueToJson(category.value) },
            { QStringLiteral("label"), category.label }, { QStringLiteral("enabled"), category.enabled },
            { QStringLiteral("style"), InteropStyleJson::styleToJson(category.style) } });
    }
    return QJsonObject { { QStringLiteral("type"), QStringLiteral("categorized") },
        { QStringLiteral("field"), renderer.fieldName() },
        { QStringLiteral("defaultStyle"), InteropStyleJson::styleToJson(renderer.defaultStyle()) },
        { QStringLiteral("categories"), categories } };
}

// The text writers below give the members of each object in the order Qt's
// serialiser sorts them, so their text is that of the documents above.
constexpr qsizetype expectedEntrySize = 1024;

// Called last for each renderer, because "type" sorts after every other top-level name in use:
// categories, classificationMode, defaultStyle, field, ranges, rules and style. A new name that
// sorts after it would have to be written later still.
void writeType(InteropJsonWriter& writer, const char* type)
{
    writer.key(QLatin1StringView("type"));
    writer.string(QString::fromLatin1(type));
}

// Writes members only; symbolRendererToText opens and closes the surrounding object. The calls
// must stay in key order, since the writer puts out tokens as they come and sorts nothing.
void writeGraduated(InteropJsonWriter& writer, const GisGraduatedSymbolRenderer& renderer)
{
    writer.key(QLatin1StringView("classificationMode"));
    writer.string(InteropRendererJson::classificationModeName(renderer.classificationMode()));
    writer.key(QLatin1StringView("defaultStyle"));
    InteropStyleJson::writeStyle(writer, renderer.defaultStyle());
    writer.key(QLatin1StringView("field"));
    writer.string(renderer.fieldName());
    writer.key(QLatin1StringView("ranges"));
    writer.beginArray();
    for (const GisGraduatedSymbolRange& range : renderer.ranges()) {
        writer.beginObject();
        writer.key(QLatin1StringView("enabled"));
        writer.boolean(range.enabled);
        writer.key(QLatin1StringView("label"));
        writer.string(range.label);
        writer.key(QLatin1StringView("lower"));
        writer.number(range.lower);
        writer.key(QLatin1StringView("lowerInclusive"));
        writer.boolean(range.lowerInclusive);
        writer.key(QLatin1StringView("style"));
        InteropStyleJson::writeStyle(writer, range.style);
        // "upper" comes before "upperInclusive", as "lower" does before "lowerInclusive", because
        // a name that is a prefix of another sorts first.
        writer.key(QLatin1StringView("upper"));
        writer.number(range.upper);
        writer.key(QLatin1StringView("upperInclusive"));
        writer.boolean(range.upperInclusive);
        writer.endObject();
    }
    writer.endArray();
    writeType(writer, "graduated");
}

// Expects the surrounding object to be open already. Within a rule the sorted order is enabled,
// field, label, operator, style, value, which differs from the order used in ruleBasedToJson.
void writeRuleBased(InteropJsonWriter& writer, const GisRuleBasedSymbolRenderer& renderer)
{
    writer.key(QLatin1StringView("defaultStyle"));
    InteropStyleJson::writeStyle(writer, renderer.defaultStyle());
    writer.key(QLatin1StringView("rules"));
    writer.beginArray();
    for (const GisSymbolRule& rule : renderer.rules()) {
        writer.beginObject();
        writer.key(QLatin1StringView("enabled"));
        writer.boolean(rule.enabled);
        writer.key(QLatin1StringView("field"));
        writer.string(rule.fieldName);
        writer.key(QLatin1StringView("label"));
        writer.string(rule.label);
        writer.key(QLatin1StringView("operator"));
        writer.string(InteropRendererJson::ruleOperatorName(rule.ruleOperator));
        writer.key(QLatin1StringView("style"));
        InteropStyleJson::writeStyle(writer, rule.style);
        writer.key(QLatin1StringView("value"));
        // Gives the same text as valueToJson in the tree form: integers stay exact, and a
        // non-finite double becomes null.
        writer.variant(rule.value);
        writer.endObject();
    }
    writer.endArray();
    writeType(writer, "ruleBased");
}

// Here the array comes first, since "categories" sorts before "defaultStyle"; in the other two
// kinds the default style is written ahead of the array.
void writeCategorized(InteropJsonWriter& writer, const GisCategorizedSymbolRenderer& renderer)
{
    writer.key(QLatin1StringView("categories"));
    writer.beginArray();
    for (const GisCategorizedSymbolClass& category : renderer.classes()) {
        writer.beginObject();
        writer.key(QLatin1StringView("enabled"));
        writer.boolean(category.enabled);
        writer.key(QLatin1StringView("label"));
        writer.string(category.label);
        writer.key(QLatin1StringView("style"));
        InteropStyleJson::writeStyle(writer, category.style);
        writer.key(QLatin1StringView("value"));
        writer.variant(category.value);
        writer.endObject();
    }
    writer.endArray();
    writer.key(QLatin1StringView("defaultStyle"));
    InteropStyleJson::writeStyle(writer, renderer.defaultStyle());
    writer.key(QLatin1StringView("field"));
    writer.string(renderer.fieldName());
    writeType(writer, "categorized");
}

} // namespace

QString InteropRendererJson::classificationModeName(GisGraduatedClassificationMode mode)
{
    // A negative value turns into a huge unsigned one, so the single comparison below catches both
    // ends: -1 and 11 are each written as "manual".
    const auto value = static_cast<std::size_t>(static_cast<std::int32_t>(mode));
    return QString::fromLatin1(value < modeNames.size() ? modeNames[value] : modeNames[0]);
}

// An operator outside the table is written as "equals", the same fallback that lookUp uses when
// reading.
QString InteropRendererJson::ruleOperatorName(GisSymbolRuleOperator op)
{
    const auto value = static_cast<std::size_t>(static_cast<std::int32_t>(op));
    return QString::fromLatin1(value < operatorNames.size() ? operatorNames[value] : operatorNames[0]);
}

InteropRendererJson::GisGraduatedClassificationMode InteropRendererJson::classificationModeFromName(
    const QString& name)
{
    // The cast needs no range check, because lookUp returns only a table index, an alias value or
    // 0. Each name written by classificationModeName is read back as the same mode.
    return static_cast<GisGraduatedClassificationMode>(lookUp(name, modeNames, modeAliases));
}

InteropRendererJson::GisSymbolRuleOperator InteropRendererJson::ruleOperatorFromName(const QString& name)
{
    return static_cast<GisSymbolRuleOperator>(lookUp(name, operatorNames, operatorAliases));
}

QJsonObject InteropRendererJson::symbolRendererToJson(const GisSymbolRenderer& renderer)
{
    // The reported type chooses the branch, and the cast then confirms the class. If the two
    // disagree, the result holds the type name alone, so no member is read from an object of the
    // wrong class.
    switch (static_cast<GisSymbolRendererType>(renderer.type())) {
    case GisSymbolRendererType::Graduated:
        if (const auto* graduated = dynamic_cast<const GisGraduatedSymbolRenderer*>(&renderer))
            return graduatedToJson(*graduated);
        return QJsonObject { { QStringLiteral("type"), QStringLiteral("graduated") } };
    case GisSymbolRendererType::RuleBased:
        if (const auto* ruleBased = dynamic_cast<const GisRuleBasedSymbolRenderer*>(&renderer))
            return ruleBasedToJson(*ruleBased);
        return QJsonObject { { QStringLiteral("type"), QStringLiteral("ruleBased") } };
    case GisSymbolRendererType::Categorized:
        if (const auto* categorized = dynamic_cast<const GisCategorizedSymbolRenderer*>(&renderer))
            return categorizedToJson(*categorized);
        return QJsonObject { { QStringLiteral("type"), QStringLiteral("categorized") } };
    case GisSymbolRendererType::Simple:
        break;
    }
    // Also reached by a type value outside the enumeration, which is then written as simple. The
    // style is added only if the object really is a GisSimpleSymbolRenderer.
    QJsonObject document { { QStringLiteral("type"), QStringLiteral("simple") } };
    if (const auto* simple = dynamic_cast<const GisSimpleSymbolRenderer*>(&renderer))
        document.insert(QStringLiteral("style"), InteropStyleJson::styleToJson(simple->style()));
    return document;
}

// Gives the compact text of the symbolRendererToJson document without building the tree. The casts
// are made up front because the number of entries is needed to size the writer before the type is
// examined.
QString InteropRendererJson::symbolRendererToText(const GisSymbolRenderer& renderer)
{
    const auto* graduated = dynamic_cast<const GisGraduatedSymbolRenderer*>(&renderer);
    const auto* ruleBased = dynamic_cast<const GisRuleBasedSymbolRenderer*>(&renderer);
    const auto* categorized = dynamic_cast<const GisCategorizedSymbolRenderer*>(&renderer);
    const qsizetype entries = graduated ? graduated->ranges().size()
        : ruleBased                     ? ruleBased->rules().size()
        : categorized                   ? categorized->classes().size()
                                        : 0;
    // One share per entry and one more for the renderer's own members: three ranges ask for 4 *
    // 1024 = 4096, a simple renderer for 1024. It is an estimate and does not limit the text.
    InteropJsonWriter writer((entries + 1) * expectedEntrySize);
    writer.beginObject();
    switch (static_cast<GisSymbolRendererType>(renderer.type())) {
    case GisSymbolRendererType::Graduated:
        if (graduated)
            writeGraduated(writer, *graduated);
        else
            writeType(writer, "graduated");
        break;
    case GisSymbolRendererType::RuleBased:
        if (ruleBased)
            writeRuleBased(writer, *ruleBased);
        else
            writeType(writer, "ruleBased");
        break;
    case GisSymbolRendererType::Categorized:
        if (categorized)
            writeCategorized(writer, *categorized);
        else
            writeType(writer, "categorized");
        break;
    // Takes both the simple type and values outside the enumeration, matching the way
    // symbolRendererToJson falls out of its switch.
    default:
        if (const auto* simple = dynamic_cast<const GisSimpleSymbolRenderer*>(&renderer)) {
            writer.key(QLatin1StringView("style"));
            InteropStyleJson::writeStyle(writer, simple->style());
        }
        writeType(writer, "simple");
        break;
    }
    writer.endObject();
    return writer.take();
}

// Returns null only when the direct reader gives nothing and the text does not parse as an object
// either. Both routes serve the same documents, so a change in how a member is read has to be made
// in both, or the result would depend on the route taken.
std::unique_ptr<InteropRendererJson::GisSymbolRenderer> InteropRendererJson::symbolRendererFromJson(
    const QString& json, const GisLayerStyle& base)
{
    // Most documents are read straight from the text; the rest go through
    // Qt's parser.
    if (std::unique_ptr<GisSymbolRenderer> renderer = readRendererText(json, base))
        return renderer;
    const std::optional<QJsonObject> parsed = InteropJson::parseObject(json);
    return parsed ? symbolRendererFromJsonObject(*parsed, base) : nullptr;
}

// Same two steps as symbolRendererFromJson for null-terminated wide text; a null pointer gives a
// null result.
std::unique_ptr<InteropRendererJson::GisSymbolRenderer> InteropRendererJson::symbolRendererFromWide(
    const wchar_t* json, const GisLayerStyle& base)
{
    // The cast below views the text as char32_t in place, which only works where both types have
    // the same size. On a platform with a 16-bit wchar_t, such as Windows, this stops the build.
    static_assert(sizeof(wchar_t) == sizeof(char32_t), "wide text is UCS-4");
    if (!json)
        return nullptr;
    if (std::unique_ptr<GisSymbolRenderer> renderer = readRendererText(
            std::u32string_view(reinterpret_cast<const char32_t*>(json), std::wcslen(json)), base))
        return renderer;
    // The conversion to QString is left until here, so text that the direct reader accepts is
    // never copied into one.
    const std::optional<QJsonObject> parsed = InteropJson::parseObject(InteropBridge::fromWide(json));
    return parsed ? symbolRendererFromJsonObject(*parsed, base) : nullptr;
}

// Always returns a renderer: a missing, non-string or unknown type gives a simple one. The styles
// are resolved first, since every entry read later builds on the default style.
std::unique_ptr<InteropRendererJson::GisSymbolRenderer> InteropRendererJson::symbolRendererFromJsonObject(
    const QJsonObject& document, const GisLayerStyle& base)
{
    const QJsonValue typeValue = document.value(QLatin1String("type"));
    // Only trimmed and lower-cased: "rule-based" is a form of its own and
    // "rule_based" none.
    const QString kind = typeValue.isString() ? typeValue.toString().trimmed().toLower() : QString();

    // If `defaultStyle` is missing or not an object, `style` takes its place. With neither, an
    // empty object is applied over the layer's style.
    const QJsonValue defaultValue = document.value(QLatin1String("defaultStyle"));
    const QJsonObject defaultJson
        = defaultValue.isObject() ? defaultValue.toObject() : objectMember(document, "style");
    const GisLayerStyle defaultStyle = InteropStyleJson::styleFromJson(defaultJson, base);

    if (kind == QLatin1String("categorized")) {
        auto renderer = std::make_unique<GisCategorizedSymbolRenderer>(stringMember(document, "field"));
        renderer->setDefaultStyle(defaultStyle);
        // The reader runs during this call and not later, so capturing the local renderer and
        // default style by reference is sound.
        forEachEntry(document, "categories", [&](const QJsonObject& entry) {
            GisCategorizedSymbolClass category;
            // If the entry has no `value`, an undefined QJsonValue is passed on, which is
            // different from a JSON null.
            category.value = InteropJson::variantFromJsonValue(entry.value(QLatin1String("value")));
            category.label = stringMember(entry, "label");
            // An entry that does not mention `enabled` is switched on, so a short hand-written
            // document shows all its classes.
            category.enabled = InteropJson::jsonBoolValue(entry, "enabled", true);
            category.style = entryStyle(entry, defaultStyle);
            renderer->addClass(category);
        });
        return renderer;
    }
    if (kind == QLatin1String("graduated")) {
        auto renderer = std::make_unique<GisGraduatedSymbolRenderer>(stringMember(document, "field"));
        renderer->setDefaultStyle(defaultStyle);
        // A mode of the wrong kind is read as "manual", the same result lookUp gives for a name it
        // does not know.
        const QJsonValue mode = document.value(QLatin1String("classificationMode"));
        renderer->setClassificationMode(
            classificationModeFromName(mode.isString() ? mode.toString() : QStringLiteral("manual")));
        forEachEntry(document, "ranges", [&](const QJsonObject& entry) {
            GisGraduatedSymbolRange range;
            range.lower = numberMember(entry, "lower");
            range.upper = numberMember(entry, "upper");
            // The defaults include the lower bound and leave out the upper one, so neighbouring
            // ranges 0 to 10 and 10 to 20 do not both claim the value 10.
            range.lowerInclusive = InteropJson::jsonBoolValue(entry, "lowerInclusive", true);
            range.upperInclusive = InteropJson::jsonBoolValue(entry, "upperInclusive", false);
            range.label = stringMember(entry, "label");
            range.enabled = InteropJson::jsonBoolValue(entry, "enabled", true);
            range.style = entryStyle(entry, defaultStyle);
            renderer->addRange(range);
        });
        return renderer;
    }
    // Both spellings are listed because the type does not go through normalizedName. The writers
    // produce "ruleBased", which is lowered to the first form.
    if (kind == QLatin1String("rulebased") || kind == QLatin1String("rule-based")) {
        auto renderer = std::make_unique<GisRuleBasedSymbolRenderer>();
        renderer->setDefaultStyle(defaultStyle);
        forEachEntry(document, "rules", [&](const QJsonObject& entry) {
            GisSymbolRule rule;
            rule.fieldName = stringMember(entry, "field");
            // The operator may be a name or a sign: "notEquals", "not_equals" and "!=" all select
            // the same one. A missing operator means equals.
            const QJsonValue op = entry.value(QLatin1String("operator"));
            rule.ruleOperator
                = ruleOperatorFromName(op.isString() ? op.toString() : QStringLiteral("equals"));
            rule.value = InteropJson::variantFromJsonValue(entry.value(QLatin1String("value")));
            rule.label = stringMember(entry, "label");
            rule.enabled = InteropJson::jsonBoolValue(entry, "enabled", true);
            rule.style = entryStyle(entry, defaultStyle);
            renderer->addRule(rule);
        });
        return renderer;
    }
    // A simple renderer reads `style` alone, over the layer's style.
    return std::make_unique<GisSimpleSymbolRenderer>(
        InteropStyleJson::styleFromJson(objectMember(document, "style"), base));
}

} // namespace Quillmere::Viewer::Interop

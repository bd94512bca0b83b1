/*
 * Converts a layer style to and from JSON through a fixed set of camelCase member names. Writing
 * goes two ways, into a QJsonObject or straight through an InteropJsonWriter, and both must give
 * the same members. Reading starts from a base style and sends each member through a typed helper
 * that falls back to the base's current value, then through the style's setter. The numeric
 * helpers rely on the two public conversions at the end of the file, which keep double-to-float
 * and double-to-int casts defined. Nothing is kept between calls, so the functions can be called
 * in any order.
 */
#include "viewer/interop/InteropStyleJson.h"

#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/InteropJsonWriter.h"

#include <QJsonValue>

#include <cmath>
#include <limits>
#include <optional>

namespace Quillmere::Viewer::Interop {

namespace {

using Core::Layers::LabelPlacementMode;

// Gives the member's text, or the fallback when the member is missing or of another kind. A number
// is not turned into text: 12 for "labelField" leaves the field as it was.
QString stringMember(const QJsonObject& json, const QString& name, const QString& fallback)
{
    // A missing name gives an undefined value, which fails the kind test just as null does, so no
    // separate contains() check is needed.
    const QJsonValue value = json.value(name);
    // An empty string is a string: it clears the field.
    return value.isString() ? value.toString() : fallback;
}

bool boolMember(const QJsonObject& json, const QString& name, bool fallback)
{
    // Looked up once and then tested by kind, since toBool() on its own would turn a missing or
    // mistyped member into false and override the base.
    const QJsonValue value = json.value(name);
    // Only true and false count: 0, 1 and "true" give the fallback.
    return value.isBool() ? value.toBool() : fallback;
}

double doubleMember(const QJsonObject& json, const QString& name, double fallback)
{
    const QJsonValue value = json.value(name);
    return value.isDouble() ? value.toDouble() : fallback;
}

// Reads a float field. A number too large for a float still counts as read and becomes an
// infinity, so the fallback is used only when the member is not a number at all.
float floatMember(const QJsonObject& json, const QString& name, float fallback)
{
    const QJsonValue value = json.value(name);
    // JSON has a single number kind, held here as a double, so 2 and 2.0 both pass this test.
    if (!value.isDouble())
        return fallback;
    return InteropStyleJson::narrowToFloat(value.toDouble());
}

// Only whole numbers within the int range: 128 and 128.0 are read; 128.5,
// "128" and 3e10 are not.
int intMember(const QJsonObject& json, const QString& name, int fallback)
{
    const QJsonValue value = json.value(name);
    if (!value.isDouble())
        return fallback;
    // A number that wholeInt refuses is treated like a missing member: with a fallback of 255, 128
    // gives 128, while 128.5 and 3e10 give 255.
    return InteropStyleJson::wholeInt(value.toDouble()).value_or(fallback);
}

} // namespace

// Builds the object from the getters. The order of the inserts does not matter, because
// QJsonObject keeps its members sorted by name. A field added here also needs its pair in
// writeStyle and its line in styleFromJson, or the three drift apart.
QJsonObject InteropStyleJson::styleToJson(const GisLayerStyle& style)
{
    QJsonObject json;
    json.insert(QStringLiteral("fillColor"), style.fillColor());
    json.insert(QStringLiteral("fillOpacity"), style.fillOpacity());
    json.insert(QStringLiteral("lineColor"), style.lineColor());
    // Float fields are widened to double, which is exact: 0.1f becomes about 0.10000000149, and
    // narrowing it again on reading returns the same float.
    json.insert(QStringLiteral("lineWidth"), static_cast<double>(style.lineWidth()));
    json.insert(QStringLiteral("pointColor"), style.pointColor());
    json.insert(QStringLiteral("pointSize"), static_cast<double>(style.pointSize()));
    json.insert(QStringLiteral("selectedLineColor"), style.selectedLineColor());
    json.insert(QStringLiteral("selectedLineWidth"), static_cast<double>(style.selectedLineWidth()));
    json.insert(QStringLiteral("showLabels"), style.showLabels());
    json.insert(QStringLiteral("labelField"), style.labelField());
    json.insert(QStringLiteral("labelColor"), style.labelColor());
    json.insert(QStringLiteral("labelFontSize"), static_cast<double>(style.labelFontSize()));
    json.insert(QStringLiteral("labelHaloEnabled"), style.labelHaloEnabled());
    json.insert(QStringLiteral("labelHaloColor"), style.labelHaloColor());
    json.insert(QStringLiteral("labelHaloWidth"), static_cast<double>(style.labelHaloWidth()));
    json.insert(QStringLiteral("labelFontFamily"), style.labelFontFamily());
    json.insert(QStringLiteral("labelBold"), style.labelBold());
    json.insert(QStringLiteral("labelItalic"), style.labelItalic());
    json.insert(QStringLiteral("labelMinVisibleScale"), style.labelMinVisibleScale());
    json.insert(QStringLiteral("labelMaxVisibleScale"), style.labelMaxVisibleScale());
    json.insert(QStringLiteral("labelAllowOverlap"), style.labelAllowOverlap());
    json.insert(QStringLiteral("labelPriority"), style.labelPriority());
    json.insert(QStringLiteral("labelPriorityField"), style.labelPriorityField());
    json.insert(QStringLiteral("labelAvoidObstacles"), style.labelAvoidObstacles());
    json.insert(QStringLiteral("labelObstacleWeight"), style.labelObstacleWeight());
    json.insert(QStringLiteral("labelMaxCandidatesPerFeature"), style.labelMaxCandidatesPerFeature());
    // The mode is stored as its enum number, so renumbering the enumerators would change what
    // saved styles mean.
    json.insert(QStringLiteral("labelPlacementMode"), static_cast<int>(style.labelPlacementMode()));
    json.insert(QStringLiteral("labelOffsetX"), static_cast<double>(style.labelOffsetX()));
    json.insert(QStringLiteral("labelOffsetY"), static_cast<double>(style.labelOffsetY()));
    json.insert(QStringLiteral("labelRotationDegrees"), static_cast<double>(style.labelRotationDegrees()));
    json.insert(QStringLiteral("labelRepeatDistance"), style.labelRepeatDistance());
    return json;
}

// Writes each key directly followed by its value, between one beginObject and one endObject. The
// calls are in alphabetical order, which is what makes the text match that of styleToJson, so a
// new member must go in at its sorted place and not at the end.
void InteropStyleJson::writeStyle(InteropJsonWriter& writer, const GisLayerStyle& style)
{
    // The members in the order Qt's serialiser sorts them.
    writer.beginObject();
    writer.key(QLatin1StringView("fillColor"));
    writer.string(style.fillColor());
    writer.key(QLatin1StringView("fillOpacity"));
    writer.integer(style.fillOpacity());
    writer.key(QLatin1StringView("labelAllowOverlap"));
    writer.boolean(style.labelAllowOverlap());
    writer.key(QLatin1StringView("labelAvoidObstacles"));
    writer.boolean(style.labelAvoidObstacles());
    writer.key(QLatin1StringView("labelBold"));
    writer.boolean(style.labelBold());
    writer.key(QLatin1StringView("labelColor"));
    writer.string(style.labelColor());
    writer.key(QLatin1StringView("labelField"));
    writer.string(style.labelField());
    writer.key(QLatin1StringView("labelFontFamily"));
    writer.string(style.labelFontFamily());
    writer.key(QLatin1StringView("labelFontSize"));
    writer.number(style.labelFontSize());
    writer.key(QLatin1StringView("labelHaloColor"));
    writer.string(style.labelHaloColor());
    writer.key(QLatin1StringView("labelHaloEnabled"));
    writer.boolean(style.labelHaloEnabled());
    writer.key(QLatin1StringView("labelHaloWidth"));
    writer.number(style.labelHaloWidth());
    writer.key(QLatin1StringView("labelItalic"));
    writer.boolean(style.labelItalic());
    writer.key(QLatin1StringView("labelMaxCandidatesPerFeature"));
    writer.integer(style.labelMaxCandidatesPerFeature());
    writer.key(QLatin1StringView("labelMaxVisibleScale"));
    writer.number(style.labelMaxVisibleScale());
    writer.key(QLatin1StringView("labelMinVisibleScale"));
    writer.number(style.labelMinVisibleScale());
    writer.key(QLatin1StringView("labelObstacleWeight"));
    writer.number(style.labelObstacleWeight());
    writer.key(QLatin1StringView("labelOffsetX"));
    writer.number(style.labelOffsetX());
    writer.key(QLatin1StringView("labelOffsetY"));
    writer.number(style.labelOffsetY());
    writer.key(QLatin1StringView("labelPlacementMode"));
    // Cast to int just as styleToJson does, so both forms carry the same number.
    writer.integer(static_cast<int>(style.labelPlacementMode()));
    writer.key(QLatin1StringView("labelPriority"));
    writer.integer(style.labelPriority());
    writer.key(QLatin1StringView("labelPriorityField"));
    writer.string(style.labelPriorityField());
    writer.key(QLatin1StringView("labelRepeatDistance"));
    writer.number(style.labelRepeatDistance());
    writer.key(QLatin1StringView("labelRotationDegrees"));
    writer.number(style.labelRotationDegrees());
    writer.key(QLatin1StringView("lineColor"));
    writer.string(style.lineColor());
    writer.key(QLatin1StringView("lineWidth"));
    writer.number(style.lineWidth());
    writer.key(QLatin1StringView("pointColor"));
    writer.string(style.pointColor());
    writer.key(QLatin1StringView("pointSize"));
    writer.number(style.pointSize());
    writer.key(QLatin1StringView("selectedLineColor"));
    writer.string(style.selectedLineColor());
    writer.key(QLatin1StringView("selectedLineWidth"));
    writer.number(style.selectedLineWidth());
    writer.key(QLatin1StringView("showLabels"));
    writer.boolean(style.showLabels());
    writer.endObject();
}

// Applies the members of the object to a copy of the base. The base is taken by value, so the
// caller's style is not touched. Members with unknown names are ignored, and an empty object still
// runs every setter with the base's own values.
InteropStyleJson::GisLayerStyle InteropStyleJson::styleFromJson(const QJsonObject& json, GisLayerStyle base)
{
    // Another name for the copy, so each fallback below is read from the same style that is being
    // changed.
    GisLayerStyle& s = base;
    s.setFillColor(stringMember(json, QStringLiteral("fillColor"), s.fillColor()));
    // With a base opacity of 200, {"fillOpacity": 64} sets 64, while {"fillOpacity": "64"} sets
    // 200 again.
    s.setFillOpacity(intMember(json, QStringLiteral("fillOpacity"), s.fillOpacity()));
    s.setLineColor(stringMember(json, QStringLiteral("lineColor"), s.lineColor()));
    s.setLineWidth(floatMember(json, QStringLiteral("lineWidth"), s.lineWidth()));
    s.setPointColor(stringMember(json, QStringLiteral("pointColor"), s.pointColor()));
    s.setPointSize(floatMember(json, QStringLiteral("pointSize"), s.pointSize()));
    s.setSelectedLineColor(stringMember(json, QStringLiteral("selectedLineColor"), s.selectedLineColor()));
    s.setSelectedLineWidth(floatMember(json, QStringLiteral("selectedLineWidth"), s.selectedLineWidth()));
    s.setShowLabels(boolMember(json, QStringLiteral("showLabels"), s.showLabels()));
    s.setLabelField(stringMember(json, QStringLiteral("labelField"), s.labelField()));
    s.setLabelColor(stringMember(json, QStringLiteral("labelColor"), s.labelColor()));
    s.setLabelFontSize(floatMember(json, QStringLiteral("labelFontSize"), s.labelFontSize()));
    s.setLabelHaloEnabled(boolMember(json, QStringLiteral("labelHaloEnabled"), s.labelHaloEnabled()));
    s.setLabelHaloColor(stringMember(json, QStringLiteral("labelHaloColor"), s.labelHaloColor()));
    s.setLabelHaloWidth(floatMember(json, QStringLiteral("labelHaloWidth"), s.labelHaloWidth()));
    s.setLabelFontFamily(stringMember(json, QStringLiteral("labelFontFamily"), s.labelFontFamily()));
    s.setLabelBold(boolMember(json, QStringLiteral("labelBold"), s.labelBold()));
    s.setLabelItalic(boolMember(json, QStringLiteral("labelItalic"), s.labelItalic()));
    // Both scale limits are read independently: giving one of them leaves the other at the base's
    // value, and their order relative to each other is not compared here.
    s.setLabelMinVisibleScale(doubleMember(json, QStringLiteral("labelMinVisibleScale"), s.labelMinVisibleScale()));
    s.setLabelMaxVisibleScale(doubleMember(json, QStringLiteral("labelMaxVisibleScale"), s.labelMaxVisibleScale()));
    s.setLabelAllowOverlap(boolMember(json, QStringLiteral("labelAllowOverlap"), s.labelAllowOverlap()));
    s.setLabelPriority(intMember(json, QStringLiteral("labelPriority"), s.labelPriority()));
    s.setLabelPriorityField(stringMember(json, QStringLiteral("labelPriorityField"), s.labelPriorityField()));
    s.setLabelAvoidObstacles(boolMember(json, QStringLiteral("labelAvoidObstacles"), s.labelAvoidObstacles()));
    s.setLabelObstacleWeight(doubleMember(json, QStringLiteral("labelObstacleWeight"), s.labelObstacleWeight()));
    s.setLabelMaxCandidatesPerFeature(intMember(
        json, QStringLiteral("labelMaxCandidatesPerFeature"), s.labelMaxCandidatesPerFeature()));
    // The fallback goes to int and the result comes back to the enum. The number is not compared
    // with the enumerators here, so any int in the text reaches the setter.
    s.setLabelPlacementMode(static_cast<LabelPlacementMode>(
        intMember(json, QStringLiteral("labelPlacementMode"), static_cast<int>(s.labelPlacementMode()))));
    s.setLabelOffsetX(floatMember(json, QStringLiteral("labelOffsetX"), s.labelOffsetX()));
    s.setLabelOffsetY(floatMember(json, QStringLiteral("labelOffsetY"), s.labelOffsetY()));
    s.setLabelRotationDegrees(floatMember(json, QStringLiteral("labelRotationDegrees"), s.labelRotationDegrees()));
    s.setLabelRepeatDistance(doubleMember(json, QStringLiteral("labelRepeatDistance"), s.labelRepeatDistance()));
    return base;
}

// Reads the text of a style that a host may leave out. No failure is reported: a caller that must
// tell a bad text from an absent one has to parse it itself.
InteropStyleJson::GisLayerStyle InteropStyleJson::styleFromOptionalJson(const wchar_t* json)
{
    // Trimmed first, so text made only of spaces or line breaks counts as absent and never reaches
    // the parser.
    const QString text = InteropBridge::fromWide(json).trimmed();
    if (text.isEmpty())
        return GisLayerStyle();
    // Holds no value when the text gives no object, and the default style is then returned whole,
    // with no members partly applied.
    const std::optional<QJsonObject> object = InteropJson::parseObject(text);
    return object ? styleFromJson(*object, GisLayerStyle()) : GisLayerStyle();
}

// 1e39 becomes positive infinity and -1e39 negative infinity, while 0.5 stays 0.5. Very small
// values such as 1e-60 take the plain cast and become zero.
float InteropStyleJson::narrowToFloat(double value)
{
    // NaN compares false here and so goes on to the cast, which keeps it NaN.
    if (std::abs(value) > static_cast<double>(std::numeric_limits<float>::max()))
        return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value > 0 ? 1 : -1));
    return static_cast<float>(value);
}

// Accepts 2147483647 and -2147483648, the ends of a 32-bit int, and refuses 2147483648. An empty
// result means "not an int", which intMember turns into its fallback.
std::optional<int> InteropStyleJson::wholeInt(double value)
{
    // An infinity equals its own truncation, so the whole-number test alone would let it through.
    // Both int limits are exact as doubles, so the comparisons do not round.
    if (!std::isfinite(value) || std::trunc(value) != value
        || value < static_cast<double>(std::numeric_limits<int>::min())
        || value > static_cast<double>(std::numeric_limits<int>::max()))
        return std::nullopt;
    // The tests above must come first: casting a double outside the int range is undefined
    // behaviour.
    return static_cast<int>(value);
}

} // namespace Quillmere::Viewer::Interop

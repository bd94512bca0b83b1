#pragma once

#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapePoint.h"
#include "viewer/QuillmereViewerExport.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <optional>

namespace Quillmere::Viewer::Interop {

// How the C interface writes and reads JSON. Every document goes out compact
// (no white space between tokens), with numbers in their shortest round-trip
// form and non-finite numbers as null; member order is the serialiser's.
class QUILLMERE_VIEWER_EXPORT InteropJson
{
public:
    using GisExtent = Core::Shapes::GisExtent;
    using GisShapePoint = Core::Shapes::GisShapePoint;

    // The member's value when it is a JSON boolean; the fallback for anything
    // else (missing, null, 0, "false", ...).
    static bool jsonBoolValue(const QJsonObject& object, const char* key, bool fallback);
    static QJsonObject pointToJsonObject(const GisShapePoint& point);
    static QJsonObject extentToJsonObject(const GisExtent& extent);

    // Compact text of a document.
    static QString toText(const QJsonObject& object);
    static QString toText(const QJsonArray& array);
    // The object a text holds, parsed as given (not trimmed); empty when the
    // text does not parse or holds something other than an object.
    static std::optional<QJsonObject> parseObject(const QString& text);

    // One member per attribute, each value through Qt's standard conversion.
    static QString attributesToJson(const QHash<QString, QVariant>& attributes);
    // Null or blank text is accepted as no attributes; text that does not
    // parse or is not an object gives no attributes with ok false.
    static QHash<QString, QVariant> attributesFromJson(const wchar_t* json, bool* ok);
    // Booleans, strings, null, arrays and objects as Qt converts them;
    // numbers that are whole and fit a 64-bit integer as qlonglong (so ids
    // beyond 2^53 survive), every other number as double.
    static QVariant variantFromJsonValue(const QJsonValue& value);
};

} // namespace Quillmere::Viewer::Interop

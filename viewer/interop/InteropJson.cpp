/*
 * Converts between the C interface's JSON text and Qt values. Outgoing points, extents and
 * attributes become QJsonObjects, which toText serialises; incoming attribute text goes through
 * parseObject and then, member by member, through variantFromJsonValue. Failures are reported by
 * an empty optional or the ok flag.
 */
#include "viewer/interop/InteropJson.h"

#include "viewer/interop/InteropBridge.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace Quillmere::Viewer::Interop {

bool InteropJson::jsonBoolValue(const QJsonObject& object, const char* key, bool fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isBool() ? value.toBool() : fallback;
}

QJsonObject InteropJson::pointToJsonObject(const GisShapePoint& point)
{
    // A NaN coordinate is written as null by the serialiser.
    return QJsonObject { { QStringLiteral("x"), point.x() }, { QStringLiteral("y"), point.y() } };
}

QJsonObject InteropJson::extentToJsonObject(const GisExtent& extent)
{
    return QJsonObject { { QStringLiteral("xMin"), extent.xMin() }, { QStringLiteral("yMin"), extent.yMin() },
        { QStringLiteral("xMax"), extent.xMax() }, { QStringLiteral("yMax"), extent.yMax() } };
}

QString InteropJson::toText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString InteropJson::toText(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

std::optional<QJsonObject> InteropJson::parseObject(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // A valid top-level array is refused too, while "{}" succeeds with an object without members.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QString InteropJson::attributesToJson(const QHash<QString, QVariant>& attributes)
{
    QJsonObject object;
    // The hash has no fixed order, but QJsonObject sorts its keys, so equal attributes give equal
    // text.
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    return toText(object);
}

QHash<QString, QVariant> InteropJson::attributesFromJson(const wchar_t* json, bool* ok)
{
    // Set to false up front, so the failure exit needs no write of its own; ok may be null.
    if (ok)
        *ok = false;
    const QString text = InteropBridge::fromWide(json).trimmed();
    QHash<QString, QVariant> result;
    if (text.isEmpty()) {
        if (ok)
            *ok = true;
        return result;
    }
    const std::optional<QJsonObject> object = parseObject(text);
    if (!object)
        return result;
    // A member that is null keeps its key, with an invalid QVariant as value.
    for (auto it = object->constBegin(); it != object->constEnd(); ++it)
        result.insert(it.key(), variantFromJsonValue(it.value()));
    if (ok)
        *ok = true;
    return result;
}

QVariant InteropJson::variantFromJsonValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array:
    case QJsonValue::Object:
        return value.toVariant();
    case QJsonValue::Double: {
        // The parser keeps whole numbers that fit 64 bits exactly; a double
        // would round those beyond 2^53 (database ids among them).
        const QVariant exact = value.toVariant();
        if (exact.typeId() == QMetaType::LongLong)
            return exact;
        const double number = value.toDouble();
        constexpr double twoTo63 = 9223372036854775808.0;
        // The upper bound is exclusive because 2^63 is one more than a qlonglong can hold, while
        // -2^63 just fits. So 3.0 becomes the integer 3, but 2.5 and 1e19 stay doubles.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -twoTo63 && number < twoTo63)
            return QVariant(static_cast<qlonglong>(number));
        return number;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        // Both leave the switch and give an invalid QVariant.
        break;
    }
    return {};
}

} // namespace Quillmere::Viewer::Interop

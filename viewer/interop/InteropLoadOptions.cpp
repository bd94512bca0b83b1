/*
 * Turns a host's JSON text into layer load options by starting from a complete set of defaults and
 * overwriting it member by member. The text is trimmed and parsed once, and blank or unparsable
 * text returns the defaults as they are. Numbers go through local range checks before they are
 * narrowed to integers, so a refused number leaves the value already in place. Nothing is kept
 * between calls.
 */
#include "viewer/interop/InteropLoadOptions.h"

#include "viewer/interop/InteropJson.h"
#include "viewer/interop/InteropStyleJson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <climits>
#include <cmath>
#include <optional>

namespace Quillmere::Viewer::Interop {

namespace {

// A whole number within the int range, else nothing.
std::optional<int> wholeInt(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 3.0 passes and 3.5 does not. Both int limits are exact as doubles, so 2147483647 passes
    // while 2147483648 is refused before the cast, which would be undefined for it.
    if (!std::isfinite(number) || number != std::trunc(number) || number < double(INT_MIN)
        || number > double(INT_MAX))
        return std::nullopt;
    return static_cast<int>(number);
}

// A pixel count truncated toward zero, when it is finite and its truncation
// fits a non-negative 64-bit integer: converting anything larger (1e300) or
// non-finite would be undefined.
std::optional<qint64> pixelCount(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 2^63 is exactly representable; every double below it truncates into
    // range, and so does anything above -1.
    constexpr double limit = 9223372036854775808.0;
    // -0.5 is accepted and becomes 0, -1 is refused, and 4096.9 becomes 4096. The upper test is >=
    // because 2^63 itself is one more than qint64 can hold.
    if (!std::isfinite(number) || number <= -1.0 || number >= limit)
        return std::nullopt;
    return static_cast<qint64>(number);
}

// Takes an int so that the range is checked before the value becomes an enumerator: 0 to 3 are
// cast, while -1 or 4 gives RTree.
InteropLoadOptions::SpatialIndexType knownIndexType(int value)
{
    return value >= 0 && value <= 3 ? static_cast<InteropLoadOptions::SpatialIndexType>(value)
                                    : InteropLoadOptions::SpatialIndexType::RTree;
}

} // namespace

InteropLoadOptions::LayerLoadOptions InteropLoadOptions::defaults(SpatialIndexType defaultIndexType)
{
    LayerLoadOptions options;
    options.spatialIndexType = knownIndexType(static_cast<int>(defaultIndexType));
    options.useSpatialIndex = true;
    options.buildFeatureSource = true;
    options.prepareRasterOverviews = true;
    options.rasterOverviewMinimumPixels = 4194304;
    options.rasterOverviewResampling = QStringLiteral("AVERAGE");
    options.rasterTileCacheEnabled = true;
    // Eight times the largest single item allowed below: 8 * 4194304 = 33554432.
    options.rasterTileCachePixelBudget = 33554432;
    options.rasterTileCacheMaximumItemPixels = 4194304;
    options.applyDefaultStyle = false;
    return options;
}

InteropLoadOptions::LayerLoadOptions InteropLoadOptions::fromJson(const QString& json, SpatialIndexType defaultIndexType)
{
    LayerLoadOptions options = defaults(defaultIndexType);
    const QString trimmed = json.trimmed();
    if (trimmed.isEmpty())
        return options;
    const std::optional<QJsonObject> parsed = InteropJson::parseObject(trimmed);
    if (!parsed)
        return options;
    const QJsonObject& object = *parsed;

    // Starts from the caller's type and is checked only after the member is read. The whole number
    // 9 therefore ends as RTree, while 1.5 or a string leaves the caller's type in force.
    int indexType = static_cast<int>(defaultIndexType);
    if (const std::optional<int> value = wholeInt(object.value(QLatin1String("spatialIndexType"))))
        indexType = *value;
    options.spatialIndexType = knownIndexType(indexType);

    // Each flag passes its current value as the fallback, so the defaults stay defined in one
    // place.
    options.useSpatialIndex = InteropJson::jsonBoolValue(object, "useSpatialIndex", options.useSpatialIndex);
    options.buildFeatureSource = InteropJson::jsonBoolValue(object, "buildFeatureSource", options.buildFeatureSource);
    options.prepareRasterOverviews
        = InteropJson::jsonBoolValue(object, "prepareRasterOverviews", options.prepareRasterOverviews);
    options.rasterTileCacheEnabled
        = InteropJson::jsonBoolValue(object, "rasterTileCacheEnabled", options.rasterTileCacheEnabled);
    options.applyDefaultStyle = InteropJson::jsonBoolValue(object, "applyDefaultStyle", options.applyDefaultStyle);

    if (const std::optional<qint64> value = pixelCount(object.value(QLatin1String("rasterOverviewMinimumPixels"))))
        options.rasterOverviewMinimumPixels = *value;
    // Any string is taken as it stands, even an empty one; whether it names a resampling method is
    // not checked here.
    if (const QJsonValue value = object.value(QLatin1String("rasterOverviewResampling")); value.isString())
        options.rasterOverviewResampling = value.toString();
    // Unlike the overview minimum above, which truncates 1000.5 to 1000, the two cache sizes
    // ignore a fraction altogether. Negative whole numbers are accepted.
    if (const std::optional<int> value = wholeInt(object.value(QLatin1String("rasterTileCachePixelBudget"))))
        options.rasterTileCachePixelBudget = *value;
    if (const std::optional<int> value = wholeInt(object.value(QLatin1String("rasterTileCacheMaximumItemPixels"))))
        options.rasterTileCacheMaximumItemPixels = *value;

    // Read whether or not it is applied, so a host sees the same option
    // either way.
    if (const QJsonValue value = object.value(QLatin1String("defaultStyle")); value.isObject())
        options.defaultStyle = InteropStyleJson::styleFromJson(value.toObject(), options.defaultStyle);
    return options;
}

} // namespace Quillmere::Viewer::Interop

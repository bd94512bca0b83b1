#include "formats/gdal/GdalRoutingGraphBuilder.h"

#include "core/routing/RoutingPoint.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/gdal/GdalVectorLayer.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QMap>
#include <QVariant>

#include <algorithm>
#include <memory>

namespace Quillmere::Formats::Common::Gdal {

using Core::Routing::RoutingPoint;
using Core::Shapes::GisAttributes;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapePart;
using Core::Shapes::GisShapePolyline;

namespace {

using RoadAttributes = QMap<QString, QVariant>;

// The keys RoutingGraph::buildFromPolylines reads.
const QString kSpeedKey = QStringLiteral("SPEED");
const QString kRoadNameKey = QStringLiteral("AD");

// Share of the progress that reading the dataset fills; converting the shapes
// fills the next twenty percent.
constexpr int kReadShare = 70;
constexpr int kConvertShare = 20;
constexpr qsizetype kProgressStride = 256;

// The dataset reader keeps unset and null fields as invalid values: no value
// at all.
bool hasValue(const QVariant& value)
{
    return value.isValid();
}

void copyFieldTo(RoadAttributes& attributes, const QString& field, const QString& key)
{
    if (field.isEmpty())
        return;
    const auto found = attributes.constFind(field);
    if (found != attributes.cend() && hasValue(found.value()))
        attributes.insert(key, found.value());
}

// The feature's attributes as the graph reads them: the chosen fields under
// "SPEED" and "AD", and the default speed for a road that has no speed or a
// null one. Left null, the graph would read such a speed as 0 and make the
// road impassable by travel time.
RoadAttributes roadAttributes(const GisAttributes& fields, const GdalRoutingGraphBuildOptions& options)
{
    RoadAttributes attributes;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        attributes.insert(it.key(), it.value());
    copyFieldTo(attributes, options.speedField, kSpeedKey);
    const auto speed = attributes.constFind(kSpeedKey);
    if (speed == attributes.cend() || !hasValue(speed.value()))
        attributes.insert(kSpeedKey, options.defaultSpeed);
    copyFieldTo(attributes, options.nameField, kRoadNameKey);
    return attributes;
}

QList<RoutingPoint> routingPoints(const GisShapePart& part)
{
    QList<RoutingPoint> points;
    points.reserve(part.size());
    for (const auto& point : part)
        points.append(RoutingPoint { point.x(), point.y() });
    return points;
}

} // namespace

GdalRoutingGraphBuildResult GdalRoutingGraphBuilder::buildFromPath(
    const QString& path, const GdalRoutingGraphBuildOptions& options)
{
    const std::function<void(int)>& report = options.progress;
    GdalRoutingGraphBuildResult result;
    if (report)
        report(0);

    std::function<void(int)> readProgress;
    if (report)
        readProgress = [&report](int percent) { report(std::clamp(percent, 0, 100) * kReadShare / 100); };
    GdalVectorDatasetContents contents = readVectorDataset(path, readProgress);
    result.featuresRead = contents.featureCount;

    const qsizetype shapeCount = qsizetype(contents.shapes.size());
    QList<QList<RoutingPoint>> polylines;
    QList<RoadAttributes> attributes;
    polylines.reserve(shapeCount);
    attributes.reserve(shapeCount);
    for (qsizetype i = 0; i < shapeCount; ++i) {
        // Each shape is released once converted, so the dataset is not held
        // twice at the peak.
        const std::unique_ptr<GisShape> shape = std::move(contents.shapes[size_t(i)]);
        const auto* polyline = dynamic_cast<const GisShapePolyline*>(shape.get());
        if (polyline == nullptr) {
            ++result.skippedNonPolyline;
        } else {
            // Parts of one feature share one attribute map.
            RoadAttributes shared;
            bool sharedBuilt = false;
            for (const GisShapePart& part : polyline->parts()) {
                if (part.size() < 2) {
                    ++result.skippedInvalidPolyline;
                    continue;
                }
                if (!sharedBuilt) {
                    shared = roadAttributes(shape->attributes(), options);
                    sharedBuilt = true;
                }
                polylines.append(routingPoints(part));
                attributes.append(shared);
                ++result.polylinesAccepted;
            }
        }
        if (report && i % kProgressStride == 0)
            report(int(std::clamp<qint64>(kReadShare + qint64(i) * kConvertShare / shapeCount, 0, 100)));
    }

    result.graph.buildFromPolylines(polylines, attributes, options.snapTolerance, options.bidirectional);
    if (report)
        report(100);
    return result;
}

GdalRoutingGraphBuildResult GdalRoutingGraphBuilder::buildFromLayer(
    const GisLayerGdalVector& layer, const GdalRoutingGraphBuildOptions& options)
{
    return buildFromPath(layer.path(), options);
}

} // namespace Quillmere::Formats::Common::Gdal

#include "formats/gdal/GdalRoutingGraphBuilder.h"

#include "core/routing/RoutingPoint.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/gdal/GdalVectorLayer.h"
#include "formats/gdal/GdalVectorRowScan.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QMap>
#include <QVariant>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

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

// Reads the chosen layers of a dataset into shapes, as readVectorDataset reads
// the first one: one shape per feature whose geometry converts, in read order
// (layers in ascending dataset index), with every field of its layer as an
// attribute; the count is the layers' cheap counts where GDAL has them, else
// the features read. Progress as readVectorDataset reports it, over all the
// chosen layers.
GdalVectorDatasetContents readLayers(
    const QString& path, std::optional<int> sourceLayerIndex, const std::function<void(int)>& progress)
{
    if (progress)
        progress(0);
    GDALDatasetUniquePtr dataset = openVectorDatasetForReading(path);
    std::vector<OGRLayer*> chosen;
    if (!sourceLayerIndex) {
        if (OGRLayer* first = firstLayer(dataset.get()))
            chosen.push_back(first);
    } else {
        for (const auto& selected : GdalVectorRowScan::selectedLayers(*dataset, *sourceLayerIndex))
            chosen.push_back(selected.second);
    }
    if (chosen.empty())
        throw std::runtime_error(
            QStringLiteral("Vector dataset has no readable GDAL layer: %1").arg(path).toStdString());

    qint64 statedTotal = 0;
    for (OGRLayer* layer : chosen)
        statedTotal += std::max<qint64>(layer->GetFeatureCount(FALSE), 0);

    GdalVectorDatasetContents contents;
    qint64 featuresRead = 0;
    for (OGRLayer* layer : chosen) {
        const qint64 stated = std::max<qint64>(layer->GetFeatureCount(FALSE), 0);
        QList<QString> names;
        QList<int> fieldIndexes;
        const OGRFeatureDefn* definition = layer->GetLayerDefn();
        const int fieldCount = definition ? definition->GetFieldCount() : 0;
        for (int i = 0; i < fieldCount; ++i) {
            if (const OGRFieldDefn* fieldDefinition = definition->GetFieldDefn(i)) {
                names.append(QString::fromUtf8(fieldDefinition->GetNameRef()));
                fieldIndexes.append(i);
            }
        }
        layer->ResetReading();
        qint64 layerRead = 0;
        while (OGRFeatureUniquePtr feature { layer->GetNextFeature() }) {
            if (std::unique_ptr<GisShape> shape = shapeFromOgrFeature(*feature, names, fieldIndexes))
                contents.shapes.push_back(std::move(shape));
            ++layerRead;
            ++featuresRead;
            feature.reset();
            if (progress && statedTotal > 0 && (featuresRead % 1000 == 0 || featuresRead == statedTotal))
                progress(static_cast<int>(std::min(featuresRead * 95.0 / statedTotal, 95.0)));
        }
        contents.featureCount += stated >= 1 ? stated : layerRead;
    }
    dataset.reset();
    if (progress)
        progress(100);
    return contents;
}

QList<RoutingPoint> routingPoints(const GisShapePart& part)
{
    QList<RoutingPoint> points;
    points.reserve(part.size());
    for (const auto& point : part)
        points.append(RoutingPoint { point.x(), point.y() });
    return points;
}


// The graph over the chosen layers of the dataset at path: the layer at the
// source layer index, every layer for a negative one, the first layer
// without one.
GdalRoutingGraphBuildResult buildFromLayers(
    const QString& path, std::optional<int> sourceLayerIndex, const GdalRoutingGraphBuildOptions& options)
{
    const std::function<void(int)>& report = options.progress;
    GdalRoutingGraphBuildResult result;
    if (report)
        report(0);

    std::function<void(int)> readProgress;
    if (report)
        readProgress = [&report](int percent) { report(std::clamp(percent, 0, 100) * kReadShare / 100); };
    GdalVectorDatasetContents contents = readLayers(path, sourceLayerIndex, readProgress);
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

    result.graph.buildFromPolylines(
        polylines, attributes, options.snapTolerance, options.bidirectional, options.coordinates);
    if (report)
        report(100);
    return result;
}

} // namespace

GdalRoutingGraphBuildResult GdalRoutingGraphBuilder::buildFromPath(
    const QString& path, const GdalRoutingGraphBuildOptions& options)
{
    return buildFromLayers(path, std::nullopt, options);
}

GdalRoutingGraphBuildResult GdalRoutingGraphBuilder::buildFromLayer(
    const GisLayerGdalVector& layer, const GdalRoutingGraphBuildOptions& options)
{
    // The tables the layer shows, as its rows number them: the dataset's
    // first table may hold something else entirely (stops beside roads).
    return buildFromLayers(layer.path(), layer.sourceLayerIndex(), options);
}

} // namespace Quillmere::Formats::Common::Gdal

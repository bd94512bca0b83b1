// Hit tests and the feature selection through the C interface: the C
// arguments become the widget's searches and selection calls, and every hit
// goes out as the same JSON object, so a host parses one shape everywhere.

#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShape.h"
#include "core/shapes/GisShapePoint.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/FeatureHitTestResult.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropGeometryArrays.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QPoint>
#include <QPointF>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::FeatureSources::FeatureHitTestResult;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropGeometryArrays;

namespace {

// What a pixel tolerance of 0 or less means: the widget's own click radius.
constexpr int defaultTolerancePixels = 6;

int tolerancePixels(int tolerance)
{
    return tolerance <= 0 ? defaultTolerancePixels : tolerance;
}

// Screen coordinates kept where QRect's arithmetic (right = left + width - 1,
// normalising) cannot overflow an int; no screen comes near the limit.
int screenCoordinate(int value)
{
    constexpr int limit = std::numeric_limits<int>::max() / 4;
    return std::clamp(value, -limit, limit);
}

// The shape's bounding box. A point's is the point itself: the core pads a
// point's extent by a hair so that its indexes see an area, which a host
// would read as a box around a point feature.
GisExtent shapeExtent(const GisShape& shape)
{
    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape); point && !point->isEmpty())
        return GisExtent(point->x(), point->y(), point->x(), point->y());
    return shape.extent();
}

// A number as Qt's JSON writer gives it: the shortest text that reads back
// to the same double, null when not finite.
void appendNumber(QByteArray& out, double value)
{
    if (std::isfinite(value))
        out.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
    else
        out.append("null");
}

// Writes hit objects as compact JSON text: the members in key order, with
// the fixed members written directly (hits run to hundreds of thousands) and
// the texts and attribute values escaped and converted by Qt's JSON writer,
// so that the whole is the text of the equivalent Qt document.
class HitJsonWriter
{
public:
    explicit HitJsonWriter(const GisViewer& viewer)
        : m_viewer(viewer)
    {
    }

    void append(QByteArray& out, const FeatureHitTestResult& hit)
    {
        // A file feature is named to the host by its layer row + 1, as the
        // row calls and the edit calls name it, not by the record its
        // feature source found it under (a GeoPackage's FID).
        const int featureId = InteropBridge::hostFeatureIdOfHit(m_viewer, hit);
        QJsonObject attributes;
        const auto values = hit.attributes();
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            attributes.insert(it.key(), QJsonValue::fromVariant(it.value()));
        out.append("{\"attributes\":");
        out.append(QJsonDocument(attributes).toJson(QJsonDocument::Compact));
        out.append(",\"extent\":");
        if (hit.shape) {
            const GisExtent extent = shapeExtent(*hit.shape);
            out.append("{\"xMax\":");
            appendNumber(out, extent.xMax());
            out.append(",\"xMin\":");
            appendNumber(out, extent.xMin());
            out.append(",\"yMax\":");
            appendNumber(out, extent.yMax());
            out.append(",\"yMin\":");
            appendNumber(out, extent.yMin());
            out.append('}');
        } else {
            out.append("{}");
        }
        out.append(",\"featureId\":");
        out.append(QByteArray::number(featureId));
        out.append(hit.isProviderFeature ? ",\"isProviderFeature\":true" : ",\"isProviderFeature\":false");
        out.append(hit.isValid() ? ",\"isValid\":true" : ",\"isValid\":false");
        out.append(",\"layerIndex\":");
        out.append(QByteArray::number(hit.layerIndex));
        out.append(",\"layerName\":");
        out.append(layerNameText(hit.layer));
        out.append(",\"shapeId\":");
        out.append(QByteArray::number(hit.isProviderFeature ? featureId : hit.shape ? hit.shape->id() : -1));
        out.append(",\"shapeType\":");
        out.append(QByteArray::number(hit.shape ? static_cast<int>(hit.shape->shapeType()) : 0));
        out.append(",\"worldPoint\":{\"x\":");
        appendNumber(out, hit.worldPoint.x());
        out.append(",\"y\":");
        appendNumber(out, hit.worldPoint.y());
        out.append("}}");
    }

    QString text(const FeatureHitTestResult& hit)
    {
        QByteArray out;
        append(out, hit);
        return QString::fromUtf8(out);
    }

private:
    // The layer's name as a JSON string; hits come layer by layer, so the
    // last one is kept.
    const QByteArray& layerNameText(const GisLayerVector* layer)
    {
        if (layer != m_layer || m_layerName.isEmpty()) {
            const QByteArray array = QJsonDocument(QJsonArray { layer ? layer->name() : QString() })
                                         .toJson(QJsonDocument::Compact);
            m_layerName = array.mid(1, array.size() - 2);
            m_layer = layer;
        }
        return m_layerName;
    }

    const GisViewer& m_viewer;
    const GisLayerVector* m_layer = nullptr;
    QByteArray m_layerName;
};

// The hits the search finds as a JSON array; "[]" without a viewer or when
// anything fails on the way.
template <typename Search>
int copyHits(QuillmereViewerHandle handle, wchar_t* buffer, int capacity, Search&& search)
{
    return InteropGeometryArrays::writeText(
        buffer, capacity, QStringLiteral("[]"), [&]() -> std::optional<QString> {
            GisViewer* viewer = InteropBridge::viewerFrom(handle);
            if (!viewer)
                return std::nullopt;
            const QList<FeatureHitTestResult> hits = search(*viewer);
            // Written object by object into one compact array: the same text as
            // an array document, without holding every hit's object at once.
            HitJsonWriter writer(*viewer);
            QByteArray text("[");
            for (const FeatureHitTestResult& hit : hits) {
                if (text.size() > 1)
                    text.append(',');
                writer.append(text, hit);
            }
            text.append(']');
            return QString::fromUtf8(text);
        });
}

// Runs the top-feature search at a screen point and, when it hit a feature,
// hands it to the selection change; false on a miss.
template <typename Change>
bool changeSelectionAt(QuillmereViewerHandle handle, int tolerance, double x, double y, Change&& change)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer)
            return false;
        const FeatureHitTestResult hit
            = viewer->hitTestTopFeatureAt(QPointF(x, y), tolerancePixels(tolerance));
        if (!hit.isValid())
            return false;
        change(*viewer, hit);
        return true;
    });
}

} // namespace

extern "C" {

int QuillmereViewer_HitTestFeaturesAtJson(
    QuillmereViewerHandle handle, int tolerancePx, wchar_t* buffer, int capacity, double x, double y)
{
    return copyHits(handle, buffer, capacity, [&](GisViewer& viewer) {
        return viewer.hitTestFeaturesAt(QPointF(x, y), tolerancePixels(tolerancePx));
    });
}

int QuillmereViewer_HitTestFeaturesJson(
    QuillmereViewerHandle handle, wchar_t* buffer, int capacity, double x, double y, double tolerance)
{
    return copyHits(handle, buffer, capacity, [&](GisViewer& viewer) {
        // A NaN tolerance is no distance at all, like a negative one.
        if (!(tolerance >= 0.0))
            return QList<FeatureHitTestResult>();
        return viewer.hitTestFeatures(GisShapePoint(x, y), tolerance);
    });
}

int QuillmereViewer_HitTestFeaturesInScreenRectJson(
    QuillmereViewerHandle handle, int left, int top, int right, int bottom, wchar_t* buffer, int capacity)
{
    return copyHits(handle, buffer, capacity, [&](GisViewer& viewer) {
        const QRect rect(QPoint(screenCoordinate(left), screenCoordinate(top)),
            QPoint(screenCoordinate(right), screenCoordinate(bottom)));
        return viewer.hitTestFeaturesInScreenRect(rect.normalized());
    });
}

int QuillmereViewer_HitTestFeaturesInExtentJson(QuillmereViewerHandle handle, wchar_t* buffer, int capacity,
    double xMin, double yMin, double xMax, double yMax)
{
    return copyHits(handle, buffer, capacity,
        [&](GisViewer& viewer) { return viewer.hitTestFeaturesInExtent(GisExtent(xMin, yMin, xMax, yMax)); });
}

int QuillmereViewer_HitTestFeatureCountInExtent(
    QuillmereViewerHandle handle, double xMin, double yMin, double xMax, double yMax)
{
    return InteropBridge::guarded(0, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer)
            return 0;
        const qsizetype count = viewer->hitTestFeatureCountInExtent(GisExtent(xMin, yMin, xMax, yMax));
        return static_cast<int>(std::min<qsizetype>(count, std::numeric_limits<int>::max()));
    });
}

int QuillmereViewer_HitTestTopFeatureAtJson(
    QuillmereViewerHandle handle, int tolerancePx, wchar_t* buffer, int capacity, double x, double y)
{
    const QString text = InteropBridge::guarded(QString(), [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer)
            return QStringLiteral("{}");
        try {
            return HitJsonWriter(*viewer).text(
                viewer->hitTestTopFeatureAt(QPointF(x, y), tolerancePixels(tolerancePx)));
        } catch (...) {
            // A search that failed answers as one that found nothing.
            return HitJsonWriter(*viewer).text(FeatureHitTestResult());
        }
    });
    return InteropBridge::guarded(0, [&] { return InteropBridge::copyString(text, buffer, capacity); });
}

bool QuillmereViewer_SelectTopFeatureAt(QuillmereViewerHandle handle, int tolerancePx, double x, double y)
{
    return changeSelectionAt(handle, tolerancePx, x, y,
        [](GisViewer& viewer, const FeatureHitTestResult& hit) { viewer.setSelectedFeature(hit); });
}

bool QuillmereViewer_AddTopFeatureToSelectionAt(
    QuillmereViewerHandle handle, int tolerancePx, double x, double y)
{
    return changeSelectionAt(handle, tolerancePx, x, y,
        [](GisViewer& viewer, const FeatureHitTestResult& hit) { viewer.addSelectedFeature(hit); });
}

bool QuillmereViewer_ToggleTopFeatureSelectionAt(
    QuillmereViewerHandle handle, int tolerancePx, double x, double y)
{
    return changeSelectionAt(handle, tolerancePx, x, y,
        [](GisViewer& viewer, const FeatureHitTestResult& hit) { viewer.toggleSelectedFeature(hit); });
}

int QuillmereViewer_SelectFeaturesInScreenRect(
    QuillmereViewerHandle handle, int x, int y, int width, int height, int mode)
{
    return InteropBridge::guarded(0, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer || width < 1 || height < 1)
            return 0;
        const QRect rect(screenCoordinate(x), screenCoordinate(y),
            std::min(width, std::numeric_limits<int>::max() / 4),
            std::min(height, std::numeric_limits<int>::max() / 4));
        // The whole search runs before the selection changes, so a failure
        // in it leaves the selection as it was. The hits then go in as one
        // change, heard once by the host after the last of them, so its
        // callback never runs while hits are still to be applied.
        QList<FeatureHitTestResult> hits = viewer->hitTestFeaturesInScreenRect(rect);
        if (mode == 0)
            viewer->setSelectedFeatures(std::move(hits));
        else if (mode == 2)
            viewer->toggleSelectedFeatures(std::move(hits));
        else
            viewer->addSelectedFeatures(std::move(hits));
        return viewer->selectedFeatureCount();
    });
}

void QuillmereViewer_ClearSelectedFeatures(QuillmereViewerHandle handle)
{
    InteropBridge::guarded([&] {
        if (GisViewer* viewer = InteropBridge::viewerFrom(handle))
            viewer->clearSelectedFeatures();
    });
}

int QuillmereViewer_GetSelectedFeatureCount(QuillmereViewerHandle handle)
{
    return InteropBridge::guarded(0, [&] {
        const GisViewer* viewer = InteropBridge::viewerFrom(handle);
        return viewer ? viewer->selectedFeatureCount() : 0;
    });
}

bool QuillmereViewer_ZoomToSelectedFeatures(QuillmereViewerHandle handle)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        return viewer && viewer->zoomToSelectedFeatures();
    });
}

int QuillmereViewer_GetSelectedFeaturesJson(QuillmereViewerHandle handle, wchar_t* buffer, int capacity)
{
    // A copy of the selection, whose attributes are read now.
    return copyHits(handle, buffer, capacity, [](GisViewer& viewer) { return viewer.selectedFeatures(); });
}

} // extern "C"

#pragma once

#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/layers/GisLayer.h"
#include "core/layers/GisLayerStyle.h"
#include "core/layers/GisLayerVector.h"
#include "core/routing/RoutingCostMetric.h"
#include "core/routing/RoutingGraph.h"
#include "core/routing/RoutingNearestNodeResult.h"
#include "core/routing/RoutingNodeIndex.h"
#include "core/routing/RoutingRoute.h"
#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolyline.h"
#include "core/spatial/SpatialIndexType.h"
#include "core/symbology/GisDefaultSymbolStyles.h"
#include "viewer/FeatureValueOverlay.h"
#include "viewer/GisViewerRouteResult.h"
#include "viewer/GisViewerRoutingBuildOptions.h"
#include "viewer/GisViewerTool.h"
#include "viewer/LayerEntry.h"
#include "viewer/QuillmereViewerExport.h"
#include "viewer/RouteResultVectorLayer.h"
#include "viewer/SelectionMembership.h"
#include "viewer/ShapeEntry.h"
#include "viewer/feature_sources/FeatureHitTestResult.h"
#include "viewer/feature_sources/GisFeatureGeometry.h"
#include "viewer/feature_sources/SpatialIndexPreparationState.h"
#include "viewer/rendering/LayerReadBandPolicy.h"
#include "viewer/rendering/LayerReadBanding.h"
#include "viewer/rendering/LayerRenderCacheEntry.h"
#include "viewer/rendering/RasterTilePreviewStats.h"
#include "viewer/rendering/RenderBackendPreference.h"
#include "viewer/rendering/RenderComposeJob.h"
#include "viewer/rendering/RenderComposeResult.h"
#include "viewer/rendering/RenderContext.h"
#include "viewer/rendering/RenderLayerTileJob.h"
#include "viewer/rendering/RenderLayerTilePlan.h"
#include "viewer/rendering/RenderLayerTileResult.h"
#include "viewer/rendering/RenderSnapshot.h"
#include "viewer/rendering/RenderTile.h"
#include "viewer/rendering/RenderTileCacheEntry.h"
#include "viewer/rendering/RenderWorkerPlan.h"

#include <QCache>
#include <QColor>
#include <QCursor>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QOpenGLWidget>
#include <QPen>
#include <QPoint>
#include <QPointF>
#include <QPolygonF>
#include <QRect>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QTimer;
class QXmlStreamAttributes;
class QXmlStreamReader;
class QXmlStreamWriter;

namespace Quillmere::Core::CoordinateSystems {
class CoordinateTransformer;
}
namespace Quillmere::Core::Layers {
class GisLayer;
class GisLayerRaster;
class GisLayerVector;
} // namespace Quillmere::Core::Layers
namespace Quillmere::Formats::Raster::Xyz {
class GisLayerXYZ;
} // namespace Quillmere::Formats::Raster::Xyz
namespace Quillmere::Formats::Raster::Wfs {
class GisLayerWFS;
} // namespace Quillmere::Formats::Raster::Wfs
namespace Quillmere::Core::Shapes {
class GisShape;
class GisShapePolygon;
} // namespace Quillmere::Core::Shapes
namespace Quillmere::Viewer::FeatureSources {
class GisFeatureSource;
}
namespace Quillmere::Viewer::Loading {
struct LayerLoadOptions;
}
namespace Quillmere::Viewer::Labeling {
class LabelEngine;
class LabelSettings;
struct LabelCollectStats;
} // namespace Quillmere::Viewer::Labeling
namespace Quillmere::Viewer::Rendering {
class IRenderBackend;
class JobLayerRead;
class SkiaGpuRenderBackend;
struct RenderJobDependencyState;
struct RenderMetrics;
struct RenderLayerMetrics;
} // namespace Quillmere::Viewer::Rendering

namespace Quillmere::Viewer {

struct GisViewerTestAccess;
class RoutingEdgeSnapIndex;
namespace Interop {
class InteropBridge;
}

// The map widget: the layer list, the view and its coordinate system, the
// interaction state and the render machinery of one map. Everything runs on
// the GUI thread except the const members that take a RenderContext, which
// render threads call while the GUI thread goes on; those read only their
// arguments, the shared feature sources and the members guarded by their own
// mutexes (the caches, the continuity log) or atomics (the generation).
//
// The viewer owns only the layers handed over as unique pointers; a layer
// given by reference stays its caller's, who frees it after removing it or
// after destroying the viewer. Removing layers and destroying the viewer wait
// for running render jobs first, so a caller may free a layer as soon as
// either returns.
class QUILLMERE_VIEWER_EXPORT GisViewer : public QOpenGLWidget
{
    Q_OBJECT
    Q_PROPERTY(bool VerboseMode READ verboseMode WRITE setVerboseMode)
    Q_PROPERTY(QString LoggingMode READ loggingModeName WRITE setLoggingModeName)
    Q_PROPERTY(bool RenderDebugWindow READ renderDebugWindow WRITE setRenderDebugWindow)
    Q_PROPERTY(bool RenderDebugFile READ renderDebugFile WRITE setRenderDebugFile)
    Q_PROPERTY(bool RenderStepLog READ renderStepLog WRITE setRenderStepLog)
    Q_PROPERTY(bool ShowFPS READ showFPS WRITE setShowFPS)
    Q_PROPERTY(bool ShowExtraInfo READ showExtraInfo WRITE setShowExtraInfo)
    Q_PROPERTY(bool UseHardwareAcceleration READ useHardwareAcceleration WRITE setUseHardwareAcceleration)
    Q_PROPERTY(
        QString RenderBackendPreference READ renderBackendPreferenceName WRITE setRenderBackendPreferenceName)
    Q_PROPERTY(QString CurrentRenderBackend READ currentRenderBackendName NOTIFY renderBackendChanged)
    Q_PROPERTY(double MapScale READ getMapScale)
    Q_PROPERTY(QColor MapBackgroundColor READ mapBackgroundColor WRITE setMapBackgroundColor)

public:
    using GisExtent = Core::Shapes::GisExtent;
    using GisShape = Core::Shapes::GisShape;
    using GisShapePoint = Core::Shapes::GisShapePoint;
    using GisLayer = Core::Layers::GisLayer;
    using GisLayerVector = Core::Layers::GisLayerVector;
    using GisLayerStyle = Core::Layers::GisLayerStyle;
    using CoordinateSystem = Core::CoordinateSystems::CoordinateSystem;
    using CoordinateTransformer = Core::CoordinateSystems::CoordinateTransformer;
    using SpatialIndexType = Core::Spatial::SpatialIndexType;
    using GisSymbolTheme = Core::Symbology::GisSymbolTheme;
    using GisFeatureSource = FeatureSources::GisFeatureSource;
    using FeatureHitTestResult = FeatureSources::FeatureHitTestResult;
    using SpatialIndexPreparationState = FeatureSources::SpatialIndexPreparationState;
    using LayerLoadOptions = Loading::LayerLoadOptions;
    using RenderContext = Rendering::RenderContext;
    using RenderBackendPreference = Rendering::RenderBackendPreference;

    class RenderWorkerPool;
    // The records a layer drew in its last verbose render, kept to compare
    // the next render of the same layer with.
    struct FeatureContinuitySnapshot
    {
        int generation = -1;
        GisExtent extent;
        QHash<int, GisExtent> featureExtents;
    };

    explicit GisViewer(QWidget* parent = nullptr);
    ~GisViewer() override;

    GisViewer(const GisViewer&) = delete;
    GisViewer& operator=(const GisViewer&) = delete;

    bool event(QEvent* event) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // ---- Layer list (index 0 is the top layer) ----
    void addLayer(const GisLayer& layer, std::shared_ptr<GisFeatureSource> source);
    void addLayer(const GisLayer& layer);
    void addLayer(const GisLayerVector* layer);
    void addLayer(const GisLayer* layer);
    void addLayer(std::unique_ptr<GisLayer>&& layer, std::shared_ptr<GisFeatureSource> source);
    void addLayer(std::unique_ptr<GisLayer>&& layer);
    void addLayer(std::unique_ptr<GisLayer>& layer, std::shared_ptr<GisFeatureSource> source);
    void addLayer(std::unique_ptr<GisLayer>& layer);
    bool addLayerFromPath(const QString& path, const LayerLoadOptions& options, QString* errorMessage);
    bool addLayerFromPath(const QString& path, QString* errorMessage);
    int addOpenStreetMapLayer(bool localCacheEnabled);
    int layerCount() const;
    GisLayer* mapLayerAt(int index) const;
    GisLayer* mapLayerByName(const QString& name) const;
    int mapLayerIndex(const GisLayer* layer) const;
    GisLayerVector* layerAt(int index) const;
    bool isLayerDirty(int index) const;
    int layerShapeType(int index) const;
    bool removeLayer(int index);
    bool removeLayerByName(const QString& name);
    bool moveLayer(int from, int to);
    bool setLayerVisible(int index, bool visible);
    void clearLayers();
    void clearAll();
    // Redraws every layer. A file layer whose files changed since its
    // source opened them (another program wrote, replaced or appended to
    // them) is opened again first, layer and source, so that its extent,
    // count, drawing, hits and attributes all come from the new version;
    // one whose files did not change costs a stat() per file and is not
    // read again. A layer whose own read is older than its files (a refused
    // commit opened its source anew) is opened again too. A layer in an edit
    // session keeps what it has, except a session whose edits no commit can
    // place (refused for a file changed under its rows): it is rolled back
    // (layerEditSessionRolledBack, layerEditStateChanged) and the layer
    // opened again, so that a new session can commit.
    // Web tile layers ask again at once for the tiles whose downloads
    // failed (a still view does not ask for them otherwise).
    void refreshLayers();
    SpatialIndexType spatialIndexType() const;
    void setSpatialIndexType(SpatialIndexType type);
    void setMapStyle(GisSymbolTheme theme, bool applyToLayers);
    QString layerDisplayText(int index) const;
    void notifyIndexCreating(const QString& layerName);
    void notifyIndexCreated(const QString& layerName);
    void notifyIndexLoaded(const QString& layerName);
    static QString layerDisplayName(const GisLayer& layer);
    static QString layerPath(const GisLayer& layer);
    static std::shared_ptr<GisFeatureSource> createFeatureSourceForLayer(const GisLayer& layer,
        SpatialIndexType type, const std::function<void(int)>& progress,
        const std::function<void(SpatialIndexPreparationState)>& indexState);

    // ---- Projects ----
    // A project file is one XML document holding the view and the ordered
    // layers, each as a reference to its data or web service with its display
    // settings, style and renderer. Saving changes nothing in the viewer and
    // emits nothing; the file is replaced only when the whole document was
    // written. Opening parses the file and opens every layer first; only
    // then is the current map replaced, so a broken project costs nothing.
    bool saveProject(const QString& path) const;
    bool openProject(const QString& path, const std::function<void(int, const QString&)>& progress);
    bool openProject(const QString& path);
    void closeProject();
    // One "project.serialization" row; a failure (status "error" or an
    // error text) is an error row, written in every mode, the others only in
    // verbose mode.
    static void writeProjectSerializationLog(const QString& action, const QString& status,
        const QString& path, qint64 elapsedMs, int layerCount, const QString& error);
    static QString layerTypeForLayer(const GisLayer& layer, const QString& path);
    static QString layerTypeForPath(const QString& path);
    // The path relative to the project file's folder; a relative path is
    // first taken in the working folder. Empty without a project path; a
    // virtual file or a connection string comes back as given.
    static QString relativeProjectPath(const QString& projectPath, const QString& path);
    // The data a file layer of a project opens: the relative path joined to
    // the project file's folder when that file exists (data copied or moved
    // with the project), else the stored path as it is.
    static QString resolveProjectLayerPath(
        const QString& projectPath, const QString& path, const QString& relativePath);
    // The tile-cache folder a project names, or empty for the layer's default
    // cache: a folder that is not inside the project file's folder (or any
    // folder when the project path is empty) is not trusted with writes.
    static QString resolveProjectDirectoryPath(
        const QString& projectPath, const QString& directory, const QString& relativeDirectory);
    static QString spatialIndexTypeText(SpatialIndexType type);
    static bool parseBoolAttribute(
        const QXmlStreamAttributes& attributes, const QString& name, bool fallback);
    static int parseIntAttribute(const QXmlStreamAttributes& attributes, const QString& name, int fallback);
    static double parseDoubleAttribute(
        const QXmlStreamAttributes& attributes, const QString& name, double fallback);
    static QString parseStringAttribute(
        const QXmlStreamAttributes& attributes, const QString& name, const QString& fallback);
    static SpatialIndexType parseSpatialIndexType(
        const QXmlStreamAttributes& attributes, const QString& name, SpatialIndexType fallback);
    static RenderBackendPreference parseRenderBackendPreferenceAttribute(
        const QXmlStreamAttributes& attributes, const QString& name, RenderBackendPreference fallback);
    static void writeStyleXml(QXmlStreamWriter& writer, const GisLayerStyle& style);
    static void readStyleElement(QXmlStreamReader& reader, GisLayerStyle& style);
    static void writeSymbologyXml(
        QXmlStreamWriter& writer, const Core::Symbology::GisSymbolRenderer& renderer);
    static std::unique_ptr<Core::Symbology::GisSymbolRenderer> readSymbologyElement(
        QXmlStreamReader& reader, const GisLayerStyle& base);
    // Opens one project layer; failures arrive as exceptions.
    static void openProjectLayer(
        GisLayer& layer, const QXmlStreamAttributes& attributes, const std::function<void(int)>& progress);
    static void openProjectLayer(GisLayer& layer, const std::function<void(int)>& progress);
    // The unopened layer for a data file; throws when no format takes it.
    static std::unique_ptr<GisLayer> createProjectLayerForPath(const QString& path);
    static int projectProgressValue(int completed, int total, int current);
    static int projectPhaseProgress(int start, int end, int completed, int total, int current);
    // The unopened web-service layer of a project layer element; the XYZ
    // builder throws when the element holds no URL template. A tile cache
    // folder is taken from the element only inside the project file's folder
    // (none without a project path).
    static std::unique_ptr<Formats::Raster::Xyz::GisLayerXYZ> createProjectXyzLayer(
        const QXmlStreamAttributes& attributes, const QString& projectPath);
    static std::unique_ptr<Formats::Raster::Xyz::GisLayerXYZ> createProjectWmsLayer(
        const QXmlStreamAttributes& attributes, const QString& projectPath = {});
    static std::unique_ptr<Formats::Raster::Xyz::GisLayerXYZ> createProjectWmtsLayer(
        const QXmlStreamAttributes& attributes, const QString& projectPath = {});
    static std::unique_ptr<Formats::Raster::Wfs::GisLayerWFS> createProjectWfsLayer(
        const QXmlStreamAttributes& attributes);

    // ---- Diagnostic texts and the render step log ----
    void writeRenderStepLog(
        int generation, const QString& step, long long elapsedMs, const QString& detail) const;
    static QString boolText(bool value);
    // "1" or "0": flags in step rows, which readers of the log sum.
    static QString diagnosticFlag(bool value);
    static QString diagnosticNumber(double value);
    static QString diagnosticExtent(const GisExtent& extent);
    static QString diagnosticRect(const QRect& rect);
    static QString diagnosticRectF(const QRectF& rect);
    static QString diagnosticSize(const QSize& size);
    static QString diagnosticContext(const RenderContext& context);

    // ---- View coordinate system and layer projection ----
    CoordinateSystem* coordinateSystem() const;
    void setCoordinateSystem(std::shared_ptr<CoordinateSystem> system);
    void adoptCoordinateSystemFromFirstLayer();
    bool canTransform(const GisLayer* layer) const;
    bool canTransform(const GisLayer* layer, const RenderContext& context) const;
    GisShapePoint projectPoint(const GisShapePoint& point, const GisLayer* layer) const;
    GisShapePoint projectPoint(const GisShapePoint& point, const GisLayer* layer,
        const RenderContext& context, const CoordinateTransformer* transformer) const;
    GisShapePoint projectPoint(
        const GisShapePoint& point, const GisLayer* layer, const RenderContext& context) const;
    GisShapePoint mapPointToLayerCrs(const GisShapePoint& point, const GisLayer* layer) const;
    double mapToleranceToLayerCrs(
        const GisShapePoint& viewPoint, double tolerance, const GisLayer* layer) const;
    GisExtent transformExtent(
        const GisExtent& extent, const CoordinateTransformer& transformer, int samplesPerEdge) const;
    GisExtent projectedVectorExtent(
        const GisLayerVector& layer, const CoordinateTransformer& transformer) const;
    GisExtent projectedExtent(const GisLayer& layer) const;
    GisExtent projectedExtent(const LayerEntry& entry) const;
    GisExtent layerProjectedExtent(int index) const;
    GisExtent calculateFullExtent() const;
    static std::shared_ptr<CoordinateSystem> cloneCoordinateSystem(const CoordinateSystem* system);
    static bool coordinateSystemsEquivalent(const CoordinateSystem* a, const CoordinateSystem* b);
    static GisExtent geographicAreaOfUse(const CoordinateSystem* system);
    // The area of use in the system's own coordinates: the bounding box of
    // the longitude/latitude area sampled along its edges into the system.
    // Empty when the system has none or no sample transforms. Any thread.
    static GisExtent areaOfUseInOwnUnits(const CoordinateSystem* system);
    static GisExtent intersectExtents(const GisExtent& a, const GisExtent& b);

    // ---- View transform ----
    GisExtent viewExtent() const;
    void setViewExtent(const GisExtent& extent);
    void resetViewExtent();
    void fullExtent();
    double scale() const;
    double pixelsPerMapUnit() const;
    double getMapScale() const;
    double horizontalPadding() const;
    double verticalPadding() const;
    QPointF worldToScreen(const GisShapePoint& point) const;
    QPointF worldToScreen(const GisShapePoint& point, const RenderContext& context) const;
    QPointF WorldToScreen(const GisShapePoint& point) const;
    GisShapePoint screenToWorld(const QPointF& point) const;
    GisShapePoint ScreenToWorld(const QPointF& point) const;
    GisExtent adjustExtentToViewport(const GisExtent& extent) const;
    bool zoomToLayer(int index);
    void zoomTo(const QRect& rect);
    void zoomAtPoint(const QPoint& point, double factor);
    void zoomIn(double factor);
    void zoomOut(double factor);
    void applyPendingWheelZoom();

    // ---- Tools (the handlers come with the interaction tools) ----
    GisViewerTool activeTool() const;
    void setActiveTool(GisViewerTool tool);
    static QCursor cursorForTool(GisViewerTool tool);
    static QRect normalizedRect(const QPoint& a, const QPoint& b);

    // ---- In-memory shapes and layers ----
    void addShape(const GisShape* shape, const GisLayerStyle& style);
    void addOwnedShape(std::unique_ptr<GisShape> shape, const GisLayerStyle& style);
    bool addWktShape(const QString& wkt, const GisLayerStyle& style);
    void clearShapes();
    int addPointLayer(const QString& name, QList<GisShapePoint> points, const GisLayerStyle& style,
        std::shared_ptr<CoordinateSystem> coordinateSystem);
    int addPolylineLayer(const QString& name, QList<QList<GisShapePoint>> lines, const GisLayerStyle& style,
        std::shared_ptr<CoordinateSystem> coordinateSystem);
    int addPolylineLayer(const QString& name, const Core::Shapes::GisShapePolyline& polyline,
        const GisLayerStyle& style, std::shared_ptr<CoordinateSystem> coordinateSystem);
    int addPolygonLayer(const QString& name, QList<QList<GisShapePoint>> rings, const GisLayerStyle& style,
        std::shared_ptr<CoordinateSystem> coordinateSystem);

    // ---- Hit testing ----
    QList<FeatureHitTestResult> hitTestFeatures(const GisShapePoint& worldPoint, double worldTolerance);
    QList<FeatureHitTestResult> hitTestFeaturesAt(const QPointF& screenPoint, int tolerancePixels);
    FeatureHitTestResult hitTestTopFeatureAt(const QPointF& screenPoint, int tolerancePixels);
    QList<FeatureHitTestResult> hitTestFeaturesInExtent(const GisExtent& worldExtent);
    QList<FeatureHitTestResult> hitTestFeaturesInScreenRect(const QRect& screenRect);
    // The number of hits hitTestFeaturesInExtent gives for the extent, found
    // without making them.
    qsizetype hitTestFeatureCountInExtent(const GisExtent& worldExtent);
    FeatureHitTestResult hitTestFirstFeatureInLayer(
        int layerIndex, const GisShapePoint& worldPoint, double worldTolerance);
    FeatureHitTestResult createHitTestResult(
        GisLayerVector* layer, GisShape* shape, int layerIndex, const GisShapePoint& point) const;
    FeatureHitTestResult createHitTestResult(GisLayerVector* layer, std::unique_ptr<GisShape> shape,
        int layerIndex, const GisShapePoint& point) const;
    static QList<GisShapePoint> featureGeometryPart(
        const FeatureSources::GisFeatureGeometry& geometry, int part);
    static GisExtent pointToleranceExtent(const GisShapePoint& point, double tolerance);
    static double distancePointToSegmentSquared(const QPointF& p, const QPointF& a, const QPointF& b);
    static bool sameFeatureHit(const FeatureHitTestResult& a, const FeatureHitTestResult& b);
    static std::unique_ptr<GisShape> createShapeFromFeatureGeometry(
        const FeatureSources::GisFeatureGeometry& geometry, int id);

    // ---- Selection ----
    int selectedFeatureCount() const;
    QList<FeatureHitTestResult> selectedFeatures() const;
    GisExtent selectedFeaturesExtent() const;
    void clearSelectedFeatures();
    void setSelectedFeature(const FeatureHitTestResult& hit);
    void addSelectedFeature(const FeatureHitTestResult& hit);
    void toggleSelectedFeature(const FeatureHitTestResult& hit);
    // Many hits as one change of the selection, in hit order: the selection
    // becomes the hits (each feature once), or each hit is added or toggled
    // as by the single calls. One selectionChanged and one repaint at the
    // end, when the single calls would have made any; none otherwise. The
    // hits are taken by value: a list handed over with std::move goes into
    // the selection without a copy of each hit.
    void setSelectedFeatures(QList<FeatureHitTestResult> hits);
    void addSelectedFeatures(QList<FeatureHitTestResult> hits);
    void toggleSelectedFeatures(QList<FeatureHitTestResult> hits);
    bool zoomToSelectedFeatures();
    void drawSelectionOverlay(QPainter& painter, const RenderContext& context) const;
    // The editing overlays above the map, in this order: the sketch with its
    // rubber band (and the snap marker), the preview of a feature move, the
    // vertex handles. GUI thread; they read only the widget's own state and
    // change nothing.
    void drawEditSketchOverlay(QPainter& painter) const;
    void drawEditSnapOverlay(QPainter& painter) const;
    void drawEditMoveOverlay(QPainter& painter, const RenderContext& context) const;
    void drawVertexEditOverlay(QPainter& painter, const RenderContext& context) const;

    // ---- Routing graph over a layer ----
    // Lengths are metres on the ground when the routing layer is in a
    // geographic system (longitude and latitude: each segment's great-circle
    // length), else in the layer's own units (metres for the usual projected
    // systems); routes are the shortest by those lengths, and travel times
    // are seconds. Speeds are km/h. Points and tolerances given here are in
    // view coordinates and units; a route's snap tolerance becomes layer
    // units around the start point (on longitude and latitude, that many
    // degrees of latitude on the ground in any direction). A nearest node's
    // distance is in layer units. GUI thread only.
    bool buildRoutingGraphForLayer(int layerIndex, const GisViewerRoutingBuildOptions& options);
    bool hasRoutingGraph() const;
    void clearRoutingGraph();
    int routingGraphLayerIndex() const;
    int routingGraphNodeCount() const;
    int routingGraphEdgeCount() const;
    const Core::Routing::RoutingGraph* routingGraph() const;
    Core::Routing::RoutingNearestNodeResult nearestRoutingNode(
        const GisShapePoint& viewPoint, double maxDistance) const;
    Core::Routing::RoutingRoute shortestRouteBetweenNodes(
        int fromNode, int toNode, Core::Routing::RoutingCostMetric metric, double speed) const;
    GisViewerRouteResult shortestRouteBetweenPoints(const GisShapePoint& start, const GisShapePoint& end,
        Core::Routing::RoutingCostMetric metric, double tolerance, double speed) const;
    std::unique_ptr<RouteResultVectorLayer> createRouteLayer(
        const GisViewerRouteResult& result, const QString& name) const;
    int addRouteLayer(const GisViewerRouteResult& result, const QString& name, bool zoomToRoute);
    GisViewerRouteResult addShortestRouteLayerBetweenPoints(const GisShapePoint& start,
        const GisShapePoint& end, Core::Routing::RoutingCostMetric metric, double tolerance, double speed,
        const QString& name, bool zoomToRoute);

private:
    // Grid over the graph's edge segments that finds the edge a point snaps
    // to without reading every edge; built with the graph, null without one.
    std::shared_ptr<const RoutingEdgeSnapIndex> routingEdgeSnapIndex;

public:
    // ---- Drawing a render context ----
    // These run on whichever thread owns the backend (render workers, the job
    // thread, or the GUI thread for immediate renders and export) and read
    // only the context, the layers it lists and the shared feature sources.
    // Every loop polls isRenderCancelled and stops once the render generation
    // has moved on; drawing never reports errors.
    bool isRenderCancelled(const RenderContext& context) const;
    RenderContext createRenderContext(int generation) const;
    // Background, the layers from the last entry (the bottom) to entry 0, the
    // overlay shapes, then the labels collected on the way.
    void renderMap(Rendering::IRenderBackend& backend, const RenderContext& context) const;
    void renderLayerPass(Rendering::IRenderBackend& backend, const LayerEntry& entry, int layerIndex,
        const RenderContext& context, Labeling::LabelEngine* labelEngine) const;
    void drawLayer(Rendering::IRenderBackend& backend, const LayerEntry& entry, int layerIndex,
        const RenderContext& context, Labeling::LabelEngine* labelEngine) const;
    // Draws a vector layer from its feature source; false when the source is
    // not open, so the caller draws the layer's own shapes instead.
    bool drawFeatureSourceLayer(Rendering::IRenderBackend& backend, const LayerEntry& entry, int layerIndex,
        const RenderContext& context, Labeling::LabelEngine* labelEngine) const;
    // The context's query extent in the layer's coordinate system: clipped to
    // the layer's extent (widened by a ten-millionth of its largest
    // coordinate, as a driver may round it to inside its data), and to the
    // view system's area of use for a geographic layer; empty when nothing of
    // the layer can be in view.
    GisExtent layerQueryExtent(const GisLayer* layer, const RenderContext& context) const;
    // The same without clipping to the layer's own extent.
    GisExtent layerViewportQueryExtent(const GisLayer* layer, const RenderContext& context) const;
    // Layer units per device pixel of a pass of the layer in the context
    // (map units per pixel, scaled by how the layer's system stretches the
    // view).
    double passUnitsPerPixel(const GisLayer& layer, const RenderContext& context) const;
    // The shared read a pass of a file-backed layer draws from: the job's
    // read of the layer when the context is a tile of a job (`window` = the
    // tile's window of it), else a read of the pass's own window (`window`
    // = 0). Not yet read: complete() reads it. Null when the layer's source
    // does not read windows in parts.
    std::shared_ptr<Rendering::JobLayerRead> layerReadForPass(const LayerEntry& entry, int layerIndex,
        const RenderContext& context, const GisExtent& layerExtent, double unitsPerPixel, int& window) const;
    // A pass's shared read, read: the read (null when there is none, or when
    // the pass must read on its own), the pass's window in it, whether it is
    // complete or was cancelled with the render, and which of the job's
    // reads it is, if any (else the pass's own read). A
    // job's read of all tiles that would take more memory than the budget
    // leaves is remembered for the layer at that scale and gives way to
    // reads of bands of tiles; the pass then reads from its band's.
    struct PassLayerRead
    {
        std::shared_ptr<Rendering::JobLayerRead> read;
        int window = -1;
        bool complete = false;
        bool cancelled = false;
        bool ofJob = false;
        int bandingVersion = 0;
        int band = 0;
    };
    PassLayerRead readLayerForPass(const LayerEntry& entry, int layerIndex, const RenderContext& context,
        const GisExtent& layerExtent, double unitsPerPixel) const;
    // The read layerReadForPass gives, not read yet, and which it is.
    PassLayerRead passLayerRead(const LayerEntry& entry, int layerIndex, const RenderContext& context,
        const GisExtent& layerExtent, double unitsPerPixel) const;
    // How a job first cuts a layer's tiles into bands: one band unless the
    // layer's last read at this scale took more than the budget leaves.
    Rendering::LayerReadBanding firstBanding(
        const LayerEntry& entry, const Rendering::JobLayerReads& reads) const;
    // The memory the layer reads of the process may hold (see
    // Rendering::JobLayerRead), in bytes.
    static qint64 layerReadMemoryBudget();
    static void setLayerReadMemoryBudget(qint64 bytes);
    // The complete reads of a job, kept for the job that follows: one of the
    // same layer at the same scale (a pan) takes the screen geometry of the
    // records it shares from them instead of making it again. Any thread;
    // only reads of a job that is still current are kept.
    void keepLayerReads(const Rendering::JobLayerReads& reads) const;
    // Drops the kept reads (their layers' content, style or sources change).
    void clearKeptLayerReads() const;

    // ---- Feature labels ----
    // Layers and features become label candidates of a render's label engine
    // as the layers are drawn; after the last layer the engine's resolved
    // labels are drawn above everything. These run on the thread that draws
    // the render (fonts are measured there) and read only the context, its
    // layers' styles and the feature sources; hasVisibleLabels and
    // labelSettingsFromStyle also run on the job thread while it plans tiles.
    Labeling::LabelSettings labelSettingsFromStyle(const GisLayerStyle& style) const;
    // The feature's label: the field's value with white space simplified.
    // DXF layers fall back to the "text" field, then to "handle", and a
    // hatch's "SOLID" pattern name is no label. The values of the overlay,
    // where it has them, stand in for the entry's (attributeValueForFeature).
    QString labelTextForFeature(const LayerEntry& entry, int featureIndex,
        const Labeling::LabelSettings& settings, const FeatureValueOverlay& overlay = {}) const;
    // True when the text holds a letter or a digit.
    static bool hasInformativeLabelText(const QString& text);
    // The priority field's value rounded and clamped to 0..1000, else the
    // settings' priority.
    int labelPriorityForFeature(const LayerEntry& entry, int featureIndex,
        const Labeling::LabelSettings& settings, const FeatureValueOverlay& overlay = {}) const;
    // The most candidates a layer collects for a query of queryCount features
    // on a viewport of this size; 0 collects all.
    static int labelCollectionLimitForQuery(
        const QSize& viewport, int queryCount, const Labeling::LabelSettings& settings);
    // Whether the feature at offset of a query of `records` features has its
    // label collected when at most `limit` are: all of them up to the limit,
    // past it exactly `limit` spread evenly over the query, rather than the
    // query's first ones.
    static bool labelOffsetCollected(int offset, int limit, int records);
    // Measures, places and hands one drawn feature's label (and obstacle) to
    // the engine. featureIndex is the feature's row (0-based); every exit is
    // counted in stats. The text and priority are read with the overlay's
    // values standing in for the entry's.
    void collectFeatureLabelCandidate(Labeling::LabelEngine& engine, const LayerEntry& entry,
        const FeatureSources::GisFeatureGeometry& geometry, int featureIndex, const RenderContext& ctx,
        const CoordinateTransformer* transformer, const Labeling::LabelSettings& settings,
        Labeling::LabelCollectStats& stats, const FeatureValueOverlay& overlay = {}) const;
    // The same for a drawn shape the layer holds in memory: its geometry, its
    // id (as featureIndex + 1) and its own attributes, never a row of the
    // entry's source. A shape without an id is not labelled. The time taken
    // is added to the stats' collection times.
    void collectShapeLabelCandidate(Labeling::LabelEngine& engine, const LayerEntry& entry,
        const GisShape& shape, const RenderContext& ctx, const CoordinateTransformer* transformer,
        const Labeling::LabelSettings& settings, Labeling::LabelCollectStats& stats) const;
    // The most label obstacles a layer hands to the engine for a target of
    // this size: one per 96 square pixels, from 256 to 12000.
    static int labelObstacleLimit(const QSize& target);
    // Whether some visible vector layer shows labels at the context's scale.
    bool hasVisibleLabels(const RenderContext& ctx) const;
    void drawLabels(Rendering::IRenderBackend& backend, const Labeling::LabelEngine& engine,
        const RenderContext& ctx) const;

    // ---- Raster drawing ----
    // File rasters through their provider (a tile grid fixed to the source
    // pixels, or one warped window), web tile layers handed to drawXyzLayer.
    // With draw false nothing reaches the backend; tiles are still read (or,
    // in preview mode, looked up) and counted.
    void drawRasterLayer(Rendering::IRenderBackend& backend, const Core::Layers::GisLayerRaster& raster,
        int layerIndex, const RenderContext& context, Rendering::RasterTilePreviewStats* stats,
        bool draw) const;
    // Every visible file raster of the context straight onto a painter, tiles
    // from the provider's memory cache only: what painting shows while a
    // render still runs.
    Rendering::RasterTilePreviewStats drawFileRasterTilePreview(
        QPainter& painter, const RenderContext& context, bool draw) const;
    Rendering::RasterTilePreviewStats collectFileRasterTilePreviewStats(const RenderContext& context) const;

    // ---- Web tile drawing ----
    // Draws the tiles the layer's provider holds in memory and asks for the
    // missing ones in the background; never waits for the network.
    void drawXyzLayer(Rendering::IRenderBackend& backend, const Formats::Raster::Xyz::GisLayerXYZ& layer,
        int layerIndex, const RenderContext& context) const;

private:
    // The request epoch this viewer last took from a web tile layer's
    // provider and the tiles it was taken for. A draw of the same tiles
    // (zoom, range, tile size) under the provider's still current epoch
    // reuses it, so rendering an unchanged view again neither drops nor
    // queues anew the downloads still waiting for it.
    struct XyzRequestEpoch
    {
        quint64 epoch = 0;
        int zoom = -1;
        int tileSize = 0;
        QRect range;
    };
    quint64 xyzRequestEpoch(
        const Formats::Raster::Xyz::GisLayerXYZ& layer, int zoom, const QRect& range) const;
    mutable std::mutex xyzRequestEpochMutex;
    mutable QHash<const void*, XyzRequestEpoch> xyzRequestEpochs;

public:
    // ---- Shape drawing ----
    // The layer gives the shape's coordinate system (null: already in view
    // coordinates); a transformer, when given, goes from it to the context's.
    bool drawShapeIfVisible(Rendering::IRenderBackend& backend, const GisShape& shape,
        const GisLayerStyle& style, const GisLayer* layer, const RenderContext& context,
        const CoordinateTransformer* transformer, bool strokeOutline) const;
    bool drawShape(Rendering::IRenderBackend& backend, const GisShape& shape, const GisLayerStyle& style,
        const GisLayer* layer, const RenderContext& context, const CoordinateTransformer* transformer,
        bool strokeOutline) const;
    // One overlay shape outside any render (GUI thread).
    void drawShape(Rendering::IRenderBackend& backend, const ShapeEntry& entry) const;
    void renderShapeOverlayPass(Rendering::IRenderBackend& backend, const RenderContext& context) const;
    void drawPoint(Rendering::IRenderBackend& backend, const GisShapePoint& point, const GisLayerStyle& style,
        const GisLayer* layer, const RenderContext& context, const CoordinateTransformer* transformer) const;
    // The marker of a point of that style at a screen position.
    static void drawPointMarker(
        Rendering::IRenderBackend& backend, const QPointF& centre, const GisLayerStyle& style);
    void drawPolyline(Rendering::IRenderBackend& backend, const Core::Shapes::GisShapePolyline& polyline,
        const GisLayerStyle& style, const GisLayer* layer, const RenderContext& context,
        const CoordinateTransformer* transformer) const;
    void drawPolygon(Rendering::IRenderBackend& backend, const Core::Shapes::GisShapePolygon& polygon,
        const GisLayerStyle& style, const GisLayer* layer, const RenderContext& context,
        const CoordinateTransformer* transformer, bool strokeOutline) const;
    // The screen parts a polyline (its lines of two points or more) or a
    // polygon (its rings) is drawn from; none for other shapes.
    QList<QPolygonF> shapeScreenParts(const GisShape& shape, const GisLayer* layer,
        const RenderContext& context, const CoordinateTransformer* transformer) const;
    static void drawScreenLines(
        Rendering::IRenderBackend& backend, const QList<QPolygonF>& lines, const GisLayerStyle& style);
    static void drawScreenRings(Rendering::IRenderBackend& backend, const QList<QPolygonF>& rings,
        const GisLayerStyle& style, bool strokeOutline);
    void drawFeatureGeometry(Rendering::IRenderBackend& backend,
        const FeatureSources::GisFeatureGeometry& geometry, const GisLayerStyle& style, const GisLayer* layer,
        const RenderContext& context, const CoordinateTransformer* transformer) const;
    // The shapes a file-backed layer holds in memory (added while editing),
    // drawn over its feature-source pass. With a label engine, the drawn
    // shapes' labels, read from their own attributes, go to it as the
    // layer's style asks.
    bool drawInMemoryVectorLayerShapes(Rendering::IRenderBackend& backend, const GisLayerVector& layer,
        const RenderContext& context, Labeling::LabelEngine* labelEngine = nullptr) const;
    // The fill of polygons drawn in a style: its fill colour at its opacity.
    static QColor polygonFillColor(const GisLayerStyle& style);
    // One transformer from the layer's system to the context's for a whole
    // pass; null when the layer needs none or GDAL cannot make it (points are
    // then projected one by one, falling back to their own coordinates). The
    // drawing leaves out the points it cannot convert (beyond the domain of
    // the map's projection); it reports them in one warning row per layer
    // and pair of systems ("points.dropped" on "viewer.render.projection").
    std::unique_ptr<CoordinateTransformer> passTransformer(
        const GisLayer& layer, const RenderContext& context) const;
    // The shape's extent in the map's system, for culling against the query.
    GisExtent shapeMapExtent(const GisShape& shape, const GisLayer* layer, const RenderContext& context,
        const CoordinateTransformer* transformer) const;

    // ---- Screen-space geometry ----
    // World points of one part or ring to device pixels: projected, mapped,
    // thinned by the tolerance (pixels) and simplified.
    QPolygonF buildSimplifiedScreenPart(const QList<GisShapePoint>& points, const GisLayer* layer,
        const RenderContext& context, const CoordinateTransformer* transformer, double tolerance,
        bool closed) const;
    QPolygonF buildFeatureScreenPart(const QList<GisShapePoint>& points, int begin, int end,
        const GisLayer* layer, const RenderContext& context, const CoordinateTransformer* transformer,
        double minimumDistance, bool closed, double tolerance) const;
    QPolygonF buildFeatureScreenPartBulk(const QList<GisShapePoint>& points, int begin, int end,
        const RenderContext& context, const CoordinateTransformer* transformer, bool useTransformer,
        double minimumDistance, bool closed, double tolerance) const;
    // Douglas-Peucker in screen space.
    static QPolygonF simplifyScreenPoints(const QPolygonF& polygon, double tolerance, bool closed);
    // The points simplifyScreenPoints gives, appended to the list.
    static void appendSimplifiedScreenPoints(
        const QPolygonF& polygon, double tolerance, bool closed, std::vector<QPointF>& out);

    // ---- Feature symbology ----
    bool layerUsesFeatureDependentSymbology(const GisLayerVector& layer) const;
    GisLayerStyle symbolStyleForFeature(
        const GisLayerVector& layer, const GisShape& shape, const RenderContext& context) const;
    // A record of the entry's feature source; the overlay's values (a pending
    // edit of the record's row) stand in for the source's.
    GisLayerStyle symbolStyleForFeature(const LayerEntry& entry,
        const FeatureSources::GisFeatureGeometry& geometry, int featureIndex, const RenderContext& context,
        const FeatureValueOverlay& overlay = {}) const;
    // The style a whole pass draws with when it does not vary per feature:
    // the renderer's style when the layer has a renderer, else the layer's.
    GisLayerStyle layerStyleForPass(const GisLayerVector& layer, const RenderContext& context) const;
    // The overlay's value of the field when it has one, else the open feature
    // source's, else the layer's own row's.
    QVariant attributeValueForFeature(const LayerEntry& entry, int featureIndex, const QString& fieldName,
        const FeatureValueOverlay& overlay = {}) const;
    static QColor parseColor(const QString& text, const QColor& fallback);
    static QPen makeLinePen(const GisLayerStyle& style);
    // The pen a polygon too small to see is drawn with as a dot when its
    // layer styles each feature: its style's line pen widened by the
    // smallest drawn size, in its fill colour when the outline is invisible.
    static QPen tinyPolygonDotPen(QPen linePen, const QColor& fill);

    // ---- Render caches ----
    // Finished viewport tiles are kept by a text naming everything that
    // decides their pixels, so a later render of the same view with the same
    // inputs takes them from memory. Lookups and stores come from the pool
    // threads; each holds the cache mutex for its whole duration.
    QString renderTileCacheKey(const RenderContext& ctx, const QRect& rect) const;
    bool tryGetCachedRenderTile(
        const QString& key, int generation, bool preview, Rendering::RenderTile& tile);
    void storeCachedRenderTile(const QString& key, const Rendering::RenderTile& tile);
    void clearRenderTileCache();
    void clearLayerRenderCache();
    void clearScreenGeometryCache();
    // GUI thread: the layers and overlay shapes as the tile keys see them
    // (objects, order, visibility, content revision and style).
    QString renderLayerCacheSignature() const;
    static constexpr int renderTileCacheMaxEntries = 192;
    static constexpr long long renderTileCacheMaxPixels = 67108864;
    static constexpr long long renderTileCacheMaxTilePixels = 4194304;

    // ---- Render metrics and diagnostic logs ----
    // The record a job's threads fill, one layer entry per entry of the
    // context. GUI thread: it reads the live layers.
    std::shared_ptr<Rendering::RenderMetrics> createRenderMetrics(const RenderContext& context) const;
    // The job's row on "viewer.render.metrics", then its feature-continuity
    // steps; written at the end of every job, committed or cancelled. Both
    // return at once unless the logger is verbose.
    void writeRenderMetricsLog(const std::shared_ptr<Rendering::RenderMetrics>& metrics) const;
    void writeFeatureContinuityLog(int generation, const QList<Rendering::RenderLayerMetrics>& layers,
        bool preview, bool cancelled) const;

    // ---- Render worker pool ----
    // One row on "viewer.render.worker"; threadIndex -1 for rows of the pool
    // itself. Callable from any thread.
    static void writeRenderWorkerLog(
        const QString& event, int threadIndex, const QString& backendName, const QString& detail);

private:
    // Layers, their styles, renderers and visibility are read by render
    // threads without locks, so they change only inside a render input
    // mutation: rendering is suppressed, the generation moves on, the
    // debounce and tile refresh timers stop, and the running job is waited
    // for (bounded, without dispatching events); at the end the suppression
    // is put back, the caches are invalidated and a render is scheduled.
    // Mutations nest; the outermost end does the invalidation.
    class RenderInputMutation
    {
    public:
        RenderInputMutation(GisViewer& viewer, const QString& reason);
        ~RenderInputMutation();
        RenderInputMutation(const RenderInputMutation&) = delete;
        RenderInputMutation& operator=(const RenderInputMutation&) = delete;

    private:
        GisViewer& m_viewer;
    };
    void beginRenderInputMutation(const QString& reason);
    void endRenderInputMutation();
    // Waits until no pool job is active and no job thread holds a ticket,
    // then joins the job threads; false (after a warning row naming the
    // reason) when the limit passed.
    bool waitForRenderJobs(std::chrono::milliseconds limit, const QString& reason);
    // Joins the job threads that have set their end flag, or all of them
    // when `all` is set (for callers that know no ticket is held). Either
    // way the joined threads have nothing left but their exit. GUI thread.
    void joinRenderJobThreads(bool all);

    int renderInputMutationDepth = 0;
    bool renderSuppressedBeforeMutation = false;
    // Edit mutations (prepareForEditMutation) begun and not yet ended; the
    // one queued end step ends them all.
    int editMutationsAwaitingEnd = 0;

public:
    // ---- Render jobs and tiles ----
    // A render job draws one context in the background: its tiles are drawn
    // by the pool threads, each into an image of its own, and the finished set
    // is handed to the GUI thread. Tiles are rectangles in widget pixels; a
    // tile context keeps the whole view's transform and queries the tile's
    // world extent widened by a margin, so symbols crossing a seam are drawn
    // on both sides. The tiling members read only the context and may run on
    // any thread.
    static int renderTileSize(const RenderContext& context);
    static bool shouldUseSingleGpuRenderWorker(RenderBackendPreference preference, bool hardwareRequested);
    QList<QRect> createRenderTiles(const RenderContext& context) const;
    RenderContext createTileRenderContext(const RenderContext& context, const QRect& tile) const;
    GisExtent tileWorldExtent(const RenderContext& context, const QRect& tile) const;
    // Builds the spatial indexes of the context's visible in-memory vector
    // layers. Called on the GUI thread before the job starts, so that the
    // indexes are never built while hit tests query them.
    void prepareRenderCaches(const RenderContext& context) const;
    static Rendering::RenderWorkerPlan chooseRenderWorkerPlan(const Rendering::RenderWorkerPlanInput& input);
    // GUI thread: marks the viewer busy and starts the job thread; returns at
    // once.
    void startRenderJob(RenderContext context);

private:
    struct RenderTileWorkState;
    // The job thread's body: plans the tiles, has the pool draw them and
    // posts the end of the job to the GUI thread. forcedWorkers > 0 replaces
    // the worker count rules.
    void runRenderJob(RenderContext context, bool reportProgress, QElapsedTimer jobTimer, int forcedWorkers);
    // A pool thread's share of a job: takes tiles until none is left.
    void runTileWorker(RenderTileWorkState& state, std::unique_ptr<Rendering::IRenderBackend>& backend);
    // A tile of a layer-parallel job drawn layer by layer and published;
    // false when the tile must be drawn whole instead (no compose job, or a
    // composition that gave no image). True also for a tile abandoned because
    // its render was cancelled.
    bool drawLayerParallelTile(RenderTileWorkState& state, Rendering::IRenderBackend& backend,
        const RenderContext& tileContext, const QRect& rect, int tileIndex, const QElapsedTimer& tileTimer,
        bool fallback, const QString& fallbackReason);
    void publishRenderTile(RenderTileWorkState& state, const QImage& image, const QRect& rect, int tileIndex,
        long long elapsedMs, bool cacheable);
    void reportRenderTileProgress(RenderTileWorkState& state);
    void reportRenderBackend(const RenderTileWorkState& state, const Rendering::IRenderBackend& backend,
        bool fallback, const QString& fallbackReason);
    // GUI thread: the end of a job found obsolete after preparation, and the
    // end of a job that reached its tiles.
    void cancelRenderJob(const RenderContext& context, qint64 elapsedMs, bool reportProgress);
    void commitRenderJob(const RenderContext& context, qint64 elapsedMs, int expectedTiles,
        QList<Rendering::RenderTile> results, bool jobExternalComplete, bool reportProgress);
    // Pool threads a job uses; 0 lets the rules decide (tests force a count).
    int renderWorkerCountOverride = 0;
    // The generation whose incomplete tile set (not for missing web tiles)
    // was already followed by a render, so a tile that cannot be drawn at all
    // costs one retry, never a loop of renders.
    int incompleteFollowUpGeneration = -1;

public:
    // ---- Layer-parallel tiles ----
    // A tile may be drawn layer by layer: each visible layer into a
    // transparent tile-sized image of its own, on short-lived threads of the
    // tile (each with its own painter backend, joined before the tile goes
    // on), and the images stacked over the context's background colour.
    // Labels and overlay shapes are not drawn this way; a job that has them
    // draws its tiles whole. All run on render threads and read only their
    // arguments, the context and its layers.
    bool shouldUseLayerParallelRendering(const RenderContext& ctx, const Rendering::RenderLayerTilePlan& plan,
        bool singleGpuWorker, QString* reason) const;
    Rendering::RenderLayerTileResult renderLayerTileOffscreen(Rendering::IRenderBackend& backend,
        const Rendering::RenderLayerTileJob& job, const RenderContext& ctx) const;
    Rendering::RenderComposeResult renderLayerTileComposeSequential(Rendering::IRenderBackend& backend,
        const Rendering::RenderComposeJob& job, const Rendering::RenderLayerTilePlan& plan,
        const RenderContext& ctx) const;
    // Pixels a tile's world extent is widened by on every side: at least 8,
    // and as far as the largest symbol of the context's visible vector
    // layers and overlay shapes can reach from its feature, so symbols
    // crossing a seam are drawn whole on both sides.
    double tileQueryMargin(const RenderContext& context) const;
    // Two diagnostic gates of the render job; both always decline.
    bool shouldRunLayerTileSmokeDiagnostic(
        const RenderContext& ctx, const Rendering::RenderLayerTilePlan& plan, QString* reason) const;
    bool shouldRunLayerTilePassiveExecutionDiagnostic(
        const RenderContext& ctx, const Rendering::RenderLayerTilePlan& plan, QString* reason) const;

    // ---- Render scheduling ----
    void scheduleRender();
    void invalidateRenderCache(bool clearTileCache, bool clearLayerCache);
    void completeInteraction();
    // Starts a background render of the current view, or notes that one is
    // owed while a job runs.
    void requestAsyncRender();
    // A downloaded web tile arrived; a burst of arrivals leads to one
    // refresh decision.
    void queueExternalTileRefresh();
    // Whether the web tiles that arrived are worth a new render, and the
    // render when they are (the refresh timer's timeout).
    void decideExternalTileRefresh();
    // The render flags as a scheduling or commit decision sees them.
    Rendering::RenderJobDependencyState renderDependencyState(int generation, bool externalComplete) const;
    void releaseRetiredRenderObjectsIfIdle();
    void updateRenderSnapshotImmediately();
    bool shouldPaintDirectGpuFrame() const;
    void writeViewContinuityLog(int generation, const QString& reason, const GisExtent& before,
        const GisExtent& requested, const GisExtent& applied, const QPointF* screenAnchor,
        const GisShapePoint* worldAnchor, double factor, const QString& detail) const;

    // ---- Painting the widget ----
    // GUI thread only. A frame is composed from what is at hand: the
    // committed snapshot 1:1 when it was made for this generation and size,
    // else the best stale snapshot moved and scaled to the current view (or
    // the cached tiles of file rasters), then the progressive tiles, rubber
    // bands and overlays. No layer is queried while painting.
    void paintBufferedFrame();
    // Draws the interaction preview when it is newer and close enough to the
    // view, else the committed snapshot.
    void drawRenderSnapshot(QPainter& painter, const RenderContext& context) const;
    // Layers visible at the current scale: any raster, a file raster (not web
    // tiles), and anything else (a vector layer or web tiles).
    bool hasVisibleRasterLayer() const;
    bool hasVisibleFileRasterLayer() const;
    bool hasVisibleNonFileRasterLayer() const;
    void updateFpsCounter();
    void drawFpsOverlay(QPainter& painter) const;
    void drawExtraInfoOverlay(QPainter& painter) const;
    void drawMetricsOverlay(QPainter& painter) const;

    // ---- Job commit and snapshots ----
    // GUI thread only. A finished tile of the running generation joins the
    // progressive tiles (replacing one of the same rectangle) and the
    // interaction preview; tiles of older generations are dropped.
    void storeRenderTile(Rendering::RenderTile tile);
    void storeProgressiveRenderTile(const RenderContext& context, Rendering::RenderTile tile);
    void updateInteractionPreviewSnapshot(const RenderContext& context, const Rendering::RenderTile& tile);
    // Composes the progressive tiles of the context's generation into the
    // committed frame.
    void updateRenderSnapshot(const RenderContext& context);
    // Any thread: hands a finished tile of a job to the GUI thread.
    void postProgressiveRenderTile(const RenderContext& context, const Rendering::RenderTile& tile);
    // Draws a frame drawn for one view into another view, moved and scaled.
    void drawRenderSnapshotImage(QPainter& painter, const Rendering::RenderSnapshot& snapshot,
        const RenderContext& context, const QString& source, bool log) const;
    // A frame left incomplete (web tiles missing, a tile that could not be
    // drawn) is rendered again after a delay that doubles from 250 ms to
    // 8 s, so a tile server that never answers does not keep a core busy.
    // A complete commit and every invalidation start the delay afresh.
    void scheduleRenderBackoff(int generation);
    void resetRenderBackoff();
    // The delay is running for this generation: its end, not a repaint of
    // the stale frame, starts the next render, or a frame that fails every
    // time would be rendered again on every paint.
    bool renderBackoffPending(int generation) const;
    QTimer* renderBackoffTimer = nullptr;
    int renderBackoffMs = 0;
    int renderBackoffGeneration = -1;
    // Tests: every tile reports missing web tiles.
    std::atomic<bool> forceMissingExternalTiles { false };

    // ---- Render settings behind the properties ----
    QColor mapBackgroundColor() const;
    void setMapBackgroundColor(const QColor& color);
    bool verboseMode() const;
    void setVerboseMode(bool enabled);
    QString loggingModeName() const;
    void setLoggingModeName(const QString& name);
    bool renderDebugWindow() const;
    void setRenderDebugWindow(bool enabled);
    bool renderMetricsVisible() const;
    void setRenderMetricsVisible(bool visible);
    bool renderDebugFile() const;
    void setRenderDebugFile(bool enabled);
    bool renderStepLog() const;
    void setRenderStepLog(bool enabled);
    bool showFPS() const;
    void setShowFPS(bool show);
    double GetFPS() const;
    bool showExtraInfo() const;
    void setShowExtraInfo(bool show);
    QString extraInfoText() const;
    void setExtraInfoText(const QString& text);
    bool useHardwareAcceleration() const;
    void setUseHardwareAcceleration(bool enabled);
    RenderBackendPreference renderBackendPreference() const;
    void setRenderBackendPreference(RenderBackendPreference preference);
    QString renderBackendPreferenceName() const;
    void setRenderBackendPreferenceName(const QString& name);
    QString currentRenderBackendName() const;
    QString renderMetricsLogPath() const;
    void setRenderMetricsLogPath(const QString& path);
    QString renderStepLogPath() const;
    void setRenderStepLogPath(const QString& path);
    static QString renderBackendPreferenceText(RenderBackendPreference preference);
    static QString renderBackendPreferenceDisplayText(RenderBackendPreference preference);
    static RenderBackendPreference parseRenderBackendPreferenceText(
        const QString& text, RenderBackendPreference fallback);
    static QString defaultRenderStepLogPath();
    // Records the backend a worker resolved for a current render.
    void updateCurrentRenderBackend(const QString& name, bool hardware, bool fallback);
    QStringList renderBackendDiagnostics() const;
    void writeRendererStateLog(const QString& action, const QString& reason, const QString& backend,
        bool backendHardware, bool backendFallback) const;

    // ---- Image export and overview ----
    // GUI thread only: both read the live layer list and styles.
    //
    // The layers and overlay shapes drawn for any world extent (the view's
    // for the second form; an empty one stands for the layers' full extent)
    // into a new opaque image of the size, synchronously through the painter
    // backend. The extent is centred in the image at one scale for both
    // axes, over the map's background; an image of another shape shows more
    // of the map on two sides. The widget's render state (generation,
    // caches, frames) is left as it is and no signal is emitted. A null
    // image on failure, with the reason in errorMessage (cleared on success)
    // when given.
    QImage renderToImage(const QSize& size, const GisExtent& extent, QString* errorMessage) const;
    QImage renderToImage(const QSize& size, QString* errorMessage) const;
    // A thumbnail of the vector layers for a mini map: the extent stretched
    // over the target rectangle (each axis on its own), at most 2,500 of a
    // layer's shapes and 2,500 of its source's records, simplified, in the
    // layers' own styles. The painter's state is kept.
    void drawOverview(QPainter& painter, const QRectF& target, const GisExtent& extent) const;

    // ---- Editing, as far as the layer list keeps it consistent ----
    // Before an edit of layer data: starts a render input mutation whose end
    // runs from the event loop, after the edit made on the same call stack.
    void prepareForEditMutation(const QString& reason);
    int activeEditLayerIndex() const;
    bool setActiveEditLayerIndex(int index);
    void clearEditSketch();
    void cancelEditSketch();
    bool editSnappingEnabled() const;
    void setEditSnappingEnabled(bool enabled);
    double editSnappingTolerancePixels() const;
    // NaN and infinities are ignored; any other value is kept within 1 to 64.
    void setEditSnappingTolerancePixels(double pixels);
    void writeEditDiagnosticLog(
        const QString& event, const QString& status, const QString& detail, long long elapsedMs) const;
    bool hasActiveEditSketch() const;
    bool appendEditSketchPoint(const GisShapePoint& point);
    bool finishEditSketch();
    bool addPointToActiveEditLayer(const GisShapePoint& point);
    GisShapePoint snappedEditWorldPoint(const QPointF& screenPoint, bool* snapped);
    void updateEditSnapPreview(const QPointF& screenPoint);
    void clearEditSnapPreview();
    bool canMoveSelectedFeatures() const;
    bool moveSelectedFeaturesInEditLayer(double dx, double dy);
    bool hitTestEditableVertexAt(const QPointF& screenPoint, int tolerancePixels, FeatureHitTestResult& hit,
        int& part, int& vertex) const;
    bool hitTestEditableSegmentAt(const QPointF& screenPoint, int tolerancePixels, FeatureHitTestResult& hit,
        int& part, int& vertex) const;
    void setActiveEditVertex(const FeatureHitTestResult& hit, int part, int vertex);
    void clearActiveEditVertex();
    bool moveFeatureVertexInEditLayer(
        const FeatureHitTestResult& hit, int part, int vertex, const GisShapePoint& layerPoint);
    bool insertFeatureVertexInEditLayer(
        const FeatureHitTestResult& hit, int part, int vertex, const GisShapePoint& layerPoint);
    bool deleteSelectedVertexFromEditLayer();
    // Vertices a user can address in a part: every point of a polyline part,
    // a ring's points less its closing point, 1 for part 0 of a point.
    static int editableVertexCount(const GisShape& shape, int part);
    bool canEditSelectedVertices() const;
    // Copies of the shape with one vertex changed; null when the change would
    // leave a polyline part below 2 points or a ring below 3 vertices, or
    // addresses no vertex. A closed ring stays closed.
    static std::unique_ptr<GisShape> shapeWithMovedVertex(
        const GisShape& shape, int part, int vertex, const GisShapePoint& point);
    static std::unique_ptr<GisShape> shapeWithInsertedVertex(
        const GisShape& shape, int part, int index, const GisShapePoint& point);
    static std::unique_ptr<GisShape> shapeWithDeletedVertex(const GisShape& shape, int part, int vertex);
    bool deleteFeatureVertexInEditLayer(const FeatureHitTestResult& hit, int part, int vertex);
    // Writes a new geometry of the hit's feature as one undoable edit of the
    // hit's own layer (which must still be listed and editing); the selection
    // entry of that feature and updatedHit receive the rebuilt hit.
    bool replaceFeatureGeometryInEditLayer(const FeatureHitTestResult& hit, std::unique_ptr<GisShape> shape,
        const QString& reason, FeatureHitTestResult* updatedHit);

    // ---- Editing: sessions, adding, deleting and moving features ----
    // GUI thread only. Each change of layer data runs prepareForEditMutation
    // first; an edit is refused when a render job still reads the layers
    // after the bounded wait, or when its layer left the list meanwhile.
    bool canEditLayer(int index) const;
    bool isLayerEditing(int index) const;
    bool canUndoEditLayer(int index) const;
    bool canRedoEditLayer(int index) const;
    bool beginEditLayer(int index);
    bool commitEditLayer(int index);
    // progress receives 0 to 100 on the GUI thread while a file layer is
    // written back.
    bool commitEditLayer(int index, const std::function<void(int)>& progress);
    bool rollbackEditLayer(int index);
    bool undoEditLayer(int index);
    bool redoEditLayer(int index);
    // Points are in view coordinates; shapes given whole are in the layer's.
    bool addShapeToEditLayer(
        int index, std::unique_ptr<GisShape> shape, const QHash<QString, QVariant>& attributes);
    bool addShapeToEditLayer(int index, std::unique_ptr<GisShape> shape);
    bool addPointToEditLayer(
        int index, const GisShapePoint& point, const QHash<QString, QVariant>& attributes);
    bool addPointToEditLayer(int index, const GisShapePoint& point);
    bool addPolylineToEditLayer(
        int index, const QList<GisShapePoint>& points, const QHash<QString, QVariant>& attributes);
    bool addPolylineToEditLayer(int index, const QList<GisShapePoint>& points);
    bool addPolygonToEditLayer(
        int index, const QList<GisShapePoint>& points, const QHash<QString, QVariant>& attributes);
    bool addPolygonToEditLayer(int index, const QList<GisShapePoint>& points);
    bool addPointToActiveEditLayer(const GisShapePoint& point, const QHash<QString, QVariant>& attributes);
    bool addPolylineToActiveEditLayer(const QList<GisShapePoint>& points);
    bool addPolylineToActiveEditLayer(
        const QList<GisShapePoint>& points, const QHash<QString, QVariant>& attributes);
    bool addPolygonToActiveEditLayer(const QList<GisShapePoint>& points);
    bool addPolygonToActiveEditLayer(
        const QList<GisShapePoint>& points, const QHash<QString, QVariant>& attributes);
    QHash<QString, QVariant> attributesForNewEditFeature(int index) const;
    QHash<QString, QVariant> defaultAttributesForLayer(int index) const;
    void setNewFeatureAttributes(const QHash<QString, QVariant>& attributes);
    QHash<QString, QVariant> newFeatureAttributes() const;
    void clearNewFeatureAttributes();
    // The outcome text of the last point, polyline or polygon add.
    QString lastEditMessageText() const;
    bool deleteShapeFromEditLayer(int index, int shapeId);
    bool deleteSelectedFeaturesFromEditLayer();
    // A dataset feature (featureId 1 or more on a file layer) named as a hit
    // names it; otherwise the in-memory shape with the shape id. False, with
    // an error row of the diagnostic log naming the field and why, for a
    // value the file's field cannot hold (GisLayerGdalVector::
    // attributeEditRefusal), the old value kept.
    bool setFeatureAttributesInEditLayer(
        int index, int shapeId, int featureId, const QHash<QString, QVariant>& attributes);
    // The same with a dataset feature named by its layer row + 1, as the
    // layer's attribute rows and the C interface number them.
    bool setLayerFeatureAttributesInEditLayer(
        int index, int shapeId, int layerFeatureId, const QHash<QString, QVariant>& attributes);
    bool setShapeAttributesInEditLayer(int index, int shapeId, const QHash<QString, QVariant>& attributes);
    // Every selected hit lies on a vector layer still listed and editing, and
    // names a feature the layer still has.
    bool canEditSelectedFeatures() const;

private:
    // prepareForEditMutation, then whether the edit may go on: no render job
    // still runs and the layer is still listed at the index.
    bool quiesceForEdit(const QString& reason, const GisLayer* layer, int index);
    bool renderJobsIdle();
    // undoEditLayer (redo false) and redoEditLayer.
    bool stepEditHistory(int index, bool redo);
    // The list index of the hit's layer when that layer is still listed as a
    // vector layer in an edit session, else -1. The hit's own layerIndex is
    // not trusted: the list may have changed since the hit was made.
    int editingLayerIndexOfHit(const FeatureHitTestResult& hit) const;
    // The shape an editing overlay draws for a hit: null unless the hit's own
    // layer is still listed and editing and still holds the hit's shape.
    const GisShape* editOverlayShape(const FeatureHitTestResult& hit) const;
    // The layer's own id (its row + 1, which its pending edits use) of a
    // dataset feature id as hits carry it: the record of the layer's feature
    // source + 1. The two agree for sources numbered in row order; others
    // (a GeoPackage, numbered by FID) are translated, through the feature
    // ids the layer kept from its read where it keeps them (so that a source
    // opened on a later version of the file still names the row the layer
    // read), else through the source. -1 when no row has the record.
    // Without a feature source the id is the layer's already.
    int layerFeatureIdOfSourceFeature(int index, int featureId) const;
    int layerFeatureIdOfHit(const FeatureHitTestResult& hit) const;
    // Drops selected hits whose layer left the list, whose in-memory shape
    // the layer no longer lists, whose dataset row an edit deleted, and every
    // hit of renumberedLayer and every dataset-row hit of steppedLayer (whose
    // undo or redo may have taken back the geometry the hit copied); emits
    // selectionChanged when any went.
    void pruneStaleSelection(const GisLayer* renumberedLayer, const GisLayer* steppedLayer = nullptr);
    // The part of refreshLayers that opens again the file layers whose
    // files changed; false when a render did not end in time (nothing is
    // opened again then).
    bool reopenChangedFileLayers();
    QHash<QString, QVariant> newEditFeatureAttributes;

public:
signals:
    void activeToolChanged(Quillmere::Viewer::GisViewerTool tool);
    void mapMouseDown(Quillmere::Viewer::GisViewerTool tool, QPointF screenPoint,
        const Quillmere::Core::Shapes::GisShapePoint& worldPoint, Qt::MouseButton button,
        Qt::KeyboardModifiers modifiers);
    void mapMouseMove(Quillmere::Viewer::GisViewerTool tool, QPointF screenPoint,
        const Quillmere::Core::Shapes::GisShapePoint& worldPoint, Qt::MouseButtons buttons,
        Qt::KeyboardModifiers modifiers);
    void mapMouseUp(Quillmere::Viewer::GisViewerTool tool, QPointF screenPoint,
        const Quillmere::Core::Shapes::GisShapePoint& worldPoint, Qt::MouseButton button,
        Qt::KeyboardModifiers modifiers);
    void mapClicked(Quillmere::Viewer::GisViewerTool tool, QPointF screenPoint,
        const Quillmere::Core::Shapes::GisShapePoint& worldPoint, Qt::KeyboardModifiers modifiers);
    void mapSelectionBoxFinished(const QRect& screenRect,
        const Quillmere::Core::Shapes::GisExtent& worldExtent, Qt::KeyboardModifiers modifiers);
    void mouseCoordinatesChanged(QPointF screenPoint, QPointF worldPoint);
    void frameRendered();
    void layersChanged();
    void beforePaint();
    void paintEventOccurred();
    void afterPaint();
    void beforeUpdate();
    void updateEventOccurred();
    void afterUpdate();
    void visibleExtentChanged(const Quillmere::Core::Shapes::GisExtent& extent);
    void zoomChanged(double zoomScale);
    void viewChanged();
    void busyChanged(bool busy);
    void drawingProgressChanged(int value, const QString& text);
    void projectOpening(const QString& path);
    void projectOpened(const QString& path);
    void projectClosing();
    void projectClosed();
    void layerAdding(const QString& layerName);
    void layerAdded(Quillmere::Core::Layers::GisLayer* layer);
    void layerRemoving(Quillmere::Core::Layers::GisLayer* layer);
    void layerRemoved(const QString& layerName);
    void layerVisibilityChanged(Quillmere::Core::Layers::GisLayer* layer, bool visible);
    void layerEditStateChanged(Quillmere::Core::Layers::GisLayer* layer);
    void layerEditSessionStarted(Quillmere::Core::Layers::GisLayer* layer);
    void layerEditSessionCommitted(Quillmere::Core::Layers::GisLayer* layer);
    void layerEditSessionRolledBack(Quillmere::Core::Layers::GisLayer* layer);
    void layerOrderChanged();
    void selectionChanged(int selectedFeatureCount);
    void indexCreating(const QString& layerName);
    void indexCreated(const QString& layerName);
    void indexLoaded(const QString& layerName);
    void renderBackendChanged(const QString& backendName, bool hardwareAccelerated, bool fallback);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void initializeGL() override;
    void paintGL() override;

private:
    friend struct GisViewerTestAccess;
    // The C interface changes styles and frees the layers it loaded only
    // inside a render input mutation or once no render can read them.
    friend class Interop::InteropBridge;

    // One step of the pan gesture: moves the view by the pointer's whole-pixel
    // movement since the last step, without refitting it to the widget.
    void applyPanStep(const QPointF& pointerPosition);

    // Stops every render job before the layer list or the viewer goes away:
    // advances the generation so that jobs stop drawing, then waits (bounded,
    // without dispatching input) until no job thread holds a context.
    void quiesceRendering();
    // For the end of the process with this viewer alive: no render job
    // starts again, the running one is cancelled and, once no thread runs
    // any more, its threads and the worker pool's are joined. With
    // `joinThreads` false (an end that comes from a thread other than the
    // viewer's) only the waits run, touching nothing the GUI thread owns.
    // The widget and its layers are left as they are.
    void stopRenderingForProcessEnd(bool joinThreads);
    // Waits until no pool job is active and no job thread holds a ticket;
    // false when the deadline passed first. Any thread.
    bool waitForRenderIdle(std::chrono::steady_clock::time_point deadline);
    friend class ProcessExitGuard;
    // The shared steps of clearLayers and clearAll, inside their render input
    // mutation: removing every layer (announced first), and afterwards
    // forgetting the view and announcing the empty map.
    void removeAllLayers();
    void resetViewAfterClearing();
    // For a web tile layer no longer listed: its downloads stop at once, so
    // that other layers' tiles do not wait behind its own (the layer itself
    // may live on, lent by the host or retired until a render ends).
    static void stopLayerDownloads(GisLayer* layer);
    // The listed web tile layers forget their failed tiles, so that the
    // next render asks their servers for each again at once.
    void retryFailedWebTiles();

    // ---- Web tiles held back after a failed download ----
    // A failed tile is held back by its provider until its wait (or the
    // server's Retry-After) is over, and nothing arrives to start the render
    // that would then ask again. So each shown web layer whose view holds
    // such tiles keeps one single-shot timer (never one per tile) for the
    // moment the first of them comes due; its end renders the view, whose
    // draw asks for every due tile. Draws note the held-back tiles of their
    // view (any thread); the end of each job of the current view arms or
    // stops the timers (GUI thread); removing or hiding the layer stops its
    // timer, and the viewer's end takes them all.
    //
    // Tiles of one view fail within moments of each other: the timer waits
    // for those due within this long after the first, so that one render
    // asks for them all rather than one render each.
    static constexpr qint64 WebTileRetryGatherMs = 500;
    void noteHeldBackWebTiles(
        const GisLayer& layer, int generation, const std::vector<qint64>& heldBackMs) const;
    void scheduleWebTileRetries(int generation);
    void stopWebTileRetry(const GisLayer* layer);
    void webTileRetryDue(const GisLayer* layer);
    struct HeldBackWebTiles
    {
        int generation = 0;
        // When each held-back tile of the view may be asked for again, in
        // milliseconds of the steady clock.
        std::vector<qint64> dueAtMs;
    };
    mutable std::mutex heldBackWebTilesMutex;
    mutable QHash<const GisLayer*, HeldBackWebTiles> heldBackWebTiles;
    QHash<const GisLayer*, QTimer*> webTileRetryTimers;
    // The insertion behind every addLayer: lists the layer at the top and
    // announces it; false, with nothing changed or emitted, for a layer with
    // nothing to show.
    bool insertLayer(const GisLayer& layer, std::shared_ptr<GisFeatureSource> source);
    // Lists a layer the viewer is to own. Receivers of the announcement (a
    // host callback among them) may change the list meanwhile, so ownership
    // follows this very layer, never the layer count: still listed
    // afterwards, the viewer keeps it and its index is returned; listed and
    // removed again, it goes as a removed owned layer goes (kept back while
    // a render may read it) and -1 is returned, the pointer emptied; never
    // listed, -1 and the pointer is left with the caller.
    int insertOwnedLayer(std::unique_ptr<GisLayer>&& layer, std::shared_ptr<GisFeatureSource> source);
    // Whether the committed frame is of that generation and the widget's size.
    bool committedFrameMatches(int generation) const;
    // Whether a repaint of that generation would find its frame stale with
    // nothing holding a render back: the view is set, the committed frame
    // does not match, and rendering is neither suppressed, interrupted by an
    // interaction, waiting for web tiles, already running nor owed to a
    // retry delay.
    bool frameWantsRender(int generation) const;
    // A paint that finds its frame stale asks for the render once the paint
    // is over, as an operation of its own: starting it announces busy to
    // the host, whose callback may resize the widget or change the view,
    // which must not happen under the painter drawing it. One request is
    // queued at a time; it runs only if the frame still wants the render.
    void requestRenderAfterPaint();
    bool renderAfterPaintQueued = false;
    // After a change of the hardware wish or the backend preference: forgets
    // the backend resolved under the old one and renders again.
    void reresolveRenderBackend();
    // Posts a call to the GUI thread through the application object; it runs
    // only if the viewer still exists then. Safe from any thread.
    static void postToViewer(GisViewer* viewer, std::function<void(GisViewer&)> call);

    // Job threads hold a ticket while they may touch a render context or the
    // viewer; quiesceRendering waits until none is held. A thread gives its
    // ticket back just before it ends.
    class RenderJobTicket
    {
    public:
        explicit RenderJobTicket(GisViewer& viewer);
        ~RenderJobTicket();
        RenderJobTicket(const RenderJobTicket&) = delete;
        RenderJobTicket& operator=(const RenderJobTicket&) = delete;

    private:
        GisViewer& m_viewer;
    };

    // The caches kept by renderer revision let go of what the renderers of
    // layers that went (or changed) had; a no-op where none went.
    static void releaseEndedRendererCaches();
    // After a change of what is drawn (a renderer replaced, a layer gone),
    // what the old state held is freed on the render threads, and the
    // allocator keeps those pages in its arenas, a few megabytes more after
    // every change until each thread's arena is full of them. Once the
    // change's frame is done (or at once for a removal), the free pages go
    // back to the system; drawing the same map again (pans, zooms) does not
    // ask for it.
    void giveFreedMemoryBack();
    bool freedMemoryToGiveBack = false;
    // Removals, hidings and the freeing of loaded layers made between two
    // turns of the event loop end in one queued step: the memory they freed
    // goes back once, and when a change must vanish from the frame at once
    // (`drawNow`), the whole view is drawn once in its final state, instead
    // of a synchronous draw and a trim per call. A lone call still sees its
    // frame drawn before the next paint.
    void queueLayerChangeStep(bool drawNow);
    bool layerChangeStepQueued = false;
    bool immediateSnapshotOwed = false;
    // Whole-view draws on the GUI thread and trims of the allocator since
    // the widget was made; tests read them to see the work of a batch.
    qint64 immediateSnapshotsDrawn = 0;
    qint64 freedMemoryTrims = 0;
    // Declared before the layers, so that it goes after them: what was kept
    // for the renderers of the viewer's own layers goes with the viewer.
    struct EndedRendererCachesRelease
    {
        EndedRendererCachesRelease() = default;
        EndedRendererCachesRelease(const EndedRendererCachesRelease&) = delete;
        EndedRendererCachesRelease& operator=(const EndedRendererCachesRelease&) = delete;
        ~EndedRendererCachesRelease();
    };
    EndedRendererCachesRelease endedRendererCachesRelease;
    QList<LayerEntry> layers;
    std::vector<std::unique_ptr<GisLayer>> ownedLayers;
    std::vector<std::unique_ptr<GisLayer>> retiredLayers;
    QList<ShapeEntry> shapes;
    std::vector<std::unique_ptr<GisShape>> ownedShapes;
    std::vector<std::unique_ptr<GisShape>> retiredShapes;
    std::shared_ptr<CoordinateSystem> viewCoordinateSystem;
    // The view's system as adoptCoordinateSystemFromFirstLayer last made it,
    // with the code and definition of the layer's system it was made from: a
    // removal that leaves a system of the same value on top keeps the view's
    // instead of making it again through the coordinate system database for
    // every layer removed.
    const CoordinateSystem* adoptedViewSystem = nullptr;
    int adoptedFromEpsg = 0;
    QString adoptedFromDefinition;
    GisExtent storedViewExtent;
    bool hasViewExtent = false;
    QColor backgroundColor { 228, 228, 228, 255 };
    GisViewerTool currentTool = GisViewerTool::Pan;
    bool panning = false;
    QPoint lastPanPosition;
    bool zoomRectActive = false;
    QPoint zoomRectStart;
    QPoint zoomRectEnd;
    double wheelDeltaRemainder = 0.0;
    double pendingWheelSteps = 0.0;
    QPoint wheelAnchor;
    bool wheelAnchorValid = false;
    QElapsedTimer wheelGestureTimer;
    bool clickPending = false;
    QPoint clickStartPosition;
    bool selectionBoxActive = false;
    QPoint selectionBoxStart;
    QPoint selectionBoxEnd;
    int activeEditLayer = -1;
    QList<GisShapePoint> editSketchPoints;
    GisShapePoint editSketchCursorPoint { std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::quiet_NaN() };
    bool editSketchCursorValid = false;
    bool editSnapping = false;
    double editSnappingTolerance = 10.0;
    GisShapePoint editSnapPreviewPoint { std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::quiet_NaN() };
    bool editSnapPreviewVisible = false;
    bool moveDragActive = false;
    QPoint moveDragPressPos;
    QPoint moveDragCurrentPos;
    GisShapePoint moveDragStartWorld { std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::quiet_NaN() };
    GisShapePoint moveDragCurrentWorld { std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::quiet_NaN() };
    QList<FeatureHitTestResult> moveDragFeatures;
    bool vertexDragActive = false;
    FeatureHitTestResult vertexDragHit;
    int vertexDragPart = -1;
    int vertexDragVertex = -1;
    // Where the vertex drag was pressed, and whether the pointer now stands
    // farther from there than the drag distance: a click moves no vertex.
    QPoint vertexDragPressPos;
    bool vertexDragPastThreshold = false;
    GisShapePoint vertexDragPoint { std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::quiet_NaN() };
    FeatureHitTestResult activeEditVertexHit;
    int activeEditVertexPart = -1;
    int activeEditVertexIndex = -1;
    QString lastEditMessage;
    Core::Routing::RoutingGraph routingGraphModel;
    Core::Routing::RoutingNodeIndex routingNodeIndex;
    int routingLayerIndex = -1;
    double routingDefaultSpeed = 50.0;
    QList<Rendering::RenderTile> progressiveTiles;
    QList<Rendering::RenderTile> obsoleteProgressiveTiles;
    QList<Rendering::LayerRenderCacheEntry> layerRenderCache;
    mutable std::mutex layerRenderCacheMutex;
    long long layerRenderCacheUseCounter = 0;
    mutable QCache<QString, QPolygonF> screenGeometryCache;
    mutable std::mutex screenGeometryCacheMutex;
    // The last job's complete reads, by layer object (keepLayerReads).
    mutable std::map<const GisLayer*, std::shared_ptr<Rendering::JobLayerRead>> keptLayerReads;
    // When a job reads a layer in bands, with what the last read of each
    // layer's view took.
    mutable Rendering::LayerReadBandPolicy layerReadBands;
    mutable std::mutex keptLayerReadsMutex;
    QList<Rendering::RenderTileCacheEntry> renderTileCache;
    mutable std::mutex renderTileCacheMutex;
    long long renderTileCacheUseCounter = 0;
    long long renderTileCachePixels = 0;
    Rendering::RenderSnapshot committedSnapshot;
    Rendering::RenderSnapshot interactionPreviewSnapshot;
    QList<FeatureHitTestResult> selection;
    // The features of `selection`, for its membership tests; rebuilt by
    // whatever changes the list other than the selection operations.
    SelectionMembership selectionMembership;
    // Hits the hit tests have made since the widget was made; tests read it
    // to see the work of a search.
    qint64 hitTestHitsMade = 0;
    // Rows of feature-source files the box searches and counts have read.
    qint64 hitTestRowsRead = 0;
    std::shared_ptr<Rendering::RenderMetrics> lastRenderMetrics;
    bool verbose = false;
    bool renderDebugWindowEnabled = false;
    bool renderDebugFileEnabled = false;
    bool renderStepLogEnabled = false;
    bool showFpsOverlay = false;
    bool showExtraInfoOverlay = false;
    bool hardwareRequested = true;
    RenderBackendPreference backendPreference = RenderBackendPreference::Auto;
    QString currentBackendName;
    bool currentRenderBackendHardware = false;
    bool currentRenderBackendFallback = false;
    QString extraInfo;
    QElapsedTimer fpsTimer;
    int fpsFrameCount = 0;
    double fps = 0.0;
    SpatialIndexType defaultSpatialIndexType = SpatialIndexType::RTree;
    QString metricsLogPath;
    QString stepLogPath;
    bool renderInProgress = false;
    bool fullRenderPending = false;
    bool renderSuppressed = false;
    bool suppressedRenderPending = false;
    bool interacting = false;
    bool deferredRender = false;
    int scaleDriftLoggedGeneration = -1;
    QElapsedTimer scaleDriftTimer;
    long long scaleDriftLastElapsedMs = -1;
    QTimer* renderDebounceTimer = nullptr;
    QTimer* wheelZoomTimer = nullptr;
    QTimer* externalTileRefreshTimer = nullptr;
    std::atomic<int> renderGeneration { 0 };
    // Set once at the process's end: no render job starts any more.
    std::atomic<bool> renderingStoppedForProcessEnd { false };
    std::atomic<long long> externalTileRefreshRevision { 0 };
    int completedExternalTiles = 0;
    // Raised by the render threads that draw web tiles: the missing tiles
    // on their way, and those held back after a failed download (for which
    // nothing will come).
    mutable std::atomic<int> expectedMissingExternalTiles { 0 };
    mutable std::atomic<int> heldBackExternalTiles { 0 };
    int outstandingExternalTiles = 0;
    bool externalTileRefreshQueued = false;
    bool externalTileRenderPending = false;
    bool waitingExternalTiles = false;
    std::unique_ptr<Rendering::SkiaGpuRenderBackend> directGpuBackend;
    std::unique_ptr<RenderWorkerPool> workerPool;
    int directGpuFrameGeneration = -1;
    int directGpuFrameWidth = -1;
    int directGpuFrameHeight = -1;
    mutable std::mutex featureContinuityMutex;
    mutable QHash<QString, FeatureContinuitySnapshot> featureContinuitySnapshots;

    // Job threads that may still touch the viewer or a context's layers.
    std::mutex renderJobMutex;
    std::condition_variable renderJobIdle;
    int activeRenderJobs = 0;
    // The job threads not yet joined, each with the flag it sets as its
    // very last step. Joined by the waits for the jobs and by the start of
    // the next job, so no thread of the viewer outlives it. GUI thread.
    struct RenderJobThread
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<RenderJobThread> renderJobThreads;
};

} // namespace Quillmere::Viewer

Q_DECLARE_METATYPE(Quillmere::Viewer::GisViewerTool)
Q_DECLARE_METATYPE(Quillmere::Core::Shapes::GisShapePoint)
Q_DECLARE_METATYPE(Quillmere::Core::Shapes::GisExtent)
Q_DECLARE_METATYPE(Quillmere::Core::Layers::GisLayer*)

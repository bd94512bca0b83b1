#include "formats/gdal/GisLayerGdalRaster.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/web/GisLayerWFS.h"
#include "formats/web/GisLayerXYZ.h"
#include "viewer/GisViewer.h"
#include "viewer/ViewExtentLimit.h"
#include "viewer/feature_sources/GisFeatureSource.h"
#include "viewer/loading/LayerLoadOptions.h"
#include "viewer/loading/LayerLoadPipeline.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QXmlStreamAttributes>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace Quillmere::Viewer {

namespace {

using Formats::Common::Gdal::GisLayerGdalRaster;
using Formats::Common::Gdal::GisLayerGdalVector;

constexpr qint64 defaultOverviewMinimumPixels = 4194304;
// A project of thousands of layers takes a few megabytes.
constexpr qint64 maximumProjectBytes = qint64(256) * 1024 * 1024;

// What the View elements of a project ask of the viewer.
struct ProjectViewValues
{
    GisViewer::SpatialIndexType spatialIndexType = GisViewer::SpatialIndexType::RTree;
    bool useHardwareAcceleration = true;
    GisViewer::RenderBackendPreference renderBackendPreference = GisViewer::RenderBackendPreference::Auto;
    bool hasViewExtent = true;
    GisViewer::GisExtent extent;
    int crsEpsg = 0;
    QString crsName;
};

// A later View is read over an earlier one: the settings default to what
// was read before, the extent and coordinate system to the reader's defaults.
void readView(const QXmlStreamAttributes& attributes, ProjectViewValues& view)
{
    view.spatialIndexType = GisViewer::parseSpatialIndexType(
        attributes, QStringLiteral("spatialIndexType"), view.spatialIndexType);
    view.useHardwareAcceleration = GisViewer::parseBoolAttribute(
        attributes, QStringLiteral("useHardwareAcceleration"), view.useHardwareAcceleration);
    view.renderBackendPreference = GisViewer::parseRenderBackendPreferenceAttribute(
        attributes, QStringLiteral("renderBackendPreference"), view.renderBackendPreference);
    view.hasViewExtent
        = GisViewer::parseBoolAttribute(attributes, QStringLiteral("hasViewExtent"), view.hasViewExtent);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double xMin = GisViewer::parseDoubleAttribute(attributes, QStringLiteral("xMin"), nan);
    const double yMin = GisViewer::parseDoubleAttribute(attributes, QStringLiteral("yMin"), nan);
    const double xMax = GisViewer::parseDoubleAttribute(attributes, QStringLiteral("xMax"), nan);
    const double yMax = GisViewer::parseDoubleAttribute(attributes, QStringLiteral("yMax"), nan);
    // A missing, not-a-number or infinite corner leaves no extent: an
    // infinite one could not be fitted to the widget.
    const bool finite
        = std::isfinite(xMin) && std::isfinite(yMin) && std::isfinite(xMax) && std::isfinite(yMax);
    view.extent = finite ? GisViewer::GisExtent(xMin, yMin, xMax, yMax) : GisViewer::GisExtent();
    view.crsEpsg = GisViewer::parseIntAttribute(attributes, QStringLiteral("crsEpsg"), 0);
    view.crsName = GisViewer::parseStringAttribute(attributes, QStringLiteral("crsName"), QString());
}

QString nativeAttribute(const QXmlStreamAttributes& attributes, const QString& name)
{
    return QDir::fromNativeSeparators(GisViewer::parseStringAttribute(attributes, name, QString()));
}

// The overview threshold of a project, which anyone may have written: only
// a finite count that a 64-bit integer holds is taken.
qint64 overviewMinimumPixels(double value)
{
    constexpr double limit = 9223372036854775808.0; // 2^63, one above the largest qint64
    if (!std::isfinite(value) || value < 0.0 || value >= limit)
        return defaultOverviewMinimumPixels;
    return static_cast<qint64>(value);
}

} // namespace

std::unique_ptr<GisViewer::GisLayer> GisViewer::createProjectLayerForPath(const QString& path)
{
    std::unique_ptr<GisLayer> layer = Loading::LayerLoadPipeline::createLayerForPath(path);
    if (!layer)
        throw std::runtime_error("Unsupported Quillmere project layer format.");
    return layer;
}

void GisViewer::openProjectLayer(
    GisLayer& layer, const QXmlStreamAttributes& attributes, const std::function<void(int)>& progress)
{
    LayerLoadOptions options;
    options.spatialIndexType = SpatialIndexType::RTree;
    options.useSpatialIndex = true;
    // Feature sources are made when the project is applied, with its index
    // signals.
    options.buildFeatureSource = false;
    options.prepareRasterOverviews = true;
    options.rasterOverviewMinimumPixels = defaultOverviewMinimumPixels;
    options.rasterOverviewResampling = QStringLiteral("AVERAGE");
    options.rasterTileCacheEnabled = true;
    options.rasterTileCachePixelBudget = 33554432;
    options.rasterTileCacheMaximumItemPixels = 4194304;
    options.applyDefaultStyle = false;
    options.defaultStyle = GisLayerStyle();
    options.progress = progress;

    if (const auto* vector = dynamic_cast<const GisLayerVector*>(&layer)) {
        options.spatialIndexType = vector->spatialIndexType();
        options.useSpatialIndex = vector->useSpatialIndex();
    }
    if (dynamic_cast<const GisLayerGdalRaster*>(&layer)) {
        options.prepareRasterOverviews = parseBoolAttribute(
            attributes, QStringLiteral("prepareRasterOverviews"), options.prepareRasterOverviews);
        options.rasterOverviewResampling = parseStringAttribute(
            attributes, QStringLiteral("rasterOverviewResampling"), options.rasterOverviewResampling);
        options.rasterOverviewMinimumPixels = overviewMinimumPixels(
            parseDoubleAttribute(attributes, QStringLiteral("rasterOverviewMinimumPixels"),
                static_cast<double>(defaultOverviewMinimumPixels)));
        options.rasterTileCacheEnabled = parseBoolAttribute(
            attributes, QStringLiteral("rasterTileCacheEnabled"), options.rasterTileCacheEnabled);
        options.rasterTileCachePixelBudget = parseIntAttribute(
            attributes, QStringLiteral("rasterTileCachePixelBudget"), options.rasterTileCachePixelBudget);
        options.rasterTileCacheMaximumItemPixels = parseIntAttribute(attributes,
            QStringLiteral("rasterTileCacheMaximumItemPixels"), options.rasterTileCacheMaximumItemPixels);
    }
    Loading::LayerLoadPipeline::openLayer(layer, options);
}

void GisViewer::openProjectLayer(GisLayer& layer, const std::function<void(int)>& progress)
{
    openProjectLayer(layer, QXmlStreamAttributes(), progress);
}

namespace {

struct ProjectLayerContext
{
    const QString& projectPath;
    const ProjectViewValues& view;
    int index;
    int total;
    const std::function<void(int, const QString&)>& progress;
};

bool isWebLayerType(const QString& type)
{
    return type == QLatin1String("xyz") || type == QLatin1String("wms") || type == QLatin1String("wmts")
        || type == QLatin1String("wfs");
}

// How the error row of a failed open names a layer: its place among the
// project's layers and the name it was saved with.
QString projectLayerLabel(int index, const QString& name)
{
    const QString place = QStringLiteral("Project layer %1").arg(index + 1);
    return name.isEmpty() ? place : QStringLiteral("%1 \"%2\"").arg(place, name);
}

// The error text of a file layer whose data is found nowhere: the files
// looked for, in the order they were tried.
QString missingDataText(
    const QString& label, const QString& projectPath, const QString& path, const QString& relativePath)
{
    QStringList files;
    if (!relativePath.isEmpty() && !projectPath.isEmpty())
        files << QDir::cleanPath(QDir(QFileInfo(projectPath).absolutePath()).filePath(relativePath));
    if (!path.isEmpty() && !files.contains(path))
        files << path;
    if (files.isEmpty())
        return QStringLiteral("%1 names no data file.").arg(label);
    return QStringLiteral("%1: data file does not exist: %2").arg(label, files.join(QStringLiteral(" or ")));
}

// The unopened layer of a Layer element: a web layer from its service
// attributes, a file layer for its data path.
std::unique_ptr<GisViewer::GisLayer> createProjectLayer(const QXmlStreamAttributes& attributes,
    const QString& type, const QString& projectPath, const QString& dataPath)
{
    if (type == QLatin1String("xyz"))
        return GisViewer::createProjectXyzLayer(attributes, projectPath);
    if (type == QLatin1String("wms"))
        return GisViewer::createProjectWmsLayer(attributes, projectPath);
    if (type == QLatin1String("wmts"))
        return GisViewer::createProjectWmtsLayer(attributes, projectPath);
    if (type == QLatin1String("wfs"))
        return GisViewer::createProjectWfsLayer(attributes);
    std::unique_ptr<GisViewer::GisLayer> layer = GisViewer::createProjectLayerForPath(dataPath);
    if (auto* gdalVector = dynamic_cast<GisLayerGdalVector*>(layer.get()))
        gdalVector->setSourceLayerIndex(
            GisViewer::parseIntAttribute(attributes, QStringLiteral("sourceLayerIndex"), -1));
    return layer;
}

// The settings, style and renderer of a built layer, read from its element
// up to the element's end, then the layer's open.
void readAndOpenProjectLayer(QXmlStreamReader& reader, const ProjectLayerContext& context,
    const QXmlStreamAttributes& attributes, const QString& name, GisViewer::GisLayer& layer)
{
    if (auto* vector = dynamic_cast<GisViewer::GisLayerVector*>(&layer)) {
        const bool useSpatialIndex = attributes.hasAttribute(QStringLiteral("useSpatialIndex"))
            ? GisViewer::parseBoolAttribute(attributes, QStringLiteral("useSpatialIndex"), true)
            : GisViewer::parseBoolAttribute(attributes, QStringLiteral("useRTree"), true);
        vector->setUseSpatialIndex(useSpatialIndex);
        vector->setSpatialIndexType(GisViewer::parseSpatialIndexType(
            attributes, QStringLiteral("spatialIndexType"), context.view.spatialIndexType));
    }
    layer.setVisible(GisViewer::parseBoolAttribute(attributes, QStringLiteral("visible"), true));
    layer.setMinVisibleScale(
        GisViewer::parseDoubleAttribute(attributes, QStringLiteral("minVisibleScale"), 0.0));
    layer.setMaxVisibleScale(
        GisViewer::parseDoubleAttribute(attributes, QStringLiteral("maxVisibleScale"), 0.0));

    GisViewer::GisLayerStyle style = layer.style();
    std::unique_ptr<Core::Symbology::GisSymbolRenderer> renderer;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement() && reader.name() == QLatin1String("Layer"))
            break;
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("Style"))
            GisViewer::readStyleElement(reader, style);
        else if (reader.name() == QLatin1String("Symbology"))
            renderer = GisViewer::readSymbologyElement(reader, style);
        else
            reader.skipCurrentElement();
    }
    layer.style() = style;
    layer.setSymbolRenderer(std::move(renderer));

    const QString displayName = name.isEmpty() ? GisViewer::layerDisplayName(layer) : name;
    std::function<void(int)> layerProgress;
    if (context.progress) {
        layerProgress = [progress = context.progress, index = context.index, total = context.total,
                            displayName](int percent) {
            progress(GisViewer::projectPhaseProgress(0, 70, index, total, percent),
                QStringLiteral("Layer is loading... %1").arg(displayName));
        };
    }
    GisViewer::openProjectLayer(layer, attributes, layerProgress);
    if (!name.isEmpty())
        layer.setName(name);
    if (context.progress)
        context.progress(GisViewer::projectPhaseProgress(0, 70, context.index, context.total, 100),
            QStringLiteral("Layer is loaded... %1").arg(displayName));
}

// Builds and opens the layer of the Layer element the reader stands on and
// reads its children up to the element's end. Failures arrive as
// exceptions whose text names the layer and the file it looked for or
// could not open.
std::unique_ptr<GisViewer::GisLayer> readProjectLayer(
    QXmlStreamReader& reader, const ProjectLayerContext& context)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    const QString type
        = GisViewer::parseStringAttribute(attributes, QStringLiteral("type"), QString()).trimmed().toLower();
    const QString name
        = GisViewer::parseStringAttribute(attributes, QStringLiteral("name"), QString()).trimmed();
    const QString label = projectLayerLabel(context.index, name);

    QString dataPath;
    if (!isWebLayerType(type)) {
        const QString stored = nativeAttribute(attributes, QStringLiteral("path"));
        const QString relative = nativeAttribute(attributes, QStringLiteral("relativePath"));
        dataPath = GisViewer::resolveProjectLayerPath(context.projectPath, stored, relative);
        if (dataPath.isEmpty() || !QFileInfo::exists(dataPath))
            throw std::runtime_error(
                missingDataText(label, context.projectPath, stored, relative).toStdString());
    }
    try {
        std::unique_ptr<GisViewer::GisLayer> layer
            = createProjectLayer(attributes, type, context.projectPath, dataPath);
        if (!layer)
            throw std::runtime_error("Project layer could not be created.");
        readAndOpenProjectLayer(reader, context, attributes, name, *layer);
        return layer;
    } catch (const std::exception& exception) {
        const QString place = dataPath.isEmpty() ? label : QStringLiteral("%1 (%2)").arg(label, dataPath);
        throw std::runtime_error(QStringLiteral("%1 could not be opened: %2")
                                     .arg(place, QString::fromUtf8(exception.what()))
                                     .toStdString());
    }
}

} // namespace

bool GisViewer::openProject(const QString& path, const std::function<void(int, const QString&)>& progress)
{
    QElapsedTimer timer;
    timer.start();
    const QString action = QStringLiteral("open");
    const QString failed = QStringLiteral("error");
    emit projectOpening(path);

    // Only a regular file is read, and only up to a size no project reaches:
    // a device or a pipe named as the project would never end (or, for a
    // pipe, never open).
    if (Loading::LayerLoadPipeline::isEndlessStream(path)) {
        writeProjectSerializationLog(
            action, failed, path, timer.elapsed(), 0, QStringLiteral("Project path is not a file."));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        writeProjectSerializationLog(action, failed, path, timer.elapsed(), 0, file.errorString());
        return false;
    }
    // Sized by the file, not the limit: asked for the limit, Qt reserves
    // that much (and more) for a project of a few kilobytes. A file that
    // grows while it is read is caught by the second check.
    QByteArray document;
    if (file.size() <= maximumProjectBytes)
        document = file.readAll();
    file.close();
    if (file.size() > maximumProjectBytes || document.size() > maximumProjectBytes) {
        writeProjectSerializationLog(
            action, failed, path, timer.elapsed(), 0, QStringLiteral("Project file is too large."));
        return false;
    }

    // The first pass only counts the layers, for the progress total; the
    // second reports any XML error.
    // It also tells a project from another XML file picked by mistake: one
    // whose root is not "QuillmereProject" and that holds no "View" and no
    // "Layer" would otherwise open as an empty map in place of the user's.
    int total = 0;
    bool projectRoot = false;
    bool anyView = false;
    {
        QXmlStreamReader counter(document);
        bool rootSeen = false;
        while (!counter.atEnd()) {
            counter.readNext();
            if (!counter.isStartElement())
                continue;
            if (!rootSeen) {
                rootSeen = true;
                projectRoot = counter.name() == QLatin1String("QuillmereProject");
            }
            if (counter.name() == QLatin1String("Layer"))
                ++total;
            else if (counter.name() == QLatin1String("View"))
                anyView = true;
        }
    }

    // Phase 1: every layer is built and opened while the map stays as it is.
    ProjectViewValues view;
    view.spatialIndexType = defaultSpatialIndexType;
    view.useHardwareAcceleration = hardwareRequested;
    view.renderBackendPreference = backendPreference;
    if (progress)
        progress(0, QStringLiteral("Project is loading..."));
    std::vector<std::unique_ptr<GisLayer>> parsed;
    QXmlStreamReader reader(document);
    QString error;
    try {
        while (!reader.atEnd()) {
            reader.readNext();
            if (!reader.isStartElement())
                continue;
            if (reader.name() == QLatin1String("View")) {
                readView(reader.attributes(), view);
            } else if (reader.name() == QLatin1String("Layer")) {
                const ProjectLayerContext context { path, view, static_cast<int>(parsed.size()), total,
                    progress };
                parsed.push_back(readProjectLayer(reader, context));
            }
        }
        if (reader.hasError())
            error = reader.errorString();
        else if (!projectRoot && !anyView && total == 0)
            error = QStringLiteral("File is not a project.");
    } catch (const std::exception& exception) {
        error = QString::fromUtf8(exception.what());
    } catch (...) {
        error = QStringLiteral("Project layer could not be opened.");
    }
    if (!error.isEmpty()) {
        writeProjectSerializationLog(
            action, failed, path, timer.elapsed(), static_cast<int>(parsed.size()), error);
        return false;
    }

    // Phase 2 cannot fail: the old map goes and the new one is installed
    // while no render job runs and none starts, then rendered once.
    const int added = static_cast<int>(parsed.size());
    {
        RenderInputMutation mutation(*this, QStringLiteral("openProject"));
        closeProject();

        const bool backendWishChanged = hardwareRequested != view.useHardwareAcceleration
            || backendPreference != view.renderBackendPreference;
        defaultSpatialIndexType = view.spatialIndexType;
        hardwareRequested = view.useHardwareAcceleration;
        backendPreference = view.renderBackendPreference;
        // The backend is resolved again by the next render; the render
        // threads drop theirs only when the project asks for another kind.
        if (backendWishChanged) {
            reresolveRenderBackend();
        } else {
            currentBackendName.clear();
            currentRenderBackendHardware = false;
            currentRenderBackendFallback = false;
        }

        for (int index = 0; index < added; ++index) {
            std::unique_ptr<GisLayer>& layer = parsed[static_cast<std::size_t>(index)];
            const QString displayName = layerDisplayName(*layer);
            emit layerAdding(displayName);
            std::shared_ptr<GisFeatureSource> source;
            if (const auto* gdalVector = dynamic_cast<const GisLayerGdalVector*>(layer.get())) {
                std::function<void(int)> indexProgress;
                if (progress) {
                    indexProgress = [progress, index, total, displayName](int percent) {
                        progress(projectPhaseProgress(70, 100, index, total, percent),
                            QStringLiteral("Spatial Index is preparing... %1").arg(displayName));
                    };
                }
                // Shared by the callback's copies: building goes through two
                // states, but is announced once.
                auto lastState = std::make_shared<int>(-1);
                auto indexState = [this, displayName, lastState](SpatialIndexPreparationState state) {
                    const int previous = *lastState;
                    const int current = static_cast<int>(state);
                    *lastState = current;
                    const auto building = [](int value) {
                        return value == static_cast<int>(SpatialIndexPreparationState::BuildingLocator)
                            || value == static_cast<int>(SpatialIndexPreparationState::BuildingIndex);
                    };
                    if (building(current) && !building(previous))
                        notifyIndexCreating(displayName);
                    else if (state == SpatialIndexPreparationState::Ready) {
                        if (previous == static_cast<int>(SpatialIndexPreparationState::Loading))
                            notifyIndexLoaded(displayName);
                        else
                            notifyIndexCreated(displayName);
                    }
                };
                source = createFeatureSourceForLayer(
                    *layer, gdalVector->spatialIndexType(), indexProgress, indexState);
            } else {
                const auto* vector = dynamic_cast<const GisLayerVector*>(layer.get());
                source = createFeatureSourceForLayer(
                    *layer, vector ? vector->spatialIndexType() : defaultSpatialIndexType, {}, {});
            }
            GisLayer* listed = layer.get();
            layers.append(LayerEntry { listed, std::move(source) });
            ownedLayers.push_back(std::move(layer));
            emit layerAdded(listed);
        }

        // The stored coordinate system names one of the layers' systems; it
        // never makes one of its own.
        if (view.crsEpsg != 0 || !view.crsName.isEmpty()) {
            for (const LayerEntry& entry : layers) {
                const CoordinateSystem* system = entry.layer ? entry.layer->coordinateSystem() : nullptr;
                if (!system)
                    continue;
                if ((view.crsEpsg != 0 && view.crsEpsg == system->epsgCode())
                    || (!view.crsName.isEmpty()
                        && view.crsName.compare(system->name(), Qt::CaseInsensitive) == 0)) {
                    viewCoordinateSystem = cloneCoordinateSystem(system);
                    adoptedViewSystem = nullptr;
                    break;
                }
            }
        }
        if (!viewCoordinateSystem)
            adoptCoordinateSystemFromFirstLayer();

        bool extentApplied = false;
        if (view.hasViewExtent && !view.extent.isEmpty()) {
            const GisExtent full = calculateFullExtent();
            const GisExtent fitted
                = ViewExtentLimit::clamp(adjustExtentToViewport(view.extent), viewCoordinateSystem.get());
            if (!full.isEmpty() && fitted.intersects(full)) {
                storedViewExtent = fitted;
                hasViewExtent = true;
                extentApplied = true;
            }
        }
        if (!extentApplied)
            resetViewExtent();
        invalidateRenderCache(true, true);
    }

    update();
    emit layersChanged();
    emit projectOpened(path);
    if (progress)
        progress(100, QStringLiteral("Project is ready."));
    writeProjectSerializationLog(action, QStringLiteral("ok"), path, timer.elapsed(), added, QString());
    return true;
}

bool GisViewer::openProject(const QString& path)
{
    return openProject(path, {});
}

void GisViewer::closeProject()
{
    emit projectClosing();
    {
        // No render job may read the layers while they go.
        RenderInputMutation mutation(*this, QStringLiteral("closeProject"));
        clearLayers();
        // The clearing has already disposed of every layer it removed; what
        // the viewer still owns was added by a receiver of its signals (a host
        // callback) and only goes when no longer listed.
        const auto unlisted = std::stable_partition(ownedLayers.begin(), ownedLayers.end(),
            [this](const std::unique_ptr<GisLayer>& layer) { return mapLayerIndex(layer.get()) >= 0; });
        if (renderInProgress)
            std::move(unlisted, ownedLayers.end(), std::back_inserter(retiredLayers));
        ownedLayers.erase(unlisted, ownedLayers.end());
        viewCoordinateSystem.reset();
        adoptedViewSystem = nullptr;
        storedViewExtent = GisExtent();
        hasViewExtent = false;
        invalidateRenderCache(true, true);
    }
    update();
    emit layersChanged();
    emit projectClosed();
}

} // namespace Quillmere::Viewer

/*
 * Saves the viewer's state as an XML project document: a root element holding one View element and
 * one Layers element. saveProject first collects the layers that can be saved, then streams the
 * view settings and the layers into a QSaveFile, and commits at the end. For each layer it writes
 * the common attributes itself and calls the helpers above it for the source and load attributes,
 * all on the same open Layer tag. Style and symbology follow as child elements, so they have to
 * come after the last attribute. Success and failure alike end in a log entry with the elapsed
 * time.
 */
#include "formats/gdal/GisLayerGdalRaster.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/web/GisLayerWFS.h"
#include "formats/web/GisLayerWMS.h"
#include "formats/web/GisLayerWMTS.h"
#include "formats/web/GisLayerXYZ.h"
#include "viewer/GisViewer.h"
#include "viewer/loading/LayerLoadPipeline.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <cmath>

namespace Quillmere::Viewer {

namespace {

using Formats::Common::Gdal::GisLayerGdalRaster;
using Formats::Common::Gdal::GisLayerGdalVector;
using Formats::Raster::Wfs::GisLayerWFS;
using Formats::Raster::Wms::GisLayerWMS;
using Formats::Raster::Wmts::GisLayerWMTS;
using Formats::Raster::Xyz::GisLayerXYZ;

// Seventeen significant digits are enough for a double to read back as exactly the same value. The
// price is longer text for some numbers: 0.1 is written as 0.10000000000000001, while 2.5 stays
// 2.5.
QString doubleText(double value)
{
    return QString::number(value, 'g', 17);
}

// What WMS, WMTS and XYZ layers share after their own service attributes.
void writeTileAttributes(QXmlStreamWriter& writer, const GisLayerXYZ& layer, const QString& projectPath)
{
    writer.writeAttribute(QStringLiteral("minZoom"), QString::number(layer.minZoom()));
    writer.writeAttribute(QStringLiteral("maxZoom"), QString::number(layer.maxZoom()));
    writer.writeAttribute(QStringLiteral("tileSize"), QString::number(layer.tileSize()));
    writer.writeAttribute(
        QStringLiteral("localCacheEnabled"), GisViewer::boolText(layer.localCacheEnabled()));
    // The attribution and the cache directory are left out when empty, so an absent attribute
    // stands for an empty setting.
    const QString attribution = layer.attribution();
    if (!attribution.isEmpty())
        writer.writeAttribute(QStringLiteral("attribution"), attribution);
    const QString cacheDirectory = layer.configuredCacheDirectory();
    if (!cacheDirectory.isEmpty()) {
        // The directory is stored twice, as configured and relative to the project file. The
        // relative form still fits when the project and its cache are moved together.
        writer.writeAttribute(QStringLiteral("cacheDirectory"), QDir::toNativeSeparators(cacheDirectory));
        writer.writeAttribute(QStringLiteral("relativeCacheDirectory"),
            QDir::toNativeSeparators(GisViewer::relativeProjectPath(projectPath, cacheDirectory)));
    }
}

// Finds the kind of source by the layer's run-time type and writes a provider name with the
// attributes that belong to it. Each branch also writes a path attribute: the URL template for
// WMS, WMTS and XYZ, the feature URL for WFS, and a file path otherwise. The path argument is used
// only in the last branch.
void writeSourceAttributes(QXmlStreamWriter& writer, const GisViewer::GisLayer& layer, const QString& path,
    const QString& projectPath)
{
    // The order of the tests matters. WMS and WMTS layers are also XYZ layers, as passing them to
    // writeTileAttributes shows, so testing for XYZ first would save them as plain xyz and lose
    // their service attributes. A new layer type derived from one of these has to be tested before
    // its base.
    if (const auto* wms = dynamic_cast<const GisLayerWMS*>(&layer)) {
        writer.writeAttribute(QStringLiteral("provider"), QStringLiteral("wms"));
        const QString urlTemplate = wms->getMapUrlTemplate();
        writer.writeAttribute(QStringLiteral("path"), urlTemplate);
        writer.writeAttribute(QStringLiteral("urlTemplate"), urlTemplate);
        writer.writeAttribute(QStringLiteral("serviceUrl"), wms->serviceUrl());
        writer.writeAttribute(QStringLiteral("layers"), wms->layers());
        writer.writeAttribute(QStringLiteral("styles"), wms->styles());
        writer.writeAttribute(QStringLiteral("version"), wms->version());
        writer.writeAttribute(QStringLiteral("crs"), wms->crs());
        writer.writeAttribute(QStringLiteral("format"), wms->format());
        writer.writeAttribute(QStringLiteral("transparent"), GisViewer::boolText(wms->transparent()));
        writeTileAttributes(writer, *wms, projectPath);
    } else if (const auto* wmts = dynamic_cast<const GisLayerWMTS*>(&layer)) {
        writer.writeAttribute(QStringLiteral("provider"), QStringLiteral("wmts"));
        const QString urlTemplate = wmts->getTileUrlTemplate();
        writer.writeAttribute(QStringLiteral("path"), urlTemplate);
        writer.writeAttribute(QStringLiteral("urlTemplate"), urlTemplate);
        writer.writeAttribute(QStringLiteral("serviceUrl"), wmts->serviceUrl());
        writer.writeAttribute(QStringLiteral("layer"), wmts->layer());
        writer.writeAttribute(QStringLiteral("style"), wmts->style());
        writer.writeAttribute(QStringLiteral("format"), wmts->format());
        writer.writeAttribute(QStringLiteral("tileMatrixSet"), wmts->tileMatrixSet());
        writeTileAttributes(writer, *wmts, projectPath);
    } else if (const auto* wfs = dynamic_cast<const GisLayerWFS*>(&layer)) {
        writer.writeAttribute(QStringLiteral("provider"), QStringLiteral("wfs"));
        writer.writeAttribute(QStringLiteral("path"), wfs->featureUrl());
        writer.writeAttribute(QStringLiteral("serviceUrl"), wfs->serviceUrl());
        writer.writeAttribute(QStringLiteral("typeName"), wfs->typeName());
        writer.writeAttribute(QStringLiteral("version"), wfs->version());
        writer.writeAttribute(QStringLiteral("srsName"), wfs->srsName());
        writer.writeAttribute(QStringLiteral("outputFormat"), wfs->outputFormat());
        writer.writeAttribute(QStringLiteral("maxFeatures"), QString::number(wfs->maxFeatures()));
    } else if (const auto* xyz = dynamic_cast<const GisLayerXYZ*>(&layer)) {
        writer.writeAttribute(QStringLiteral("provider"), QStringLiteral("xyz"));
        const QString urlTemplate = xyz->urlTemplate();
        writer.writeAttribute(QStringLiteral("path"), urlTemplate);
        writer.writeAttribute(QStringLiteral("urlTemplate"), urlTemplate);
        writeTileAttributes(writer, *xyz, projectPath);
    } else {
        // Layers loaded by path hold it absolute already; a layer a host
        // built over a relative path has it in the working folder.
        const QString dataPath = Loading::LayerLoadPipeline::absoluteDataPath(path);
        // This is the fallback for every layer that none of the tests above recognised, so a new
        // web layer without its own branch would be saved as a gdal file path.
        writer.writeAttribute(QStringLiteral("provider"), QStringLiteral("gdal"));
        writer.writeAttribute(QStringLiteral("path"), QDir::toNativeSeparators(dataPath));
        writer.writeAttribute(QStringLiteral("relativePath"),
            QDir::toNativeSeparators(GisViewer::relativeProjectPath(projectPath, dataPath)));
        // The format name is worked out from the path as the layer gives it, not from the absolute
        // path written above.
        writer.writeAttribute(QStringLiteral("format"), Loading::LayerLoadPipeline::formatNameForPath(path));
    }
}

// The load settings a layer carries, which an open of the project passes
// back to the loading pipeline.
void writeLoadAttributes(QXmlStreamWriter& writer, const GisViewer::GisLayer& layer)
{
    // These three tests are independent rather than an else chain, so a layer that matches more
    // than one of them gets the attributes of each.
    if (const auto* vector = dynamic_cast<const GisViewer::GisLayerVector*>(&layer)) {
        writer.writeAttribute(
            QStringLiteral("useSpatialIndex"), GisViewer::boolText(vector->useSpatialIndex()));
        writer.writeAttribute(
            QStringLiteral("spatialIndexType"), GisViewer::spatialIndexTypeText(vector->spatialIndexType()));
    }
    if (const auto* gdalVector = dynamic_cast<const GisLayerGdalVector*>(&layer)) {
        // A negative index means there is no source layer number to save, and the attribute is
        // left out. Index 0 is a real layer and is written.
        if (gdalVector->sourceLayerIndex() >= 0)
            writer.writeAttribute(
                QStringLiteral("sourceLayerIndex"), QString::number(gdalVector->sourceLayerIndex()));
    }
    if (const auto* raster = dynamic_cast<const GisLayerGdalRaster*>(&layer)) {
        // A raster layer keeps no overview settings of its own; the loading
        // pipeline's are written.
        const auto stats = raster->provider().memoryTileCacheStats();
        writer.writeAttribute(QStringLiteral("prepareRasterOverviews"), QStringLiteral("true"));
        writer.writeAttribute(QStringLiteral("rasterOverviewResampling"), QStringLiteral("AVERAGE"));
        writer.writeAttribute(QStringLiteral("rasterOverviewMinimumPixels"), QStringLiteral("4194304"));
        // Unlike the fixed overview values above, the cache values are the ones the layer's
        // provider reports at the time of saving.
        writer.writeAttribute(QStringLiteral("rasterTileCacheEnabled"), GisViewer::boolText(stats.enabled));
        writer.writeAttribute(
            QStringLiteral("rasterTileCachePixelBudget"), QString::number(stats.pixelBudget));
        writer.writeAttribute(
            QStringLiteral("rasterTileCacheMaximumItemPixels"), QString::number(stats.maxItemPixels));
    }
}

} // namespace

// Returns true only after the commit succeeded. Every failure is logged with its reason and
// returns false, and the viewer itself is not changed.
bool GisViewer::saveProject(const QString& path) const
{
    QElapsedTimer timer;
    timer.start();
    const QString failed = QStringLiteral("error");
    const QString action = QStringLiteral("save");

    const QFileInfo fileInfo(path);
    // The conditions run from left to right, so mkpath is called only for a non-empty path whose
    // parent directory is missing. For /data/maps/a.xml that parent is /data/maps, and mkpath
    // creates any missing level above it as well.
    if (!path.isEmpty() && !QDir(fileInfo.absolutePath()).exists()
        && !QDir().mkpath(fileInfo.absolutePath())) {
        writeProjectSerializationLog(action, failed, path, timer.elapsed(), 0,
            QStringLiteral("Project directory could not be created."));
        return false;
    }

    // The earlier file is replaced only by the commit, after the whole
    // document was written.
    QSaveFile file(path);
    // Text mode makes line ends follow the platform, so on Windows each newline is stored as
    // carriage return and line feed. The log gets a layer count of 0 here because no layer has
    // been collected yet.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        writeProjectSerializationLog(action, failed, path, timer.elapsed(), 0, file.errorString());
        return false;
    }

    // The layers are collected before anything is written because layerCount is an attribute of
    // the root element, which precedes the layers in the stream. Empty entries and layers without
    // a path are dropped. With three entries of which the second has no path, layerCount is 2 and
    // the saved orders are 0 and 1. The list only borrows the pointers.
    QList<const GisLayer*> saved;
    for (const LayerEntry& entry : layers) {
        if (entry.layer && !layerPath(*entry.layer).isEmpty())
            saved.append(entry.layer);
    }

    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("QuillmereProject"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("2"));
    writer.writeAttribute(QStringLiteral("layerCount"), QString::number(saved.size()));

    const GisExtent extent = viewExtent();
    writer.writeStartElement(QStringLiteral("View"));
    // The four bounds below are written even for an empty extent, so this flag is what tells a
    // real extent from a meaningless one.
    writer.writeAttribute(QStringLiteral("hasViewExtent"), boolText(!extent.isEmpty()));
    // This is the viewer's default index type. A vector layer's own type is written with that
    // layer.
    writer.writeAttribute(QStringLiteral("spatialIndexType"), spatialIndexTypeText(defaultSpatialIndexType));
    writer.writeAttribute(QStringLiteral("useHardwareAcceleration"), boolText(hardwareRequested));
    writer.writeAttribute(
        QStringLiteral("renderBackendPreference"), renderBackendPreferenceText(backendPreference));
    writer.writeAttribute(QStringLiteral("viewportWidth"), QString::number(width()));
    writer.writeAttribute(QStringLiteral("viewportHeight"), QString::number(height()));
    writer.writeAttribute(QStringLiteral("xMin"), doubleText(extent.xMin()));
    writer.writeAttribute(QStringLiteral("yMin"), doubleText(extent.yMin()));
    writer.writeAttribute(QStringLiteral("xMax"), doubleText(extent.xMax()));
    writer.writeAttribute(QStringLiteral("yMax"), doubleText(extent.yMax()));
    // A not-a-number width (an empty extent) is not 0 and gives not-a-number.
    const double extentWidth = extent.width();
    // The scale is the viewport width divided by the extent width: 800 over an extent of 1600
    // gives 0.5. A width of exactly 0 is written as 0 instead of being divided by.
    writer.writeAttribute(
        QStringLiteral("zoomScale"), doubleText(extentWidth != 0.0 ? width() / extentWidth : 0.0));
    // Without a coordinate system all three crs attributes are absent.
    if (const CoordinateSystem* system = coordinateSystem()) {
        writer.writeAttribute(QStringLiteral("crsEpsg"), QString::number(system->epsgCode()));
        writer.writeAttribute(QStringLiteral("crsName"), system->name());
        writer.writeAttribute(QStringLiteral("crsType"),
            system->isProjected() ? QStringLiteral("projected") : QStringLiteral("geographic"));
    }
    writer.writeEndElement();

    writer.writeStartElement(QStringLiteral("Layers"));
    int order = 0;
    for (const GisLayer* layer : saved) {
        const QString layerDataPath = layerPath(*layer);
        writer.writeStartElement(QStringLiteral("Layer"));
        // The number counts saved layers in the viewer's list order, without gaps for those that
        // were dropped.
        writer.writeAttribute(QStringLiteral("order"), QString::number(order++));
        writer.writeAttribute(QStringLiteral("name"), layer->name());
        writer.writeAttribute(QStringLiteral("type"), layerTypeForLayer(*layer, layerDataPath));
        writeSourceAttributes(writer, *layer, layerDataPath, path);
        writer.writeAttribute(QStringLiteral("visible"), boolText(layer->visible()));
        writer.writeAttribute(QStringLiteral("minVisibleScale"), doubleText(layer->minVisibleScale()));
        writer.writeAttribute(QStringLiteral("maxVisibleScale"), doubleText(layer->maxVisibleScale()));
        writeLoadAttributes(writer, *layer);
        // This call opens a child element, which closes the Layer start tag. QXmlStreamWriter
        // takes attributes only while that tag is open, so a new layer attribute has to be written
        // above this line.
        writeStyleXml(writer, layer->style());
        // A layer without a symbol renderer gets no Symbology element at all.
        if (const auto* renderer = layer->symbolRenderer())
            writeSymbologyXml(writer, *renderer);
        writer.writeEndElement();
    }
    // The first of these two calls closes Layers, the second the root element.
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();

    const int savedCount = static_cast<int>(saved.size());
    // The buffered end of the document is written here, where a short write
    // (a full disk) is seen: the commit's own flush would let it pass and
    // put a cut-off document in place of the earlier file.
    if (writer.hasError() || !file.flush() || !file.commit()) {
        // The condition stops at its first failure, so the commit is not tried after a writer or
        // flush error. The QSaveFile then discards its temporary data when it goes out of scope,
        // and the earlier file stays as it was.
        const QString error = file.errorString().isEmpty()
            ? QStringLiteral("Project file could not be written.")
            : file.errorString();
        // The count here is the number of layers collected for writing, although none of them
        // reached the project file.
        writeProjectSerializationLog(action, failed, path, timer.elapsed(), savedCount, error);
        return false;
    }
    writeProjectSerializationLog(action, QStringLiteral("ok"), path, timer.elapsed(), savedCount, QString());
    return true;
}

} // namespace Quillmere::Viewer

/*
 * Opens a raster through GdalRasterProvider and carries its metadata over to the core raster
 * layer. open() sets the coordinate system, size and placement from that metadata, logs one row,
 * runs the afterOpen() hook and then marks the layer open. Pixels stay with m_provider, so image()
 * returns a null image and readPreviewImage() asks the provider for a scaled window. That makes a
 * successful open() the precondition for metadata and previews.
 */
#include "formats/gdal/GisLayerGdalRaster.h"

#include "core/common/Logger.h"
#include "formats/gdal/GdalCoordinateSystems.h"
#include "formats/gdal/GdalEnvironment.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Quillmere::Formats::Common::Gdal {

namespace {

// The load row of a raster: what GDAL opened and what places its pixels. A
// raster whose GCPs place nothing keeps its pixel grid: that row is a warning,
// written in every logging mode, with GDAL's reason.
void writeLoadRow(const GdalRasterMetadata& metadata, qint64 elapsedMs)
{
    // GCPs that are present but did not decide the placement turn the row's action into
    // "gcp_fallback".
    const bool gcpsUnused
        = metadata.gcpCount > 0 && metadata.georeferencing != GdalRasterGeoreferencing::Gcps;
    // Stays empty unless GCPs place the raster, so the column is blank for a geotransform.
    QString placement;
    if (metadata.georeferencing == GdalRasterGeoreferencing::Gcps)
        placement = metadata.warpedByGcps ? QStringLiteral("warp") : QStringLiteral("affine");
    Core::Common::Logger::writeTsv(GisLayerGdalRaster::loadChannel(),
        { QStringLiteral("path"), QStringLiteral("driver"), QStringLiteral("width"), QStringLiteral("height"),
            QStringLiteral("bands"), QStringLiteral("georeferencing"), QStringLiteral("gcp_count"),
            QStringLiteral("gcp_placement"), QStringLiteral("epsg"), QStringLiteral("reason"),
            QStringLiteral("elapsed_ms"), QStringLiteral("action") },
        { metadata.path, metadata.driverName, QString::number(metadata.width),
            QString::number(metadata.height), QString::number(metadata.bandCount),
            georeferencingName(metadata.georeferencing), QString::number(metadata.gcpCount), placement,
            QString::number(metadata.epsg), metadata.gcpProblem, QString::number(elapsedMs),
            gcpsUnused ? QStringLiteral("gcp_fallback") : QStringLiteral("open") });
}

} // namespace

GisLayerGdalRaster::GisLayerGdalRaster(const QString& path)
    : m_path(path)
{
    setName(QFileInfo(path).completeBaseName());
    setCoordinateSystem(GdalCoordinateSystems::fromEpsg(4326));
}

GisLayerGdalRaster::~GisLayerGdalRaster() = default;

void GisLayerGdalRaster::open()
{
    open(std::function<void(int)>());
}

void GisLayerGdalRaster::open(const std::function<void(int)>& progress)
{
    const auto report = [&progress](int percent) {
        if (progress)
            progress(percent);
    };
    report(0);
    QElapsedTimer timer;
    timer.start();
    configureGdalEnvironment();

    QString error;
    // A failure throws before the layer's size, placement or coordinate system is touched, so
    // those keep their earlier values.
    if (!m_provider.open(m_path, &error)) {
        throw std::runtime_error(QStringLiteral("Cannot open raster with GDAL: %1")
                                     .arg(error.isEmpty() ? m_path : error)
                                     .toStdString());
    }
    const GdalRasterMetadata& metadata = m_provider.metadata();
    // The raster's own projection, by its EPSG code or, without one, by its
    // WKT; one without a projection keeps the system it has. An equal value
    // keeps the current object, which drawing threads may hold.
    if (auto coordinateSystem
        = GdalCoordinateSystems::fromProjection(metadata.epsg, metadata.projectionWkt)) {
        if (!GdalCoordinateSystems::sameValue(this->coordinateSystem(), coordinateSystem.get()))
            setCoordinateSystem(std::move(coordinateSystem));
    }
    setRasterSize(metadata.width, metadata.height);
    if (metadata.georeferencing != GdalRasterGeoreferencing::None)
        setWorldTransform(metadata.worldTransform);
    else
        setRasterExtent(Core::Shapes::GisExtent(0.0, -double(metadata.height), double(metadata.width), 0.0));
    // Written before afterOpen(), so the logged time leaves out what a subclass does there.
    writeLoadRow(metadata, timer.elapsed());
    report(90);

    m_image = QImage();
    // The hook finds size, placement and coordinate system set, but runs before this call marks
    // the layer open.
    afterOpen();
    setIsOpen(true);
    report(100);
}

QString GisLayerGdalRaster::loadChannel()
{
    return QStringLiteral("raster.load");
}

void GisLayerGdalRaster::close()
{
    // Closing keeps the size, placement and coordinate system of the last open; the next
    // successful open sets the size and placement anew.
    m_image = QImage();
    m_provider.close();
    setIsOpen(false);
}

const Core::Layers::Providers::GisLayerProvider* GisLayerGdalRaster::layerProvider() const
{
    // The provider is a member, so this pointer stays the same across close() and open() and lasts
    // as long as the layer.
    return &m_provider;
}

Core::Layers::Providers::GisLayerProvider* GisLayerGdalRaster::layerProvider()
{
    return &m_provider;
}

const QImage& GisLayerGdalRaster::image() const
{
    return m_image;
}

void GisLayerGdalRaster::afterOpen() { }

int GisLayerGdalRaster::previewMaximumDimension() const
{
    return 4096;
}

// The size comes from the metadata passed in but the pixels from m_provider, so the metadata must
// describe the raster that is open now. A raster without pixels returns early and leaves error as
// it was.
QImage GisLayerGdalRaster::readPreviewImage(const GdalRasterMetadata& metadata, QString* error) const
{
    if (metadata.width <= 0 || metadata.height <= 0)
        return {};
    // Keeps the scale above zero even if an override returns 0 or less.
    const int dimension = std::max(1, previewMaximumDimension());
    // With a limit of 4096, a raster of 10000 x 5000 gets the scale 0.4096 and an image of 4096 x
    // 2048; one of 2000 x 1000 keeps scale 1.
    const double scale = std::min(1.0, double(dimension) / std::max(metadata.width, metadata.height));
    GdalRasterWindowRequest request;
    request.xSize = metadata.width;
    request.ySize = metadata.height;
    // A long, thin raster could round to nothing: 100000 x 5 at scale 0.04096 gives a height of
    // 0.2, which is raised to 1.
    request.outWidth = std::max(1, int(std::round(metadata.width * scale)));
    request.outHeight = std::max(1, int(std::round(metadata.height * scale)));
    return m_provider.readWindow(request, error);
}

} // namespace Quillmere::Formats::Common::Gdal

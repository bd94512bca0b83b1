#pragma once

#include "core/layers/GisLayerRaster.h"
#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GdalRasterMetadata.h"
#include "formats/gdal/GdalRasterProvider.h"

#include <QImage>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Common::Gdal {

// The raster layer of a GDAL-readable raster file. Opening fills the core
// raster layer with the raster's size, world transform and coordinate system;
// the pixels are never held by the layer but read on demand through
// provider(), whose cache and overviews the caller configures after opening.
// The layer's image() is always null.
//
// The pixels lie where the file's geotransform puts them, or, for a raster
// georeferenced by ground control points alone, where GDAL's warp of the
// GCPs puts them (as gdalwarp does), in the GCPs' system. A raster with
// neither lies on its pixel grid.
//
// Opening throws std::runtime_error with a fixed text on failure.
class QUILLMERE_FORMATS_EXPORT GisLayerGdalRaster : public Core::Layers::GisLayerRaster
{
public:
    // Names the layer after the file's complete base name and gives it
    // EPSG:4326 until the raster names its own system. Opens nothing.
    explicit GisLayerGdalRaster(const QString& path);
    ~GisLayerGdalRaster() override;

    // open(progress) without progress reports.
    void open() override;
    void close() override;
    const Core::Layers::Providers::GisLayerProvider* layerProvider() const override;
    Core::Layers::Providers::GisLayerProvider* layerProvider() override;
    const QImage& image() const override;

    // Opens the raster through the provider and reports progress 0, 90 and
    // 100 (only 0 when it fails). A raster without georeferencing covers
    // (0, -height) .. (width, 0): its pixel grid with rows growing downwards.
    // Each open writes one row on loadChannel() naming the georeferencing
    // ("geotransform", "gcps" or "none"); a raster whose GCPs place nothing
    // writes it as a warning ("gcp_fallback") with GDAL's reason.
    virtual void open(const std::function<void(int)>& progress);
    // Called at the end of every successful open; does nothing here.
    virtual void afterOpen();
    // Largest side of readPreviewImage's image; 4096 here.
    virtual int previewMaximumDimension() const;

    // "raster.load".
    static QString loadChannel();

    const QString& path() const { return m_path; }
    const GdalRasterProvider& provider() const { return m_provider; }
    GdalRasterProvider& provider() { return m_provider; }
    const GdalRasterMetadata& metadata() const { return m_provider.metadata(); }

    // The whole raster scaled to fit previewMaximumDimension() (never
    // enlarged); a null image for a raster without pixels.
    QImage readPreviewImage(const GdalRasterMetadata& metadata, QString* error = nullptr) const;

private:
    QString m_path;
    GdalRasterProvider m_provider;
    QImage m_image;
};

} // namespace Quillmere::Formats::Common::Gdal

#pragma once

#include "core/layers/providers/GisLayerProvider.h"
#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GdalElevationMetadata.h"
#include "formats/gdal/GdalRasterWindowRequest.h"

#include <QList>
#include <QString>

#include <memory>

namespace Quillmere::Formats::Common::Gdal {

// Reads one band of a raster file (typically an elevation grid) as 32-bit
// floating-point values: a window resampled bilinearly to a requested grid,
// or the whole band, with the band's no-data value and value range.
//
// Failures never throw: they give false or an empty list and write a message
// to the optional error pointer. One mutex serialises reads and close; open
// and metadata() take no lock, so callers must not read while opening.
class QUILLMERE_FORMATS_EXPORT GdalElevationProvider : public Core::Layers::Providers::GisLayerProvider
{
public:
    // Runs the process-wide GDAL set-up (data folders, driver registration).
    GdalElevationProvider();
    ~GdalElevationProvider() override;
    GdalElevationProvider(const GdalElevationProvider&) = delete;
    GdalElevationProvider& operator=(const GdalElevationProvider&) = delete;

    // 2, a raster data source.
    int providerType() const override;
    // "gdal-elevation".
    QString providerName() const override;
    QString source() const override;
    bool isOpen() const override;

    // Opens the file read-only on the 1-based band, closing any previous one.
    // Reads the whole band once for its exact value range. A path too long
    // for GDAL to name the raster's companion files is refused, as
    // GdalRasterProvider refuses it.
    bool open(const QString& path, int bandIndex = 1, QString* error = nullptr);
    void close();
    const GdalElevationMetadata& metadata() const { return m_metadata; }

    // outWidth x outHeight values, row by row, always from full resolution
    // (the request's overview level is not used); empty on failure. Outputs
    // above 2147483647 values are refused.
    QList<float> readWindow(const GdalRasterWindowRequest& request, QString* error = nullptr) const;
    // The whole band at its own size.
    QList<float> readAll(QString* error = nullptr) const;

    // As GdalRasterProvider's.
    static Core::Layers::Defs::GisRasterWorldTransform toWorldTransform(const double* geoTransform);
    static GdalRasterWindowRequest normalizeRequest(
        const GdalRasterWindowRequest& request, int width, int height);
    static void setError(QString* error, const QString& message);

private:
    struct Private;
    std::unique_ptr<Private> d;
    GdalElevationMetadata m_metadata;
};

} // namespace Quillmere::Formats::Common::Gdal

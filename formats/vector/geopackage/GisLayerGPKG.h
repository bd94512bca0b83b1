#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/vector/GdalSourceLayerInfo.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::GeoPackage {

using GpkgSourceLayerInfo = GdalSourceLayerInfo;

// Layer of GeoPackage databases, read through GDAL by the base class; format name "geopackage",
// load metric on the channel "geopackage.load".
class QUILLMERE_FORMATS_EXPORT GisLayerGPKG : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers no GDAL driver.
    explicit GisLayerGPKG(const QString& path);
    ~GisLayerGPKG() override;

    // Where the "geopackage.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // The dataset's layers with a geometry column, by dataset index, read
    // with GDAL's built-in drivers registered; empty when GDAL cannot open
    // the path. The indexes are those setSourceLayerIndex takes.
    static QList<GpkgSourceLayerInfo> sourceLayers(const QString& path);
    // The names of sourceLayers, in the same order.
    static QList<QString> sourceLayerNames(const QString& path);

    // Writes the layer with its pending edits and new shapes as a dataset at
    // the path (saveGdalVectorAs); the layer itself is not changed. Throws
    // std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // "GPKG".
    QString writebackDriverName() const override;
    // ".gpkg".
    QList<QString> writebackSidecars() const override;
};

} // namespace Quillmere::Formats::Vector::GeoPackage

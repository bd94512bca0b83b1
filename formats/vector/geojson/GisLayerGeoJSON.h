#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::GeoJson {

// Layer of GeoJSON files, read through GDAL by the base class; format name "geojson",
// load metric on the channel "geojson.load".
class QUILLMERE_FORMATS_EXPORT GisLayerGeoJSON : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers no GDAL driver.
    explicit GisLayerGeoJSON(const QString& path);
    ~GisLayerGeoJSON() override;

    // Where the "geojson.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // Writes the layer with its pending edits and new shapes as a dataset at
    // the path (saveGdalVectorAs); the layer itself is not changed. Throws
    // std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // "GeoJSON".
    QString writebackDriverName() const override;
    // ".geojson", ".json".
    QList<QString> writebackSidecars() const override;
};

} // namespace Quillmere::Formats::Vector::GeoJson

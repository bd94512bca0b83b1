#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::EsriJson {

// Layer of ArcGIS feature sets as JSON, which GDAL reads only, read through GDAL by the base class; format
// name "esrijson", load metric on the channel "esrijson.load".
class QUILLMERE_FORMATS_EXPORT GisLayerESRIJSON : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers GDAL's built-in drivers.
    explicit GisLayerESRIJSON(const QString& path);
    ~GisLayerESRIJSON() override;

    // Where the "esrijson.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // Reports 0 to a set callback and throws std::runtime_error
    // "ESRIJSON write is not supported by the GDAL driver."; nothing is written.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // False: edits could never be written back.
    bool canEdit() const override;
};

} // namespace Quillmere::Formats::Vector::EsriJson

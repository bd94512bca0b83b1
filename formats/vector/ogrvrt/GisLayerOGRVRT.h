#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::OgrVrt {

// Layer of OGR virtual datasets, which GDAL reads only: the layer cannot be edited and saving fails with
// GDAL's refusal, read through GDAL by the base class; format name "ogr_vrt", load metric on the channel
// "ogr_vrt.load".
class QUILLMERE_FORMATS_EXPORT GisLayerOGRVRT : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers GDAL's built-in drivers.
    explicit GisLayerOGRVRT(const QString& path);
    ~GisLayerOGRVRT() override;

    // Where the "ogr_vrt.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // Writes the layer with its pending edits and new shapes as a dataset at
    // the path (saveGdalVectorAs); the layer itself is not changed. Throws
    // std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // "OGR_VRT".
    QString writebackDriverName() const override;
    // ".vrt", ".xml".
    QList<QString> writebackSidecars() const override;
};

} // namespace Quillmere::Formats::Vector::OgrVrt

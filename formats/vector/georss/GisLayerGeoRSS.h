#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::GeoRss {

// Layer of GeoRSS feeds (RSS or Atom), read through GDAL by the base class; format name "georss",
// load metric on the channel "georss.load".
class QUILLMERE_FORMATS_EXPORT GisLayerGeoRSS : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers GDAL's built-in drivers.
    explicit GisLayerGeoRSS(const QString& path);
    ~GisLayerGeoRSS() override;

    // Where the "georss.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // Writes the layer with its pending edits and new shapes as a dataset at
    // the path (saveGdalVectorAs); the layer itself is not changed. Throws
    // std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // "GeoRSS".
    QString writebackDriverName() const override;
    // ".rss", ".atom", ".xml".
    QList<QString> writebackSidecars() const override;
};

} // namespace Quillmere::Formats::Vector::GeoRss

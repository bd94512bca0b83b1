#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::Gpx {

// Layer of GPX waypoints, routes and tracks, read through GDAL by the base class; format name "gpx",
// load metric on the channel "gpx.load".
class QUILLMERE_FORMATS_EXPORT GisLayerGPX : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers GDAL's built-in drivers.
    explicit GisLayerGPX(const QString& path);
    ~GisLayerGPX() override;

    // Where the "gpx.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // Writes the layer with its pending edits and new shapes as a dataset at
    // the path (saveGdalVectorAs); the layer itself is not changed. Throws
    // std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // "GPX".
    QString writebackDriverName() const override;
    // ".gpx".
    QList<QString> writebackSidecars() const override;
};

} // namespace Quillmere::Formats::Vector::Gpx

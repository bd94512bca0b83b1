#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::PMTiles {

// Layer of PMTiles vector tile archives (GDAL's "PMTiles" driver, which GDAL 3.6 lacks), read through GDAL by
// the base class; format name "pmtiles", load metric on the channel "pmtiles.load".
class QUILLMERE_FORMATS_EXPORT GisLayerPMTiles : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers GDAL's built-in and plug-in drivers.
    explicit GisLayerPMTiles(const QString& path);
    ~GisLayerPMTiles() override;

    // Where the "pmtiles.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // Writes the layer with its pending edits and new shapes as a dataset at
    // the path (saveGdalVectorAs); the layer itself is not changed. Throws
    // std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // "PMTiles".
    QString writebackDriverName() const override;
    // ".pmtiles".
    QList<QString> writebackSidecars() const override;
};

} // namespace Quillmere::Formats::Vector::PMTiles

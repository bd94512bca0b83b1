#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::Parquet {

// Layer of GeoParquet files (GDAL's "Parquet" driver, a plug-in that Debian's GDAL lacks), read through GDAL
// by the base class; format name "parquet", load metric on the channel "parquet.load".
class QUILLMERE_FORMATS_EXPORT GisLayerParquet : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers GDAL's built-in and plug-in drivers.
    explicit GisLayerParquet(const QString& path);
    ~GisLayerParquet() override;

    // Where the "parquet.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // Writes the layer with its pending edits and new shapes as a dataset at
    // the path (saveGdalVectorAs); the layer itself is not changed. Throws
    // std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // "Parquet".
    QString writebackDriverName() const override;
    // ".parquet".
    QList<QString> writebackSidecars() const override;
};

} // namespace Quillmere::Formats::Vector::Parquet

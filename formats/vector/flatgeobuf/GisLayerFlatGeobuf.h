#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::FlatGeobuf {

// Layer of FlatGeobuf files, read through GDAL by the base class; format name "flatgeobuf",
// load metric on the channel "flatgeobuf.load".
class QUILLMERE_FORMATS_EXPORT GisLayerFlatGeobuf : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers GDAL's built-in drivers.
    explicit GisLayerFlatGeobuf(const QString& path);
    ~GisLayerFlatGeobuf() override;

    // Where the "flatgeobuf.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // Writes the layer with its pending edits and new shapes as a dataset at
    // the path (saveGdalVectorAs); the layer itself is not changed. Throws
    // std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // "FlatGeobuf".
    QString writebackDriverName() const override;
    // ".fgb".
    QList<QString> writebackSidecars() const override;
};

} // namespace Quillmere::Formats::Vector::FlatGeobuf

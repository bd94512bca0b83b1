#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/vector/GdalSourceLayerInfo.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::MapML {

using MapMLSourceLayerInfo = GdalSourceLayerInfo;

// Layer of MapML documents, read through GDAL by the base class; format name "mapml",
// load metric on the channel "mapml.load".
class QUILLMERE_FORMATS_EXPORT GisLayerMapML : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers GDAL's built-in and plug-in drivers.
    explicit GisLayerMapML(const QString& path);
    ~GisLayerMapML() override;

    // Where the "mapml.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // The dataset's layers with a geometry column, by dataset index, read
    // with GDAL's built-in and plug-in drivers registered; empty when GDAL cannot open
    // the path. The indexes are those setSourceLayerIndex takes.
    static QList<MapMLSourceLayerInfo> sourceLayers(const QString& path);
    // The names of sourceLayers, in the same order.
    static QList<QString> sourceLayerNames(const QString& path);

    // Writes the layer with its pending edits and new shapes as a dataset at
    // the path (saveGdalVectorAs); the layer itself is not changed. Throws
    // std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // "MapML".
    QString writebackDriverName() const override;
    // ".mapml".
    QList<QString> writebackSidecars() const override;
};

} // namespace Quillmere::Formats::Vector::MapML

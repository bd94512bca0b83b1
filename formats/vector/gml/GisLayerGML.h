#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::Gml {

// Layer of GML files with their .xsd schema, read through GDAL by the base class; format name "gml",
// load metric on the channel "gml.load".
class QUILLMERE_FORMATS_EXPORT GisLayerGML : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers GDAL's built-in drivers.
    explicit GisLayerGML(const QString& path);
    ~GisLayerGML() override;

    // Where the "gml.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // Writes the layer with its pending edits and new shapes as a dataset at
    // the path (saveGdalVectorAs); the layer itself is not changed. Throws
    // std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // "GML".
    QString writebackDriverName() const override;
    // ".gml", ".xsd".
    QList<QString> writebackSidecars() const override;
};

} // namespace Quillmere::Formats::Vector::Gml

#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::Kml {

// Layer of KML and KMZ files, read through GDAL by the base class; format name "kml",
// load metric on the channel "kml.load".
class QUILLMERE_FORMATS_EXPORT GisLayerKML : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers no GDAL driver.
    explicit GisLayerKML(const QString& path);
    ~GisLayerKML() override;

    // Where the "kml.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // "LIBKML" when the running GDAL has that driver (it writes KMZ and keeps
    // every field as extended data), else "KML". Registers GDAL's built-in
    // drivers first.
    static QString preferredWriterDriverName();

    // Writes the layer with its pending edits and new shapes as a dataset at
    // the path (saveGdalVectorAs); the layer itself is not changed. Throws
    // std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // preferredWriterDriverName(), chosen anew at every call.
    QString writebackDriverName() const override;
    // ".kml", ".kmz".
    QList<QString> writebackSidecars() const override;
};

} // namespace Quillmere::Formats::Vector::Kml

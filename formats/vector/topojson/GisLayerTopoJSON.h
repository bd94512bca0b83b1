#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::TopoJson {

// Layer of TopoJSON files, which GDAL reads only, read through GDAL by the base class; format name
// "topojson", load metric on the channel "topojson.load".
class QUILLMERE_FORMATS_EXPORT GisLayerTopoJSON : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers GDAL's built-in drivers.
    explicit GisLayerTopoJSON(const QString& path);
    ~GisLayerTopoJSON() override;

    // Where the "topojson.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // Reports 0 to a set callback and throws std::runtime_error
    // "TopoJSON write is not supported by the GDAL driver."; nothing is written.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // False: edits could never be written back.
    bool canEdit() const override;
};

} // namespace Quillmere::Formats::Vector::TopoJson

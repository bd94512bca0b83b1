#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::Csv {

// Layer of comma-separated text with a WKT column or an X/Y column pair, read through GDAL by the base class;
// format name "csv", load metric on the channel "csv.load".
class QUILLMERE_FORMATS_EXPORT GisLayerCSV : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers GDAL's built-in drivers.
    explicit GisLayerCSV(const QString& path);
    ~GisLayerCSV() override;

    // Where the "csv.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // Writes the layer with its pending edits and new shapes as a dataset at
    // the path (saveGdalVectorAs); the layer itself is not changed. Throws
    // std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // "CSV".
    QString writebackDriverName() const override;
    // ".csv".
    QList<QString> writebackSidecars() const override;
};

} // namespace Quillmere::Formats::Vector::Csv

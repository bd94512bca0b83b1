#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::OpenFileGDB {

// Layer of Esri file geodatabases, whose dataset is a folder, read through GDAL by the base class; format
// name "openfilegdb", load metric on the channel "openfilegdb.load".
class QUILLMERE_FORMATS_EXPORT GisLayerOpenFileGDB : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers GDAL's built-in drivers.
    explicit GisLayerOpenFileGDB(const QString& path);
    ~GisLayerOpenFileGDB() override;

    // Where the "openfilegdb.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // Writes the layer with its pending edits and new shapes as a dataset at
    // the path (saveGdalVectorAs); the layer itself is not changed. Throws
    // std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // "OpenFileGDB".
    QString writebackDriverName() const override;
    // ".gdb".
    QList<QString> writebackSidecars() const override;
};

} // namespace Quillmere::Formats::Vector::OpenFileGDB

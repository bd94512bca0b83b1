#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::Arrow {

// Layer of Apache Arrow IPC files (GDAL's "Arrow" driver, a plug-in that Debian's GDAL lacks), read through
// GDAL by the base class; format name "arrow", load metric on the channel "arrow.load".
class QUILLMERE_FORMATS_EXPORT GisLayerArrow : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers GDAL's built-in and plug-in drivers.
    explicit GisLayerArrow(const QString& path);
    ~GisLayerArrow() override;

    // Where the "arrow.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // Writes the layer with its pending edits and new shapes as a dataset at
    // the path (saveGdalVectorAs); the layer itself is not changed. Throws
    // std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // "Arrow".
    QString writebackDriverName() const override;
    // ".arrow", ".feather", ".arrows", ".ipc".
    QList<QString> writebackSidecars() const override;
};

} // namespace Quillmere::Formats::Vector::Arrow

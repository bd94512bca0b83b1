#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::Tab {

// Layer of MapInfo tables (.tab with its .dat, .map, .id and .ind), read through GDAL by the base class;
// format name "tab", load metric on the channel "tab.load".
class QUILLMERE_FORMATS_EXPORT GisLayerTAB : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers no GDAL driver.
    explicit GisLayerTAB(const QString& path);
    ~GisLayerTAB() override;

    // Where the "tab.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // ".tab", ".dat", ".map", ".id", ".ind" (a .dbf that a table may use in
    // place of its .dat is not among them).
    QList<QString> tabSidecars() const;
    // The file beside the path with the same folder and complete base name
    // and the suffix as given: its case is kept and no other is tried, and
    // nothing is checked on disk (PARCELS.TAB and ".map" give PARCELS.map).
    QString siblingPath(const QString& path, const QString& suffix) const;
    // siblingPath of the layer's path with ".map", ".dat", ".dbf", ".id".
    QString mapPath() const;
    QString datPath() const;
    QString dbfPath() const;
    QString idPath() const;

    // Writes the layer with its pending edits and new shapes as a dataset at
    // the path (saveGdalVectorAs); the layer itself is not changed. Throws
    // std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // "MapInfo File".
    QString writebackDriverName() const override;
    // tabSidecars().
    QList<QString> writebackSidecars() const override;
};

} // namespace Quillmere::Formats::Vector::Tab

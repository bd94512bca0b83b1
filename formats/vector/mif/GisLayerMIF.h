#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace Quillmere::Core::CoordinateSystems {
class CoordinateSystem;
}

namespace Quillmere::Formats::Vector::Mif {

// Layer of MapInfo interchange files (.mif with its .mid), read through GDAL by the base class; format name
// "mif", load metric on the channel "mif.load".
class QUILLMERE_FORMATS_EXPORT GisLayerMIF : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in EPSG:4326.
    // Registers no GDAL driver.
    explicit GisLayerMIF(const QString& path);
    ~GisLayerMIF() override;

    // Where the "mif.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // The coordinate system a MapInfo layer starts with, until its opening
    // finds the CoordSys its data declares: EPSG:4326 (null when GDAL cannot
    // build it).
    static std::shared_ptr<const Core::CoordinateSystems::CoordinateSystem> defaultCoordinateSystem();
    // ".mif", ".mid".
    QList<QString> mifSidecars() const;
    // The .mid file beside a .mif path: same folder and complete base name,
    // suffix ".mid" (x.y.mif gives x.y.mid). Nothing is checked on disk.
    static QString defaultMidPath(const QString& path);
    // defaultMidPath of the layer's path.
    QString midPath() const;

    // Writes the layer with its pending edits and new shapes as a dataset at
    // the path (saveGdalVectorAs); the layer itself is not changed. Throws
    // std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // "MapInfo File".
    QString writebackDriverName() const override;
    // mifSidecars().
    QList<QString> writebackSidecars() const override;
};

} // namespace Quillmere::Formats::Vector::Mif

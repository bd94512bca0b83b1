#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace Quillmere::Core::CoordinateSystems {
class CoordinateSystem;
}

namespace Quillmere::Formats::Vector::Shapefile {

// Layer of an ESRI shapefile, read through GDAL by the base class; format
// name "shapefile", load metric on the channel "shapefile.load". The files of
// one dataset share the folder and complete base name of the .shp and differ
// in the suffix: .shp, .shx, .dbf, .prj (coordinate system as WKT), .cpg
// (text encoding of the .dbf) and .qix (spatial index).
class QUILLMERE_FORMATS_EXPORT GisLayerSHP : public Common::Gdal::GisLayerGdalVector
{
public:
    // Closed, named after the file without its last suffix, in the
    // coordinate system of its .prj, else EPSG:4326 (none when even that
    // cannot be built) until an open finds the system GDAL reads for it.
    // Registers no GDAL driver; reads the .prj.
    explicit GisLayerSHP(const QString& path);
    ~GisLayerSHP() override;

    // Where the "shapefile.load" channel writes, and whether it writes.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // Writes the layer with its pending edits and new shapes as a shapefile
    // at the path (saveGdalVectorAs), text in UTF-8 with a .cpg saying so;
    // the layer itself is not changed. Throws std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // ".shp", ".shx", ".dbf", ".prj", ".cpg", ".qix".
    QList<QString> shapefileSidecars() const;
    // The .dbf beside the layer's path.
    QString dbfPath() const;

    // The coordinate system of the .prj beside a shapefile path (by its EPSG
    // code when it is one of EPSG's systems, as GDAL's shapefile driver reads
    // it), or null when there is none, it cannot be read, or its text means
    // nothing to GDAL.
    // The .prj is the file with the path's folder and complete base name and
    // the suffix "prj" in any letter case (ROADS.PRJ beside ROADS.SHP), the
    // lower-case one first.
    static std::shared_ptr<const Core::CoordinateSystems::CoordinateSystem> tryReadCoordinateSystemFromPrj(
        const QString& path);
    // Gives a shapefile without a .prj (in any letter case) one with the
    // geographic WGS 84 definition in ESRI's form; an existing .prj is kept.
    // A .prj that cannot be written is skipped without an error.
    static void writePrjIfPossible(const QString& path);

    // Size of the .shp plus the .dbf in bytes; a missing file counts 0.
    qint64 sourceByteSize() const override;
    // "ESRI Shapefile".
    QString writebackDriverName() const override;
    // shapefileSidecars().
    QList<QString> writebackSidecars() const override;
    // Gives a dataset written without a spatial reference (so without a
    // .prj, in any letter case) the .prj of the layer's own system in ESRI's
    // form, or the WGS 84 one of writePrjIfPossible when the layer has only
    // the default system. A dataset written in the layer's system already
    // has the .prj GDAL wrote for it, which stays.
    void afterWriteback(const QString& path) const override;
};

} // namespace Quillmere::Formats::Vector::Shapefile

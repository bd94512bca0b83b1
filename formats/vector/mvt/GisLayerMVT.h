#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/vector/GdalSourceLayerInfo.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::Mvt {

using MvtSourceLayerInfo = GdalSourceLayerInfo;

// Mapbox Vector Tile data, read through GDAL's "MVT" driver as a read-only
// layer. Three kinds of path are accepted:
// - a tile file with the suffix mvt or the double suffix mvt.gz (any case);
// - a zoom folder: a folder named by a zoom level, inside a tile set root;
// - a tile set root: a folder holding an entry "metadata.json" and zoom
//   folders, handed to GDAL as its zoom folder of the level "maxzoom" names
//   when that folder exists, else as its highest zoom folder.
// A zoom folder's name reads as a base-10 integer from 0 to 30 the way
// QString::toInt reads it (white space, a sign and leading zeros accepted:
// "07" is level 7); hidden folders are not looked at. The file system is read
// anew at every call; nothing is remembered.
class QUILLMERE_FORMATS_EXPORT GisLayerMVT : public Common::Gdal::GisLayerGdalVector
{
public:
    // The layer reads resolveDatasetPath(path). It is named after the tile
    // set's folder for a zoom folder, after the folder itself for any other
    // folder, and after the complete base name of a file (5.mvt.gz gives
    // 5.mvt); EPSG:4326. Opens nothing; a path that is no tile set fails only
    // when the layer is opened.
    explicit GisLayerMVT(const QString& path);
    ~GisLayerMVT() override;

    // Always throws std::runtime_error "MVT write is not supported by this
    // adapter.", after reporting 0 to a set callback.
    [[noreturn]] void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    [[noreturn]] void saveAs(const QString& path) const;

    // Settings of the channel "mvt.load", which receives the load metric of
    // each open.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // A tile file (existing, by its suffix), a tile set root or a zoom folder.
    static bool isMvtPath(const QString& path);
    // An existing folder with a "metadata.json" entry (file or not) and at
    // least one zoom folder.
    static bool isMvtTilesetRoot(const QString& path);
    // An existing folder named by a zoom level whose parent folder holds a
    // "metadata.json" entry.
    static bool isMvtZoomDirectory(const QString& path);

    // What GDAL opens for the path: a tile set root's chosen zoom folder, any
    // other path as it is; always absolute (against the working folder) and
    // cleaned. "maxzoom" counts when it is an integral JSON number or a text
    // holding a base-10 integer, and it selects a folder only when that is
    // named exactly by its decimal text (a folder "07" is not chosen by
    // "maxzoom" 7). A "metadata.json" that cannot be read, is larger than
    // kMaxMetadataBytes or does not parse counts as one without "maxzoom".
    static QString resolveDatasetPath(const QString& path);

    // The layers with a geometry type GDAL finds at resolveDatasetPath(path);
    // empty when GDAL cannot open it.
    static QList<MvtSourceLayerInfo> sourceLayers(const QString& path);
    static QList<QString> sourceLayerNames(const QString& path);

    // A tile set's metadata holds a few kilobytes of descriptions and layer
    // statistics; a larger file is not read.
    static constexpr qint64 kMaxMetadataBytes = qint64(64) << 20;

    // False: edits could never be written back.
    bool canEdit() const override;
};

} // namespace Quillmere::Formats::Vector::Mvt

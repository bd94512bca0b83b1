#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/vector/GdalSourceLayerInfo.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::JsonFg {

using JsonFgSourceLayerInfo = GdalSourceLayerInfo;

// Files of OGC Features and Geometries JSON (JSON-FG), read and written
// through GDAL's "JSONFG" driver. That driver arrived in GDAL 3.8: with an
// older GDAL the layer's open fails with the base's open error and saving
// fails with "GDAL driver is not available: JSONFG".
class QUILLMERE_FORMATS_EXPORT GisLayerJSONFG : public Common::Gdal::GisLayerGdalVector
{
public:
    // Opens nothing: named after the path's complete base name, EPSG:4326.
    explicit GisLayerJSONFG(const QString& path);
    ~GisLayerJSONFG() override;

    // "JSONFG".
    QString writebackDriverName() const override;
    // ".fg.json", ".jsonfg", ".json": alternative names of the one file.
    QList<QString> writebackSidecars() const override;

    // Writes the layer with its pending edits and new shapes to path with the
    // "JSONFG" driver (saveGdalVectorAs); the layer itself is not changed.
    // Throws std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // Settings of the channel "jsonfg.load", which receives the load metric
    // of each open.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // Whether the file is JSON-FG rather than other JSON. By name alone: the
    // suffix jsonfg, or a file name whose only dot starts "fg.json" (both in
    // any case; the file need not exist). Any other name is JSON-FG only with
    // the suffix json and a JSON object at the top level that has a
    // "conformsTo" array with an entry containing "json-fg" (any case), or
    // one of the members "featureType", "coordRefSys",
    // "xy_coordinate_resolution_place", "z_coordinate_resolution_place", or a
    // "features" array whose first entry is an object with "place" or "time".
    // Such a file is parsed whole. Never throws; false for an unreadable file
    // or invalid JSON.
    static bool isJsonFgPath(const QString& path);

    // The layers with a geometry type that GDAL's JSON-FG driver (and no
    // other) finds in the file; empty when it cannot open it (always, with a
    // GDAL that lacks the driver).
    static QList<JsonFgSourceLayerInfo> sourceLayers(const QString& path);
    static QList<QString> sourceLayerNames(const QString& path);
};

} // namespace Quillmere::Formats::Vector::JsonFg

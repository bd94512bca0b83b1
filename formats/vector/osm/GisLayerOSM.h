#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/vector/GdalSourceLayerInfo.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::Osm {

using OsmSourceLayerInfo = GdalSourceLayerInfo;

// OpenStreetMap extracts (.osm XML and .pbf), read through GDAL's "OSM"
// driver as a read-only layer. The driver turns tags into layers and fields by
// the "osmconf.ini" that the GDAL option OSM_CONFIG_FILE names; the formats
// library points the option at a file shipped beside the application once per
// process, with the rest of its GDAL set-up (see registerGdalVectorDrivers),
// before any dataset is opened.
class QUILLMERE_FORMATS_EXPORT GisLayerOSM : public Common::Gdal::GisLayerGdalVector
{
public:
    // Opens nothing: named after the path's complete base name, EPSG:4326.
    explicit GisLayerOSM(const QString& path);
    ~GisLayerOSM() override;

    // Always throws std::runtime_error "OSM write is not supported by the GDAL
    // driver.", after reporting 0 to a set callback.
    [[noreturn]] void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    [[noreturn]] void saveAs(const QString& path) const;

    // Settings of the channel "osm.load", which receives the load metric of
    // each open.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // The driver's geometry layers "points", "lines", "multilinestrings" and
    // "multipolygons" (names compared ignoring case) that hold a feature with
    // a non-empty geometry, with their dataset indexes; other layers (such as
    // "other_relations") are left out. Empty when GDAL cannot open the path.
    // Reads the extract until each layer shows such a feature.
    static QList<OsmSourceLayerInfo> sourceLayers(const QString& path);
    static QList<QString> sourceLayerNames(const QString& path);

    // False: edits could never be written back.
    bool canEdit() const override;
};

} // namespace Quillmere::Formats::Vector::Osm

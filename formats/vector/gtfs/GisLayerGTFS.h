#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/vector/GdalSourceLayerInfo.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::Gtfs {

using GtfsSourceLayerInfo = GdalSourceLayerInfo;

// GTFS transit feeds: a folder or a .zip archive holding (at least)
// stops.txt, routes.txt, trips.txt and stop_times.txt, read through GDAL's
// "GTFS" driver as a read-only layer. The layer keeps the path as given (a
// folder, an archive, or a name already starting with "GTFS:"); every open
// and scan of the base translates it with gdalDatasetPath. GDAL's driver
// arrived in GDAL 3.7: with an older GDAL the open fails with the base's open
// error.
//
// The two path functions decide, wherever a path meets GDAL, whether it is a
// feed and under which name GDAL opens it. They hold no state and may run on
// any thread at once: the feature sources call them from render workers
// before each open.
class QUILLMERE_FORMATS_EXPORT GisLayerGTFS : public Common::Gdal::GisLayerGdalVector
{
public:
    // Opens nothing: named after the path's complete base name, EPSG:4326.
    explicit GisLayerGTFS(const QString& path);
    ~GisLayerGTFS() override;

    // Always throws std::runtime_error "GTFS write is not supported by the
    // GDAL driver.", after reporting 0 to a set callback.
    [[noreturn]] void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    [[noreturn]] void saveAs(const QString& path) const;

    // Settings of the channel "gtfs.load", which receives the load metric of
    // each open.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // The feed's layers that have a geometry and a feature with a non-empty
    // geometry, opened by the "GTFS" driver only; empty when it cannot open
    // the feed (always, with a GDAL that lacks the driver).
    static QList<GtfsSourceLayerInfo> sourceLayers(const QString& path);
    static QList<QString> sourceLayerNames(const QString& path);

    // A folder holding the four member files (names matched as the file
    // system matches them), or a file with the suffix zip (any case) whose
    // last 4 MiB contain the four member names in any letter case: an
    // archive's central directory, with its member names, sits at its end.
    // Reads the archive again on every call; never fails.
    static bool isGtfsPath(const QString& path);

    // "GTFS:" followed by the absolute, cleaned path for a folder (whatever
    // it holds); every other path unchanged, also one already starting with
    // "GTFS:" in any case, and an archive, which GDAL opens by its own path.
    static QString gdalDatasetPath(const QString& path);

    // False: edits could never be written back.
    bool canEdit() const override;
};

} // namespace Quillmere::Formats::Vector::Gtfs

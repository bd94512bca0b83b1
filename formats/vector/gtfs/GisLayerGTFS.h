#pragma once

#include "formats/QuillmereFormatsExport.h"

#include <QString>

namespace Quillmere::Formats::Vector::Gtfs {

// GTFS transit feeds: a folder or a .zip archive holding (at least)
// stops.txt, routes.txt, trips.txt and stop_times.txt, read through GDAL's
// "GTFS" driver. The two path functions decide, wherever a path meets GDAL,
// whether it is a feed and under which name GDAL opens it. They hold no state
// and may run on any thread at once: the feature sources call them from
// render workers before each open.
class QUILLMERE_FORMATS_EXPORT GisLayerGTFS
{
public:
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
};

} // namespace Quillmere::Formats::Vector::Gtfs

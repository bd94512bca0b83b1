#pragma once

#include <QString>

namespace Quillmere::Formats::Vector::Gtfs {

// One layer of a GTFS feed as GDAL reads it.
struct GtfsSourceLayerInfo
{
    // 0-based index of the layer in the GDAL dataset.
    int index = 0;
    QString name;
};

} // namespace Quillmere::Formats::Vector::Gtfs

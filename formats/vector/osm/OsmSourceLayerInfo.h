#pragma once

#include <QString>

namespace Quillmere::Formats::Vector::Osm {

// One geometry layer of an OpenStreetMap extract as GDAL's OSM driver reads it.
struct OsmSourceLayerInfo
{
    // 0-based index of the layer in the GDAL dataset.
    int index = 0;
    QString name;
};

} // namespace Quillmere::Formats::Vector::Osm

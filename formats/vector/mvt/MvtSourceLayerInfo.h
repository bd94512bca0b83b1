#pragma once

#include <QString>

namespace Quillmere::Formats::Vector::Mvt {

// One layer of a vector tile or tile set as GDAL's MVT driver reads it.
struct MvtSourceLayerInfo
{
    // 0-based index of the layer in the opened GDAL dataset.
    int index = 0;
    QString name;
};

} // namespace Quillmere::Formats::Vector::Mvt

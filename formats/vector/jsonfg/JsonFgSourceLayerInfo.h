#pragma once

#include <QString>

namespace Quillmere::Formats::Vector::JsonFg {

// One layer of a JSON-FG file as GDAL's JSON-FG driver reads it.
struct JsonFgSourceLayerInfo
{
    // 0-based index of the layer in the GDAL dataset.
    int index = 0;
    QString name;
};

} // namespace Quillmere::Formats::Vector::JsonFg

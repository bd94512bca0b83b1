#pragma once

#include <QString>

namespace Quillmere::Formats::Vector {

// One GDAL layer of a dataset that has a geometry column, as the format
// classes list them (sourceLayers); each class names this record after its
// format.
struct GdalSourceLayerInfo
{
    // The layer's dataset index, the value setSourceLayerIndex takes; layers
    // without geometry are skipped, so the indexes of a list may have gaps.
    int index = 0;
    // The layer's name, or "Layer <index + 1>" when it has none.
    QString name;

    bool operator==(const GdalSourceLayerInfo&) const = default;
};

} // namespace Quillmere::Formats::Vector

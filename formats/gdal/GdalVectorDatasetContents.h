#pragma once

#include "core/layers/defs/GisAttributeDefinition.h"
#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShape.h"

#include <QList>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace Quillmere::Formats::Common::Gdal {

// One vector layer read into memory by readVectorDataset; owns its shapes.
struct GdalVectorDatasetContents
{
    // One per field of the layer, in field order.
    QList<Core::Layers::Defs::GisAttributeDefinition> attributeDefinitions;
    // In read order, id 0, each with every field of the layer as an attribute.
    std::vector<std::unique_ptr<Core::Shapes::GisShape>> shapes;
    // Empty when GDAL gives none.
    Core::Shapes::GisExtent extent;
    // Features of the layer, those without a usable geometry included.
    qint64 featureCount = 0;
};

} // namespace Quillmere::Formats::Common::Gdal

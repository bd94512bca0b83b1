#pragma once

#include "core/shapes/GisShape.h"

#include <QHash>
#include <QSet>

#include <memory>
#include <utility>

namespace Quillmere::Formats::Common::Gdal {

// The pending edits of one GDAL vector layer, keyed by row (numbered as
// GdalVectorRowScan numbers them): rows to leave out, new attribute values per
// row (fields not named keep the file's values) and replacement geometries per
// row, with the layer selection the rows are numbered over.
//
// A plain value whose tables are implicitly shared, so a copy costs a
// reference count per table and never changes when another copy is edited.
// The layer hands its pending edits out as snapshots of this type that no
// later edit changes (it changes a table in place only while no snapshot
// shares it): a reader on a render worker works on one consistent state for
// as long as it holds its snapshot. The geometries are const and shared, so a
// snapshot also keeps every geometry it names alive and unchanged, whatever
// the edits do meanwhile.
struct GdalVectorDatasetEdits
{
    QSet<int> deletedRows;
    QHash<int, Core::Shapes::GisAttributes> attributeEdits;
    QHash<int, std::shared_ptr<const Core::Shapes::GisShape>> geometryEdits;
    // The GDAL layers the rows run over, as the layer's source layer index:
    // one dataset layer, or every layer when negative. A row means nothing
    // without it once a dataset holds several layers; the writer numbers the
    // rows over the same selection and leaves the other layers unedited.
    int sourceLayerIndex = -1;
    // The feature each edited row named when the edit was made, as the
    // dataset layer index and its feature id, for formats whose feature ids
    // stay with their features whatever else changes in the file (a
    // GeoPackage). When present, the writer finds the edited features by these
    // ids instead of by row, and a feature that is no longer there fails the
    // write; when empty, it numbers the rows as they were read.
    QHash<int, std::pair<int, qint64>> featureKeys;

    // No deletion and no edit, whatever the layer selection.
    bool isEmpty() const
    {
        return deletedRows.isEmpty() && attributeEdits.isEmpty() && geometryEdits.isEmpty();
    }
};

} // namespace Quillmere::Formats::Common::Gdal

#pragma once

#include "core/shapes/GisShape.h"
#include "formats/gdal/GdalVectorDatasetEdits.h"
#include "viewer/QuillmereViewerExport.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <functional>
#include <utility>
#include <vector>

namespace Quillmere::Viewer::FeatureSources {

// A layer's pending deletions, attribute edits and geometry edits keyed by
// its feature source's records instead of the layer's rows. A drawing or
// hit-test pass translates the few edits once, so that each of the many
// records it reads is a plain lookup; the edits must outlive this object.
class QUILLMERE_VIEWER_EXPORT RecordEdits
{
public:
    // recordOfRow gives the source's record of a layer row, or -1.
    RecordEdits(const Formats::Common::Gdal::GdalVectorDatasetEdits& edits,
        const std::function<int(int)>& recordOfRow);

    bool isDeleted(int record) const;
    // The record's pending attribute values (the fields an edit names); null
    // without an edit.
    const Core::Shapes::GisAttributes* attributeEdit(int record) const;
    // The record's new geometry; null without one.
    const Core::Shapes::GisShape* replacement(int record) const;
    // The geometry edits of rows not deleted whose record is not among
    // `reached` (the records a query found), in row order, each with its
    // record (-1 for a row that is no record): a feature moved away from
    // where the source finds it.
    std::vector<std::pair<int, const Core::Shapes::GisShape*>> editsOutside(const QList<int>& reached) const;

private:
    QSet<int> m_deleted;
    QHash<int, const Core::Shapes::GisAttributes*> m_attributes;
    QHash<int, const Core::Shapes::GisShape*> m_replaced;
    // (record, geometry) of the edited rows that are not deleted, in row order.
    std::vector<std::pair<int, const Core::Shapes::GisShape*>> m_editedRows;
};

} // namespace Quillmere::Viewer::FeatureSources

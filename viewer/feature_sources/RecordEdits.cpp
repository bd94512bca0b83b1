/*
 * Translates a layer's pending edits, which name rows, into lookups by source record. The
 * constructor calls recordOfRow per edit and fills the containers; the const methods then answer
 * from them. Deletion wins over a geometry or attribute edit of the same row, and the stored
 * geometry and attribute pointers refer to objects the edits own.
 */
#include "viewer/feature_sources/RecordEdits.h"

#include <algorithm>

namespace Quillmere::Viewer::FeatureSources {

RecordEdits::RecordEdits(
    const Formats::Common::Gdal::GdalVectorDatasetEdits& edits, const std::function<int(int)>& recordOfRow)
{
    for (const int row : edits.deletedRows) {
        const int record = recordOfRow(row);
        if (record >= 0)
            m_deleted.insert(record);
    }
    // Stores the address of the value inside the edits' own container, so removing that entry
    // while this object is in use would leave the pointer dangling.
    for (auto it = edits.attributeEdits.cbegin(); it != edits.attributeEdits.cend(); ++it) {
        const int record = recordOfRow(it.key());
        if (record >= 0 && !edits.deletedRows.contains(it.key()))
            m_attributes.insert(record, &it.value());
    }
    QList<int> editedRows = edits.geometryEdits.keys();
    std::sort(editedRows.begin(), editedRows.end());
    for (const int row : std::as_const(editedRows)) {
        const Core::Shapes::GisShape* shape = edits.geometryEdits.value(row).get();
        if (shape == nullptr || edits.deletedRows.contains(row))
            continue;
        const int record = recordOfRow(row);
        if (record >= 0)
            m_replaced.insert(record, shape);
        // A row without a record is kept here though it is not in m_replaced. If row 3 is record 7
        // and row 5 gives -1, editsOutside({7}) returns just the geometry of row 5.
        m_editedRows.emplace_back(record, shape);
    }
}

bool RecordEdits::isDeleted(int record) const
{
    return record >= 0 && m_deleted.contains(record);
}

const Core::Shapes::GisAttributes* RecordEdits::attributeEdit(int record) const
{
    return record >= 0 ? m_attributes.value(record, nullptr) : nullptr;
}

const Core::Shapes::GisShape* RecordEdits::replacement(int record) const
{
    return record >= 0 ? m_replaced.value(record, nullptr) : nullptr;
}

std::vector<std::pair<int, const Core::Shapes::GisShape*>> RecordEdits::editsOutside(
    const QList<int>& reached) const
{
    std::vector<std::pair<int, const Core::Shapes::GisShape*>> outside;
    if (m_editedRows.empty())
        return outside;
    // Queries give their records in ascending order; any other list is
    // sorted here first.
    QList<int> sorted;
    const QList<int>* ordered = &reached;
    if (!std::is_sorted(reached.cbegin(), reached.cend())) {
        sorted = reached;
        std::sort(sorted.begin(), sorted.end());
        ordered = &sorted;
    }
    for (const auto& edited : m_editedRows) {
        // The search needs the ascending order secured above. A negative record skips it, since no
        // query can have found it.
        if (edited.first < 0 || !std::binary_search(ordered->cbegin(), ordered->cend(), edited.first))
            outside.push_back(edited);
    }
    return outside;
}

} // namespace Quillmere::Viewer::FeatureSources

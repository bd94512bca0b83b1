#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/feature_sources/GisFeatureRecord.h"

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Quillmere::Viewer::FeatureSources {

// The record summaries (shape type and extent) a source without a locator
// table has already seen while it answered a query, so that a reader who
// asks for a record right after the query does not fetch and parse the
// feature again: a GeoPackage fetch by FID is a statement of its own.
//
// Records are kept in blocks made only when a record of theirs is first
// stored, for records below the capacity given at reset; so the memory
// follows the records seen and never exceeds what the capacity allows. A
// record once stored keeps its summary until the next reset: the file does
// not change while the source is open (editing closes it first).
//
// Threads: reset() runs while no other thread uses the memo. store() may
// run on several threads at once (stores take one lock per batch); find()
// takes no lock at all.
class QUILLMERE_VIEWER_EXPORT GdalShapefileFeatureSourceRecordMemo
{
public:
    static constexpr int kBlockBits = 12;
    static constexpr int kBlockSize = 1 << kBlockBits;

    GdalShapefileFeatureSourceRecordMemo() = default;
    ~GdalShapefileFeatureSourceRecordMemo();
    GdalShapefileFeatureSourceRecordMemo(const GdalShapefileFeatureSourceRecordMemo&) = delete;
    GdalShapefileFeatureSourceRecordMemo& operator=(const GdalShapefileFeatureSourceRecordMemo&) = delete;

    // Forgets everything; records from 0 to capacity - 1 may then be kept
    // (none for a capacity below 1).
    void reset(qint64 capacity);
    // Keeps the summaries of records not kept yet (recordIndex is the
    // record); others, and records outside the capacity, are passed over.
    void store(const std::vector<GisFeatureRecord>& summaries);
    // The kept summary of the record.
    bool find(int record, GisFeatureRecord& out) const;
    qint64 capacity() const { return m_capacity; }
    // Records kept now.
    qint64 size() const { return m_size.load(std::memory_order_relaxed); }

private:
    struct Slot
    {
        Core::Shapes::GisExtent extent;
        int shapeType = 0;
        // Set, after the rest, once the slot holds its record.
        std::atomic<bool> ready { false };
    };
    struct Block
    {
        Slot entries[kBlockSize];
    };

    void clearBlocks();

    qint64 m_capacity = 0;
    qint64 m_blockCount = 0;
    std::unique_ptr<std::atomic<Block*>[]> m_blocks;
    std::mutex m_storeMutex;
    std::atomic<qint64> m_size { 0 };
};

} // namespace Quillmere::Viewer::FeatureSources

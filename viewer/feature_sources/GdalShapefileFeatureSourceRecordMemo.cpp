/*
 * A record's number is split in two: the high bits pick a block, the low bits a slot in it.
 * store() publishes the block pointer and then each slot's flag with release, and find() loads
 * them in that order with acquire, so a reader gets a complete summary or a miss. The pointer
 * array itself is not atomic, so it may change only while no other thread is here.
 */
#include "viewer/feature_sources/GdalShapefileFeatureSourceRecordMemo.h"

namespace Quillmere::Viewer::FeatureSources {

GdalShapefileFeatureSourceRecordMemo::~GdalShapefileFeatureSourceRecordMemo()
{
    clearBlocks();
}

void GdalShapefileFeatureSourceRecordMemo::clearBlocks()
{
    // The array holds raw pointers, so resetting it alone would leak the blocks; places never
    // filled hold null, which delete ignores.
    for (qint64 i = 0; i < m_blockCount; ++i)
        delete m_blocks[i].exchange(nullptr);
    m_blocks.reset();
    m_blockCount = 0;
    m_capacity = 0;
    m_size.store(0, std::memory_order_relaxed);
}

void GdalShapefileFeatureSourceRecordMemo::reset(qint64 capacity)
{
    clearBlocks();
    // The capacity stays 0 here, so store() and find() turn back before they index the null array.
    if (capacity < 1)
        return;
    m_capacity = capacity;
    // Rounded up: 4096 records need one block, 5000 need two.
    m_blockCount = (capacity + kBlockSize - 1) / kBlockSize;
    m_blocks = std::make_unique<std::atomic<Block*>[]>(static_cast<std::size_t>(m_blockCount));
    for (qint64 i = 0; i < m_blockCount; ++i)
        m_blocks[i].store(nullptr, std::memory_order_relaxed);
}

void GdalShapefileFeatureSourceRecordMemo::store(const std::vector<GisFeatureRecord>& summaries)
{
    if (m_capacity < 1 || summaries.empty())
        return;
    std::lock_guard lock(m_storeMutex);
    qint64 added = 0;
    for (const GisFeatureRecord& summary : summaries) {
        const qint64 record = summary.recordIndex;
        if (record < 0 || record >= m_capacity)
            continue;
        // Record 5000 lies in block 1, slot 904.
        std::atomic<Block*>& place = m_blocks[record >> kBlockBits];
        // Relaxed is enough, as other stores are held off by the lock.
        Block* block = place.load(std::memory_order_relaxed);
        if (block == nullptr) {
            block = new Block;
            place.store(block, std::memory_order_release);
        }
        Slot& slot = block->entries[record & (kBlockSize - 1)];
        // Only stores set the flag, under this lock: a slot that is ready is
        // never written again while readers may look at it.
        if (slot.ready.load(std::memory_order_relaxed))
            continue;
        slot.extent = summary.extent;
        slot.shapeType = summary.shapeType;
        slot.ready.store(true, std::memory_order_release);
        ++added;
    }
    // Added once per batch, so size() can lag behind what find() already returns.
    m_size.fetch_add(added, std::memory_order_relaxed);
}

// On false, out is left untouched.
bool GdalShapefileFeatureSourceRecordMemo::find(int record, GisFeatureRecord& out) const
{
    if (record < 0 || record >= m_capacity)
        return false;
    const Block* block = m_blocks[record >> kBlockBits].load(std::memory_order_acquire);
    if (block == nullptr)
        return false;
    const Slot& slot = block->entries[record & (kBlockSize - 1)];
    if (!slot.ready.load(std::memory_order_acquire))
        return false;
    out.recordIndex = record;
    out.shapeType = slot.shapeType;
    out.extent = slot.extent;
    return true;
}

} // namespace Quillmere::Viewer::FeatureSources

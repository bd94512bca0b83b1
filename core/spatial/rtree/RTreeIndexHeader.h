#pragma once

#include "core/QuillmereCoreExport.h"

#include <QtGlobal>

namespace Quillmere::Core::Spatial::RTree {

// The fixed 24 bytes at the start of an R-tree index file. The file is a cache
// without magic number or checksum: it is taken as valid when these values
// match the ones the caller expects for the current data file.
class QUILLMERE_CORE_EXPORT RTreeIndexHeader
{
public:
    int version() const { return m_version; }
    void setVersion(int version) { m_version = version; }

    // Size in bytes of the data file the index belongs to.
    qint64 fileSize() const { return m_fileSize; }
    void setFileSize(qint64 fileSize) { m_fileSize = fileSize; }

    // Modification stamp of that data file, in the caller's unit.
    qint64 lastWriteTicks() const { return m_lastWriteTicks; }
    void setLastWriteTicks(qint64 ticks) { m_lastWriteTicks = ticks; }

    // Number of indexed shapes; in an expected header a negative value accepts
    // any stored count.
    int shapeCount() const { return m_shapeCount; }
    void setShapeCount(int count) { m_shapeCount = count; }

private:
    qint32 m_version = 1;
    qint64 m_fileSize = 0;
    qint64 m_lastWriteTicks = 0;
    qint32 m_shapeCount = 0;
};

} // namespace Quillmere::Core::Spatial::RTree

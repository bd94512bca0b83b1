#pragma once

#include "viewer/QuillmereViewerExport.h"

#include <QtGlobal>

#include <vector>

namespace Quillmere::Viewer::FeatureSources {

// The records of a GeoPackage or SQLite table whose FIDs are not records
// themselves (negative FIDs, ids past the ints): record r is the table's
// r-th FID in ascending order, which is also the order the table reads in,
// so a read of the table in sequence meets its records in order. Made from
// the table's key alone, eight bytes a row; never changed once made, so any
// number of threads read one at once.
class QUILLMERE_VIEWER_EXPORT FidRecordMap
{
public:
    // `fids` ascending, each once, none of them OGR's "no FID" (-1) and at
    // most INT_MAX - 1 of them (a feature id is its record + 1); a list
    // that is not so makes an empty map.
    explicit FidRecordMap(std::vector<qint64> fids);

    // This map with `more` (ascending, each past the last FID here) after
    // its records, whose numbers stay as they are; a copy of this map when
    // `more` is not so.
    FidRecordMap extendedBy(const std::vector<qint64>& more) const;

    int size() const { return int(m_fids.size()); }
    bool empty() const { return m_fids.empty(); }
    // -1 (no FID) for a record the map does not hold.
    qint64 fidOf(int record) const
    {
        return record >= 0 && std::size_t(record) < m_fids.size() ? m_fids[std::size_t(record)] : -1;
    }
    qint64 lastFid() const { return m_fids.empty() ? -1 : m_fids.back(); }
    // The record of a FID, -1 for a FID the table did not hold when the map
    // was made.
    int recordOf(qint64 fid) const;
    // recordOf, looking first at the record after `previous`: a read in
    // the table's order finds each record there.
    int recordOf(qint64 fid, int previous) const
    {
        const std::size_t next = std::size_t(previous + 1);
        if (previous >= -1 && next < m_fids.size() && m_fids[next] == fid)
            return int(next);
        return recordOf(fid);
    }

    // Whether such a list makes a map (see the constructor).
    static bool mappable(const std::vector<qint64>& fids);

private:
    FidRecordMap() = default;
    std::vector<qint64> m_fids;
};

} // namespace Quillmere::Viewer::FeatureSources

/*
 * Keeps FIDs in a strictly ascending list where a FID's position is its record number.
 * Construction and extension both go through the same check, and the binary search in lookups
 * depends on the order it enforces.
 */
#include "viewer/feature_sources/FidRecordMap.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace Quillmere::Viewer::FeatureSources {

FidRecordMap::FidRecordMap(std::vector<qint64> fids)
{
    if (mappable(fids))
        m_fids = std::move(fids);
}

bool FidRecordMap::mappable(const std::vector<qint64>& fids)
{
    if (fids.size() >= std::size_t(std::numeric_limits<int>::max()))
        return false;
    for (std::size_t i = 0; i < fids.size(); ++i) {
        // Requiring each FID to exceed its left neighbour rejects duplicates too: 3, 3 fails at
        // the second.
        if (fids[i] == -1 || (i > 0 && fids[i] <= fids[i - 1]))
            return false;
    }
    return true;
}

FidRecordMap FidRecordMap::extendedBy(const std::vector<qint64>& more) const
{
    FidRecordMap extended;
    // Both lists are below INT_MAX in size here, so their sum cannot wrap.
    if (!mappable(more) || (!more.empty() && !m_fids.empty() && more.front() <= m_fids.back())
        || m_fids.size() + more.size() >= std::size_t(std::numeric_limits<int>::max())) {
        extended.m_fids = m_fids;
        return extended;
    }
    extended.m_fids.reserve(m_fids.size() + more.size());
    extended.m_fids.insert(extended.m_fids.end(), m_fids.begin(), m_fids.end());
    extended.m_fids.insert(extended.m_fids.end(), more.begin(), more.end());
    return extended;
}

int FidRecordMap::recordOf(qint64 fid) const
{
    const auto found = std::lower_bound(m_fids.begin(), m_fids.end(), fid);
    // With FIDs -5, 2, 9, looking up 2 gives 1; looking up 4 lands on 9 and gives -1.
    return found != m_fids.end() && *found == fid ? int(found - m_fids.begin()) : -1;
}

} // namespace Quillmere::Viewer::FeatureSources

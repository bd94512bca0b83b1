#pragma once

#include <QtGlobal>

#include <limits>

namespace Quillmere::Viewer::FeatureSources {

// Whether a FID can be its feature's record in a source without a locator
// table: records are ints from 0, and a feature id is its record + 1, so the
// last int is no record either. Every place that takes a FID for a record
// asks this, so that the table's choice at open (locator table or not), the
// reads, the queries and the edits agree on which features are records.
constexpr bool fidIsRecord(qint64 fid)
{
    return fid >= 0 && fid < qint64(std::numeric_limits<int>::max());
}

// The record of a FID, -1 for a FID that is no record.
constexpr int recordOfFid(qint64 fid)
{
    return fidIsRecord(fid) ? int(fid) : -1;
}

// Whether `to` lies above `from` by at most `limit`, for any two FIDs: the
// difference is taken without signed overflow (FIDs span all of int64).
constexpr bool fidWithinAhead(qint64 from, qint64 to, quint64 limit)
{
    return to > from && quint64(to) - quint64(from) <= limit;
}

} // namespace Quillmere::Viewer::FeatureSources

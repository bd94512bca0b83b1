/*
 * Splits a pass's record count into contiguous, nearly equal ranges, or keeps it as one range with
 * the reason why, and formats such ranges as text. The decision is made in the proposed fields and
 * copied to the running ones at the end.
 */
#include "viewer/rendering/VectorRenderChunkPlan.h"

#include <QStringList>

#include <algorithm>

namespace Quillmere::Viewer::Rendering {

VectorRenderChunkPlan VectorRenderChunkPlan::build(
    int recordCount, bool preview, bool labels, unsigned hardwareThreads)
{
    VectorRenderChunkPlan plan;
    if (recordCount < TargetRecords) {
        plan.proposedReason = QStringLiteral("below-threshold");
        // A negative count becomes 0, so even an empty pass gets one range, 0:0.
        plan.proposedRanges.append({ 0, std::max(recordCount, 0) });
    } else if (preview) {
        plan.proposedReason = QStringLiteral("preview");
        plan.proposedRanges.append({ 0, recordCount });
    } else if (labels) {
        plan.proposedReason = QStringLiteral("labels-enabled");
        plan.proposedRanges.append({ 0, recordCount });
    } else {
        // This is a cap taken from the threads, not the number of ranges: 5000 records on 8
        // threads give 4 workers but 3 ranges.
        plan.proposedWorkers
            = hardwareThreads <= 1 ? 1 : static_cast<int>(std::min<unsigned>(hardwareThreads, MaxWorkers));
        // 64-bit so that a record count near INT_MAX cannot overflow the
        // rounding up.
        const qint64 records = recordCount;
        // At least 1, since records is no less than TargetRecords here, so the next division is
        // never by zero.
        const qint64 chunkCount
            = std::min<qint64>(plan.proposedWorkers, (records + TargetRecords - 1) / TargetRecords);
        // Rounded up so that the loop makes no more than chunkCount ranges: 5000 records in 3
        // chunks give 1667, 1667 and 1666.
        const qint64 chunkSize = (records - 1 + chunkCount) / chunkCount;
        for (qint64 start = 0; start < records; start += chunkSize) {
            plan.proposedRanges.append(
                { static_cast<int>(start), static_cast<int>(std::min(chunkSize, records - start)) });
        }
        // One range is left with a single worker or with exactly 2048 records.
        plan.proposedEligible = plan.proposedRanges.size() > 1;
        plan.proposedReason
            = plan.proposedEligible ? QStringLiteral("eligible") : QStringLiteral("single-chunk");
    }
    plan.ranges = plan.proposedRanges;
    plan.eligible = plan.proposedEligible;
    plan.reason = plan.proposedReason;
    plan.workers = plan.proposedWorkers;
    return plan;
}

QString vectorRenderChunkRangesText(const QList<VectorRenderChunkRange>& ranges)
{
    QStringList parts;
    parts.reserve(ranges.size());
    // The 5000 records above read "0:1667,1667:1667,3334:1666".
    for (const VectorRenderChunkRange& range : ranges)
        parts.append(QStringLiteral("%1:%2").arg(range.start).arg(range.count));
    return parts.join(QLatin1Char(','));
}

} // namespace Quillmere::Viewer::Rendering

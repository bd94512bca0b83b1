#pragma once

#include <QtGlobal>

namespace Quillmere::Viewer::Labeling {

// Counters of one layer's label collection. The layer painter sets the two
// limits before the first feature and keeps the two collection times; the
// collection itself keeps the rest.
struct LabelCollectStats
{
    int attempted = 0;
    int geometryDecoded = 0;
    int attributesRead = 0;
    int candidates = 0;
    int obstacles = 0;
    int obstaclesSkipped = 0;
    // Most obstacles per layer; 0 or less means no limit.
    int obstacleLimit = 0;
    int alternatives = 0;
    int rejected = 0;
    int textRejected = 0;
    int tinyTextRejected = 0;
    int limitRejected = 0;
    // Most candidates per layer; 0 or less means no limit.
    int limit = 0;
    qint64 collectMs = 0;
    qint64 collectNs = 0;
    qint64 attributeNs = 0;
    qint64 fontNs = 0;
    qint64 placementNs = 0;
};

} // namespace Quillmere::Viewer::Labeling

#pragma once

#include <QtGlobal>

namespace Quillmere::Viewer::FeatureSources {

// The state of a geometry cache at one moment. Costs are in points.
struct GeometryCacheSnapshot
{
    // Reads served from the cache.
    qint64 hits = 0;
    // Decodes registered (each miss that a reader decoded itself), and the
    // geometries window reads decoded.
    qint64 decodes = 0;
    // Geometries put into the cache.
    qint64 inserts = 0;
    qint64 entries = 0;
    qint64 totalCost = 0;
    qint64 maxCost = 0;
};

} // namespace Quillmere::Viewer::FeatureSources

#pragma once

namespace Quillmere::Viewer::FeatureSources {

// How far a feature source has come in preparing itself for reading, as its
// open() reports it to the loader. Cancelled and Failed leave the source
// closed; close() goes back to None without a report.
enum class SpatialIndexPreparationState : int
{
    None = 0,
    Loading = 1,
    BuildingLocator = 2,
    BuildingIndex = 3,
    Ready = 4,
    Cancelled = 5,
    Failed = 6,
};

} // namespace Quillmere::Viewer::FeatureSources

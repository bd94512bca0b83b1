#pragma once

#include "formats/gdal/GdalRasterDatasetPool.h"

#include <QString>

#include <array>

class GDALDataset;

namespace Quillmere::Formats::Common::Gdal {

// Where GDAL's warp puts a raster by its ground control points, as gdalwarp
// does by default: through GDAL's polynomial of the GCPs (first order below
// six points, second order from six), in the GCPs' own system.
//
// Where that polynomial is an affine map, the raster is read on its own grid
// through a geotransform (no pixel is resampled twice, and its overviews
// serve as they are); otherwise it is read through GDAL's warp of it into a
// north-up grid, as gdalwarp would write it.
class GdalGcpPlacement
{
public:
    enum class Kind
    {
        // The GCPs place nothing GDAL can warp (too few, on one line, not
        // numbers ...): see problem().
        None,
        // geoTransform() puts every pixel within a quarter of a pixel of
        // where GDAL's warp puts it.
        Affine,
        // Only GDAL's warp places the raster: see warp().
        Warp,
    };

    // The placement of a dataset that has GCPs.
    static GdalGcpPlacement of(GDALDataset& dataset);

    Kind kind() const { return m_kind; }
    // GDAL's corner-based geotransform of an Affine placement.
    const std::array<double, 6>& geoTransform() const { return m_geoTransform; }
    // Why the GCPs place nothing; empty unless the kind is None.
    const QString& problem() const { return m_problem; }

    // GDAL's warp of `source` by its GCPs, as a dataset of the warped grid
    // that reads `source` (which it then holds; `source` is left empty):
    // north-up, in the GCPs' system, its bands those of the source plus one
    // alpha band after them that is 0 outside the source's footprint. Null
    // with a message in `problem` when GDAL cannot warp it; `source` is then
    // left as it was. `quiet` keeps GDAL's messages off standard error.
    static GdalRasterDatasetPool::DatasetPtr warp(
        GdalRasterDatasetPool::DatasetPtr& source, bool quiet, QString* problem = nullptr);

private:
    Kind m_kind = Kind::None;
    std::array<double, 6> m_geoTransform { 0.0, 1.0, 0.0, 0.0, 0.0, 1.0 };
    QString m_problem;
};

} // namespace Quillmere::Formats::Common::Gdal

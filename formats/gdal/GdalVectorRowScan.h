#pragma once

#include "formats/QuillmereFormatsExport.h"

#include <ogrsf_frmts.h>

#include <functional>
#include <utility>
#include <vector>

class GDALDataset;

namespace Quillmere::Formats::Common::Gdal {

// The row numbering of GDAL vector layers, in one place for every reader that
// addresses a dataset's features by row: the layer's attribute queries, its
// pending edits and their write-back, and the viewer's feature source. All of
// them must number the same features the same way, or an edit made on a
// feature picked on the map lands on another one.
//
// A row is the 0-based position of a feature among the features with a
// present, non-empty geometry (hasDrawableGeometry) of the selected layers:
// each layer is read from its start without spatial or attribute filter,
// layers in ascending dataset index, and the numbering runs on from one layer
// into the next. A feature's id is its row + 1. Features without a geometry or
// with an empty one take no row.
//
// What the numbering decides where a reader could choose otherwise:
// - "Empty" is OGR's IsEmpty() and nothing else. A geometry holding a NaN
//   coordinate is not empty and takes a row although nothing of it can be
//   drawn, and so does a geometry that converts into no shape (a curve
//   polygon). The rule never looks at coordinates: it costs nothing per
//   feature, and no reader can draw the line between usable and unusable
//   differently from another.
// - The selected layers are the one layer at the source layer index, or every
//   layer of the dataset for a negative index. Across several layers a row
//   names one feature of one layer (layerIndex() tells which), and pending
//   edits are keyed by that row alone. A write-back therefore finds each row's
//   layer with this same scan, applies the row's edits in that layer, and
//   carries every other layer and every feature without a row over unchanged.
// - Rows are ints: a scan ends before a row would pass INT_MAX - 1, so ids
//   stay in range too.
//
// Feature ids that OGR assigns (GetFID) play no part: they may start at 0 or
// 1, have gaps, or change when a dataset is rewritten.
class QUILLMERE_FORMATS_EXPORT GdalVectorRowScan
{
public:
    // Called for each selected layer before its first feature is read, with
    // the layer's dataset index. A reader may prepare the layer there (for
    // example ignore the fields it does not need); the layer keeps what the
    // call sets after the scan.
    using LayerStart = std::function<void(int layerIndex, OGRLayer& layer)>;

    // The dataset must outlive the scan. Nothing is read before next().
    GdalVectorRowScan(GDALDataset& dataset, int sourceLayerIndex, LayerStart layerStart = {});

    // Moves to the next feature that takes a row; false when none is left.
    bool next();
    // The current feature, owned by the scan until the next call of next();
    // null before the first and after the last.
    OGRFeature* feature() const { return m_feature.get(); }
    int row() const { return m_row; }
    // Dataset index of the current feature's layer.
    int layerIndex() const;

    // The layers a scan visits, with their dataset indexes, in ascending
    // order: indexes 0 to GetLayerCount() - 1 for a negative source layer
    // index, else that one index; indexes GDAL gives no layer for are left
    // out (so a source layer index beyond the last layer selects nothing).
    static std::vector<std::pair<int, OGRLayer*>> selectedLayers(GDALDataset& dataset, int sourceLayerIndex);

private:
    std::vector<std::pair<int, OGRLayer*>> m_layers;
    LayerStart m_layerStart;
    std::size_t m_position = 0;
    bool m_layerStarted = false;
    OGRFeatureUniquePtr m_feature;
    int m_row = -1;
};

} // namespace Quillmere::Formats::Common::Gdal

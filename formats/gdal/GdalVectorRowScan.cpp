/*
 * Walks the features of the selected GDAL layers and numbers those with a drawable geometry. A
 * successful next() leaves one feature in m_feature and adds one to m_row, while m_position and
 * m_layerStarted keep the place between calls. The scan moves the read cursors of the dataset's
 * own layers, so another read of the same layers between two calls would upset the numbering.
 */
#include "formats/gdal/GdalVectorRowScan.h"

#include "formats/gdal/OgrFeatureConversion.h"

#include <gdal_priv.h>

#include <limits>

namespace Quillmere::Formats::Common::Gdal {

GdalVectorRowScan::GdalVectorRowScan(GDALDataset& dataset, int sourceLayerIndex, LayerStart layerStart)
    : m_layers(selectedLayers(dataset, sourceLayerIndex))
    , m_layerStart(std::move(layerStart))
{
}

bool GdalVectorRowScan::next()
{
    m_feature.reset();
    while (m_position < m_layers.size()) {
        const auto& [index, layer] = m_layers[m_position];
        if (!m_layerStarted) {
            // Filters left on the layer by an earlier reader would hide features and shift the
            // rows after them.
            layer->SetSpatialFilter(nullptr);
            layer->SetAttributeFilter(nullptr);
            layer->ResetReading();
            if (m_layerStart)
                m_layerStart(index, *layer);
            m_layerStarted = true;
        }
        while (OGRFeatureUniquePtr feature { layer->GetNextFeature() }) {
            if (!hasDrawableGeometry(feature.get()))
                continue;
            if (m_row + 1 == std::numeric_limits<int>::max())
                break;
            m_feature = std::move(feature);
            ++m_row;
            return true;
        }
        // The break above leaves only the inner loop, so the test is repeated here: once row
        // INT_MAX - 1 is given out, no later layer is started.
        if (m_row + 1 == std::numeric_limits<int>::max())
            m_position = m_layers.size();
        else
            ++m_position;
        m_layerStarted = false;
    }
    return false;
}

int GdalVectorRowScan::layerIndex() const
{
    // After the last feature m_position is past the end of m_layers, so the feature is tested
    // before the list is indexed.
    return m_feature ? m_layers[m_position].first : -1;
}

std::vector<std::pair<int, OGRLayer*>> GdalVectorRowScan::selectedLayers(
    GDALDataset& dataset, int sourceLayerIndex)
{
    std::vector<std::pair<int, OGRLayer*>> layers;
    // GetLayer checks the index itself and gives null beyond the last.
    if (sourceLayerIndex >= 0) {
        if (OGRLayer* layer = dataset.GetLayer(sourceLayerIndex))
            layers.emplace_back(sourceLayerIndex, layer);
        return layers;
    }
    const int count = dataset.GetLayerCount();
    for (int index = 0; index < count; ++index) {
        if (OGRLayer* layer = dataset.GetLayer(index))
            layers.emplace_back(index, layer);
    }
    return layers;
}

} // namespace Quillmere::Formats::Common::Gdal

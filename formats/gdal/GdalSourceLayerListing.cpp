/*
 * Lists the layers of a GDAL dataset that have a geometry type, and gives read-only formats a
 * shared refusal to save. Each layer is tested by type, then name, then features, so the test that
 * may read rows comes last.
 */
#include "formats/gdal/GdalSourceLayerListing.h"

#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GdalVectorLayer.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <stdexcept>
#include <vector>

namespace Quillmere::Formats::Common::Gdal {

namespace {

bool holdsDrawableFeature(OGRLayer& layer)
{
    // FALSE forbids a costly full count; a negative answer means the driver does not know.
    const GIntBig count = layer.GetFeatureCount(FALSE);
    if (count >= 0)
        return count > 0;
    layer.ResetReading();
    bool found = false;
    while (!found) {
        const OGRFeatureUniquePtr feature(layer.GetNextFeature());
        if (!feature)
            break;
        found = hasDrawableGeometry(feature.get());
    }
    // Leaves the layer's shared read cursor at the start again.
    layer.ResetReading();
    return found;
}

} // namespace

QList<GdalSourceLayerEntry> listGdalSourceLayers(const QString& gdalPath, const GdalSourceLayerQuery& query)
{
    registerGdalVectorDrivers();
    // These pointers borrow from the query's byte arrays, which outlive the open call.
    std::vector<const char*> allowed;
    for (const QByteArray& driver : query.allowedDrivers)
        allowed.push_back(driver.constData());
    // GDAL reads the list up to a null pointer.
    allowed.push_back(nullptr);
    const GDALDatasetUniquePtr dataset(GDALDataset::Open(gdalPath.toUtf8().constData(), GDAL_OF_VECTOR,
        query.allowedDrivers.isEmpty() ? nullptr : allowed.data(), nullptr, nullptr));
    if (!dataset)
        return {};

    QList<GdalSourceLayerEntry> entries;
    const int count = dataset->GetLayerCount();
    for (int i = 0; i < count; ++i) {
        OGRLayer* layer = dataset->GetLayer(i);
        // Flattening drops the Z and M variants before the comparison.
        if (layer == nullptr || OGR_GT_Flatten(layer->GetGeomType()) == wkbNone)
            continue;
        const char* raw = layer->GetName();
        const QString name = (raw && *raw) ? QString::fromUtf8(raw) : QStringLiteral("Layer %1").arg(i + 1);
        if (!query.acceptedNames.isEmpty() && !query.acceptedNames.contains(name, Qt::CaseInsensitive))
            continue;
        if (query.requireDrawableFeature && !holdsDrawableFeature(*layer))
            continue;
        // The index counts skipped layers too: if layer 0 is left out, the first entry has index
        // 1.
        entries.append({ i, name });
    }
    return entries;
}

void refuseReadOnlySave(const char* message, const std::function<void(int)>& progress)
{
    // Calling an empty std::function would throw std::bad_function_call instead of the message.
    if (progress)
        progress(0);
    throw std::runtime_error(message);
}

} // namespace Quillmere::Formats::Common::Gdal

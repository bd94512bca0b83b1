/*
 * Shared groundwork for GDAL-backed vector layers: preparing a newly constructed layer, refusing a
 * save and listing a dataset's layers. Listing registers drivers, opens the path read-only and
 * puts the dataset's layers through a chain of tests, where failing one skips that layer and the
 * loop goes on.
 */
#include "formats/vector/GdalVectorFormat.h"

#include "formats/gdal/GdalCoordinateSystems.h"
#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GdalVectorLayer.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QFileInfo>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <stdexcept>
#include <vector>

namespace Quillmere::Formats::Vector {

namespace {

bool holdsDrawableFeature(OGRLayer& layer)
{
    // FALSE asks for a count only if it is cheap; a negative answer means the driver does not
    // know, and the scan below decides instead.
    const GIntBig count = layer.GetFeatureCount(FALSE);
    if (count >= 0)
        return count > 0;
    // The read position belongs to the layer, so it is rewound here to begin at the first feature,
    // and again after the scan so that a later reader does not start midway.
    layer.ResetReading();
    bool found = false;
    while (!found) {
        const OGRFeatureUniquePtr feature(layer.GetNextFeature());
        if (!feature)
            break;
        found = Common::Gdal::hasDrawableGeometry(feature.get());
    }
    layer.ResetReading();
    return found;
}

} // namespace

void GdalVectorFormat::registerDrivers(Registration registration)
{
    switch (registration) {
    case Registration::None:
        break;
    case Registration::BuiltIn:
        Common::Gdal::registerBuiltInGdalDrivers();
        break;
    case Registration::WithPlugins:
        Common::Gdal::registerGdalVectorDrivers();
        break;
    }
}

void GdalVectorFormat::setUp(Common::Gdal::GisLayerGdalVector& layer, Registration registration,
    std::shared_ptr<const Core::CoordinateSystems::CoordinateSystem> dataCoordinateSystem)
{
    registerDrivers(registration);
    // The path comes from the layer itself, so its base class must be constructed before this
    // runs.
    layer.setName(QFileInfo(layer.path()).completeBaseName());
    layer.setDefaultCoordinateSystem(wgs84());
    layer.takeDataCoordinateSystem(std::move(dataCoordinateSystem));
}

std::shared_ptr<const Core::CoordinateSystems::CoordinateSystem> GdalVectorFormat::wgs84()
{
    // Built once and shared (a failed first look-up, without PROJ data yet,
    // is tried again on later calls).
    return Common::Gdal::GdalCoordinateSystems::fromEpsg(4326);
}

void GdalVectorFormat::refuseSave(const std::function<void(int)>& progress, const char* message)
{
    // Calling an empty std::function would throw std::bad_function_call in place of the message.
    if (progress)
        progress(0);
    throw std::runtime_error(message);
}

QList<GdalSourceLayerInfo> GdalVectorFormat::sourceLayers(const QString& path, Registration registration)
{
    SourceLayerQuery query;
    query.registration = registration;
    return sourceLayers(path, query);
}

QList<GdalSourceLayerInfo> GdalVectorFormat::sourceLayers(const QString& path, const SourceLayerQuery& query)
{
    registerDrivers(query.registration);
    std::vector<const char*> allowed;
    // The pointers refer to bytes owned by the query's list, which must stay unchanged until the
    // open call returns.
    for (const QByteArray& driver : query.allowedDrivers)
        allowed.push_back(driver.constData());
    allowed.push_back(nullptr);
    GDALDatasetUniquePtr dataset(
        GDALDataset::FromHandle(GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY,
            query.allowedDrivers.isEmpty() ? nullptr : allowed.data(), nullptr, nullptr)));
    QList<GdalSourceLayerInfo> layers;
    if (!dataset)
        return layers;
    for (int i = 0; i < dataset->GetLayerCount(); ++i) {
        OGRLayer* layer = dataset->GetLayer(i);
        // Flattening strips the Z and M variants before the comparison; a layer of unknown
        // geometry type stays in.
        if (layer == nullptr || OGR_GT_Flatten(layer->GetGeomType()) == wkbNone)
            continue;
        QString name = QString::fromUtf8(layer->GetName());
        // Done before the name test, so an unnamed layer can be accepted by its substitute name:
        // dataset index 2 becomes "Layer 3".
        if (name.isEmpty())
            name = QStringLiteral("Layer %1").arg(i + 1);
        if (!query.acceptedNames.isEmpty() && !query.acceptedNames.contains(name, Qt::CaseInsensitive))
            continue;
        if (query.requireDrawableFeature && !holdsDrawableFeature(*layer))
            continue;
        layers.append({ i, name });
    }
    return layers;
}

QList<QString> GdalVectorFormat::sourceLayerNames(const QList<GdalSourceLayerInfo>& layers)
{
    QList<QString> names;
    names.reserve(layers.size());
    for (const GdalSourceLayerInfo& layer : layers)
        names.append(layer.name);
    return names;
}

} // namespace Quillmere::Formats::Vector

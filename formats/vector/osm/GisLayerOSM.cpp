#include "formats/vector/osm/GisLayerOSM.h"

#include "core/common/Logger.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GdalSourceLayerListing.h"

#include <QFileInfo>

namespace Quillmere::Formats::Vector::Osm {

namespace {

const QString kLoadChannel = QStringLiteral("osm.load");

} // namespace

GisLayerOSM::GisLayerOSM(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("osm"), kLoadChannel)
{
    // Also sets OSM_CONFIG_FILE, once per process.
    Common::Gdal::registerGdalVectorDrivers();
    setName(QFileInfo(path).completeBaseName());
    setCoordinateSystem(Core::CoordinateSystems::CoordinateSystemFactory::fromEpsg(4326));
}

GisLayerOSM::~GisLayerOSM() = default;

void GisLayerOSM::saveAs(const QString&, const std::function<void(int)>& progress) const
{
    Common::Gdal::refuseReadOnlySave("OSM write is not supported by the GDAL driver.", progress);
}

void GisLayerOSM::saveAs(const QString& path) const
{
    saveAs(path, {});
}

void GisLayerOSM::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(kLoadChannel, path);
}

void GisLayerOSM::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(kLoadChannel, enabled);
}

QList<OsmSourceLayerInfo> GisLayerOSM::sourceLayers(const QString& path)
{
    Common::Gdal::GdalSourceLayerQuery query;
    query.requireDrawableFeature = true;
    // The driver's geometry layers; "other_relations" and the like are not.
    query.acceptedNames = { QStringLiteral("points"), QStringLiteral("lines"),
        QStringLiteral("multilinestrings"), QStringLiteral("multipolygons") };
    return Common::Gdal::toSourceLayerInfos<OsmSourceLayerInfo>(
        Common::Gdal::listGdalSourceLayers(path, query));
}

QList<QString> GisLayerOSM::sourceLayerNames(const QString& path)
{
    return Common::Gdal::sourceLayerInfoNames(sourceLayers(path));
}

} // namespace Quillmere::Formats::Vector::Osm

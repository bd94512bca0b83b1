/*
 * Presents OpenStreetMap extracts as a layer that can be neither edited nor saved. Opening and
 * reading are left to the GDAL base class, set up in the constructor; the static layer queries
 * take a path and need no layer object.
 */
#include "formats/vector/osm/GisLayerOSM.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::Osm {

namespace {

const QString kLoadChannel = QStringLiteral("osm.load");

} // namespace

GisLayerOSM::GisLayerOSM(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("osm"), kLoadChannel)
{
    // Also points OSM_CONFIG_FILE at a shipped osmconf.ini, once per process.
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::WithPlugins);
}

GisLayerOSM::~GisLayerOSM() = default;

void GisLayerOSM::saveAs(const QString&, const std::function<void(int)>& progress) const
{
    // Must not return: saveAs is declared [[noreturn]], so coming back from this call would be
    // undefined behaviour.
    GdalVectorFormat::refuseSave(progress, "OSM write is not supported by the GDAL driver.");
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
    GdalVectorFormat::SourceLayerQuery query;
    // The driver lists its layers even when the extract has nothing for them, so one holding only
    // points would otherwise also offer empty line and polygon layers.
    query.requireDrawableFeature = true;
    // The driver's geometry layers; "other_relations" and the like are not.
    query.acceptedNames = { QStringLiteral("points"), QStringLiteral("lines"),
        QStringLiteral("multilinestrings"), QStringLiteral("multipolygons") };
    return GdalVectorFormat::sourceLayers(path, query);
}

QList<QString> GisLayerOSM::sourceLayerNames(const QString& path)
{
    // Runs the whole sourceLayers query again, so it costs as much as that call.
    return GdalVectorFormat::sourceLayerNames(sourceLayers(path));
}

bool GisLayerOSM::canEdit() const
{
    return false;
}

} // namespace Quillmere::Formats::Vector::Osm

/*
 * Fits the ESRIJSON format to the GDAL-backed vector layer. The constructor hands the base class a
 * format name and a log channel, and the load itself is left to that class. Both saveAs overloads
 * end in refuseSave, which matches canEdit() answering false. The log settings are static, so they
 * belong to the channel and not to one layer.
 */
#include "formats/vector/esrijson/GisLayerESRIJSON.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::EsriJson {

namespace {

constexpr QLatin1String loadChannel("esrijson.load");

} // namespace

GisLayerESRIJSON::GisLayerESRIJSON(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("esrijson"), loadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::BuiltIn);
}

GisLayerESRIJSON::~GisLayerESRIJSON() = default;

void GisLayerESRIJSON::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerESRIJSON::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

// The path stays unnamed because nothing is written to it.
void GisLayerESRIJSON::saveAs(const QString&, const std::function<void(int)>& progress) const
{
    GdalVectorFormat::refuseSave(progress, "ESRIJSON write is not supported by the GDAL driver.");
}

void GisLayerESRIJSON::saveAs(const QString& path) const
{
    saveAs(path, {});
}

bool GisLayerESRIJSON::canEdit() const
{
    return false;
}

} // namespace Quillmere::Formats::Vector::EsriJson

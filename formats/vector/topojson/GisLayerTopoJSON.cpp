/*
 * Ties the GDAL-backed vector layer of the base class to TopoJSON files as a read-only format:
 * canEdit turns editing down, and both saveAs overloads end in the same refusal.
 */
#include "formats/vector/topojson/GisLayerTopoJSON.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::TopoJson {

namespace {

constexpr QLatin1String loadChannel("topojson.load");

} // namespace

GisLayerTopoJSON::GisLayerTopoJSON(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("topojson"), loadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::BuiltIn);
}

GisLayerTopoJSON::~GisLayerTopoJSON() = default;

void GisLayerTopoJSON::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerTopoJSON::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

void GisLayerTopoJSON::saveAs(const QString&, const std::function<void(int)>& progress) const
{
    // The target path stays unnamed because it is never used; only the callback is passed on.
    GdalVectorFormat::refuseSave(progress, "TopoJSON write is not supported by the GDAL driver.");
}

void GisLayerTopoJSON::saveAs(const QString& path) const
{
    // Goes through the overload above, so both refuse alike, here with no callback to report to.
    saveAs(path, {});
}

bool GisLayerTopoJSON::canEdit() const
{
    return false;
}

} // namespace Quillmere::Formats::Vector::TopoJson

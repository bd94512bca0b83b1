/*
 * Plugs OGR virtual datasets into the shared GDAL vector layer. Construction passes the path,
 * format name and metric channel to the base class and then runs setUp. A save passes through the
 * two-argument saveAs, which asks the virtual writeback functions for driver and suffixes before
 * it calls saveGdalVectorAs.
 */
#include "formats/vector/ogrvrt/GisLayerOGRVRT.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::OgrVrt {

namespace {

constexpr QLatin1String loadChannel("ogr_vrt.load");

} // namespace

GisLayerOGRVRT::GisLayerOGRVRT(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("ogr_vrt"), loadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::BuiltIn);
}

GisLayerOGRVRT::~GisLayerOGRVRT() = default;

void GisLayerOGRVRT::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerOGRVRT::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

void GisLayerOGRVRT::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerOGRVRT::saveAs(const QString& path) const
{
    // The braces make an empty std::function, meaning no progress reports; invoking it untested
    // would throw std::bad_function_call.
    saveAs(path, {});
}

QString GisLayerOGRVRT::writebackDriverName() const
{
    return QStringLiteral("OGR_VRT");
}

QList<QString> GisLayerOGRVRT::writebackSidecars() const
{
    return { QStringLiteral(".vrt"), QStringLiteral(".xml") };
}

} // namespace Quillmere::Formats::Vector::OgrVrt

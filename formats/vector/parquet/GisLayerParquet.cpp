/*
 * Binds the GDAL vector base class to Parquet: the constructor sets the format name, log channel
 * and drivers, and saving hands the layer's own driver name and suffix list to the base class.
 */
#include "formats/vector/parquet/GisLayerParquet.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::Parquet {

namespace {

constexpr QLatin1String loadChannel("parquet.load");

} // namespace

GisLayerParquet::GisLayerParquet(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("parquet"), loadChannel)
{
    // Parquet support can be a separate GDAL plug-in, so registering the built-in drivers alone
    // could leave the format unreadable.
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::WithPlugins);
}

GisLayerParquet::~GisLayerParquet() = default;

void GisLayerParquet::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerParquet::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

void GisLayerParquet::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    const QList<QString> sidecars = writebackSidecars();
    // Both values come from virtual methods, so a subclass that overrides them changes saveAs too.
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerParquet::saveAs(const QString& path) const
{
    saveAs(path, {});
}

QString GisLayerParquet::writebackDriverName() const
{
    return QStringLiteral("Parquet");
}

QList<QString> GisLayerParquet::writebackSidecars() const
{
    return { QStringLiteral(".parquet") };
}

} // namespace Quillmere::Formats::Vector::Parquet

/*
 * Ties the shared GDAL vector layer to MBTiles. Reading is set up in the constructor, while the
 * static listing functions look into a dataset without a layer object. Both saveAs overloads meet
 * in one call of the base class's saveGdalVectorAs. The log setters are static too and act on the
 * channel, so a change is not limited to one layer.
 */
#include "formats/vector/mbtiles/GisLayerMBTiles.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::MBTiles {

namespace {

constexpr QLatin1String loadChannel("mbtiles.load");

} // namespace

GisLayerMBTiles::GisLayerMBTiles(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("mbtiles"), loadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::WithPlugins);
}

GisLayerMBTiles::~GisLayerMBTiles() = default;

void GisLayerMBTiles::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerMBTiles::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

QList<MBTilesSourceLayerInfo> GisLayerMBTiles::sourceLayers(const QString& path)
{
    return GdalVectorFormat::sourceLayers(path, GdalVectorFormat::Registration::WithPlugins);
}

QList<QString> GisLayerMBTiles::sourceLayerNames(const QString& path)
{
    // Names come from the same listing as the indexes, so position i here is entry i of
    // sourceLayers, whose index field, not i, identifies the layer.
    return GdalVectorFormat::sourceLayerNames(sourceLayers(path));
}

void GisLayerMBTiles::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerMBTiles::saveAs(const QString& path) const
{
    saveAs(path, {});
}

QString GisLayerMBTiles::writebackDriverName() const
{
    return QStringLiteral("MBTiles");
}

QList<QString> GisLayerMBTiles::writebackSidecars() const
{
    return { QStringLiteral(".mbtiles") };
}

} // namespace Quillmere::Formats::Vector::MBTiles

/*
 * Connects Esri file geodatabases to the shared GDAL vector layer. The base class does the reading
 * and writing; the code here supplies the format name, metric channel, driver registration, driver
 * name and suffix. One channel constant serves the constructor and both log setters, which keeps
 * the settings on the channel the layers are built with.
 */
#include "formats/vector/openfilegdb/GisLayerOpenFileGDB.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::OpenFileGDB {

namespace {

constexpr QLatin1String loadChannel("openfilegdb.load");

} // namespace

GisLayerOpenFileGDB::GisLayerOpenFileGDB(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("openfilegdb"), loadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::BuiltIn);
}

GisLayerOpenFileGDB::~GisLayerOpenFileGDB() = default;

void GisLayerOpenFileGDB::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerOpenFileGDB::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

void GisLayerOpenFileGDB::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    // Both writeback calls are virtual, so an override in a derived class also changes what this
    // save hands on.
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerOpenFileGDB::saveAs(const QString& path) const
{
    saveAs(path, {});
}

QString GisLayerOpenFileGDB::writebackDriverName() const
{
    return QStringLiteral("OpenFileGDB");
}

QList<QString> GisLayerOpenFileGDB::writebackSidecars() const
{
    return { QStringLiteral(".gdb") };
}

} // namespace Quillmere::Formats::Vector::OpenFileGDB

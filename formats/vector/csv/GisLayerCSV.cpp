/*
 * Ties the GDAL vector layer to CSV text, leaving the writing to the base class. The constructor
 * passes on the format name and log channel before the shared set-up, and saving adds the driver
 * name and suffix list from the two overrides.
 */
#include "formats/vector/csv/GisLayerCSV.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::Csv {

namespace {

constexpr QLatin1String loadChannel("csv.load");

} // namespace

GisLayerCSV::GisLayerCSV(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("csv"), loadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::BuiltIn);
}

GisLayerCSV::~GisLayerCSV() = default;

void GisLayerCSV::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerCSV::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

void GisLayerCSV::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    // Both values come from virtual calls, so a subclass that overrides them changes what is
    // written here.
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerCSV::saveAs(const QString& path) const
{
    // The empty braces make an empty callback, meaning no progress function is supplied.
    saveAs(path, {});
}

QString GisLayerCSV::writebackDriverName() const
{
    return QStringLiteral("CSV");
}

QList<QString> GisLayerCSV::writebackSidecars() const
{
    return { QStringLiteral(".csv") };
}

} // namespace Quillmere::Formats::Vector::Csv

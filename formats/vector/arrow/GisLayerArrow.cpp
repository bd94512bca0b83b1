/*
 * Ties the GDAL vector layer to Arrow files by supplying a format name, a log channel, a driver
 * name and file suffixes. Construction hands the first two to the base class and then runs the
 * shared set-up; saving passes the last two to the base class's writer.
 */
#include "formats/vector/arrow/GisLayerArrow.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::Arrow {

namespace {

// The constructor and both static log setters use this one constant, so the settings reach the
// channel the base class was given.
constexpr QLatin1String loadChannel("arrow.load");

} // namespace

GisLayerArrow::GisLayerArrow(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("arrow"), loadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::WithPlugins);
}

GisLayerArrow::~GisLayerArrow() = default;

void GisLayerArrow::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerArrow::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

void GisLayerArrow::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerArrow::saveAs(const QString& path) const
{
    saveAs(path, {});
}

QString GisLayerArrow::writebackDriverName() const
{
    return QStringLiteral("Arrow");
}

QList<QString> GisLayerArrow::writebackSidecars() const
{
    return { QStringLiteral(".arrow"), QStringLiteral(".feather"), QStringLiteral(".arrows"),
        QStringLiteral(".ipc") };
}

} // namespace Quillmere::Formats::Vector::Arrow

/*
 * Fits FlatGeobuf to the GDAL-backed vector layer, for reading and for writing. The constructor
 * passes the format name and log channel to the base class. saveAs takes the driver name and
 * suffix list from the two writeback overrides and leaves the writing to saveGdalVectorAs.
 */
#include "formats/vector/flatgeobuf/GisLayerFlatGeobuf.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::FlatGeobuf {

namespace {

constexpr QLatin1String loadChannel("flatgeobuf.load");

} // namespace

GisLayerFlatGeobuf::GisLayerFlatGeobuf(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("flatgeobuf"), loadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::BuiltIn);
}

GisLayerFlatGeobuf::~GisLayerFlatGeobuf() = default;

void GisLayerFlatGeobuf::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerFlatGeobuf::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

void GisLayerFlatGeobuf::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    // Both writeback calls are virtual, so a subclass that overrides them also changes what saveAs
    // passes on.
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerFlatGeobuf::saveAs(const QString& path) const
{
    // The empty braces make an empty std::function, which selects the overload above with no
    // progress callback.
    saveAs(path, {});
}

QString GisLayerFlatGeobuf::writebackDriverName() const
{
    return QStringLiteral("FlatGeobuf");
}

QList<QString> GisLayerFlatGeobuf::writebackSidecars() const
{
    return { QStringLiteral(".fgb") };
}

} // namespace Quillmere::Formats::Vector::FlatGeobuf

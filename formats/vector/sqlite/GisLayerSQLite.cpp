/*
 * Ties the GDAL-backed vector layer of the base class to SQLite databases. Loading is left to the
 * base, while a save hands it the driver name and suffixes returned by the two writeback
 * overrides. The source layer functions are static and work from a path alone.
 */
#include "formats/vector/sqlite/GisLayerSQLite.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::Sqlite {

namespace {

// Shared by the constructor and both setters, so the settings reach the same channel the base was
// given.
constexpr QLatin1String loadChannel("sqlite.load");

} // namespace

GisLayerSQLite::GisLayerSQLite(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("sqlite"), loadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::None);
}

GisLayerSQLite::~GisLayerSQLite() = default;

void GisLayerSQLite::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerSQLite::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

QList<SqliteSourceLayerInfo> GisLayerSQLite::sourceLayers(const QString& path)
{
    // May run with no layer constructed, so it asks for the BuiltIn registration itself; the
    // constructor passes None.
    return GdalVectorFormat::sourceLayers(path, GdalVectorFormat::Registration::BuiltIn);
}

QList<QString> GisLayerSQLite::sourceLayerNames(const QString& path)
{
    return GdalVectorFormat::sourceLayerNames(sourceLayers(path));
}

void GisLayerSQLite::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerSQLite::saveAs(const QString& path) const
{
    // The empty braces become a std::function without a target, meaning no progress callback.
    saveAs(path, {});
}

QString GisLayerSQLite::writebackDriverName() const
{
    return QStringLiteral("SQLite");
}

QList<QString> GisLayerSQLite::writebackSidecars() const
{
    return { QStringLiteral(".sqlite"), QStringLiteral(".sqlite3"), QStringLiteral(".db") };
}

} // namespace Quillmere::Formats::Vector::Sqlite

/*
 * Ties GDAL's JSONFG driver to the shared vector layer and tells JSON-FG files from other JSON.
 * Construction, saving and layer listing forward to the base class or the common vector helpers.
 * Detection is separate from them and needs no layer or GDAL: it tries the file name first, and
 * parses the content just for a json suffix that the name has not settled.
 */
#include "formats/vector/jsonfg/GisLayerJSONFG.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Quillmere::Formats::Vector::JsonFg {

namespace {

const QString kLoadChannel = QStringLiteral("jsonfg.load");

// Tests go from the root members to the first feature, and one hit is enough. Missing or wrongly
// typed values convert to empty arrays, strings or objects, so malformed input yields false.
bool hasJsonFgMarkers(const QJsonObject& root)
{
    for (const QJsonValue& entry : root.value(QLatin1String("conformsTo")).toArray()) {
        if (entry.toString().contains(QLatin1String("json-fg"), Qt::CaseInsensitive))
            return true;
    }
    // Presence alone counts, so a member set to null still marks the file.
    for (const char* member :
        { "featureType", "coordRefSys", "xy_coordinate_resolution_place", "z_coordinate_resolution_place" }) {
        if (root.contains(QLatin1String(member)))
            return true;
    }
    const QJsonArray features = root.value(QLatin1String("features")).toArray();
    // Must come before first(), which needs a non-empty array.
    if (features.isEmpty())
        return false;
    const QJsonObject first = features.first().toObject();
    return first.contains(QLatin1String("place")) || first.contains(QLatin1String("time"));
}

} // namespace

GisLayerJSONFG::GisLayerJSONFG(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("jsonfg"), kLoadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::WithPlugins);
}

GisLayerJSONFG::~GisLayerJSONFG() = default;

QString GisLayerJSONFG::writebackDriverName() const
{
    return QStringLiteral("JSONFG");
}

QList<QString> GisLayerJSONFG::writebackSidecars() const
{
    return { QStringLiteral(".fg.json"), QStringLiteral(".jsonfg"), QStringLiteral(".json") };
}

void GisLayerJSONFG::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerJSONFG::saveAs(const QString& path) const
{
    saveAs(path, {});
}

void GisLayerJSONFG::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(kLoadChannel, path);
}

void GisLayerJSONFG::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(kLoadChannel, enabled);
}

bool GisLayerJSONFG::isJsonFgPath(const QString& path)
{
    const QFileInfo info(path);
    if (info.suffix().compare(QLatin1String("jsonfg"), Qt::CaseInsensitive) == 0)
        return true;
    // completeSuffix starts at the first dot: roads.fg.json gives fg.json and matches, while
    // roads.v2.fg.json gives v2.fg.json and goes on to the content test below.
    if (info.completeSuffix().compare(QLatin1String("fg.json"), Qt::CaseInsensitive) == 0)
        return true;
    if (info.suffix().compare(QLatin1String("json"), Qt::CaseInsensitive) != 0)
        return false;

    // Regular files only: a pipe named x.json would block the read.
    if (!info.isFile())
        return false;
    // Declared before the document, and so destroyed after it: the mapping that fromRawData points
    // into without copying lasts while the file object is open.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return false;
    // Mapped rather than read: the parse needs the whole text, but not a
    // second copy of it on the heap.
    const uchar* bytes = file.map(0, file.size());
    if (bytes == nullptr)
        return false;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(file.size())),
        &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    return hasJsonFgMarkers(document.object());
}

QList<JsonFgSourceLayerInfo> GisLayerJSONFG::sourceLayers(const QString& path)
{
    GdalVectorFormat::SourceLayerQuery query;
    // Keeps GDAL from opening the file with another driver that accepts JSON, such as GeoJSON.
    query.allowedDrivers = { QByteArrayLiteral("JSONFG") };
    return GdalVectorFormat::sourceLayers(path, query);
}

QList<QString> GisLayerJSONFG::sourceLayerNames(const QString& path)
{
    return GdalVectorFormat::sourceLayerNames(sourceLayers(path));
}

} // namespace Quillmere::Formats::Vector::JsonFg

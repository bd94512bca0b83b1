#include "formats/vector/mvt/GisLayerMVT.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace Quillmere::Formats::Vector::Mvt {

namespace {

const QString kLoadChannel = QStringLiteral("mvt.load");

constexpr int kMaxZoomLevel = 30;

std::optional<int> zoomLevelOfName(const QString& name)
{
    bool ok = false;
    const int level = name.toInt(&ok, 10);
    if (!ok || level < 0 || level > kMaxZoomLevel)
        return std::nullopt;
    return level;
}

// Absolute and cleaned, so that the last component is the folder's own name
// also for "tiles/." or a trailing slash.
QFileInfo cleanInfo(const QString& path)
{
    return QFileInfo(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

QString metadataPathForRoot(const QString& root)
{
    return QDir(root).absoluteFilePath(QStringLiteral("metadata.json"));
}

QList<QString> zoomDirectoryNames(const QString& root)
{
    QList<QString> names;
    for (const QString& name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (zoomLevelOfName(name))
            names.append(name);
    }
    std::sort(names.begin(), names.end(),
        [](const QString& a, const QString& b) { return *zoomLevelOfName(a) < *zoomLevelOfName(b); });
    return names;
}

// The level "maxzoom" asks for, or -1.
int wantedZoomLevel(const QString& root)
{
    const QString metadataPath = metadataPathForRoot(root);
    // Regular files only (a pipe would block the read), and of a bounded size.
    const QFileInfo info(metadataPath);
    if (!info.isFile() || info.size() > GisLayerMVT::kMaxMetadataBytes)
        return -1;
    QFile file(metadataPath);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The size known, not the cap: QFile::read allocates what it is asked for.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(info.size()));
    if (!document.isObject())
        return -1;
    const QJsonValue maxZoom = document.object().value(QLatin1String("maxzoom"));
    if (maxZoom.isDouble()) {
        const double value = maxZoom.toDouble();
        if (std::isfinite(value) && value == std::floor(value) && value >= std::numeric_limits<int>::min()
            && value <= std::numeric_limits<int>::max())
            return static_cast<int>(value);
        return -1;
    }
    if (maxZoom.isString()) {
        bool ok = false;
        const int value = maxZoom.toString().toInt(&ok, 10);
        return ok ? value : -1;
    }
    return -1;
}

QString selectedZoomDirectory(const QString& root)
{
    const QList<QString> names = zoomDirectoryNames(root);
    if (names.isEmpty())
        return {};
    const int wanted = wantedZoomLevel(root);
    if (wanted >= 0 && names.contains(QString::number(wanted)))
        return QDir(root).absoluteFilePath(QString::number(wanted));
    return QDir(root).absoluteFilePath(names.last());
}

} // namespace

GisLayerMVT::GisLayerMVT(const QString& path)
    : GisLayerGdalVector(resolveDatasetPath(path), QStringLiteral("mvt"), kLoadChannel)
{
    GdalVectorFormat::registerDrivers(GdalVectorFormat::Registration::WithPlugins);
    const QFileInfo info = cleanInfo(path);
    if (isMvtZoomDirectory(path))
        setName(QFileInfo(info.absolutePath()).fileName());
    else if (info.isDir())
        setName(info.fileName());
    else
        setName(QFileInfo(path).completeBaseName());
    setCoordinateSystem(GdalVectorFormat::wgs84());
}

GisLayerMVT::~GisLayerMVT() = default;

void GisLayerMVT::saveAs(const QString&, const std::function<void(int)>& progress) const
{
    GdalVectorFormat::refuseSave(progress, "MVT write is not supported by this adapter.");
}

void GisLayerMVT::saveAs(const QString& path) const
{
    saveAs(path, {});
}

void GisLayerMVT::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(kLoadChannel, path);
}

void GisLayerMVT::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(kLoadChannel, enabled);
}

bool GisLayerMVT::isMvtPath(const QString& path)
{
    const QFileInfo info(path);
    if (info.isFile()
        && (info.suffix().compare(QLatin1String("mvt"), Qt::CaseInsensitive) == 0
            || info.completeSuffix().compare(QLatin1String("mvt.gz"), Qt::CaseInsensitive) == 0))
        return true;
    return isMvtTilesetRoot(path) || isMvtZoomDirectory(path);
}

bool GisLayerMVT::isMvtTilesetRoot(const QString& path)
{
    const QFileInfo info = cleanInfo(path);
    if (!info.isDir())
        return false;
    const QString root = info.absoluteFilePath();
    return QFileInfo::exists(metadataPathForRoot(root)) && !zoomDirectoryNames(root).isEmpty();
}

bool GisLayerMVT::isMvtZoomDirectory(const QString& path)
{
    const QFileInfo info = cleanInfo(path);
    if (!info.isDir() || !zoomLevelOfName(info.fileName()))
        return false;
    return QFileInfo::exists(metadataPathForRoot(info.absolutePath()));
}

QString GisLayerMVT::resolveDatasetPath(const QString& path)
{
    const QFileInfo info = cleanInfo(path);
    const QString absolute = info.absoluteFilePath();
    if (!info.isDir() || !QFileInfo::exists(metadataPathForRoot(absolute)))
        return absolute;
    const QString selected = selectedZoomDirectory(absolute);
    return selected.isEmpty() ? absolute : QDir::cleanPath(selected);
}

QList<MvtSourceLayerInfo> GisLayerMVT::sourceLayers(const QString& path)
{
    return GdalVectorFormat::sourceLayers(
        resolveDatasetPath(path), GdalVectorFormat::Registration::WithPlugins);
}

QList<QString> GisLayerMVT::sourceLayerNames(const QString& path)
{
    return GdalVectorFormat::sourceLayerNames(sourceLayers(path));
}

bool GisLayerMVT::canEdit() const
{
    return false;
}

} // namespace Quillmere::Formats::Vector::Mvt

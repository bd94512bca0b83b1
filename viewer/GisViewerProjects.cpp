#include "core/common/Logger.h"
#include "formats/web/GisLayerWFS.h"
#include "formats/web/GisLayerWMS.h"
#include "formats/web/GisLayerWMTS.h"
#include "formats/web/GisLayerXYZ.h"
#include "viewer/GisViewer.h"
#include "viewer/loading/LayerLoadPipeline.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QXmlStreamAttributes>

#include <algorithm>

namespace Quillmere::Viewer {

namespace {

// The attribute's value when present; an empty value counts as present.
bool attributeText(const QXmlStreamAttributes& attributes, const QString& name, QString& text)
{
    if (!attributes.hasAttribute(name))
        return false;
    text = attributes.value(name).toString();
    return true;
}

// The path with every symbolic link of its existing part resolved, so that a
// folder reached through a link is judged by where it really is. The part
// that does not exist yet is appended as written.
QString resolvedAbsolutePath(const QString& path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    while (true) {
        const QFileInfo info(existing);
        if (info.exists()) {
            const QString canonical = info.canonicalFilePath();
            if (!canonical.isEmpty()) {
                missing.prepend(canonical);
                return QDir::cleanPath(missing.join(QLatin1Char('/')));
            }
        }
        const QString parent = info.path();
        if (parent == existing || parent.isEmpty())
            return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        missing.prepend(info.fileName());
        existing = parent;
    }
}

bool isSameOrInsideFolder(const QString& path, const QString& folder)
{
    const QString child = resolvedAbsolutePath(path);
    const QString parent = resolvedAbsolutePath(folder);
    if (child == parent)
        return true;
    const QString prefix = parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/');
    return child.startsWith(prefix);
}

} // namespace

void GisViewer::writeProjectSerializationLog(const QString& action, const QString& status,
    const QString& path, qint64 elapsedMs, int layerCount, const QString& error)
{
    using Core::Common::Logger;
    // A failure is an error row, which the log keeps in every mode; the
    // other rows only in verbose mode.
    const bool failure = !error.isEmpty() || status == QLatin1String("error");
    if (!failure && !Logger::isVerbose())
        return;
    static const QStringList headers { QStringLiteral("action"), QStringLiteral("status"),
        QStringLiteral("path"), QStringLiteral("elapsed_ms"), QStringLiteral("layer_count"),
        QStringLiteral("error") };
    Logger::writeTsv(QStringLiteral("project.serialization"), headers,
        { action, status, path, QString::number(elapsedMs), QString::number(layerCount), error });
}

QString GisViewer::layerTypeForLayer(const GisLayer& layer, const QString& path)
{
    // WMS and WMTS derive from the XYZ layer, so they are asked first.
    if (dynamic_cast<const Formats::Raster::Wms::GisLayerWMS*>(&layer))
        return QStringLiteral("wms");
    if (dynamic_cast<const Formats::Raster::Wmts::GisLayerWMTS*>(&layer))
        return QStringLiteral("wmts");
    if (dynamic_cast<const Formats::Raster::Wfs::GisLayerWFS*>(&layer))
        return QStringLiteral("wfs");
    if (dynamic_cast<const Formats::Raster::Xyz::GisLayerXYZ*>(&layer))
        return QStringLiteral("xyz");
    return layerTypeForPath(path);
}

QString GisViewer::layerTypeForPath(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

QString GisViewer::relativeProjectPath(const QString& projectPath, const QString& path)
{
    if (projectPath.isEmpty())
        return {};
    // A virtual file or a connection string has no place relative to the
    // project and stays as it is. A relative path names a file in the
    // working folder, as it does for the file system, not one beside the
    // project.
    if (!Loading::LayerLoadPipeline::isFileSystemPath(path))
        return path;
    return QDir(QFileInfo(projectPath).absolutePath())
        .relativeFilePath(Loading::LayerLoadPipeline::absoluteDataPath(path));
}

QString GisViewer::resolveProjectLayerPath(
    const QString& projectPath, const QString& path, const QString& relativePath)
{
    // The data beside the project comes first: a project copied or moved
    // together with its data opens that data, also while the folder it came
    // from still holds the original. The stored path is for data kept
    // elsewhere, which the relative path does not reach from the new place.
    if (!relativePath.isEmpty() && !projectPath.isEmpty()) {
        const QString beside
            = QDir::cleanPath(QDir(QFileInfo(projectPath).absolutePath()).filePath(relativePath));
        if (QFileInfo::exists(beside))
            return beside;
    }
    return path;
}

QString GisViewer::resolveProjectDirectoryPath(
    const QString& projectPath, const QString& directory, const QString& relativeDirectory)
{
    // A project file may come from anyone, and tile caches are written to:
    // only folders inside the project file's own folder are used; any other
    // folder leaves the layer with its default cache.
    if (projectPath.isEmpty())
        return {};
    const QString projectFolder = QFileInfo(projectPath).absolutePath();
    QString resolved;
    if (!relativeDirectory.isEmpty())
        resolved = QDir::cleanPath(QDir(projectFolder).filePath(relativeDirectory));
    else if (directory.isEmpty())
        return {};
    else if (QDir::isRelativePath(directory))
        resolved = QDir::cleanPath(QDir(projectFolder).filePath(directory));
    else
        resolved = QDir::cleanPath(directory);
    return isSameOrInsideFolder(resolved, projectFolder) ? resolved : QString();
}

QString GisViewer::spatialIndexTypeText(SpatialIndexType type)
{
    switch (type) {
    case SpatialIndexType::Linear:
        return QStringLiteral("Linear");
    case SpatialIndexType::RTreeHilbert:
        return QStringLiteral("RTreeHilbert");
    case SpatialIndexType::QuadTree:
        return QStringLiteral("QuadTree");
    case SpatialIndexType::RTree:
        break;
    }
    return QStringLiteral("RTree");
}

bool GisViewer::parseBoolAttribute(const QXmlStreamAttributes& attributes, const QString& name, bool fallback)
{
    QString text;
    if (!attributeText(attributes, name, text))
        return fallback;
    text = text.trimmed();
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
        || text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1");
}

int GisViewer::parseIntAttribute(const QXmlStreamAttributes& attributes, const QString& name, int fallback)
{
    QString text;
    if (!attributeText(attributes, name, text))
        return fallback;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : fallback;
}

double GisViewer::parseDoubleAttribute(
    const QXmlStreamAttributes& attributes, const QString& name, double fallback)
{
    QString text;
    if (!attributeText(attributes, name, text))
        return fallback;
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : fallback;
}

QString GisViewer::parseStringAttribute(
    const QXmlStreamAttributes& attributes, const QString& name, const QString& fallback)
{
    QString text;
    return attributeText(attributes, name, text) ? text : fallback;
}

GisViewer::SpatialIndexType GisViewer::parseSpatialIndexType(
    const QXmlStreamAttributes& attributes, const QString& name, SpatialIndexType fallback)
{
    QString text;
    if (!attributeText(attributes, name, text))
        return fallback;
    text = text.trimmed();
    const auto is
        = [&text](const char* form) { return text.compare(QLatin1String(form), Qt::CaseInsensitive) == 0; };
    if (is("Linear"))
        return SpatialIndexType::Linear;
    if (is("RTreeHilbert") || is("Hilbert"))
        return SpatialIndexType::RTreeHilbert;
    if (is("QuadTree"))
        return SpatialIndexType::QuadTree;
    if (is("RTree"))
        return SpatialIndexType::RTree;
    return fallback;
}

GisViewer::RenderBackendPreference GisViewer::parseRenderBackendPreferenceAttribute(
    const QXmlStreamAttributes& attributes, const QString& name, RenderBackendPreference fallback)
{
    QString text;
    if (!attributeText(attributes, name, text))
        return fallback;
    return parseRenderBackendPreferenceText(text, fallback);
}

int GisViewer::projectProgressValue(int completed, int total, int current)
{
    const int clamped = std::clamp(current, 0, 100);
    if (total <= 0)
        return clamped;
    const double value = (static_cast<double>(completed) * 100.0 + clamped) / total;
    // Clamped before the conversion, so that no count gives an out-of-range
    // integer.
    return static_cast<int>(std::clamp(value, 0.0, 100.0));
}

int GisViewer::projectPhaseProgress(int start, int end, int completed, int total, int current)
{
    if (total <= 0)
        return current < start ? start : std::min(end, current);
    const long long span = std::max(static_cast<long long>(end) - start, 0LL);
    const long long value = start + span * projectProgressValue(completed, total, current) / 100;
    return static_cast<int>(std::clamp(value, 0LL, 100LL));
}

} // namespace Quillmere::Viewer

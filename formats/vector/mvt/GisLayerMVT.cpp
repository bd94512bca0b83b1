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
#include <cstring>
#include <dirent.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <vector>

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

// The zoom folders of a root, by level (and by name, ignoring case, between
// folders of one level such as 07 and 7). Read with readdir, which tells most
// folders apart without a stat of each entry: the tile set is resolved
// before every open, and a listing through QDir cost a tenth of GDAL's open.
QList<QString> zoomDirectoryNames(const QString& root)
{
    struct Entry
    {
        int level;
        QString name;
    };
    std::vector<Entry> entries;
    const QByteArray folder = QFile::encodeName(root);
    if (DIR* directory = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(directory)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (name.startsWith(QLatin1Char('.')))
                continue; // ".", ".." and hidden entries, as QDir lists them
            const std::optional<int> level = zoomLevelOfName(name);
            if (!level)
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                // A link counts by what it points to.
                struct stat status = {};
                const QByteArray path = folder + '/' + entry->d_name;
                isFolder = ::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
            }
            if (isFolder)
                entries.push_back({ *level, name });
        }
        ::closedir(directory);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.level != b.level)
            return a.level < b.level;
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    QList<QString> names;
    names.reserve(static_cast<qsizetype>(entries.size()));
    for (Entry& entry : entries)
        names.append(std::move(entry.name));
    return names;
}

// The level a "maxzoom" value asks for, or -1: a whole number in the range of
// int, or a text that reads as a decimal int.
int zoomLevelOfValue(const QJsonValue& maxZoom)
{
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

// A strict reading of the JSON grammar that finds the top-level "maxzoom"
// without building the document: Qt's parser spends most of its time turning
// every string into UTF-16, among them the long "json" member that tile set
// writers put into the metadata. Whatever this reading is not sure of (text
// beyond ASCII, \u escapes, exponents, long numbers, a repeated "maxzoom",
// deep nesting, or anything malformed) gives nothing, and the caller asks
// Qt's parser, so that the answer is always the one Qt's parser gives.
class QuickMaxZoomReader
{
public:
    explicit QuickMaxZoomReader(const QByteArray& text)
        : m_at(text.constData())
        , m_end(text.constData() + text.size())
    {
    }

    std::optional<int> read()
    {
        skipSpace();
        if (!object(0))
            return std::nullopt;
        skipSpace();
        if (m_at != m_end)
            return std::nullopt;
        return m_maxZoom;
    }

private:
    static constexpr int kMaxDepth = 256;
    static constexpr std::ptrdiff_t kMaxNumberLength = 15;

    void skipSpace()
    {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }

    bool take(char c)
    {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    // The raw bytes between the quotes; escaped tells whether any escape
    // stood between them.
    bool string(const char*& begin, const char*& end, bool& escaped)
    {
        if (!take('"'))
            return false;
        begin = m_at;
        escaped = false;
        while (m_at != m_end) {
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                end = m_at++;
                return true;
            }
            if (c < 0x20 || c >= 0x80)
                return false;
            if (c == '\\') {
                escaped = true;
                if (++m_at == m_end)
                    return false;
                if (std::strchr("\"\\/bfnrt", *m_at) == nullptr || *m_at == '\0')
                    return false;
            }
            ++m_at;
        }
        return false;
    }

    bool digits()
    {
        const char* begin = m_at;
        while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        return m_at != begin;
    }

    bool number(const char*& begin)
    {
        begin = m_at;
        take('-');
        if (m_at == m_end)
            return false;
        if (*m_at == '0')
            ++m_at;
        else if (!digits())
            return false;
        if (take('.') && !digits())
            return false;
        if (m_at != m_end && (*m_at == 'e' || *m_at == 'E'))
            return false;
        return m_at - begin <= kMaxNumberLength;
    }

    bool literal(const char* word)
    {
        const std::size_t length = std::strlen(word);
        if (static_cast<std::size_t>(m_end - m_at) < length || std::memcmp(m_at, word, length) != 0)
            return false;
        m_at += length;
        return true;
    }

    // One value; for a top-level "maxzoom" the level it asks for goes to
    // level.
    bool value(int depth, int* level)
    {
        if (m_at == m_end)
            return false;
        const char c = *m_at;
        if (c == '{')
            return object(depth + 1) && (!level || (*level = -1, true));
        if (c == '[')
            return array(depth + 1) && (!level || (*level = -1, true));
        if (c == '"') {
            const char* begin = nullptr;
            const char* end = nullptr;
            bool escaped = false;
            if (!string(begin, end, escaped) || (level && escaped))
                return false;
            if (level)
                *level = zoomLevelOfValue(QJsonValue(QString::fromLatin1(begin, end - begin)));
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            const char* begin = nullptr;
            if (!number(begin))
                return false;
            if (level)
                *level = zoomLevelOfValue(QJsonValue(QByteArray(begin, m_at - begin).toDouble()));
            return true;
        }
        if (literal("true") || literal("false") || literal("null"))
            return !level || (*level = -1, true);
        return false;
    }

    bool array(int depth)
    {
        if (depth > kMaxDepth || !take('['))
            return false;
        skipSpace();
        if (take(']'))
            return true;
        for (;;) {
            skipSpace();
            if (!value(depth, nullptr))
                return false;
            skipSpace();
            if (take(']'))
                return true;
            if (!take(','))
                return false;
        }
    }

    bool object(int depth)
    {
        if (depth > kMaxDepth || !take('{'))
            return false;
        skipSpace();
        if (take('}'))
            return true;
        for (;;) {
            skipSpace();
            const char* begin = nullptr;
            const char* end = nullptr;
            bool escaped = false;
            if (!string(begin, end, escaped))
                return false;
            const bool isMaxZoom
                = depth == 0 && !escaped && QByteArrayView(begin, end - begin) == QByteArrayView("maxzoom");
            // A repeated member: which one counts is the parser's to say.
            if (isMaxZoom && m_seen)
                return false;
            skipSpace();
            if (!take(':'))
                return false;
            skipSpace();
            int level = -1;
            if (!value(depth, isMaxZoom ? &level : nullptr))
                return false;
            if (isMaxZoom) {
                m_seen = true;
                m_maxZoom = level;
            }
            skipSpace();
            if (take('}'))
                return true;
            if (!take(','))
                return false;
        }
    }

    const char* m_at;
    const char* m_end;
    bool m_seen = false;
    int m_maxZoom = -1;
};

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
    const QByteArray text = file.read(info.size());
    if (const std::optional<int> level = QuickMaxZoomReader(text).read())
        return *level;
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isObject())
        return -1;
    return zoomLevelOfValue(document.object().value(QLatin1String("maxzoom")));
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
    setDefaultCoordinateSystem(GdalVectorFormat::wgs84());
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

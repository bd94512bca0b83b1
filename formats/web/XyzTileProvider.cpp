#include "formats/web/XyzTileProvider.h"

#include "formats/web/GeographicTileRows.h"
#include "formats/web/XyzTileGeometry.h"
#include "formats/web/XyzTileProviderState.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>

#include <algorithm>
#include <utility>

namespace Quillmere::Formats::Raster::Xyz {

namespace {

// Hex digits of the template hash appended to a named cache folder: 64 bits
// tell templates apart without making paths long.
constexpr int kFolderHashDigits = 16;

QString applicationDirectory()
{
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return dir.isEmpty() ? QDir::currentPath() : dir;
}

// Addresses of the tile scheme: no negative coordinate, and zoom levels whose
// tile count fits the 32-bit shift. Beyond that a quadkey would have no
// meaning and its length no bound.
bool isTileAddress(int z, int x, int y)
{
    return z >= 0 && z <= 30 && x >= 0 && y >= 0;
}

} // namespace

XyzTileProvider::XyzTileProvider()
    : m_state(QSharedPointer<XyzTileProviderState>::create())
{
}

XyzTileProvider::XyzTileProvider(QString urlTemplate)
    : XyzTileProvider()
{
    m_state->urlTemplate = std::move(urlTemplate);
}

XyzTileProvider::~XyzTileProvider() = default;

int XyzTileProvider::providerType() const
{
    return 3;
}

QString XyzTileProvider::providerName() const
{
    return QStringLiteral("xyz");
}

QString XyzTileProvider::source() const
{
    return urlTemplate();
}

bool XyzTileProvider::isOpen() const
{
    return !urlTemplate().isEmpty();
}

QString XyzTileProvider::subdomainForTile(int z, int x, int y)
{
    // Wrapping 32-bit products, read back as a signed value whose magnitude
    // picks the entry; for −2^31 the magnitude 2^31 is what the unsigned
    // negation gives.
    const quint32 bits = (quint32(z) * 73856093u) ^ (quint32(x) * 19349663u) ^ (quint32(y) * 83492791u);
    const quint32 magnitude = static_cast<qint32>(bits) < 0 ? 0u - bits : bits;
    static const QString subdomains[] = { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
    return subdomains[magnitude % 3u];
}

QString XyzTileProvider::quadKeyForTile(int z, int x, int y)
{
    QString key;
    if (z <= 0 || z > 30)
        return key;
    key.reserve(z);
    for (int level = z; level >= 1; --level) {
        const int mask = 1 << (level - 1);
        const int digit = ((x & mask) ? 1 : 0) + ((y & mask) ? 2 : 0);
        key.append(QChar(u'0' + digit));
    }
    return key;
}

QString XyzTileProvider::tileUrl(int z, int x, int y) const
{
    QString url;
    int size = 0;
    {
        const QMutexLocker locker(&m_state->mutex);
        url = m_state->urlTemplate;
        size = m_state->tileSize;
    }
    if (url.isEmpty())
        return url;
    const QString sizeText = QString::number(size);
    const QString mercator = tileBboxWebMercator(z, x, y);
    const QString lonLat = tileBboxGeographicLonLat(z, x, y);
    const QString latLon = tileBboxGeographicLatLon(z, x, y);
    // Each replacement works on the previous result. "{bbox}" and
    // "{bbox-epsg-4326}" end in a brace, so they never match inside the longer
    // placeholders that come after them.
    url.replace(QStringLiteral("{z}"), QString::number(z));
    url.replace(QStringLiteral("{x}"), QString::number(x));
    url.replace(QStringLiteral("{y}"), QString::number(y));
    url.replace(QStringLiteral("{s}"), subdomainForTile(z, x, y));
    url.replace(QStringLiteral("{q}"), quadKeyForTile(z, x, y));
    url.replace(QStringLiteral("{tileSize}"), sizeText);
    url.replace(QStringLiteral("{width}"), sizeText);
    url.replace(QStringLiteral("{height}"), sizeText);
    url.replace(QStringLiteral("{bbox}"), mercator);
    url.replace(QStringLiteral("{bbox-epsg-3857}"), mercator);
    url.replace(QStringLiteral("{bbox-epsg-4326}"), lonLat);
    url.replace(QStringLiteral("{bbox-epsg-4326-lonlat}"), lonLat);
    url.replace(QStringLiteral("{bbox-epsg-4326-latlon}"), latLon);
    return url;
}

QString XyzTileProvider::urlTemplate() const
{
    const QMutexLocker locker(&m_state->mutex);
    return m_state->urlTemplate;
}

void XyzTileProvider::setUrlTemplate(const QString& urlTemplate)
{
    const QMutexLocker locker(&m_state->mutex);
    if (m_state->urlTemplate == urlTemplate)
        return;
    m_state->urlTemplate = urlTemplate;
    // Keys carry the template, so old tiles could never be found again; the
    // in-flight entries of old tasks would only block nothing.
    m_state->memoryTiles.clear();
    m_state->inFlightTiles.clear();
    m_state->failedTiles.clear();
}

QString XyzTileProvider::attribution() const
{
    const QMutexLocker locker(&m_state->mutex);
    return m_state->attribution;
}

void XyzTileProvider::setAttribution(const QString& attribution)
{
    const QMutexLocker locker(&m_state->mutex);
    m_state->attribution = attribution;
}

QString XyzTileProvider::configuredCacheDirectory() const
{
    const QMutexLocker locker(&m_state->mutex);
    return m_state->configuredCacheDirectory;
}

void XyzTileProvider::setCacheDirectory(const QString& directory)
{
    const QString cleaned = QDir::cleanPath(directory);
    const QMutexLocker locker(&m_state->mutex);
    m_state->configuredCacheDirectory = cleaned;
}

QString XyzTileProvider::defaultCacheFolderName() const
{
    const QMutexLocker locker(&m_state->mutex);
    return m_state->defaultCacheFolderName;
}

void XyzTileProvider::setDefaultCacheFolderName(const QString& name)
{
    const QMutexLocker locker(&m_state->mutex);
    m_state->defaultCacheFolderName = name;
}

QString XyzTileProvider::cacheDirectory() const
{
    const QString configured = configuredCacheDirectory();
    return configured.isEmpty() ? defaultCacheDirectory() : configured;
}

QString XyzTileProvider::defaultCacheDirectory() const
{
    QString name;
    QString urlTemplate;
    {
        const QMutexLocker locker(&m_state->mutex);
        name = m_state->defaultCacheFolderName;
        urlTemplate = m_state->urlTemplate;
    }
    const QString id = providerCacheId(urlTemplate);
    const QString cleanedName = sanitizeCacheFolderName(name);
    // The template hash beside the name: layers of one name with different
    // templates must not serve each other's tiles, and no name can form "."
    // or "..".
    const QString folder
        = cleanedName.isEmpty() ? id : QStringLiteral("%1-%2").arg(cleanedName, id.left(kFolderHashDigits));
    const QString root = QDir(applicationDirectory()).filePath(QStringLiteral("Cache"));
    const QString directory = QDir(root).filePath(folder);
    // The cleaned name holds no separator; this only guards against a name
    // that a later change of the cleaning would let out of the cache folder.
    if (!QDir::cleanPath(directory).startsWith(QDir::cleanPath(root) + u'/'))
        return QDir(root).filePath(id);
    return directory;
}

bool XyzTileProvider::localCacheEnabled() const
{
    const QMutexLocker locker(&m_state->mutex);
    return m_state->localCacheEnabled;
}

void XyzTileProvider::setLocalCacheEnabled(bool enabled)
{
    const QMutexLocker locker(&m_state->mutex);
    m_state->localCacheEnabled = enabled;
}

int XyzTileProvider::tileSize() const
{
    const QMutexLocker locker(&m_state->mutex);
    return m_state->tileSize;
}

void XyzTileProvider::setTileSize(int size)
{
    const int stored = std::max(1, size);
    const QMutexLocker locker(&m_state->mutex);
    if (m_state->tileSize == stored)
        return;
    m_state->tileSize = stored;
    m_state->memoryTiles.clear();
    m_state->inFlightTiles.clear();
    m_state->failedTiles.clear();
}

qint64 XyzTileProvider::memoryCacheLimitBytes() const
{
    const QMutexLocker locker(&m_state->mutex);
    return m_state->memoryTiles.limitBytes();
}

void XyzTileProvider::setMemoryCacheLimitBytes(qint64 bytes)
{
    const QMutexLocker locker(&m_state->mutex);
    m_state->memoryTiles.setLimitBytes(bytes);
}

quint64 XyzTileProvider::beginRequestEpoch() const
{
    const QMutexLocker locker(&m_state->mutex);
    return ++m_state->requestEpoch;
}

quint64 XyzTileProvider::currentRequestEpoch() const
{
    const QMutexLocker locker(&m_state->mutex);
    return m_state->requestEpoch;
}

XyzTileProviderDiagnostics XyzTileProvider::diagnosticsSnapshot() const
{
    const QMutexLocker locker(&m_state->mutex);
    XyzTileProviderDiagnostics snapshot = m_state->counters;
    snapshot.networkQueueDepth = static_cast<int>(m_state->inFlightTiles.size());
    snapshot.maxNetworkQueueDepth
        = std::max(m_state->counters.maxNetworkQueueDepth, snapshot.networkQueueDepth);
    return snapshot;
}

QString XyzTileProvider::tileCachePath(int z, int x, int y) const
{
    const QString directory = cacheDirectory();
    return QDir(directory).filePath(QStringLiteral("%1/%2/%3/%4.tile").arg(tileSize()).arg(z).arg(x).arg(y));
}

QImage XyzTileProvider::readMemoryTile(int z, int x, int y) const
{
    if (!isTileAddress(z, x, y))
        return {};
    const QMutexLocker locker(&m_state->mutex);
    if (m_state->urlTemplate.isEmpty())
        return {};
    const QImage image
        = m_state->memoryTiles.find(cacheKey(m_state->urlTemplate, m_state->tileSize, z, x, y));
    if (image.isNull())
        ++m_state->counters.memoryMisses;
    else
        ++m_state->counters.memoryHits;
    return image;
}

QImage XyzTileProvider::readCachedTile(int z, int x, int y) const
{
    const QString usedTemplate = urlTemplate();
    if (!isTileAddress(z, x, y) || usedTemplate.isEmpty())
        return {};
    const QImage memory = readMemoryTile(z, x, y);
    if (!memory.isNull() || !localCacheEnabled())
        return memory;
    qint64 readMs = 0;
    qint64 decodeMs = 0;
    QImage image = loadTileFromDisk(tileCachePath(z, x, y), &readMs, &decodeMs);
    // The file holds the server's bytes: a box sent in degrees gave rows
    // linear in latitude, which the grid wants in Web Mercator.
    if (!image.isNull() && templateHasGeographicRows(usedTemplate)) {
        QElapsedTimer timer;
        timer.start();
        image = geographicTileToMercatorRows(image, z, y);
        decodeMs += timer.elapsed();
    }
    const QMutexLocker locker(&m_state->mutex);
    if (image.isNull()) {
        ++m_state->counters.diskMisses;
    } else {
        ++m_state->counters.diskHits;
        m_state->memoryTiles.insert(cacheKey(m_state->urlTemplate, m_state->tileSize, z, x, y), image);
    }
    m_state->counters.diskReadMs += readMs;
    m_state->counters.decodeMs += decodeMs;
    return image;
}

QString XyzTileProvider::cacheKey(const QString& urlTemplate, int tileSize, int z, int x, int y)
{
    QString key;
    key.reserve(urlTemplate.size() + 40);
    key.append(urlTemplate);
    for (const int value : { tileSize, z, x, y }) {
        key.append(u'/');
        key.append(QString::number(value));
    }
    return key;
}

QString XyzTileProvider::providerCacheId(const QString& urlTemplate)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(urlTemplate.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString XyzTileProvider::sanitizeCacheFolderName(QString name)
{
    name = name.trimmed();
    for (const QChar c : { u'<', u'>', u':', u'"', u'/', u'\\', u'|', u'?', u'*' })
        name.replace(c, u'_');
    // Every run of white space (the ASCII class of a regular expression's \s)
    // becomes one blank.
    QString collapsed;
    collapsed.reserve(name.size());
    bool inSpace = false;
    for (const QChar c : std::as_const(name)) {
        if (c == u' ' || (c >= u'\t' && c <= u'\r')) {
            if (!inSpace)
                collapsed.append(u' ');
            inSpace = true;
        } else {
            collapsed.append(c);
            inSpace = false;
        }
    }
    return collapsed;
}

void XyzTileProvider::recordNetworkQueueDepth(const QSharedPointer<XyzTileProviderState>& state)
{
    const int depth = static_cast<int>(state->inFlightTiles.size());
    state->counters.networkQueueDepth = depth;
    state->counters.maxNetworkQueueDepth = std::max(state->counters.maxNetworkQueueDepth, depth);
}

QImage XyzTileProvider::loadTileFromDisk(const QString& path, qint64* readMs, qint64* decodeMs)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    // A file larger than any download could have been is no tile of ours;
    // reading it whole would only cost memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxTileBytes) {
        if (readMs)
            *readMs = timer.elapsed();
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (readMs)
        *readMs = timer.elapsed();
    timer.restart();
    QImage image;
    image.loadFromData(bytes);
    if (decodeMs)
        *decodeMs = timer.elapsed();
    return image;
}

bool XyzTileProvider::saveTileToDisk(const QString& path, const QByteArray& bytes)
{
    const QString directory = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(directory))
        return false;
    // Written in place, a tile could be read half-written by another thread
    // or process, or left torn by a crash; Qt decodes a cut JPEG into a
    // non-null image, which would then be served for as long as the file
    // lives. The temporary file is renamed over the tile only when complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace Quillmere::Formats::Raster::Xyz

/*
 * Checks the tile provider's settings, cache keys, folder names and two caches without a tile
 * server. The disk tests write files to the paths that tileCachePath gives, then look them up with
 * readCachedTile, which asks memory first, then disk, and keeps a disk hit in memory. Switching
 * the local cache off leaves memory as the sole source, so a test can tell which cache still holds
 * a tile. The diagnostics counters show which cache was asked. The static load and save functions
 * are also tested directly, the last time with a reader and a writer on one file.
 */
#include "formats/web/XyzTileProvider.h"
#include "tests/formats/web/TileTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Quillmere::Formats::Raster::Xyz;
using Quillmere::Tests::encodedTile;

namespace {

// The .invalid domain is reserved and never resolves, so a lookup that strayed to the network
// could not bring back a tile.
const QString kTemplate = QStringLiteral("http://tiles.invalid/{z}/{x}/{y}.png");

// Creates the parent folders first, because QFile does not. The result of mkpath is not looked at,
// since a missing folder makes the open fail. A short write gives false, while an empty array
// gives true (0 bytes written, size 0), which the empty-file case relies on.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The expected parent of the default cache folders, beside the test program. applicationDirPath
// needs a QCoreApplication to exist.
QString cacheRoot()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Cache"));
}

// A provider whose disk cache lives in a temporary folder, with tiles placed
// there as a previous run of the application would have left them.
class DiskTiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_provider.setCacheDirectory(m_dir.path());
        m_provider.setLocalCacheEnabled(true);
    }

    // The provider itself names the path, so its cache directory and tile size must be set before
    // this call. The bytes go straight to disk and leave the memory cache alone. A failed ASSERT
    // here ends this helper and marks the test failed, but the calling test runs on.
    void placeTile(int z, int x, int y, const QByteArray& bytes)
    {
        ASSERT_TRUE(writeFile(m_provider.tileCachePath(z, x, y), bytes));
    }

    // Declared before the provider, so it is destroyed after it and the folder outlives the
    // provider that uses it.
    QTemporaryDir m_dir;
    XyzTileProvider m_provider { kTemplate };
};

} // namespace

TEST(XyzTileProvider, IdentityAndOpenState)
{
    XyzTileProvider provider;
    EXPECT_FALSE(provider.isOpen());
    EXPECT_EQ(provider.providerType(), 3);
    EXPECT_EQ(provider.providerName(), QStringLiteral("xyz"));
    EXPECT_EQ(provider.tileSize(), 256);
    EXPECT_FALSE(provider.localCacheEnabled());
    provider.setUrlTemplate(kTemplate);
    EXPECT_TRUE(provider.isOpen());
    EXPECT_EQ(provider.source(), kTemplate);
    // Sizes below 1 are raised to 1: 0 and -5 are both stored as 1, while 1 and 512 stay as given.
    for (const auto& [given, stored] : { std::pair { 0, 1 }, { -5, 1 }, { 1, 1 }, { 512, 512 } }) {
        provider.setTileSize(given);
        EXPECT_EQ(provider.tileSize(), stored) << given;
    }
}

TEST(XyzTileProvider, CacheKeysAndPaths)
{
    // The key joins template, tile size, zoom, x and y in that order, so here 3/3/5 is zoom 3, x
    // 3, y 5.
    EXPECT_EQ(XyzTileProvider::cacheKey(kTemplate, 256, 3, 3, 5), kTemplate + QStringLiteral("/256/3/3/5"));
    // Fixed values pin the hash. It is part of the default folder name, so another hash would
    // leave tiles that are already on disk unfound.
    EXPECT_EQ(XyzTileProvider::providerCacheId(QStringLiteral("abc")),
        QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(XyzTileProvider::providerCacheId(QString()), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));

    XyzTileProvider provider(kTemplate);
    // The closing slash is dropped, so the paths built below hold no double slash.
    provider.setCacheDirectory(QStringLiteral("/tmp/tiles/"));
    EXPECT_EQ(provider.configuredCacheDirectory(), QStringLiteral("/tmp/tiles"));
    EXPECT_EQ(provider.tileCachePath(3, 3, 5), QStringLiteral("/tmp/tiles/256/3/3/5.tile"));
    // The tile size is a folder level of its own, so tiles of 256 and 512 never share a file.
    provider.setTileSize(512);
    EXPECT_EQ(provider.tileCachePath(5, 17, 11), QStringLiteral("/tmp/tiles/512/5/17/11.tile"));
    // An empty directory is no error: it takes the provider back to its default folder.
    provider.setCacheDirectory(QString());
    EXPECT_TRUE(provider.configuredCacheDirectory().isEmpty());
    EXPECT_TRUE(provider.cacheDirectory().startsWith(cacheRoot() + u'/'));
}

TEST(XyzTileProvider, FolderNamesAreCleaned)
{
    // Whitespace is trimmed at the ends and each inner run becomes one space; each forbidden
    // character becomes an underscore. So "  Roads: day/night?  " loses its outer spaces, and the
    // colon, slash and question mark turn into three underscores. The name ".." passes unchanged,
    // so cleaning alone does not keep a path inside the cache folder.
    const struct
    {
        const char* name;
        const char* cleaned;
    } rows[] = {
        { "  Roads: day/night?  ", "Roads_ day_night_" },
        { "a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j" },
        { "one\t\ttwo\n three", "one two three" },
        { "   ", "" },
        { "..", ".." },
    };
    for (const auto& row : rows)
        EXPECT_EQ(XyzTileProvider::sanitizeCacheFolderName(QString::fromUtf8(row.name)), QString::fromUtf8(row.cleaned));
}

// The default folder carries the layer's name and a hash of its template, so
// that layers of one name (every unnamed WMS layer) or a layer whose template
// changed never share tiles, and no name leaves the cache folder.
TEST(XyzTileProvider, DefaultFolderHoldsNameAndTemplateHash)
{
    const QString hash = XyzTileProvider::providerCacheId(kTemplate);
    // A name that is empty after cleaning gives the whole hash. Otherwise the folder is the
    // cleaned name, a dash and the first 16 characters of the hash. That suffix turns ".." into an
    // ordinary folder name instead of the parent folder.
    const struct
    {
        const char* name;
        QString folder;
    } rows[] = {
        { "  Roads: day/night?  ", QStringLiteral("Roads_ day_night_-") + hash.left(16) },
        { "", hash },
        { "   ", hash },
        { "..", QStringLiteral("..-") + hash.left(16) },
        { "/", QStringLiteral("_-") + hash.left(16) },
        { "../../etc", QStringLiteral(".._.._etc-") + hash.left(16) },
        { ".", QStringLiteral(".-") + hash.left(16) },
    };
    for (const auto& row : rows) {
        XyzTileProvider provider(kTemplate);
        provider.setDefaultCacheFolderName(QString::fromUtf8(row.name));
        const QString directory = provider.cacheDirectory();
        EXPECT_EQ(directory, QDir(cacheRoot()).filePath(row.folder)) << row.name;
        // cleanPath resolves any ".." before the comparison; without it, a path that climbs out
        // would still begin with the root's text. The added slash keeps a sibling whose name
        // merely begins with "Cache" from matching.
        EXPECT_TRUE(QDir::cleanPath(provider.tileCachePath(0, 0, 0)).startsWith(cacheRoot() + u'/')) << row.name;
    }

    XyzTileProvider first(QStringLiteral("http://wms.invalid/?LAYERS=roads&BBOX={bbox}"));
    XyzTileProvider second(QStringLiteral("http://wms.invalid/?LAYERS=rivers&BBOX={bbox}"));
    first.setDefaultCacheFolderName(QStringLiteral("WMS Layer"));
    second.setDefaultCacheFolderName(QStringLiteral("WMS Layer"));
    EXPECT_NE(first.tileCachePath(3, 3, 5), second.tileCachePath(3, 3, 5));
    const QString before = first.cacheDirectory();
    first.setUrlTemplate(QStringLiteral("http://wms.invalid/?LAYERS=roads&CRS=EPSG:3857&BBOX={bbox}"));
    EXPECT_NE(first.cacheDirectory(), before);
}

TEST_F(DiskTiles, MemoryAndDiskLookupsCount)
{
    placeTile(3, 3, 5, encodedTile(16, Qt::red));
    placeTile(3, 3, 6, "not an image");

    // A negative column and zoom 31 are refused before either cache is asked, so the sum of the
    // four counters stays 0.
    EXPECT_TRUE(m_provider.readMemoryTile(0, -1, 0).isNull());
    EXPECT_TRUE(m_provider.readCachedTile(31, 0, 0).isNull());
    XyzTileProviderDiagnostics d = m_provider.diagnosticsSnapshot();
    EXPECT_EQ(d.memoryHits + d.memoryMisses + d.diskHits + d.diskMisses, 0u);

    const QImage fromDisk = m_provider.readCachedTile(3, 3, 5);
    ASSERT_FALSE(fromDisk.isNull());
    EXPECT_EQ(fromDisk.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_FALSE(m_provider.readMemoryTile(3, 3, 5).isNull());
    EXPECT_TRUE(m_provider.readCachedTile(3, 3, 6).isNull());
    EXPECT_TRUE(m_provider.readCachedTile(3, 3, 7).isNull());
    d = m_provider.diagnosticsSnapshot();
    // Tile 5 missed memory, hit the disk, then hit memory. Tile 6 (undecodable) and tile 7
    // (absent) each missed both. That makes 1 memory hit, 1 + 1 + 1 = 3 memory misses, 1 disk hit
    // and 2 disk misses.
    EXPECT_EQ(d.memoryHits, 1u);
    EXPECT_EQ(d.memoryMisses, 3u);
    EXPECT_EQ(d.diskHits, 1u);
    EXPECT_EQ(d.diskMisses, 2u);

    // With the disk cache off only memory is asked.
    m_provider.setLocalCacheEnabled(false);
    EXPECT_TRUE(m_provider.readCachedTile(3, 3, 6).isNull());
    d = m_provider.diagnosticsSnapshot();
    EXPECT_EQ(d.memoryMisses, 4u);
    EXPECT_EQ(d.diskMisses, 2u);
}

// Only a change of template or tile size empties the memory cache; setting
// the same value again keeps it.
TEST_F(DiskTiles, OnlyChangedTemplateOrSizeClearsMemory)
{
    placeTile(3, 3, 5, encodedTile(16, Qt::red));
    ASSERT_FALSE(m_provider.readCachedTile(3, 3, 5).isNull());
    m_provider.setLocalCacheEnabled(false);

    m_provider.setTileSize(256);
    m_provider.setUrlTemplate(kTemplate);
    // These two calls do change their settings, yet the tile must stay in memory.
    m_provider.setCacheDirectory(QStringLiteral("/elsewhere"));
    m_provider.setDefaultCacheFolderName(QStringLiteral("Renamed"));
    EXPECT_FALSE(m_provider.readMemoryTile(3, 3, 5).isNull());

    // The size goes away and comes back, so the tile is asked for under its old settings. A miss
    // then proves that the cache was emptied, not that the lookup used another key. The template
    // is tested the same way below.
    m_provider.setTileSize(512);
    m_provider.setTileSize(256);
    EXPECT_TRUE(m_provider.readMemoryTile(3, 3, 5).isNull());

    // The directory was moved to /elsewhere above and must point to the placed tile again before
    // the disk can refill memory.
    m_provider.setCacheDirectory(m_dir.path());
    m_provider.setLocalCacheEnabled(true);
    ASSERT_FALSE(m_provider.readCachedTile(3, 3, 5).isNull());
    m_provider.setUrlTemplate(kTemplate + QStringLiteral("?v=2"));
    m_provider.setUrlTemplate(kTemplate);
    m_provider.setLocalCacheEnabled(false);
    EXPECT_TRUE(m_provider.readMemoryTile(3, 3, 5).isNull());
}

// The memory cache holds at most its byte limit, evicting the least recently
// used tile first, and always keeps the newest tile.
TEST_F(DiskTiles, MemoryCacheIsBoundedByBytesLeastRecentlyUsedFirst)
{
    // Memory is counted in decoded pixels, four bytes each, not in PNG bytes: 64 * 64 * 4 = 16384
    // a tile, so the limit set below is 49152.
    const qint64 tileBytes = 64 * 64 * 4;
    for (int x = 0; x < 4; ++x)
        placeTile(2, x, 0, encodedTile(64, QColor(x * 60, 0, 0)));
    EXPECT_EQ(m_provider.memoryCacheLimitBytes(), qint64(128) * 1024 * 1024);
    m_provider.setMemoryCacheLimitBytes(3 * tileBytes);

    // Three tiles fill the limit exactly and none is evicted, or the lookup of tile 0 that follows
    // would fail.
    for (int x = 0; x < 3; ++x)
        ASSERT_FALSE(m_provider.readCachedTile(2, x, 0).isNull());
    ASSERT_FALSE(m_provider.readMemoryTile(2, 0, 0).isNull()); // 0 is now the most recent
    ASSERT_FALSE(m_provider.readCachedTile(2, 3, 0).isNull()); // evicts 1

    m_provider.setLocalCacheEnabled(false);
    const bool expectedInMemory[] = { true, false, true, true };
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(!m_provider.readMemoryTile(2, x, 0).isNull(), expectedInMemory[x]) << x;

    // A limit below one tile keeps exactly the newest.
    m_provider.setMemoryCacheLimitBytes(1);
    m_provider.setLocalCacheEnabled(true);
    // Tile 1 was evicted above, so this read must come from disk, which makes it the newest tile.
    // Its 16384 bytes exceed the limit of 1, yet it stays and the others go.
    ASSERT_FALSE(m_provider.readCachedTile(2, 1, 0).isNull());
    m_provider.setLocalCacheEnabled(false);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(!m_provider.readMemoryTile(2, x, 0).isNull(), x == 1) << x;
}

TEST_F(DiskTiles, UnusableCacheFilesAreMisses)
{
    // An empty file, a cut PNG and a file larger than any tile download.
    const QByteArray png = encodedTile(64, Qt::blue);
    placeTile(1, 0, 0, QByteArray());
    placeTile(1, 0, 1, png.left(png.size() / 3));
    placeTile(1, 1, 0, png);
    QFile huge(m_provider.tileCachePath(1, 1, 0));
    // ReadWrite keeps the PNG already in the file, where WriteOnly alone would truncate it. The
    // file thus still begins with a whole image, and its size is what rules it out.
    ASSERT_TRUE(huge.open(QIODevice::ReadWrite));
    ASSERT_TRUE(huge.resize(XyzTileProvider::MaxTileBytes + 1));
    huge.close();

    // Starting at -1 lets the check after the loop show that a time was written even though no
    // load succeeded.
    qint64 readMs = -1;
    qint64 decodeMs = -1;
    // The fourth tile, 1/1, was never placed and stands for a missing file. The static load does
    // not touch the provider's counters, so eight attempts give four disk misses.
    for (const auto& [x, y] : { std::pair { 0, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 } }) {
        EXPECT_TRUE(XyzTileProvider::loadTileFromDisk(m_provider.tileCachePath(1, x, y), &readMs, &decodeMs).isNull())
            << x << "/" << y;
        EXPECT_TRUE(m_provider.readCachedTile(1, x, y).isNull());
    }
    EXPECT_GE(readMs, 0);
    EXPECT_EQ(m_provider.diagnosticsSnapshot().diskMisses, 4u);
    // Both time pointers may be null.
    EXPECT_TRUE(XyzTileProvider::loadTileFromDisk(m_provider.tileCachePath(1, 1, 1), nullptr, nullptr).isNull());
}

TEST_F(DiskTiles, SavingCreatesFoldersAndReportsFailure)
{
    const QString path = m_provider.tileCachePath(4, 2, 9);
    const QByteArray png = encodedTile(32, Qt::green);
    ASSERT_TRUE(XyzTileProvider::saveTileToDisk(path, png));
    EXPECT_EQ(XyzTileProvider::loadTileFromDisk(path, nullptr, nullptr).pixelColor(1, 1), QColor(Qt::green));
    // Overwriting leaves exactly the new bytes and no temporary file behind.
    ASSERT_TRUE(XyzTileProvider::saveTileToDisk(path, "xyz"));
    // The three bytes are far shorter than the PNG they replace, so any remainder of it would show
    // here. They are no image either: saving does not check what it stores.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("xyz"));
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList { QStringLiteral("9.tile") });

    // A folder that cannot be made (a file stands in its place).
    ASSERT_TRUE(writeFile(m_dir.filePath(QStringLiteral("blocked")), "file"));
    // A file in a folder's place fails for any user, whereas missing write permission would not
    // stop root.
    EXPECT_FALSE(XyzTileProvider::saveTileToDisk(m_dir.filePath(QStringLiteral("blocked/1/2.tile")), png));
}

// Tiles written by one thread while another reads them: a reader sees the old
// or the new tile, never a truncated or half-written file (which could decode
// into a torn image and be served for as long as the file lives).
TEST_F(DiskTiles, ReadersNeverSeeAPartlyWrittenTile)
{
    const QString path = m_provider.tileCachePath(5, 1, 1);
    // The two tiles differ in format as well as colour, so a cut file or a mix of both equals
    // neither array.
    const QByteArray first = encodedTile(256, Qt::red, "jpg");
    const QByteArray second = encodedTile(256, Qt::darkCyan, "png");
    // Saved before the reader starts, so that there is a file to open from the first pass on.
    ASSERT_TRUE(XyzTileProvider::saveTileToDisk(path, first));

    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };
    std::atomic<int> reads { 0 };
    std::thread reader([&] {
        while (!done.load()) {
            QFile file(path);
            // A failed open is tried again and counts neither as a read nor as torn.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            ++reads;
            if (bytes != first && bytes != second)
                ++torn;
        }
    });
    // Even passes write the second tile and odd ones the first. As the first is already on disk,
    // each of the 400 saves changes the content.
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(XyzTileProvider::saveTileToDisk(path, i % 2 ? first : second));
    // Without a minimum of reads, the zero below could mean that the reader hardly ran.
    ASSERT_TRUE(Quillmere::Tests::waitUntil([&] { return reads.load() > 50; }));
    // Must come before the join, since the reader loops until it sees this flag.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
}

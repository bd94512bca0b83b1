// The index cache file beside the data: round trip against a fresh build,
// its size against the layout, what makes it stale (a touched data file,
// another index type, another dataset of the same base name, a change inside
// a folder dataset), the replacement of a file another process has mapped,
// and a table of damaged files that must all be rebuilt.

#include "core/common/Logger.h"
#include "core/common/LoggerTestSupport.h"
#include "viewer/feature_sources/FeatureSourceTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sys/time.h>
#include <vector>

namespace {

using namespace Quillmere::Tests;
using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Spatial::SpatialIndexType;
using State = SpatialIndexPreparationState;

// A file that cannot be opened and an empty file both give empty bytes. Callers that read offsets
// from the result need a file that exists and is long enough, since valueAt does no checking.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The QFile closes on return, so the bytes are flushed before a test opens a source on them. A
// failed ASSERT leaves only this helper; the calling test carries on.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Cache fields follow names of varying length, so an offset need not be aligned for T;
// qFromLittleEndian reads from any address. The offset is not checked against the size.
template <typename T>
T valueAt(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<T>(bytes.constData() + offset);
}

// The type of the value sets how many bytes are overwritten, so callers must pass the field's
// exact width. data() detaches the array first, which leaves other copies that share the same
// bytes unchanged.
template <typename T>
void setValueAt(QByteArray& bytes, qsizetype offset, T value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

// The bit pattern goes through a quint64, so a NaN arrives in the file unchanged and is written in
// the same byte order as the integers.
void setDoubleAt(QByteArray& bytes, qsizetype offset, double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    setValueAt(bytes, offset, bits);
}

// Where the sections of a cache file begin, read with the layout written out
// here: header, metadata, name, locators (with the geometry of those that
// carry it), tree.
struct Layout
{
    // Offset of the name's four-byte length; the characters begin 4 bytes later.
    qsizetype nameStart = 0;
    // The stamps of the files the table was built from.
    qsizetype stampsStart = 0;
    qsizetype locatorsStart = 0;
    // Offset of each locator's first byte, in record order. The steps between them vary, because a
    // geometry record may follow its locator directly.
    std::vector<qsizetype> locators;
    // Per locator with geometry: offset of its geometry record.
    std::vector<qsizetype> geometries;
    // Offset of the root node, which comes right after the last locator or its geometry.
    qsizetype treeStart = 0;
};

// Walks the file once, because each section's start depends on the lengths before it. Counts and
// lengths are taken as they stand, so pass only a sound file. For nc.shp the name starts at 76,
// the stamps at 76 + 4 + 6 = 86, and the locators at 86 + 4 + 5 * 54 = 360.
Layout parseLayout(const QByteArray& bytes)
{
    Layout layout;
    // The metadata block begins at 24, behind the header, and the locator count lies 8 bytes into
    // it.
    const qint32 count = valueAt<qint32>(bytes, 24 + 8);
    layout.nameStart = 24 + 52;
    layout.stampsStart = layout.nameStart + 4 + valueAt<qint32>(bytes, layout.nameStart);
    qsizetype at = layout.stampsStart + 4;
    // Per file: its name, then whether it was there, size, modification and
    // change times, device and inode.
    for (qint32 i = 0; i < valueAt<qint32>(bytes, layout.stampsStart); ++i)
        at += 4 + valueAt<qint32>(bytes, at) + 4 + 5 * 8;
    layout.locatorsStart = at;
    for (qint32 i = 0; i < count; ++i) {
        layout.locators.push_back(at);
        // The geometry flag is the last four bytes of the 56-byte locator. Without it the next
        // locator follows at once.
        const bool hasGeometry = valueAt<qint32>(bytes, at + 52) != 0;
        at += 56;
        if (hasGeometry) {
            layout.geometries.push_back(at);
            const qint32 parts = valueAt<qint32>(bytes, at + 44);
            const qint32 points = valueAt<qint32>(bytes, at + 48);
            // Fixed part, then one 4-byte start per part and 16 bytes per point: one part of 27
            // points takes 52 + 4 + 432 = 488 bytes. The counts are widened before the
            // multiplication so that it cannot overflow 32 bits.
            at += 52 + 4 * qsizetype(parts) + 16 * qsizetype(points);
        }
    }
    layout.treeStart = at;
    return layout;
}

class IndexCacheFile : public LoggerTest
{
protected:
    void SetUp() override
    {
        LoggerTest::SetUp();
        Logger::setMode(LoggingMode::Verbose);
        // The source works on a copy in the temporary folder, so the cache file lands beside that
        // copy and the tests may change the data files.
        data = copySample(m_dir, "vector/nc.shp");
        cache = m_dir.filePath("nc.nqidx");
    }

    QList<LogRow> rowsOn(const QString& channel) const
    {
        QList<LogRow> found;
        for (const LogRow& row : rows()) {
            if (row.channel() == channel)
                found.append(row);
        }
        return found;
    }

    // The status of the last lifecycle row of the action.
    QString lastStatus(const char* action) const
    {
        const QList<LogRow> lifecycle = rowsOn("spatial_index.lifecycle");
        for (qsizetype i = lifecycle.size() - 1; i >= 0; --i) {
            if (lifecycle[i].field("action") == action)
                return lifecycle[i].field("status");
        }
        return QString();
    }

    // Holds a source together with the preparation states it reported. The callback writes into
    // this object, so it must stay at one address while the source can still report.
    struct Opened
    {
        std::unique_ptr<GdalShapefileFeatureSource> source;
        std::vector<State> states;
        bool rebuilt() const
        {
            // A load from the cache goes from Loading to Ready, so BuildingLocator in the list
            // shows that the table was built from the data.
            return std::find(states.begin(), states.end(), State::BuildingLocator) != states.end();
        }
    };

    // The object lives on the heap, so the pointer held by the callback stays valid when the
    // unique_ptr is returned. A test that ignores the result destroys the source at once and keeps
    // only the files it wrote.
    std::unique_ptr<Opened> open(
        const QString& path, SpatialIndexType type = SpatialIndexType::RTree, int layer = -1)
    {
        auto opened = std::make_unique<Opened>();
        Opened* raw = opened.get();
        opened->source = std::make_unique<GdalShapefileFeatureSource>(
            path, type, true, nullptr, [raw](State state) { raw->states.push_back(state); }, nullptr, layer);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. The caller gets the object even when opening failed.
        EXPECT_TRUE(opened->source->open());
        return opened;
    }

    QString data;
    QString cache;
};

// The fixed seed gives the same windows on each call within a build, so every comparison asks the
// same questions. The last fixed window lies far from the others and covers the case of a window
// away from the data.
std::vector<GisExtent> someWindows()
{
    std::vector<GisExtent> windows { GisExtent(-80, 35, -78, 36), GisExtent(-84.3, 34, -84, 37),
        GisExtent(-76, 36, -75, 37), GisExtent(0, 0, 1, 1) };
    std::mt19937 random(3);
    std::uniform_real_distribution<double> x(-85.0, -75.0);
    std::uniform_real_distribution<double> y(33.5, 37.0);
    for (int i = 0; i < 10; ++i) {
        // Drawn into named variables because the order in which function arguments are evaluated
        // is unspecified, and the two draws could otherwise swap.
        const double left = x(random);
        const double bottom = y(random);
        windows.emplace_back(left, bottom, left + 1.0, bottom + 0.5);
    }
    return windows;
}

// A source answers like the reference: same count, extent, records, query
// answers and geometry.
void expectSameSource(const GdalShapefileFeatureSource& actual, const GdalShapefileFeatureSource& reference)
{
    // An ASSERT, since the loop below indexes both sources by the reference's count.
    ASSERT_EQ(actual.featureCount(), reference.featureCount());
    EXPECT_EQ(actual.shapeType(), reference.shapeType());
    EXPECT_EQ(actual.extent().toString(), reference.extent().toString());
    for (int i = 0; i < reference.featureCount(); ++i) {
        const auto a = actual.record(i);
        const auto b = reference.record(i);
        EXPECT_EQ(a.recordIndex, b.recordIndex);
        EXPECT_EQ(a.shapeType, b.shapeType);
        EXPECT_EQ(a.extent.toString(), b.extent.toString()) << i;
        GisFeatureGeometry ga;
        GisFeatureGeometry gb;
        EXPECT_EQ(actual.readGeometry(i, ga), reference.readGeometry(i, gb));
        EXPECT_TRUE(sameGeometry(ga, gb)) << "record " << i;
    }
    for (const GisExtent& window : someWindows())
        EXPECT_EQ(actual.query(window), reference.query(window)) << window.toString().toStdString();
    // An empty extent does not restrict the query: it asks for all records, in their order.
    EXPECT_EQ(actual.query(GisExtent()), reference.query(GisExtent()));
}

TEST_F(IndexCacheFile, SecondOpenLoadsWhatTheFirstBuiltAndSaved)
{
    auto first = open(data);
    EXPECT_TRUE(first->rebuilt());
    EXPECT_EQ(lastStatus("load"), "miss");
    EXPECT_EQ(lastStatus("save"), "saved");
    ASSERT_TRUE(QFileInfo::exists(cache));

    auto second = open(data);
    // The exact list matters: a rebuild would put BuildingLocator between the two states.
    EXPECT_EQ(second->states, (std::vector<State> { State::Loading, State::Ready }));
    EXPECT_EQ(lastStatus("load"), "hit");
    EXPECT_TRUE(second->source->isSpatialIndexReady());
    EXPECT_TRUE(second->source->usesFeatureLocatorTable());
    expectSameSource(*second->source, *first->source);
    const QList<LogRow> opened = rowsOn("vector.source.open");
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_EQ(opened.last().field("loaded_persistent_index"), "1");
}

// Header, metadata block, name, the stamps of the five files a shapefile
// is read from (count, then per file 48 bytes and its name), per locator 56
// bytes plus its geometry
// (52 + 4 per part + 16 per point), then the tree: 37 bytes per node (a root
// over ceil(n / 64) leaves) and 36 per entry. Locator fields against OGR.
TEST_F(IndexCacheFile, SizeAndLocatorRecordsFollowTheLayout)
{
    open(data);
    const QByteArray bytes = readAll(cache);
    const std::vector<OgrRow> rows = ogrRows(data, -1);
    const qint64 n = static_cast<qint64>(rows.size());
    ASSERT_EQ(n, 100);
    qint64 geometryBytes = 0;
    for (const OgrRow& row : rows) {
        OgrParts parts;
        collectOgrParts(OGRGeometry::ToHandle(row.feature->GetGeometryRef()), parts);
        qint64 points = 0;
        for (const auto& part : parts.parts)
            points += static_cast<qint64>(part.size());
        geometryBytes += 52 + 4 * static_cast<qint64>(parts.parts.size()) + 16 * points;
    }
    // Rounds up to whole leaves of 64 entries: 100 records give (100 + 63) / 64 = 2.
    const qint64 leaves = (n + 63) / 64;
    const qint64 name = QByteArray("nc.shp").size();
    const qint64 stamps = 4 + 5 * (48 + name);
    // 92 is a 56-byte locator plus its 36-byte tree entry, and the extra node is the root. For 100
    // records the sum without geometry is 24 + 52 + 4 + 6 + 274 + 9200 + 111 = 9671 bytes.
    EXPECT_EQ(bytes.size(), 24 + 52 + 4 + name + stamps + 92 * n + geometryBytes + 37 * (leaves + 1));

    EXPECT_EQ(valueAt<qint32>(bytes, 0), 4);
    EXPECT_EQ(valueAt<qint64>(bytes, 4), QFileInfo(data).size());
    EXPECT_EQ(valueAt<qint64>(bytes, 12), QFileInfo(data).lastModified().toMSecsSinceEpoch());
    // The record count is stored twice, here in the header and again in the metadata at 32; both
    // must agree for the file to load.
    EXPECT_EQ(valueAt<qint32>(bytes, 20), 100);
    EXPECT_EQ(valueAt<qint32>(bytes, 24 + 4), 1) << "index type";
    EXPECT_EQ(valueAt<qint32>(bytes, 24 + 8), 100);
    EXPECT_EQ(valueAt<qint32>(bytes, 24 + 48), 1) << "geometry cached";
    const Layout layout = parseLayout(bytes);
    EXPECT_EQ(bytes.mid(layout.nameStart + 4, name), "nc.shp");
    // Each file read, with its size where it is there; a missing one (.cpg)
    // is stamped as missing, so that one that comes later is a change.
    EXPECT_EQ(valueAt<qint32>(bytes, layout.stampsStart), 5);
    qsizetype stamp = layout.stampsStart + 4;
    for (const char* file : { "nc.shp", "nc.shx", "nc.dbf", "nc.prj", "nc.cpg" }) {
        SCOPED_TRACE(file);
        const QFileInfo info(m_dir.filePath(file));
        // The five names are all six characters long, so the one length serves for stepping
        // through every stamp.
        ASSERT_EQ(valueAt<qint32>(bytes, stamp), qint32(name));
        EXPECT_EQ(bytes.mid(stamp + 4, name), QByteArray(file));
        EXPECT_EQ(valueAt<qint32>(bytes, stamp + 4 + name), info.exists() ? 1 : 0);
        if (info.exists())
            EXPECT_EQ(valueAt<qint64>(bytes, stamp + 8 + name), info.size());
        // 48 is the name's length field, the presence flag and five 8-byte values, 4 + 4 + 40;
        // with the name a stamp takes 54 bytes.
        stamp += 48 + name;
    }
    ASSERT_EQ(layout.locators.size(), 100u);
    EXPECT_EQ(layout.geometries.size(), 100u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const qsizetype at = layout.locators[i];
        EXPECT_EQ(valueAt<qint32>(bytes, at), 0);
        EXPECT_EQ(valueAt<qint64>(bytes, at + 4), rows[i].feature->GetFID());
        EXPECT_EQ(valueAt<qint32>(bytes, at + 12), static_cast<qint32>(rows[i].feature->GetFID()))
            << "every shapefile feature is read, so the sequence is the FID";
    }
}

// Features without geometry take no record but count in the sequence, which
// the file keeps for drivers that cannot fetch by FID.
TEST_F(IndexCacheFile, SequenceCountsFeaturesWithoutRecord)
{
    const QString path = m_dir.filePath("gaps.geojson");
    writeTextFile(path, R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[1,2]}},
{"type":"Feature","properties":{},"geometry":null},
{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[]}},
{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[3,4]}}]})");
    auto opened = open(path);
    EXPECT_EQ(opened->source->featureCount(), 2);
    const QByteArray bytes = readAll(m_dir.filePath("gaps.nqidx"));
    const Layout layout = parseLayout(bytes);
    ASSERT_EQ(layout.locators.size(), 2u);
    EXPECT_EQ(valueAt<qint32>(bytes, layout.locators[0] + 12), 0);
    // The second record is the fourth feature. The null geometry and the empty point used up
    // sequence numbers 1 and 2 without getting a locator.
    EXPECT_EQ(valueAt<qint32>(bytes, layout.locators[1] + 12), 3);
}

TEST_F(IndexCacheFile, TouchedDataFileOrOtherIndexTypeIsAMiss)
{
    open(data);
    // The cache must be a hit before anything is changed, or the miss further down would prove
    // nothing.
    ASSERT_FALSE(open(data)->rebuilt());

    QFile file(data);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Moving the time five seconds ahead makes it differ from the stored one even on a file system
    // with coarse times. Size and content stay the same, so only the times can cause the miss.
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(5), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_TRUE(open(data)->rebuilt());
    EXPECT_EQ(lastStatus("load"), "miss");
    EXPECT_EQ(valueAt<qint64>(readAll(cache), 12), QFileInfo(data).lastModified().toMSecsSinceEpoch())
        << "rewritten for the new time";
    EXPECT_FALSE(open(data)->rebuilt());

    // Both R-tree types share one cache path, so each switch of type replaces the other's file.
    // That is why going back to RTree rebuilds once more.
    EXPECT_TRUE(open(data, SpatialIndexType::RTreeHilbert)->rebuilt());
    EXPECT_FALSE(open(data, SpatialIndexType::RTreeHilbert)->rebuilt());
    EXPECT_TRUE(open(data, SpatialIndexType::RTree)->rebuilt());
}

TEST_F(IndexCacheFile, OnlyRTreesAndSupportedFormatsUseAFile)
{
    open(data, SpatialIndexType::QuadTree);
    EXPECT_EQ(lastStatus("load"), "unsupported");
    EXPECT_EQ(lastStatus("save"), "skipped");
    open(data, SpatialIndexType::Linear);
    // Checked after both opens, so it covers the QuadTree and the Linear source together.
    EXPECT_FALSE(QFileInfo::exists(cache));

    const QString csv = m_dir.filePath("points.csv");
    writeTextFile(csv, "name,lon,lat\nA,1,2\n");
    const QString geopackage = m_dir.filePath("polygons.gpkg");
    writePolygons("GPKG", geopackage, 5, 4);
    const QString gml = m_dir.filePath("lines.gml");
    writeVectorLayers("GML", gml, { { "lines", wkbLineString, {}, { { "LINESTRING (0 0,1 1)", {} } } } });
    for (const QString& path : { csv, geopackage, gml }) {
        auto source = makeSource(path, true);
        ASSERT_TRUE(source->open()) << path.toStdString();
    }
    // Lists the whole folder instead of testing expected names, so a cache file under an
    // unforeseen name would be found too.
    EXPECT_TRUE(QDir(m_dir.path()).entryList({ "*.nqidx" }, QDir::Files).isEmpty());
}

TEST_F(IndexCacheFile, CacheFileNames)
{
    struct Case
    {
        const char* path;
        int layer;
        bool useFileName;
        const char* expected;
    };
    const Case cases[] = {
        { "/data/roads.shp", -1, false, "/data/roads.nqidx" },
        { "/data/roads.shp", 2, false, "/data/roads.layer2.nqidx" },
        { "/data/roads.shp", -1, true, "/data/roads.shp.nqidx" },
        { "/data/roads.v2.geojson", -1, false, "/data/roads.v2.nqidx" },
        { "/data/.hidden", -1, false, "/data/.hidden.nqidx" },
        { "/data/roads.gdb", 0, false, "/data/roads.layer0.nqidx" },
        { "", -1, false, "" },
    };
    // The paths need not exist, as the name is derived from the text alone. Only the last suffix
    // is dropped (roads.v2.geojson keeps .v2), a leading dot does not count as a suffix, and a
    // layer of 0 or more is added to the name.
    for (const Case& c : cases) {
        EXPECT_EQ(GdalShapefileFeatureSource::spatialIndexCachePathForSource(c.path, c.layer, c.useFileName),
            QString::fromUtf8(c.expected))
            << c.path;
    }
    auto opened = makeSource(data, true, 0);
    // Layer 0 asked for explicitly is not the same as -1, so the same shapefile can have two cache
    // files, one for each way of opening it.
    EXPECT_EQ(opened->spatialIndexCachePath(), m_dir.filePath("nc.layer0.nqidx"));
}

// The name with the suffix is read when the usual one is missing, and never
// written.
TEST_F(IndexCacheFile, FileNameWithSuffixIsReadButNotWritten)
{
    open(data);
    const QString withSuffix = m_dir.filePath("nc.shp.nqidx");
    // Renaming the file leaves the usual name free, so a hit can only come from the name with the
    // suffix.
    ASSERT_TRUE(QFile::rename(cache, withSuffix));
    const QByteArray before = readAll(withSuffix);
    EXPECT_FALSE(open(data)->rebuilt());
    EXPECT_EQ(lastStatus("load"), "hit");
    // A hit must not save: neither the usual file appears nor do the bytes of the one that was
    // read change.
    EXPECT_FALSE(QFileInfo::exists(cache));
    EXPECT_EQ(readAll(withSuffix), before);
}

// A folder in the way of the cache file: the save fails with the writer's
// text and the source opens all the same.
TEST_F(IndexCacheFile, UnwritableCacheLeavesTheSourceWorking)
{
    ASSERT_TRUE(QDir().mkpath(cache));
    auto opened = open(data);
    EXPECT_TRUE(opened->source->isOpen());
    EXPECT_EQ(lastStatus("save"), "failed");
    const QList<LogRow> lifecycle = rowsOn("spatial_index.lifecycle");
    EXPECT_EQ(lifecycle.last().field("error"), "RTreeSpatialIndex::save could not open file for writing.");
    // The locators were built in memory, so the failed save costs nothing but the next open's
    // time.
    EXPECT_EQ(opened->source->featureCount(), 100);
}

// The old file is replaced, not rewritten in place: a process that has it
// mapped keeps reading the old bytes, and no temporary file stays behind.
TEST_F(IndexCacheFile, SaveReplacesAMappedFileWithoutTouchingIt)
{
    open(data);
    QFile old(cache);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    const QByteArray oldBytes = old.readAll();
    // The mapping stays tied to the file it was made from, even after another file takes over its
    // name. Writing into the old file would show through here.
    const uchar* mapped = old.map(0, old.size());
    ASSERT_NE(mapped, nullptr);

    QFile file(data);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Only the time changes, which makes the next open miss the cache and save a new one over the
    // mapped file.
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(7), QFileDevice::FileModificationTime));
    file.close();
    ASSERT_TRUE(open(data)->rebuilt());

    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(mapped), oldBytes.size()), oldBytes);
    // The new file must differ at least in the modification time stored in its header; equal bytes
    // would mean that no save took place.
    EXPECT_NE(readAll(cache), oldBytes);
    // The trailing wildcard also matches temporary names that begin with the cache file's name.
    EXPECT_EQ(QDir(m_dir.path()).entryList({ "nc.nqidx*" }, QDir::Files), QStringList { "nc.nqidx" });
}

// roads.shp and roads.geojson share the name roads.nqidx. Even with the same
// size and time the one's table is never taken for the other's.
TEST_F(IndexCacheFile, DatasetOfTheSameBaseNameNeverReadsTheOthersTable)
{
    const QString shapefile = m_dir.filePath("roads.shp");
    writePolygons("ESRI Shapefile", shapefile, 100, 4, 0);
    const QString json = m_dir.filePath("roads.geojson");
    writePolygons("GeoJSON", json, 30, 4, 0);
    QByteArray text = readAll(json);
    const qint64 size = QFileInfo(shapefile).size();
    // The GeoJSON can only be made longer, so it has to start out smaller than the shapefile.
    ASSERT_LT(text.size(), size);
    // White space after the closing brace is valid JSON, so the padding changes the size but not
    // the features.
    text.append(QByteArray(size - text.size(), ' '));
    writeAll(json, text);
    QFile handle(json);
    ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
    // Set after the padding is written, because the write itself moves the modification time.
    ASSERT_TRUE(handle.setFileTime(QFileInfo(shapefile).lastModified(), QFileDevice::FileModificationTime));
    handle.close();
    ASSERT_EQ(QFileInfo(json).size(), size);
    ASSERT_EQ(QFileInfo(json).lastModified(), QFileInfo(shapefile).lastModified());

    // The shapefile goes first and leaves its 100-record table under the shared name. A wrong hit
    // below would then show up as 100 features instead of 30.
    ASSERT_EQ(open(shapefile)->source->featureCount(), 100);
    auto other = open(json);
    EXPECT_TRUE(other->rebuilt());
    EXPECT_EQ(lastStatus("load"), "miss");
    EXPECT_EQ(other->source->featureCount(), 30);
}

// A folder of shapefiles is one dataset: a change inside is a miss even when
// the folder keeps its own time.
TEST_F(IndexCacheFile, FolderDatasetIsJudgedByWhatIsInside)
{
    const QString folder = m_dir.filePath("parcels");
    ASSERT_TRUE(QDir().mkpath(folder));
    writePolygons("ESRI Shapefile", folder + "/a.shp", 40, 4, 0);
    writePolygons("ESRI Shapefile", folder + "/b.shp", 20, 4, 0);
    auto first = open(folder, SpatialIndexType::RTree, 0);
    ASSERT_TRUE(first->rebuilt());
    // The cache lies beside the folder, not in it, so saving it does not touch the folder's own
    // content.
    const QString folderCache = m_dir.filePath("parcels.layer0.nqidx");
    ASSERT_TRUE(QFileInfo::exists(folderCache));
    ASSERT_FALSE(open(folder, SpatialIndexType::RTree, 0)->rebuilt());

    const QDateTime folderTime = QFileInfo(folder).lastModified();
    QString firstLayer;
    {
        // Asks OGR which of the two shapefiles it lists as layer 0 rather than relying on the
        // order of names. The scope closes the dataset before the file is opened for update.
        GDALDatasetUniquePtr whole = openWithOgr(folder);
        ASSERT_TRUE(whole);
        firstLayer = folder + "/" + QString::fromUtf8(whole->GetLayer(0)->GetName()) + ".shp";
    }
    {
        // The scope matters: destroying the dataset writes the changed feature to disk, which must
        // happen before the times are reset and the source is opened.
        GDALDatasetUniquePtr writable(GDALDataset::Open(
            firstLayer.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr));
        ASSERT_TRUE(writable);
        OGRLayer* layer = writable->GetLayer(0);
        OGRFeatureUniquePtr feature(layer->GetFeature(0));
        ASSERT_TRUE(feature);
        OGRPolygon square;
        auto ring = std::make_unique<OGRLinearRing>();
        ring->addPoint(50000, 50000);
        ring->addPoint(50001, 50000);
        ring->addPoint(50001, 50001);
        ring->addPoint(50000, 50000);
        // addRingDirectly takes ownership of the ring, hence the release. SetGeometry below
        // copies, so the polygon may stay on the stack.
        square.addRingDirectly(ring.release());
        feature->SetGeometry(&square);
        ASSERT_EQ(layer->SetFeature(feature.get()), OGRERR_NONE);
    }
    const qint64 ms = folderTime.toMSecsSinceEpoch();
    // Puts back the folder's time from before the edit, as seconds and microseconds: 1500 ms
    // becomes 1 s and 500000 µs. Qt reports milliseconds, so nothing that the next check compares
    // is lost.
    const timeval times[2] = { { ms / 1000, (ms % 1000) * 1000 }, { ms / 1000, (ms % 1000) * 1000 } };
    ASSERT_EQ(::utimes(QFile::encodeName(folder).constData(), times), 0);
    ASSERT_EQ(QFileInfo(folder).lastModified(), folderTime);

    auto changed = open(folder, SpatialIndexType::RTree, 0);
    EXPECT_TRUE(changed->rebuilt());
    // Feature 0 was moved into this window, so finding it shows that the new table holds the
    // changed geometry and not just that a build ran.
    EXPECT_EQ(changed->source->query(GisExtent(49999, 49999, 50002, 50002)), QList<int> { 0 });
}

// ---- Damaged files ------------------------------------------------------------------------------

struct Damage
{
    std::string name;
    // Changes a copy of the sound file in place. The layout passed along describes the sound file,
    // so its offsets hold only until the bytes are cut.
    std::function<void(QByteArray&, const Layout&)> apply;
};

// Every damaged file is a miss: the source rebuilds from the data, answers
// like a fresh build, and writes a sound file again.
TEST_F(IndexCacheFile, DamagedFilesAreRebuilt)
{
    auto reference = open(data);
    const QByteArray sound = readAll(cache);
    const Layout layout = parseLayout(sound);
    ASSERT_EQ(layout.locators.size(), 100u);
    // A geometry of several parts, for the part start rows.
    qsizetype multi = -1;
    // Three parts are needed because rows below overwrite the second and the third part start, at
    // 4 and 8 bytes past the first.
    for (const qsizetype at : layout.geometries) {
        if (valueAt<qint32>(sound, at + 44) >= 3) {
            multi = at;
            break;
        }
    }
    ASSERT_GE(multi, 0);
    // The root takes 37 bytes and its first leaf follows directly; that leaf's entries begin after
    // another 37. An entry is a 4-byte id and a 32-byte extent.
    const qsizetype firstLeaf = layout.treeStart + 37;
    const qsizetype firstItem = firstLeaf + 37;
    const double nan = std::numeric_limits<double>::quiet_NaN();

    std::vector<Damage> damages;
    // The length is captured by value, since the stored function runs long after this call has
    // returned.
    const auto cut = [&](const std::string& name, qsizetype length) {
        damages.push_back({ "cut " + name, [length](QByteArray& b, const Layout&) { b.truncate(length); } });
    };
    cut("to nothing", 0);
    cut("inside the header", 12);
    cut("after the header", 24);
    cut("after the metadata", 24 + 52);
    cut("inside the name", layout.nameStart + 6);
    cut("after the name", layout.stampsStart);
    cut("inside the stamps", layout.stampsStart + 30);
    cut("after the stamps", layout.locatorsStart);
    cut("inside a locator", layout.locators[1] + 20);
    cut("inside a geometry", layout.geometries[2] + 60);
    cut("after the locators", layout.treeStart);
    cut("after the root", firstLeaf);
    cut("inside the items", firstItem + 50);
    cut("before the last byte", sound.size() - 1);
    std::mt19937 random(5);
    for (int i = 0; i < 8; ++i) {
        // From 1 to size - 1, so every random cut keeps at least one byte and loses at least one.
        const qsizetype at = std::uniform_int_distribution<qsizetype>(1, sound.size() - 1)(random);
        cut("at " + std::to_string(at), at);
    }
    const auto set32 = [&](const std::string& name, qsizetype offset, qint32 value) {
        damages.push_back({ name, [=](QByteArray& b, const Layout&) { setValueAt(b, offset, value); } });
    };
    // NaN compares false with everything, so a plain test for minimum above maximum lets it
    // through; these rows need a check that the value is finite.
    const auto setNan = [&](const std::string& name, qsizetype offset) {
        damages.push_back({ name, [=](QByteArray& b, const Layout&) { setDoubleAt(b, offset, nan); } });
    };
    set32("file version 2", 0, 2);
    // A cache from before the files' stamps, rebuilt once.
    set32("file version 3", 0, 3);
    set32("metadata version 4", 24, 4);
    set32("header shape count one less", 20, 99);
    set32("metadata version 2", 24, 2);
    set32("index type Hilbert", 28, 2);
    set32("locator count huge", 32, std::numeric_limits<qint32>::max());
    set32("locator count negative", 32, -1);
    // With one locator too many, the reader would take the first bytes of the tree for a locator.
    set32("locator count one more", 32, 101);
    // Replaces the first four characters and keeps the length, so the file still parses and only
    // the comparison of names can reject it.
    set32("name of another file", layout.nameStart + 4, 0x2e647772);
    set32("name longer", layout.nameStart, 4000);
    set32("name length negative", layout.nameStart, -5);
    // The stamps of another set of files: one file fewer, another .dbf
    // size, another .shp inode or change time.
    set32("one stamped file fewer", layout.stampsStart, 4);
    set32("stamped file count huge", layout.stampsStart, std::numeric_limits<qint32>::max());
    // Each stamp takes 48 bytes plus a six-character name, so this steps over the .shp stamp, and
    // the next line over the .shx stamp, to reach the .dbf.
    const qsizetype shxStamp = layout.stampsStart + 4 + 48 + 6;
    const qsizetype dbfStamp = shxStamp + 48 + 6;
    // The size starts 14 bytes into a stamp, after the name's length, the name and the flag.
    // Adding one to its lower half gives a plausible size that is still wrong.
    set32(".dbf of another size", dbfStamp + 4 + 6 + 4, valueAt<qint32>(sound, dbfStamp + 14) + 1);
    set32(
        ".shx changed at another time", shxStamp + 4 + 6 + 4 + 16, valueAt<qint32>(sound, shxStamp + 30) + 1);
    // The five values start with the size, so the inode, the last of them, lies 32 bytes further
    // on.
    set32(".shp of another inode", layout.stampsStart + 4 + 4 + 6 + 4 + 32, 12345);
    set32("negative layer index", layout.locators[3], -2);
    set32("negative sequence", layout.locators[3] + 12, -1);
    set32("part count huge", layout.geometries[4] + 44, 0x7fffffff);
    set32("part count negative", layout.geometries[4] + 44, -1);
    set32("point count huge", layout.geometries[4] + 48, 20000001);
    set32("point count negative", layout.geometries[4] + 48, -3);
    set32("no point", layout.geometries[4] + 48, 0);
    // The second part now starts at 0 like the first, which leaves the first part without points.
    set32("part starts out of order", multi + 52 + 4, 0);
    // Part starts are point indexes counted from 0, so a start equal to the point count is already
    // one past the last point.
    set32("part start past the end", multi + 52 + 8, valueAt<qint32>(sound, multi + 48));
    set32("first part start not 0", multi + 52, 1);
    set32("unknown id in the tree", firstItem, 100000);
    // Copies the second entry's id over the first: one record appears twice and another is lost,
    // though each id is in range.
    set32("id twice in the tree", firstItem, valueAt<qint32>(sound, firstItem + 36));
    // The entry count is the last four bytes of the 37-byte node, and 1000 is more than the whole
    // table has records.
    set32("leaf count larger", firstLeaf + 33, 1000);
    setNan("NaN source extent", 24 + 16);
    setNan("NaN locator extent", layout.locators[5] + 16);
    setNan("NaN geometry extent", layout.geometries[5] + 12);
    setNan("NaN root extent", layout.treeStart);
    setNan("NaN item extent", firstItem + 4);
    damages.push_back({ "geometry dropped while the source wants it", [](QByteArray& b, const Layout& l) {
                           // The cache-geometry flag off: the source wants geometry.
                           setValueAt<qint32>(b, 24 + 48, 0);
                           (void)l;
                       } });

    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        QByteArray bytes = sound;
        // Each round starts again from the sound bytes, so damages never add up.
        damage.apply(bytes, layout);
        writeAll(cache, bytes);
        auto opened = open(data);
        EXPECT_TRUE(opened->rebuilt());
        EXPECT_EQ(lastStatus("load"), "miss");
        expectSameSource(*opened->source, *reference->source);
        // Equality to the byte holds because the data files are not touched in this test: their
        // stamps stay the same and the rebuild gives the same table.
        EXPECT_EQ(readAll(cache), sound) << "rewritten whole";
    }
}

} // namespace

// The feature locator table and queries by extent: which datasets get a
// table, its records against plain OGR loops, progress, cancellation, the
// geometry kept with locators, and query answers with and without the index
// against brute force and against OGR's own spatial filter, also over real
// polygons and from many threads at once.

#include "core/common/Logger.h"
#include "core/common/LoggerTestSupport.h"
#include "viewer/feature_sources/FeatureSourceTestSupport.h"

#include <QTemporaryDir>
#include <gdal_utils.h>
#include <gtest/gtest.h>

#include <barrier>
#include <numeric>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace Quillmere::Tests;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapeType;
using State = SpatialIndexPreparationState;

GisExtent ogrExtent(const OGRGeometry* geometry)
{
    OGREnvelope envelope;
    geometry->getEnvelope(&envelope);
    return GisExtent(envelope.MinX, envelope.MinY, envelope.MaxX, envelope.MaxY);
}

bool sameExtent(const GisExtent& a, const GisExtent& b)
{
    return a.xMin() == b.xMin() && a.yMin() == b.yMin() && a.xMax() == b.xMax() && a.yMax() == b.yMax();
}

// The source's records are OGR's drawable features in read order, layer
// after layer, each with OGR's extent and the geometry OGR holds.
void expectRecordsMatchOgr(const GdalShapefileFeatureSource& source, const QString& path, int layerIndex)
{
    const std::vector<OgrRow> rows = ogrRows(path, layerIndex);
    ASSERT_EQ(source.featureCount(), static_cast<int>(rows.size()));
    GisExtent total;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const int record = static_cast<int>(i);
        const OGRGeometry* geometry = rows[i].feature->GetGeometryRef();
        const auto summary = source.record(record);
        EXPECT_EQ(summary.recordIndex, record);
        EXPECT_TRUE(sameExtent(summary.extent, ogrExtent(geometry)));
        EXPECT_EQ(
            summary.shapeType, GdalShapefileFeatureSource::mapGeometryType(geometry->getGeometryType()));
        GisFeatureGeometry decoded;
        ASSERT_TRUE(source.readGeometry(record, decoded));
        expectSameParts(decoded, OGRGeometry::ToHandle(const_cast<OGRGeometry*>(geometry)));
        total = total.expand(ogrExtent(geometry));
    }
    EXPECT_TRUE(sameExtent(source.extent(), total));
    EXPECT_EQ(source.record(static_cast<int>(rows.size())).recordIndex, -1);
    EXPECT_TRUE(source.recordExtent(-1).isEmpty());
}

struct StrategyCase
{
    const char* name;
    std::function<QString(const QTemporaryDir&)> make;
    bool useSpatialIndex;
    int layerIndex;
    bool locator;
    bool indexReady;
};

void PrintTo(const StrategyCase& c, std::ostream* os)
{
    *os << c.name;
}

class LocatorStrategy : public ::testing::TestWithParam<StrategyCase>
{
};

QString writeThreeLayers(const QTemporaryDir& folder)
{
    const QString path = folder.filePath("three.gpkg");
    writeVectorLayers("GPKG", path,
        { { "a", wkbPoint, {}, { { "POINT (1 1)", {} }, { "POINT (2 2)", {} } } },
            { "b", wkbLineString, {}, { { "LINESTRING (0 0,5 5)", {} }, { nullptr, {} } } },
            { "c", wkbPolygon, {}, { { "POLYGON ((0 0,1 0,1 1,0 0))", {} } } } });
    return path;
}

TEST_P(LocatorStrategy, RecordsAreOgrsDrawableFeaturesInReadOrder)
{
    const StrategyCase& c = GetParam();
    QTemporaryDir folder;
    const QString path = c.make(folder);
    auto source = makeSource(path, c.useSpatialIndex, c.layerIndex);
    ASSERT_TRUE(source->open());
    EXPECT_EQ(source->usesFeatureLocatorTable(), c.locator);
    EXPECT_EQ(source->isSpatialIndexReady(), c.indexReady);
    if (c.locator)
        expectRecordsMatchOgr(*source, path, c.layerIndex);
}

INSTANTIATE_TEST_SUITE_P(Datasets, LocatorStrategy,
    ::testing::Values(
        StrategyCase { "shapefile_by_fid",
            [](const QTemporaryDir& f) { return copySample(f, "vector/nc.shp"); }, false, -1, false, false },
        StrategyCase { "shapefile_with_index",
            [](const QTemporaryDir& f) { return copySample(f, "vector/nc.shp"); }, true, -1, true, true },
        StrategyCase { "mixed_geojson_without_index",
            [](const QTemporaryDir& f) {
                const QString path = f.filePath("mixed.geojson");
                writeTextFile(path,
                    R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[1,2]}},
{"type":"Feature","properties":{},"geometry":null},
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[0,0],[3,4]]}},
{"type":"Feature","properties":{},"geometry":{"type":"GeometryCollection","geometries":[]}},
{"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[[[0,0],[2,0],[2,2],[0,0]]]}}]})");
                return path;
            },
            false, -1, true, false },
        StrategyCase { "three_layers_all", writeThreeLayers, false, -1, true, false },
        StrategyCase { "three_layers_second", writeThreeLayers, true, 1, false, false },
        StrategyCase { "csv_without_index",
            [](const QTemporaryDir& f) {
                const QString path = f.filePath("points.csv");
                writeTextFile(path, "name,lon,lat\nA,1.5,2.5\nB,,\nC,5.25,-6\n");
                return path;
            },
            false, -1, true, false }));

TEST(FeatureLocatorTable, ProgressEvery1024FeaturesAndOnChangeOnly)
{
    QTemporaryDir folder;
    struct Case
    {
        int features;
        std::vector<int> progress;
    };
    const Case cases[] = {
        { 1023, { 0, 0, 100, 100 } },
        { 2048, { 0, 0, 50, 100, 100, 100 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.features);
        const QString path = folder.filePath(QStringLiteral("p%1.shp").arg(c.features));
        writePolygons("ESRI Shapefile", path, c.features, 4, 0);
        std::vector<int> progress;
        auto source = makeSource(path, true, -1, [&](int percent) { progress.push_back(percent); });
        ASSERT_TRUE(source->open());
        EXPECT_EQ(progress, c.progress);
        EXPECT_EQ(source->featureCount(), c.features);
    }
}

class FeatureLocatorRows : public LoggerTest
{
protected:
    QList<LogRow> rowsOn(const QString& channel) const
    {
        QList<LogRow> found;
        for (const LogRow& row : rows()) {
            if (row.channel() == channel)
                found.append(row);
        }
        return found;
    }
};

// Cancelling inside the pass stops at once with the count reached so far.
TEST_F(FeatureLocatorRows, CancelDuringThePassWritesACancelledRow)
{
    Quillmere::Core::Common::Logger::setMode(Quillmere::Core::Common::LoggingMode::Verbose);
    const QString path = copySample(m_dir, "vector/nc.shp");
    int polls = 0;
    std::vector<State> states;
    auto source = makeSource(
        path, true, -1, {}, [&](State state) { states.push_back(state); }, [&] { return ++polls >= 30; });
    EXPECT_FALSE(source->open());
    EXPECT_EQ(states, (std::vector<State> { State::Loading, State::BuildingLocator, State::Cancelled }));
    EXPECT_FALSE(source->isOpen());
    EXPECT_EQ(source->featureCount(), 0);
    const QList<LogRow> built = rowsOn("vector.locator.build");
    ASSERT_EQ(built.size(), 1);
    EXPECT_EQ(built[0].field("status"), "cancelled");
    const qint64 processed = built[0].field("processed_features").toLongLong();
    EXPECT_GT(processed, 0);
    EXPECT_LT(processed, 100);
    EXPECT_EQ(built[0].field("expected_features"), "100");
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("nc.nqidx"))) << "nothing is saved for a cancelled open";
}

// Locators keep decoded geometry by size and count: a 10 MiB CSV yes, a
// 40 MiB one no; a small shapefile yes; never when no cache file is possible.
TEST_F(FeatureLocatorRows, GeometryKeptWithLocatorsBySizeAndKind)
{
    Quillmere::Core::Common::Logger::setMode(Quillmere::Core::Common::LoggingMode::Verbose);
    const auto csvOfSize = [&](const char* name, qint64 bytes) {
        QByteArray text = "name,lon,lat\n";
        // Long rows: few of them to read.
        const QByteArray row = QByteArray(4000, 'n') + ",1.5,2.5\n";
        text.reserve(bytes + row.size());
        while (text.size() < bytes)
            text += row;
        const QString path = m_dir.filePath(name);
        writeTextFile(path, text);
        return path;
    };
    struct Case
    {
        QString path;
        Quillmere::Core::Spatial::SpatialIndexType type;
        const char* cached;
    };
    const QString small = csvOfSize("small.csv", 10 << 20);
    const QString large = csvOfSize("large.csv", 40 << 20);
    const QString shapefile = copySample(m_dir, "vector/nc.shp");
    const Case cases[] = {
        { small, Quillmere::Core::Spatial::SpatialIndexType::RTree, "1" },
        { large, Quillmere::Core::Spatial::SpatialIndexType::RTree, "0" },
        { shapefile, Quillmere::Core::Spatial::SpatialIndexType::RTree, "1" },
        { shapefile, Quillmere::Core::Spatial::SpatialIndexType::QuadTree, "0" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const qsizetype before = rowsOn("vector.source.open").size();
        GdalShapefileFeatureSource source(c.path, c.type, false, {}, {}, {}, -1);
        ASSERT_TRUE(source.open());
        const QList<LogRow> opened = rowsOn("vector.source.open");
        ASSERT_EQ(opened.size(), before + 1);
        EXPECT_EQ(opened.last().field("cache_locator_geometry"), c.cached);
    }
}

// ---- Queries ------------------------------------------------------------------------------

std::vector<int> sorted(const QList<int>& list)
{
    std::vector<int> values(list.cbegin(), list.cend());
    std::sort(values.begin(), values.end());
    return values;
}

// The FIDs OGR's rectangular filter returns, ascending.
std::vector<int> ogrFilter(OGRLayer& layer, const GisExtent& window)
{
    layer.SetSpatialFilterRect(window.xMin(), window.yMin(), window.xMax(), window.yMax());
    std::vector<int> fids;
    for (auto& feature : layer)
        fids.push_back(static_cast<int>(feature->GetFID()));
    layer.SetSpatialFilter(nullptr);
    std::sort(fids.begin(), fids.end());
    return fids;
}

// The same windows give the same ascending answers through the R-tree, the
// locator scan and OGR's filter, equal to a brute-force test of every
// feature's bounds; an empty window gives every record; a closed source
// nothing.
TEST(FeatureQueries, IndexScanAndOgrFilterAgreeWithBruteForce)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("parcels.shp");
    writePolygons("ESRI Shapefile", path, 3000, 6);
    GDALDatasetUniquePtr dataset = openWithOgr(path);
    ASSERT_TRUE(dataset);
    OGRLayer* layer = dataset->GetLayer(0);
    std::vector<GisExtent> bounds;
    for (auto& feature : *layer)
        bounds.push_back(ogrExtent(feature->GetGeometryRef()));
    ASSERT_EQ(bounds.size(), 3000u);

    auto indexed = makeSource(path, true);
    ASSERT_TRUE(indexed->open());
    ASSERT_TRUE(indexed->isSpatialIndexReady());
    auto byFid = makeSource(path, false);
    ASSERT_TRUE(byFid->open());
    ASSERT_FALSE(byFid->usesFeatureLocatorTable());

    std::mt19937 random(11);
    std::uniform_real_distribution<double> corner(-100.0, 10100.0);
    std::uniform_real_distribution<double> side(0.0, 2500.0);
    std::vector<GisExtent> windows { bounds[5], GisExtent(bounds[7].xMax(), bounds[7].yMax(), 20000, 20000) };
    for (int i = 0; i < 40; ++i) {
        const double x = corner(random);
        const double y = corner(random);
        windows.emplace_back(x, y, x + side(random), y + side(random));
    }
    for (const GisExtent& window : windows) {
        SCOPED_TRACE(window.toString().toStdString());
        std::vector<int> expected;
        for (std::size_t i = 0; i < bounds.size(); ++i) {
            if (bounds[i].intersects(window))
                expected.push_back(static_cast<int>(i));
        }
        const QList<int> viaIndex = indexed->query(window);
        EXPECT_TRUE(std::is_sorted(viaIndex.cbegin(), viaIndex.cend()));
        EXPECT_EQ(sorted(viaIndex), expected);
        Quillmere::Viewer::FeatureSources::GisFeatureRequest request;
        request.extent = window;
        request.mode = 1;
        EXPECT_EQ(indexed->query(request), viaIndex) << "only the extent of a request matters";
        const QList<int> viaOgr = byFid->query(window);
        EXPECT_TRUE(std::is_sorted(viaOgr.cbegin(), viaOgr.cend()));
        // OGR may test the geometry itself: its answer lies within the bounds'.
        const std::vector<int> filtered = ogrFilter(*layer, window);
        EXPECT_EQ(sorted(viaOgr), filtered);
        EXPECT_TRUE(std::includes(expected.cbegin(), expected.cend(), filtered.cbegin(), filtered.cend()));
    }
    // The second window touches record 7 at its corner only.
    EXPECT_TRUE(indexed->query(windows[1]).contains(7));

    const QList<int> all = indexed->query(GisExtent());
    ASSERT_EQ(all.size(), 3000);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(all[i], i);
    EXPECT_EQ(byFid->query(GisExtent()), all);

    indexed->close();
    EXPECT_TRUE(indexed->query(GisExtent()).isEmpty());
    EXPECT_TRUE(indexed->query(windows[0]).isEmpty());
}

// Without an index the locators are scanned: the same answers.
TEST(FeatureQueries, LocatorScanWithoutIndex)
{
    QTemporaryDir folder;
    const QString path = writeThreeLayers(folder);
    auto source = makeSource(path, false, -1);
    ASSERT_TRUE(source->open());
    ASSERT_TRUE(source->usesFeatureLocatorTable());
    ASSERT_FALSE(source->isSpatialIndexReady());
    EXPECT_EQ(source->query(GisExtent(0.5, 0.5, 1.5, 1.5)), (QList<int> { 0, 2, 3 }));
    EXPECT_EQ(source->query(GisExtent(4, 4, 9, 9)), (QList<int> { 2 }));
    EXPECT_EQ(source->query(GisExtent()), (QList<int> { 0, 1, 2, 3 }));
}

// GeoPackage FIDs start at 1: they are the record indexes.
TEST(FeatureQueries, FidsOfAGeoPackageAreRecordIndexes)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("polygons.gpkg");
    writePolygons("GPKG", path, 20, 5);
    auto source = makeSource(path, true);
    ASSERT_TRUE(source->open());
    ASSERT_FALSE(source->usesFeatureLocatorTable()) << "a GeoPackage never gets a runtime index";
    QList<int> expected;
    for (int fid = 1; fid <= 20; ++fid)
        expected.append(fid);
    EXPECT_EQ(source->query(GisExtent()), expected);
    GisFeatureGeometry geometry;
    EXPECT_TRUE(source->readGeometry(expected.first(), geometry)) << "the filter was cleared";
    EXPECT_EQ(source->record(1).recordIndex, 1);
    EXPECT_EQ(source->record(0).recordIndex, -1);
    EXPECT_EQ(source->recordShapeType(1), GisShapeType::Polygon);
}

// A shapefile and a GeoPackage of the same `count` parcels in `folder`, as
// sources (not yet opened): the shapefile with its index, without it too when
// `unindexedToo`, then the GeoPackage.
std::vector<std::unique_ptr<GdalShapefileFeatureSource>> parcelSources(
    const QTemporaryDir& folder, int count, bool unindexedToo)
{
    const QString shapefile = folder.filePath("parcels.shp");
    const QString geoPackage = folder.filePath("parcels.gpkg");
    writePolygons("ESRI Shapefile", shapefile, count, 6);
    writePolygons("GPKG", geoPackage, count, 6);
    std::vector<std::unique_ptr<GdalShapefileFeatureSource>> sources;
    sources.push_back(makeSource(shapefile, true));
    if (unindexedToo)
        sources.push_back(makeSource(shapefile, false));
    sources.push_back(makeSource(geoPackage, false));
    return sources;
}

// A limited query answers the first records of the full answer, in its order,
// through the locator table, OGR's filter and a GeoPackage's sequential read.
TEST(FeatureQueries, ALimitedQueryGivesTheFirstRecordsOfTheFullAnswer)
{
    QTemporaryDir folder;
    const auto sources = parcelSources(folder, 1500, true);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> corner(-100.0, 10100.0);
    std::uniform_real_distribution<double> side(0.0, 4000.0);
    std::vector<GisExtent> windows { GisExtent(), GisExtent(-1000, -1000, 20000, 20000) };
    for (int i = 0; i < 10; ++i) {
        const double x = corner(random);
        const double y = corner(random);
        windows.emplace_back(x, y, x + side(random), y + side(random));
    }
    for (const auto& source : sources) {
        ASSERT_TRUE(source->open());
        SCOPED_TRACE(source->path().toStdString());
        for (const GisExtent& window : windows) {
            SCOPED_TRACE(window.toString().toStdString());
            Quillmere::Viewer::FeatureSources::GisFeatureRequest request;
            request.extent = window;
            const QList<int> all = source->query(request);
            // Compared as vectors: Qt's list comparison of two empty lists
            // may hand memcmp a null pointer.
            const auto asVector
                = [](const QList<int>& list) { return std::vector<int>(list.cbegin(), list.cend()); };
            const std::vector<int> whole = asVector(all);
            for (const int limit : { 0, 1, 7, 100, 5000 }) {
                const std::vector<int> first(
                    whole.begin(), whole.begin() + std::min<std::size_t>(limit, whole.size()));
                EXPECT_EQ(asVector(source->query(request, limit)), first) << limit;
            }
            EXPECT_EQ(asVector(source->query(request, -1)), whole);
        }
    }
}

// A query with geometries gives the records of the limited query and, for
// each, what reading the record gives, whether the source read them on the
// way (a GeoPackage in record order) or reads them afterwards, with drawn and
// collapsed requests, and again once the cache holds some of them.
TEST(FeatureQueries, AQueryWithGeometriesGivesWhatReadingEachRecordGives)
{
    QTemporaryDir folder;
    const auto sources = parcelSources(folder, 600, false);
    // The whole layer (read in order), a window OGR's filter answers, and
    // one that meets nothing.
    const std::vector<GisExtent> windows { GisExtent(), GisExtent(-1000, -1000, 20000, 20000),
        GisExtent(2000, 2000, 3500, 4000), GisExtent(-900, -900, -800, -800) };
    for (const auto& source : sources) {
        ASSERT_TRUE(source->open());
        SCOPED_TRACE(source->path().toStdString());
        for (int pass = 0; pass < 2; ++pass) {
            for (const double unitsPerPixel : { 0.0, 5.0, 20.0 }) {
                for (const GisExtent& window : windows) {
                    SCOPED_TRACE(window.toString().toStdString() + " " + std::to_string(unitsPerPixel));
                    Quillmere::Viewer::FeatureSources::GisFeatureRequest request;
                    request.extent = window;
                    request.mode = unitsPerPixel > 0.0 ? 1 : 0;
                    request.unitsPerPixel = unitsPerPixel;
                    request.minimumPixelSize = 1.5;
                    for (const int limit : { 0, 1, 250, -1 }) {
                        std::vector<GisFeatureGeometry> geometries(3);
                        const QList<int> records = source->queryWithGeometries(request, limit, geometries);
                        const QList<int> limited = source->query(request, limit);
                        EXPECT_TRUE(
                            std::equal(records.cbegin(), records.cend(), limited.cbegin(), limited.cend()))
                            << limit;
                        ASSERT_EQ(geometries.size(), std::size_t(records.size())) << limit;
                        for (qsizetype i = 0; i < records.size(); ++i) {
                            GisFeatureGeometry read;
                            ASSERT_TRUE(source->readGeometry(records.at(i), request, read));
                            ASSERT_TRUE(sameGeometry(geometries[std::size_t(i)], read))
                                << "record " << records.at(i) << " limit " << limit;
                        }
                    }
                }
            }
        }
    }
}

// ---- Answers equal to OGR's filter over real polygons ---------------------------------------

struct RealPolygonsCase
{
    const char* name;
    // A sample polygon file, written into `driver`'s format in a temporary
    // folder as `file`.
    const char* sample;
    const char* driver;
    const char* file;
    // A dataset creation option, or null.
    const char* creation;
};

void PrintTo(const RealPolygonsCase& c, std::ostream* os)
{
    *os << c.name;
}

// The sample in the case's format, every part promoted to a multi-polygon
// (a GeoPackage layer takes one geometry type).
QString writeRealPolygons(const QTemporaryDir& folder, const RealPolygonsCase& c)
{
    const QString target = folder.filePath(QString::fromLatin1(c.file));
    GDALDatasetUniquePtr sample = openWithOgr(testDataPath(QString::fromLatin1(c.sample)));
    if (!sample)
        return {};
    CPLStringList arguments;
    for (const char* argument : { "-f", c.driver, "-nlt", "PROMOTE_TO_MULTI" })
        arguments.AddString(argument);
    if (c.creation != nullptr) {
        arguments.AddString("-dsco");
        arguments.AddString(c.creation);
    }
    GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(arguments.List(), nullptr);
    GDALDatasetH input = GDALDataset::ToHandle(sample.get());
    int usageError = 0;
    GDALDatasetH written
        = GDALVectorTranslate(target.toUtf8().constData(), nullptr, 1, &input, options, &usageError);
    GDALVectorTranslateOptionsFree(options);
    if (written == nullptr)
        return {};
    GDALClose(written);
    return target;
}

// The share of `extent` that `window` covers.
double coveredShare(const GisExtent& window, const GisExtent& extent)
{
    const double w = std::min(window.xMax(), extent.xMax()) - std::max(window.xMin(), extent.xMin());
    const double h = std::min(window.yMax(), extent.yMax()) - std::max(window.yMin(), extent.yMin());
    return w > 0.0 && h > 0.0 ? (w * h) / (extent.width() * extent.height()) : 0.0;
}

// Windows over `extent` (the layer's) and the features' `bounds`: most of the
// layer with each side moved in or out by up to a fifth; windows that only
// touch a feature's bounds, with an edge on one side of them or a corner on a
// corner, and reach from there across the larger part of the layer; and
// small windows of two sizes. Fixed seed.
std::vector<GisExtent> realPolygonWindows(const GisExtent& extent, const std::vector<GisExtent>& bounds)
{
    std::mt19937 random(57);
    const double w = extent.width();
    const double h = extent.height();
    std::vector<GisExtent> windows;
    std::uniform_real_distribution<double> inward(-0.05, 0.2);
    for (int i = 0; i < 24; ++i) {
        windows.emplace_back(extent.xMin() + inward(random) * w, extent.yMin() + inward(random) * h,
            extent.xMax() - inward(random) * w, extent.yMax() - inward(random) * h);
    }
    const double x0 = extent.xMin() - w;
    const double y0 = extent.yMin() - h;
    const double x1 = extent.xMax() + w;
    const double y1 = extent.yMax() + h;
    const auto larger = [&](std::initializer_list<GisExtent> candidates) {
        return *std::max_element(
            candidates.begin(), candidates.end(), [&](const GisExtent& a, const GisExtent& b) {
                return coveredShare(a, extent) < coveredShare(b, extent);
            });
    };
    // An edge on a side of a box: the box's extreme vertex lies on the edge,
    // so the feature touches the window too.
    std::uniform_int_distribution<std::size_t> feature(0, bounds.size() - 1);
    for (int i = 0; i < 8; ++i) {
        const GisExtent& box = bounds[feature(random)];
        windows.push_back(larger({ GisExtent(box.xMax(), y0, x1, y1), GisExtent(x0, y0, box.xMin(), y1) }));
        windows.push_back(larger({ GisExtent(x0, box.yMax(), x1, y1), GisExtent(x0, y0, x1, box.yMin()) }));
    }
    // A corner on the inner corner of a box near a corner of the layer: the
    // window spans the rest of the layer and the feature seldom reaches it.
    const double cx = (extent.xMin() + extent.xMax()) / 2;
    const double cy = (extent.yMin() + extent.yMax()) / 2;
    constexpr int kCorners[4][2] = { { -1, -1 }, { 1, -1 }, { -1, 1 }, { 1, 1 } };
    for (const auto& corner : kCorners) {
        const int sx = corner[0];
        const int sy = corner[1];
        std::vector<std::size_t> order(bounds.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        // Farthest out towards the corner first.
        const auto outwards = [&](std::size_t i) {
            return sx * ((bounds[i].xMin() + bounds[i].xMax()) / 2 - cx) / w
                + sy * ((bounds[i].yMin() + bounds[i].yMax()) / 2 - cy) / h;
        };
        std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return outwards(a) > outwards(b); });
        for (std::size_t k = 0; k < 4; ++k) {
            const GisExtent& box = bounds[order[k]];
            const double x = sx < 0 ? box.xMax() : box.xMin();
            const double y = sy < 0 ? box.yMax() : box.yMin();
            windows.emplace_back(sx < 0 ? x : x0, sy < 0 ? y : y0, sx < 0 ? x1 : x, sy < 0 ? y1 : y);
        }
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const double side : { 0.03, 0.15 }) {
        for (int i = 0; i < 5; ++i) {
            const double x = extent.xMin() + unit(random) * w;
            const double y = extent.yMin() + unit(random) * h;
            windows.emplace_back(x, y, x + side * w, y + side * h);
        }
    }
    return windows;
}

class FeatureQueriesOverRealPolygons : public ::testing::TestWithParam<RealPolygonsCase>
{
protected:
    void SetUp() override
    {
        const RealPolygonsCase& c = GetParam();
        if (!hasGdalDriver(c.driver))
            GTEST_SKIP() << c.driver << " is not built into this GDAL";
        QUILLMERE_REQUIRE_SAMPLE(c.sample);
        path = writeRealPolygons(folder, c);
        ASSERT_FALSE(path.isEmpty());
        // The oracle reads through a dataset of its own.
        dataset = openWithOgr(path);
        ASSERT_TRUE(dataset);
        OGRLayer* layer = dataset->GetLayer(0);
        ASSERT_NE(layer, nullptr);
        std::vector<GisExtent> bounds;
        for (auto& feature : *layer)
            bounds.push_back(ogrExtent(feature->GetGeometryRef()));
        ASSERT_GT(bounds.size(), 50u);
        OGREnvelope envelope;
        ASSERT_EQ(layer->GetExtent(&envelope, TRUE), OGRERR_NONE);
        const GisExtent extent(envelope.MinX, envelope.MinY, envelope.MaxX, envelope.MaxY);
        windows = realPolygonWindows(extent, bounds);

        // The windows must tell a test of the bounds from OGR's: several
        // that cover most of the layer meet a feature's box but not the
        // feature.
        int differing = 0;
        for (const GisExtent& window : windows) {
            std::vector<int> byBounds;
            for (auto& feature : *layer) {
                if (ogrExtent(feature->GetGeometryRef()).intersects(window))
                    byBounds.push_back(static_cast<int>(feature->GetFID()));
            }
            const std::vector<int> filtered = ogrFilter(*layer, window);
            ASSERT_TRUE(
                std::includes(byBounds.cbegin(), byBounds.cend(), filtered.cbegin(), filtered.cend()));
            if (coveredShare(window, extent) >= 0.5 && byBounds != filtered)
                ++differing;
            expected.push_back(filtered);
        }
        ASSERT_GE(differing, 5);

        source = makeSource(path);
        ASSERT_TRUE(source->open());
        ASSERT_FALSE(source->usesFeatureLocatorTable()) << "records are FIDs";
    }

    // Every way of asking gives OGR's answer for the window.
    void expectOgrAnswer(std::size_t i) const
    {
        const GisExtent& window = windows[i];
        SCOPED_TRACE(window.toString().toStdString());
        EXPECT_EQ(sorted(source->query(window)), expected[i]);
        Quillmere::Viewer::FeatureSources::GisFeatureRequest request;
        request.extent = window;
        std::vector<GisFeatureGeometry> geometries;
        const QList<int> drawn = source->queryWithGeometries(request, -1, geometries);
        EXPECT_EQ(sorted(drawn), expected[i]) << "with geometries";
        EXPECT_EQ(geometries.size(), std::size_t(drawn.size()));
    }

    QTemporaryDir folder;
    QString path;
    GDALDatasetUniquePtr dataset;
    std::vector<GisExtent> windows;
    std::vector<std::vector<int>> expected;
    std::unique_ptr<GdalShapefileFeatureSource> source;
};

// Window by window, the records of a query are the features OGR's filter
// returns for that rectangle, however the source reads the layer: a window
// over most of it drops a feature whose box meets the window while the
// feature itself does not.
TEST_P(FeatureQueriesOverRealPolygons, OneThreadGetsOgrsAnswer)
{
    for (std::size_t i = 0; i < windows.size(); ++i)
        expectOgrAnswer(i);
}

// Eight threads query the windows at once, each a quarter of them from
// another window on, so that every window is asked by two threads: every
// answer is OGR's.
TEST_P(FeatureQueriesOverRealPolygons, EightThreadsGetOgrsAnswer)
{
    constexpr int kThreads = 8;
    std::barrier start(kThreads);
    std::vector<std::vector<std::size_t>> wrong(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (std::size_t n = 0; n < windows.size() / 4 + 1; ++n) {
                const std::size_t i = (n + std::size_t(t) * windows.size() / kThreads) % windows.size();
                if (sorted(source->query(windows[i])) != expected[i])
                    wrong[std::size_t(t)].push_back(i);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (const std::size_t i : wrong[std::size_t(t)])
            ADD_FAILURE() << "thread " << t << ", window " << windows[i].toString().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(SampleFiles, FeatureQueriesOverRealPolygons,
    ::testing::Values(
        RealPolygonsCase { "WorldGeoPackage", "vector/world.gpkg", "GPKG", "world.gpkg", nullptr },
        RealPolygonsCase {
            "WorldSpatiaLite", "vector/world.gpkg", "SQLite", "world.sqlite", "SPATIALITE=YES" },
        RealPolygonsCase { "CountiesGeoPackage", "vector/nc.shp", "GPKG", "nc.gpkg", nullptr },
        RealPolygonsCase { "CountiesSpatiaLite", "vector/nc.shp", "SQLite", "nc.sqlite", "SPATIALITE=YES" }),
    [](const ::testing::TestParamInfo<RealPolygonsCase>& info) { return std::string(info.param.name); });

} // namespace

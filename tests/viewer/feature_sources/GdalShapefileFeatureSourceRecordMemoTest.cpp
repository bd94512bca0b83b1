// What a source without a locator table remembers of its queries (record
// summaries) and the multi-field attribute prefetch by FID, each checked
// against a fresh source that has to read the file.

#include "FeatureSourceTestSupport.h"
#include "viewer/feature_sources/GisAttributeCache.h"

#include <QList>
#include <QStringList>

#include <thread>

namespace Quillmere::Tests {
namespace {

using Core::Shapes::GisExtent;
using Viewer::FeatureSources::GisAttributeCache;
using Viewer::FeatureSources::GisFeatureRecord;

void expectSameRecord(const GisFeatureRecord& a, const GisFeatureRecord& b, int record)
{
    EXPECT_EQ(a.recordIndex, b.recordIndex) << record;
    EXPECT_EQ(a.shapeType, b.shapeType) << record;
    EXPECT_EQ(a.extent.isEmpty(), b.extent.isEmpty()) << record;
    if (!a.extent.isEmpty() && !b.extent.isEmpty()) {
        EXPECT_EQ(a.extent.xMin(), b.extent.xMin()) << record;
        EXPECT_EQ(a.extent.yMin(), b.extent.yMin()) << record;
        EXPECT_EQ(a.extent.xMax(), b.extent.xMax()) << record;
        EXPECT_EQ(a.extent.yMax(), b.extent.yMax()) << record;
    }
}

// Polygons and a feature without geometry (FIDs 1 to 6), with a text, an
// integer and a real field, each with a null.
QString writeMixed(const QTemporaryDir& folder)
{
    const QString path = folder.filePath(QStringLiteral("mixed.gpkg"));
    writeVectorLayers("GPKG", path,
        { { "mixed", wkbPolygon, { { "Name", OFTString }, { "Class", OFTInteger }, { "Area", OFTReal } },
            { { "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))", { "a", "1", "100" } },
                { "POLYGON ((20 20, 30 20, 30 30, 20 20))", { "b", nullptr, "50" } },
                { "POLYGON ((40 40, 45 50, 40 50, 40 40))", { "c", "3", nullptr } },
                { "POLYGON ((60 70, 61 70, 61 71, 60 70))", { nullptr, "4", "0" } },
                { nullptr, { "e", "5", "1" } },
                { "POLYGON ((80 80, 90 80, 90 90, 80 80))", { "f", "6", "2" } } } } });
    return path;
}

TEST(GdalShapefileFeatureSourceRecordMemo, RecordsAfterAQueryEqualFreshReads)
{
    QTemporaryDir folder;
    const QString path = writeMixed(folder);
    auto fresh = makeSource(path);
    ASSERT_TRUE(fresh->open());
    ASSERT_FALSE(fresh->usesFeatureLocatorTable());

    // Whole layer, a window over most of it (read in sequence), a small one
    // (OGR's filter): the same records as their bounds say, and summaries
    // equal to a fresh read's after each.
    const struct {
        GisExtent window;
        QList<int> expected;
    } cases[] = {
        { GisExtent(), { 1, 2, 3, 4, 5, 6 } },
        { GisExtent(5, 5, 95, 95), { 1, 2, 3, 4, 6 } },
        { GisExtent(-1, -1, 1, 1), { 1 } },
        { GisExtent(41, 41, 42, 42), { 3 } },
    };
    for (const auto& c : cases) {
        auto source = makeSource(path);
        ASSERT_TRUE(source->open());
        EXPECT_EQ(source->query(c.window), c.expected);
        for (int record = -1; record <= 8; ++record)
            expectSameRecord(source->record(record), fresh->record(record), record);
    }
}

TEST(GdalShapefileFeatureSourceRecordMemo, ConcurrentQueriesAndReadsAgree)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("parcels.gpkg"));
    writePolygons("GPKG", path, 3000, 6);
    auto fresh = makeSource(path);
    ASSERT_TRUE(fresh->open());
    std::vector<GisFeatureRecord> expected;
    for (int record = 0; record <= 3001; ++record)
        expected.push_back(fresh->record(record));

    auto source = makeSource(path);
    ASSERT_TRUE(source->open());
    constexpr int kThreads = 4;
    std::vector<QList<int>> found(kThreads);
    std::vector<std::vector<GisFeatureRecord>> read(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Half the threads read before they query, so records are read
            // while others store them.
            const GisExtent window = t % 2 ? GisExtent() : GisExtent(0, 0, 10000, 10000);
            if (t % 2 == 0)
                found[t] = source->query(window);
            for (int record = 0; record <= 3001; ++record)
                read[t].push_back(source->record(record));
            if (t % 2)
                found[t] = source->query(window);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(found[t].size(), 3000) << t;
        for (int record = 0; record <= 3001; ++record)
            expectSameRecord(read[t][std::size_t(record)], expected[std::size_t(record)], record);
    }
}

TEST(GdalShapefileFeatureSourceRecordMemo, GeometriesADrawingQuerySawAreReadFromTheCacheAsDecodedFromTheFile)
{
    QTemporaryDir folder;
    const QString path = writeMixed(folder);
    auto fresh = makeSource(path);
    ASSERT_TRUE(fresh->open());
    auto source = makeSource(path);
    ASSERT_TRUE(source->open());

    // At 0.5 units per pixel the 1-unit polygon (FID 4) is a dot: not
    // decoded; the others are cached by the query.
    Viewer::FeatureSources::GisFeatureRequest request;
    request.mode = 1;
    request.unitsPerPixel = 0.5;
    request.minimumPixelSize = 2.0;
    ASSERT_EQ(source->query(request).size(), 6);
    EXPECT_EQ(source->geometryCacheSnapshot().entries, 4);
    for (int record = 1; record <= 6; ++record) {
        GisFeatureGeometry cached;
        GisFeatureGeometry read;
        const bool cachedOk = source->readGeometry(record, request, cached);
        ASSERT_EQ(cachedOk, fresh->readGeometry(record, request, read)) << record;
        if (!cachedOk)
            continue;
        EXPECT_TRUE(sameGeometry(cached, read)) << record;
        EXPECT_EQ(cached.simplified, read.simplified) << record;
    }
    EXPECT_EQ(source->geometryCacheSnapshot().hits, 4);

    // A query that draws nothing (mode 0) leaves the cache alone.
    auto plain = makeSource(path);
    ASSERT_TRUE(plain->open());
    plain->query(GisExtent());
    EXPECT_EQ(plain->geometryCacheSnapshot().entries, 0);
}

TEST(GdalShapefileFeatureSourceRecordMemo, PrefetchedFieldsAnswerAsSingleReadsWould)
{
    QTemporaryDir folder;
    const QString path = writeMixed(folder);
    auto fresh = makeSource(path);
    ASSERT_TRUE(fresh->open());
    auto source = makeSource(path);
    ASSERT_TRUE(source->open());

    // Another case of a name, a field the layer lacks, a blank name, the FID
    // pseudo-field; records past the end and not asked for.
    const QStringList names = { "Name", "class", "Missing", " ", "ogr_fid", "Area" };
    source->prefetchAttributeValues(QList<int> { 1, 2, 4, 5, 6, 9 }, names);
    const GisAttributeCache::Counters before = source->attributeCacheCounters();
    const GdalShapefileFeatureSource::FieldNames fields(names);
    for (const int record : { 1, 2, 4, 5, 6, 9 }) {
        const QList<QVariant> values = source->attributeValues(record, fields);
        ASSERT_EQ(values.size(), names.size());
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QVariant expected = fresh->attributeValue(record, names.at(i));
            EXPECT_EQ(values.at(i), expected) << record << " " << qPrintable(names.at(i));
            EXPECT_EQ(values.at(i).typeId(), expected.typeId()) << record << " " << qPrintable(names.at(i));
            EXPECT_EQ(source->attributeValue(record, names.at(i)), expected);
        }
    }
    // The plain names of the prefetched records came from the cache.
    const GisAttributeCache::Counters after = source->attributeCacheCounters();
    EXPECT_EQ(after.valueMisses, before.valueMisses);

    // A record not prefetched is read as before.
    EXPECT_EQ(source->attributeValues(3, GdalShapefileFeatureSource::FieldNames({ "Name" })),
        QList<QVariant> { QVariant(QStringLiteral("c")) });
}

} // namespace
} // namespace Quillmere::Tests

// Attribute reading of the GDAL feature source: the conversion of OGR fields,
// the two caches and their counters, and the one-pass prefetch checked
// against OGR's own reads of the same features.

#include "FeatureSourceTestSupport.h"
#include "viewer/feature_sources/GdalAttributePrefetch.h"
#include "viewer/feature_sources/GisAttributeCache.h"

#include <QMetaType>

namespace Quillmere::Tests {
namespace {

using Viewer::FeatureSources::GdalAttributePrefetch;
using Viewer::FeatureSources::GisAttributeCache;
using Pending = GdalAttributePrefetch::PendingAttribute;

// Three features in a GeoPackage (FIDs 1 to 3, which are the record indexes
// of a source without locator table).
QString writeTypedFields(const QTemporaryDir& folder)
{
    const QString path = folder.filePath(QStringLiteral("typed.gpkg"));
    writeVectorLayers("GPKG", path,
        { { "typed", wkbPoint,
            { { "Name", OFTString }, { "Count", OFTInteger }, { "Big", OFTInteger64 }, { "Ratio", OFTReal },
                { "Day", OFTDate } },
            { { "POINT (1 2)", { "alpha", "7", "9000000000", "0.25", "2024/02/29" } },
                { "POINT (3 4)", { "beta", nullptr, "-1", "1.5", nullptr } },
                { "POINT (5 6)", { nullptr, "0", "1", "2", "1999/12/31" } } } } });
    return path;
}

TEST(GdalShapefileFeatureSourceAttributes, FieldsConvertByTheirOgrType)
{
    QTemporaryDir folder;
    const QString path = writeTypedFields(folder);
    auto source = makeSource(path);
    ASSERT_TRUE(source->open());
    ASSERT_FALSE(source->usesFeatureLocatorTable());

    const Core::Shapes::GisAttributes first = source->attributes(1);
    EXPECT_EQ(first.size(), 5);
    EXPECT_EQ(first.value("Name"), QVariant(QStringLiteral("alpha")));
    EXPECT_EQ(first.value("Count").typeId(), QMetaType::Int);
    EXPECT_EQ(first.value("Count").toInt(), 7);
    EXPECT_EQ(first.value("Big").typeId(), QMetaType::LongLong);
    EXPECT_EQ(first.value("Big").toLongLong(), 9000000000LL);
    EXPECT_EQ(first.value("Ratio").typeId(), QMetaType::Double);
    EXPECT_EQ(first.value("Day"), QVariant(QStringLiteral("2024/02/29")));
    EXPECT_FALSE(first.contains("ogr_fid"));
    EXPECT_FALSE(first.contains("fid"));

    // Null and unset fields are invalid values, by record and by field.
    const Core::Shapes::GisAttributes second = source->attributes(2);
    EXPECT_FALSE(second.value("Count").isValid());
    EXPECT_TRUE(second.contains("Count"));
    EXPECT_FALSE(source->attributeValue(3, "Name").isValid());
    EXPECT_EQ(source->attributeValue(3, "Big").toLongLong(), 1);

    // No such record, a closed source, blank names.
    EXPECT_TRUE(source->attributes(99).isEmpty());
    EXPECT_TRUE(source->attributes(-1).isEmpty());
    EXPECT_FALSE(source->attributeValue(1, "   ").isValid());
    source->close();
    EXPECT_TRUE(source->attributes(1).isEmpty());
    EXPECT_FALSE(source->attributeValue(1, "Name").isValid());
}

TEST(GdalShapefileFeatureSourceAttributes, NamesFoldToOneCacheEntryAndNegativeAnswersAreKept)
{
    QTemporaryDir folder;
    auto source = makeSource(writeTypedFields(folder));
    ASSERT_TRUE(source->open());

    EXPECT_EQ(source->attributeValue(1, "Name").toString(), "alpha");
    EXPECT_EQ(source->attributeValue(1, "  NAME ").toString(), "alpha");
    EXPECT_EQ(source->attributeValue(1, "name").toString(), "alpha");
    GisAttributeCache::Counters counters = source->attributeCacheCounters();
    EXPECT_EQ(counters.values, 1);
    EXPECT_EQ(counters.valueHits, 2);
    EXPECT_EQ(counters.valueMisses, 1);

    // A missing field is answered once by GDAL, then by the cache.
    EXPECT_FALSE(source->attributeValue(2, "Missing").isValid());
    EXPECT_FALSE(source->attributeValue(2, "missing").isValid());
    counters = source->attributeCacheCounters();
    EXPECT_EQ(counters.values, 2);
    EXPECT_EQ(counters.valueHits, 3);

    // A feature that cannot be read caches nothing.
    EXPECT_FALSE(source->attributeValue(50, "Name").isValid());
    EXPECT_EQ(source->attributeCacheCounters().values, 2);

    // The record hash answers a value not yet cached, case-insensitively.
    EXPECT_EQ(source->attributes(3).value("Ratio").toDouble(), 2.0);
    EXPECT_EQ(source->attributeValue(3, "RATIO").toDouble(), 2.0);
    counters = source->attributeCacheCounters();
    EXPECT_EQ(counters.recordHits, 1);
    EXPECT_EQ(counters.values, 3);
    EXPECT_EQ(source->attributes(3).size(), 5);
    EXPECT_EQ(source->attributeCacheCounters().recordHits, 2);

    // close() empties both caches.
    source->close();
    EXPECT_EQ(source->attributeCacheCounters().values, 0);
    EXPECT_EQ(source->attributeCacheCounters().records, 0);
}

TEST(GdalShapefileFeatureSourceAttributes, FidPseudoFieldWithoutLocatorsIsTheRecordAndIsNotCached)
{
    QTemporaryDir folder;
    auto source = makeSource(writeTypedFields(folder));
    ASSERT_TRUE(source->open());
    const QVariant fid = source->attributeValue(2, " OGR_FID ");
    EXPECT_EQ(fid.typeId(), QMetaType::LongLong);
    EXPECT_EQ(fid.toLongLong(), 2);
    EXPECT_EQ(source->attributeCacheCounters().values, 0);

    // Prefetch needs a locator table: without one it reads and caches nothing.
    source->prefetchAttributeValues({ 1, 2, 3 }, "Name");
    source->prefetchAttributeValues({ 1, 2, 3 }, "ogr_fid");
    EXPECT_EQ(source->attributeCacheCounters().values, 0);
}

TEST(GisAttributeCache, TheLeastRecentlyUsedRecordGoesFirst)
{
    GisAttributeCache cache;
    for (int record = 0; record < GisAttributeCache::kMaxRecords; ++record)
        cache.cacheAttributes(record, { { "id", record } });
    Core::Shapes::GisAttributes out;
    ASSERT_TRUE(cache.cachedAttributes(0, out)); // 0 becomes the most recent
    cache.cacheAttributes(int(GisAttributeCache::kMaxRecords), { { "id", 0 } });
    EXPECT_TRUE(cache.cachedAttributes(0, out));
    EXPECT_FALSE(cache.cachedAttributes(1, out));
    EXPECT_EQ(cache.counters().records, GisAttributeCache::kMaxRecords);
    cache.cacheAttributes(-1, {});
    EXPECT_FALSE(cache.cachedAttributes(-1, out));
    EXPECT_EQ(GisAttributeCache::valueKey(12, "  NaMe "), QStringLiteral("12\u001Fname"));
    EXPECT_EQ(GisAttributeCache::valueKey(0, "A"), QStringLiteral("0\u001Fa"));
    EXPECT_EQ(GisAttributeCache::valueKey(2147483647, "x"), QStringLiteral("2147483647\u001Fx"));
    EXPECT_EQ(GisAttributeCache::valueKey(-2147483647 - 1, "x"), QStringLiteral("-2147483648\u001Fx"));
    EXPECT_EQ(GisAttributeCache::valueKey(1000, ""), QStringLiteral("1000\u001F"));
}

// Single values follow the same order as whole records: a lookup makes a
// value the most recent, a replaced value stays one entry, and a full cache
// gives up its least recently used value for a new one, again and again.
TEST(GisAttributeCache, TheLeastRecentlyUsedValueGoesFirst)
{
    GisAttributeCache cache;
    for (int record = 0; record < GisAttributeCache::kMaxValues; ++record)
        cache.cacheValue(record, QStringLiteral("Name"), record);
    QVariant out;
    ASSERT_TRUE(cache.cachedValue(0, QStringLiteral(" NAME "), out));
    EXPECT_EQ(out, 0);
    cache.cacheValue(2, QStringLiteral("name"), QStringLiteral("two")); // 2 becomes the most recent
    EXPECT_EQ(cache.counters().values, GisAttributeCache::kMaxValues);
    std::vector<std::pair<int, QVariant>> batch { { -1, 5 },
        { int(GisAttributeCache::kMaxValues), QVariant() }, { int(GisAttributeCache::kMaxValues) + 1, 7 } };
    cache.cacheValues(GisAttributeCache::foldedFieldName(QStringLiteral("name")), batch);
    EXPECT_EQ(cache.counters().values, GisAttributeCache::kMaxValues);
    EXPECT_FALSE(cache.cachedValue(1, QStringLiteral("name"), out));
    EXPECT_FALSE(cache.cachedValue(3, QStringLiteral("name"), out));
    EXPECT_FALSE(cache.cachedValue(-1, QStringLiteral("name"), out));
    ASSERT_TRUE(cache.cachedValue(0, QStringLiteral("name"), out));
    ASSERT_TRUE(cache.cachedValue(2, QStringLiteral("name"), out));
    EXPECT_EQ(out, QStringLiteral("two"));
    ASSERT_TRUE(cache.cachedValue(int(GisAttributeCache::kMaxValues), QStringLiteral("name"), out));
    EXPECT_FALSE(out.isValid());
    ASSERT_TRUE(cache.cachedValue(int(GisAttributeCache::kMaxValues) + 1, QStringLiteral("name"), out));
    EXPECT_EQ(out, 7);
    // Another field of the same record is another entry; 4 was the oldest.
    cache.cacheValue(0, QStringLiteral("other"), 1);
    EXPECT_FALSE(cache.containsValue(4, QStringLiteral("name")));
    EXPECT_TRUE(cache.containsValue(0, QStringLiteral("name")));
    EXPECT_TRUE(cache.containsValue(0, QStringLiteral("other")));
    cache.clear();
    EXPECT_EQ(cache.counters().values, 0);
    EXPECT_FALSE(cache.cachedValue(0, QStringLiteral("name"), out));
    cache.cacheValue(9, QStringLiteral("name"), 9);
    ASSERT_TRUE(cache.cachedValue(9, QStringLiteral("name"), out));
    EXPECT_EQ(out, 9);
}

// OGR's values of one field, by FID and in sequence order.
struct OgrField
{
    std::vector<GIntBig> fids;
    std::vector<QVariant> values;
};

OgrField readWithOgr(OGRLayer& layer, int field)
{
    OgrField result;
    layer.ResetReading();
    for (auto& feature : layer) {
        result.fids.push_back(feature->GetFID());
        result.values.push_back(GdalAttributePrefetch::variantFromFeatureField(feature.get(), field));
    }
    layer.ResetReading();
    return result;
}

TEST(GdalAttributePrefetch, OnePassServesEveryRecordAsADirectReadWould)
{
    QTemporaryDir folder;
    const QString path = copySample(folder, QStringLiteral("vector/nc.shp"));
    GDALDatasetUniquePtr dataset = openWithOgr(path);
    ASSERT_TRUE(dataset);
    OGRLayer& layer = *dataset->GetLayer(0);
    const int field = GdalAttributePrefetch::fieldIndexForName(*layer.GetLayerDefn(), QStringLiteral("name"));
    ASSERT_GE(field, 0);
    const OgrField oracle = readWithOgr(layer, field);
    ASSERT_EQ(oracle.fids.size(), 100u);

    // Records listed backwards, one twice, and wanted only up to sequence 60.
    std::vector<Pending> items;
    for (int sequence = 60; sequence >= 0; sequence -= 3)
        items.push_back({ sequence + 1000, sequence, oracle.fids[std::size_t(sequence)] });
    items.push_back({ 1030, 30, oracle.fids[30] });
    GisAttributeCache cache;
    const QString folded = GisAttributeCache::foldedFieldName(QStringLiteral("NAME"));
    const qint64 read = GdalAttributePrefetch::readLayer(layer, field, items, cache, folded);
    EXPECT_EQ(read, 61) << "the pass stops at the last wanted position";
    for (const Pending& item : items) {
        QVariant value;
        ASSERT_TRUE(cache.cachedValue(item.record, QStringLiteral("name"), value)) << item.record;
        EXPECT_EQ(value, oracle.values[std::size_t(item.sequence)]) << item.record;
    }
    EXPECT_EQ(cache.counters().values, 21);

    // The layer is left at its start with every field read again.
    OGRFeatureUniquePtr first(layer.GetNextFeature());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetFID(), oracle.fids[0]);
    EXPECT_NE(first->GetGeometryRef(), nullptr);
    EXPECT_TRUE(first->IsFieldSet(0));
}

// The items may come in order, in reverse order (ties included) or mixed:
// each form reads the same features and caches the same values, and a
// record listed twice keeps its place among equals.
TEST(GdalAttributePrefetch, EveryOrderOfTheItemsGivesTheSamePass)
{
    QTemporaryDir folder;
    const QString path = copySample(folder, QStringLiteral("vector/nc.shp"));
    GDALDatasetUniquePtr dataset = openWithOgr(path);
    ASSERT_TRUE(dataset);
    OGRLayer& layer = *dataset->GetLayer(0);
    const int field = GdalAttributePrefetch::fieldIndexForName(*layer.GetLayerDefn(), QStringLiteral("name"));
    ASSERT_GE(field, 0);
    const OgrField oracle = readWithOgr(layer, field);
    ASSERT_EQ(oracle.fids.size(), 100u);

    std::vector<Pending> ascending;
    for (int sequence = 5; sequence <= 80; sequence += 5)
        ascending.push_back({ sequence, sequence, oracle.fids[std::size_t(sequence)] });
    ascending.insert(ascending.begin() + 3, ascending[3]);
    // Two records at one position: the ties go by record.
    ascending.insert(ascending.begin() + 6, Pending { 2000, ascending[5].sequence, ascending[5].fid });
    std::vector<Pending> descending(ascending.rbegin(), ascending.rend());
    std::vector<Pending> mixed = ascending;
    std::swap(mixed[0], mixed[9]);
    std::swap(mixed[4], mixed[12]);
    const QString folded = GisAttributeCache::foldedFieldName(QStringLiteral("name"));
    for (std::vector<Pending>* items : { &ascending, &descending, &mixed }) {
        GisAttributeCache cache;
        EXPECT_EQ(GdalAttributePrefetch::readLayer(layer, field, *items, cache, folded), 81);
        for (std::size_t i = 1; i < items->size(); ++i) {
            const Pending& a = (*items)[i - 1];
            const Pending& b = (*items)[i];
            EXPECT_TRUE(a.sequence < b.sequence || (a.sequence == b.sequence && a.record <= b.record)) << i;
        }
        for (const Pending& item : *items) {
            QVariant value;
            ASSERT_TRUE(cache.cachedValue(item.record, QStringLiteral("name"), value)) << item.record;
            EXPECT_EQ(value, oracle.values[std::size_t(item.sequence)]) << item.record;
        }
        EXPECT_EQ(cache.counters().values, 17);
    }
}

// A locator taken before the file changed names a FID that the feature now
// at its position does not have: the value comes from the FID, not from the
// position. Items past the layer's end are fetched by FID; unknown FIDs and
// negative positions give invalid values.
TEST(GdalAttributePrefetch, FeatureAtAPositionWithAnotherFidIsNotTakenForTheWantedOne)
{
    QTemporaryDir folder;
    const QString path = copySample(folder, QStringLiteral("vector/nc.shp"));
    GDALDatasetUniquePtr dataset = openWithOgr(path);
    ASSERT_TRUE(dataset);
    OGRLayer& layer = *dataset->GetLayer(0);
    const int field = GdalAttributePrefetch::fieldIndexForName(*layer.GetLayerDefn(), QStringLiteral("NAME"));
    const OgrField oracle = readWithOgr(layer, field);

    std::vector<Pending> items {
        { 0, 5, oracle.fids[9] }, // position 5 now holds another feature
        { 1, 7, oracle.fids[7] },
        { 2, 500, oracle.fids[42] }, // beyond the end: fetched by FID
        { 3, 501, 100000 }, // no such FID
        { 4, -1, oracle.fids[3] }, // a position already passed
    };
    GisAttributeCache cache;
    GdalAttributePrefetch::readLayer(layer, field, items, cache, QStringLiteral("name"));
    const auto valueOf = [&](int record) {
        QVariant value;
        EXPECT_TRUE(cache.cachedValue(record, QStringLiteral("name"), value)) << record;
        return value;
    };
    EXPECT_EQ(valueOf(0), oracle.values[9]);
    EXPECT_NE(valueOf(0), oracle.values[5]);
    EXPECT_EQ(valueOf(1), oracle.values[7]);
    EXPECT_EQ(valueOf(2), oracle.values[42]);
    EXPECT_FALSE(valueOf(3).isValid());
    EXPECT_FALSE(valueOf(4).isValid());
}

// More wanted values than the cache holds: the cache ends as if every value
// had been inserted in pass order (the first ones evicted by the last).
TEST(GdalAttributePrefetch, MoreValuesThanTheCacheHoldsKeepTheLastInserted)
{
    QTemporaryDir folder;
    const QString path = copySample(folder, QStringLiteral("vector/nc.shp"));
    GDALDatasetUniquePtr dataset = openWithOgr(path);
    ASSERT_TRUE(dataset);
    OGRLayer& layer = *dataset->GetLayer(0);
    const int field = GdalAttributePrefetch::fieldIndexForName(*layer.GetLayerDefn(), QStringLiteral("NAME"));
    const OgrField oracle = readWithOgr(layer, field);
    const int extra = 10;
    const int total = int(GisAttributeCache::kMaxValues) + extra;
    std::vector<Pending> items;
    for (int record = total - 1; record >= 0; --record)
        items.push_back({ record, record % 100, oracle.fids[std::size_t(record % 100)] });
    GisAttributeCache cache;
    GdalAttributePrefetch::readLayer(layer, field, items, cache, QStringLiteral("name"));
    EXPECT_EQ(cache.counters().values, GisAttributeCache::kMaxValues);
    // Pass order is (sequence, record): the first inserted are the records
    // 0, 100, 200 ... of sequence 0.
    QVariant value;
    for (int i = 0; i < extra; ++i)
        EXPECT_FALSE(cache.cachedValue(i * 100, QStringLiteral("name"), value)) << i;
    ASSERT_TRUE(cache.cachedValue(extra * 100, QStringLiteral("name"), value));
    EXPECT_EQ(value, oracle.values[0]);
    ASSERT_TRUE(cache.cachedValue(total - 1, QStringLiteral("name"), value));
    EXPECT_EQ(value, oracle.values[std::size_t((total - 1) % 100)]);
}

TEST(GdalAttributePrefetch, FieldLookupFallsBackToTheFirstNameIgnoringCase)
{
    OGRFeatureDefn definition("t");
    OGRFieldDefn a("Road", OFTString);
    OGRFieldDefn b("Speed", OFTReal);
    definition.AddFieldDefn(&a);
    definition.AddFieldDefn(&b);
    EXPECT_EQ(GdalAttributePrefetch::fieldIndexForName(definition, QStringLiteral("speed")), 1);
    EXPECT_EQ(GdalAttributePrefetch::fieldIndexForName(definition, QStringLiteral("ROAD")), 0);
    EXPECT_EQ(GdalAttributePrefetch::fieldIndexForName(definition, QStringLiteral("lanes")), -1);
    EXPECT_FALSE(GdalAttributePrefetch::variantFromFeatureField(nullptr, 0).isValid());
}

// Through the source, once it keeps a locator table: values prefetched for
// records listed backwards equal those read one by one, and are then
// answered without GDAL.
TEST(GdalShapefileFeatureSourceAttributes, PrefetchEqualsDirectReads)
{
    QTemporaryDir folder;
    const QString path = copySample(folder, QStringLiteral("vector/nc.shp"));
    auto prefetched = makeSource(path, true);
    auto direct = makeSource(path, false);
    ASSERT_TRUE(prefetched->open());
    ASSERT_TRUE(direct->open());
    if (!prefetched->usesFeatureLocatorTable() || prefetched->featureCount() == 0)
        GTEST_SKIP() << "this source builds no locator table";
    QList<int> records;
    for (int record = prefetched->featureCount() - 1; record >= 0; --record)
        records.append(record);
    prefetched->prefetchAttributeValues(records, QStringLiteral("NAME"));
    const auto before = prefetched->attributeCacheCounters();
    EXPECT_EQ(before.values, records.size());
    for (const int record : records)
        EXPECT_EQ(prefetched->attributeValue(record, QStringLiteral("name")),
            direct->attributeValue(record, QStringLiteral("NAME")))
            << record;
    EXPECT_EQ(prefetched->attributeCacheCounters().valueHits - before.valueHits, records.size());
}

} // namespace
} // namespace Quillmere::Tests

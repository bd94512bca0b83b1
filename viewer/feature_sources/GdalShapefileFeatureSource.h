#pragma once

#include "core/common/FileStamp.h"
#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShape.h"
#include "core/shapes/GisShapeType.h"
#include "core/spatial/ISpatialIndex.h"
#include "core/spatial/SpatialIndexType.h"
#include "core/spatial/rtree/RTreeIndexHeader.h"
#include "core/spatial/rtree/RTreeSpatialIndex.h"
#include "viewer/QuillmereViewerExport.h"
#include "viewer/feature_sources/FidRecordMap.h"
#include "viewer/feature_sources/GdalDatasetPool.h"
#include "viewer/feature_sources/GdalReadCounts.h"
#include "viewer/feature_sources/GdalShapefileFeatureSourceRecordMemo.h"
#include "viewer/feature_sources/GdalSqlTableKey.h"
#include "viewer/feature_sources/GeometryCacheSnapshot.h"
#include "viewer/feature_sources/GisAttributeCache.h"
#include "viewer/feature_sources/GisFeatureGeometry.h"
#include "viewer/feature_sources/GisFeatureGeometryCache.h"
#include "viewer/feature_sources/GisFeatureRecord.h"
#include "viewer/feature_sources/GisFeatureRequest.h"
#include "viewer/feature_sources/GisFeatureSource.h"
#include "viewer/feature_sources/LocatorGeometry.h"
#include "viewer/feature_sources/RecordIndexShape.h"
#include "viewer/feature_sources/SpatialIndexPreparationState.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>
#include <ogr_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class GDALDataset;
class OGRFeature;
class OGRGeometry;
class OGRLayer;

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace Quillmere::Formats::Common::Gdal {
class GdalTableSystems;
}

namespace Quillmere::Viewer::FeatureSources {

class GdalFeatureReader;

// The feature source of every GDAL vector format the viewer opens
// (shapefile, GeoPackage, GeoJSON, KML, GPX, GML, CSV, workbooks,
// OpenStreetMap extracts, GTFS feeds and the rest).
//
// A record is addressed by its record index: the position in the feature
// locator table when the source keeps one, else the OGR FID in the one layer
// read (the layer of sourceLayerIndex, or the first for a negative index).
// Record indexes are ints from 0 and a feature id is its record + 1, so a
// GeoPackage or SQLite table with a FID outside 0 .. INT_MAX - 1 numbers
// its records by its FIDs' order instead (FidRecordMap), and any other
// layer with such a FID, or a feature without one, keeps a locator table,
// whatever else it would need.
//
// Threads: open(), close(), releaseResources() and destruction run on one
// thread while no other thread reads the source; the callbacks run on the
// thread that calls open(). Everything else may run on any number of threads
// at once. Each read leases a GDAL dataset of its own for its duration
// (GdalDatasetPool), so a dataset is never used by two threads at once, and
// the number of open datasets follows the number of concurrent readers, not
// the number of threads that ever read. Decoded geometries are shared in a
// cache bounded by points, in which one thread at a time decodes a record.
// Reads never throw; they answer false or empty values.
class QUILLMERE_VIEWER_EXPORT GdalShapefileFeatureSource : public GisFeatureSource
{
public:
    // Where a record of the locator table lives and what the table knows of
    // it. The table is built when a source is opened that needs it.
    struct FeatureLocator
    {
        // Index of the OGR layer in the dataset.
        int layerIndex = -1;
        qint64 fid = -1;
        // Position of the feature in its layer's sequential read, counting
        // features without a record too.
        int sequence = -1;
        // Never empty for a locator in the table.
        Core::Shapes::GisExtent extent;
        int shapeType = 0;
        // The decoded geometry, when hasGeometry; reads as an empty geometry
        // otherwise.
        LocatorGeometry geometry;
        bool hasGeometry = false;
    };

    // Which reading a source chooses at open (see readingStrategy).
    struct ReadingStrategy
    {
        // A spatial index is built over the locator table at open.
        bool runtimeIndex = false;
        bool usesLocatorTable = false;
    };

    // Opens nothing. `path` is the data file; `sourceLayerIndex` the OGR
    // layer read (negative: every layer for the locator table, the first
    // elsewhere). The callbacks may be empty; whatever they capture must
    // outlive the source or be safe to call late.
    GdalShapefileFeatureSource(QString path, Core::Spatial::SpatialIndexType spatialIndexType,
        bool useSpatialIndex, std::function<void(int)> progress,
        std::function<void(SpatialIndexPreparationState)> stateChanged, std::function<bool()> cancelRequested,
        int sourceLayerIndex);
    ~GdalShapefileFeatureSource() override;
    GdalShapefileFeatureSource(const GdalShapefileFeatureSource&) = delete;
    GdalShapefileFeatureSource& operator=(const GdalShapefileFeatureSource&) = delete;

    // Closes, then opens the dataset and prepares it: states Loading, then
    // (with a locator table) BuildingLocator and BuildingIndex, then Ready,
    // Cancelled or Failed; progress 0 to 100. Every outcome but Ready leaves
    // the source closed. Never throws.
    bool open() override;
    // A dataset of the source's file opened already (the one its layer's
    // load read, GisLayerGdalVector::takeLoadDataset), through which the
    // next open() reads instead of opening the file once more, and which it
    // keeps for the reads after it: a driver whose open reads the whole file
    // then reads it once. Closed unused unless it is of the name under which
    // the source opens its file.
    void adoptDataset(GDALDatasetUniquePtr dataset);
    bool isOpen() const override;
    // Exactly close(): editing calls it before it rewrites the dataset.
    void releaseResources() override;
    QString path() const override;
    // Whether a file this source reads (filesRead) is no longer the one the
    // last open read: changed, replaced, gone or come. The source goes on
    // answering from what that open kept until it is opened again; the
    // viewer does that when its layers are refreshed. One stat() per file;
    // false for a closed source.
    bool filesChangedSinceOpen() const;
    // Every file a source of that path reads, each with its stamp now: the
    // file itself (every file inside, for a folder), a shapefile's .shx,
    // .dbf, .prj and .cpg beside it, a SQLite database's write-ahead log.
    // Names of folder members are relative to the folder. A file that is
    // not there is listed with the stamp of no file, so one that comes later
    // is a change too.
    using FileStamps = std::vector<std::pair<QString, Core::Common::FileStamp>>;
    static FileStamps filesRead(const QString& path);
    Core::Shapes::GisShapeType shapeType() const override;
    Core::Shapes::GisExtent extent() const override;
    int featureCount() const override;
    // The record indexes whose bounds meet the request's extent, every
    // record for an empty extent, ascending; empty for a closed source. With
    // a locator table through the spatial index when it is built, else by a
    // scan of the locators; without one through OGR's spatial filter (record
    // index = FID, or its place in the table's FIDs). Only the extent of the
    // request matters.
    QList<int> query(const Core::Shapes::GisExtent& extent) const override;
    QList<int> query(const GisFeatureRequest& request) const override;
    // The first `limit` records of query(request), in the same order (all of
    // them for a negative limit), found without looking for the rest where
    // the table or the driver's reading order allows.
    QList<int> query(const GisFeatureRequest& request, int limit) const;
    // query(request, limit), with in `geometries` what readGeometry(record,
    // request) gives for each record in turn (an empty geometry where it
    // fails). A read in record order keeps the geometries it passes instead
    // of reading each record again.
    QList<int> queryWithGeometries(
        const GisFeatureRequest& request, int limit, std::vector<GisFeatureGeometry>& geometries) const;

    // ---- Reading a window in parts ---------------------------------------------------
    //
    // Drawing a large window reads every record of it once: the records of
    // the window are cut into parts of consecutive records, which threads
    // read side by side, each part in record order through one sequential
    // read (a range of FIDs in one statement for a GeoPackage, the records
    // one after the other otherwise), geometry and the asked fields
    // together. A part holds exactly the records query(window) gives.

    // One part of a window read: records of the window in ascending order.
    struct WindowReadPart
    {
        // With a locator table, or for a layer read through OGR's spatial
        // filter: the records themselves.
        QList<int> records;
        // For a GeoPackage or SQLite layer: the FIDs first..last
        // (inclusive), every one of them when `candidates` is empty, else
        // only those listed (ascending).
        qint64 firstFid = 0;
        qint64 lastFid = -1;
        QList<qint64> candidates;
        // The rows the part goes through: its records or candidates, or for
        // a range of FIDs the rows the table holds in it (an estimate where
        // the table's FIDs are a dense run, each range then taking its share
        // of the rows), or for a whole layer its features.
        qint64 rows = 0;
        // For a layer read in sequence without a locator table: the part is
        // the window's records however many, found by one pass over the
        // layer with the window as spatial filter (`records` stays empty).
        bool wholeLayer = false;
    };
    // What a part gives of each record it reads, valid while the callback
    // runs.
    struct WindowReadRecord
    {
        // What record() gives.
        GisFeatureRecord summary;
        // The feature's geometry as read, or null when the feature was not
        // read (wantFeature said no).
        const OGRGeometry* geometry = nullptr;
        // What readGeometry(record) gives, or null when that fails or the
        // feature was not read.
        const GisFeatureGeometry* decoded = nullptr;
        // attributeValue(record, name) for each asked field in order, or
        // null when no field was asked or the feature was not read.
        const QVariant* values = nullptr;
    };
    // Whether this source reads windows in parts: open, and not an
    // OpenStreetMap file (whose points come from their locators).
    bool windowReadable() const;
    // Cuts the records of query(window) (a window that is not empty) into
    // parts of about partRecords records; false when the source cannot read
    // windows so, or a statement of the plan fails (the parts are then
    // empty). Where the records must be read from a layer without random
    // read (readModeText "sequential"), or from a file that each dataset
    // reads whole as it opens, the window is one part, read in one pass by
    // one dataset
    // (`withFields`: the read asks for field values, which a locator's kept
    // geometry does not give). A window read whole from a GeoPackage or SQLite table goes
    // through ranges of FIDs that each hold about partRecords rows, however
    // the FIDs are spread; a table without rows plans no part. A table
    // numbered by its FIDs' order reads that order on its first plan,
    // asking stopRequested every 4096 rows; a plan so stopped fails, and
    // the next one goes on with the read.
    bool planWindowRead(const Core::Shapes::GisExtent& window, int partRecords, QList<WindowReadPart>& parts,
        const std::function<bool()>& stopRequested = {}, bool withFields = false) const;
    // The records of query(window) (a window that is not empty) sorted by
    // the bounds the source keeps of them, without reading a feature: those
    // whose bounds lie wholly inside the window, which the window holds
    // whatever their geometry, and the others, cut into parts of about
    // partRecords records as planWindowRead cuts them, for readWindowPart to
    // read. The bounds are the locators' extents with a locator table, else
    // the boxes of a GeoPackage table's spatial index (rounded outwards, so
    // a box inside is a feature inside). Only records of the kinds of shape
    // a feature can be drawn as (points, lines, polygons) are put inside; a
    // GeoPackage table qualifies only with one such geometry type declared.
    struct BoundsSplit
    {
        // How many records lie inside, and with listInside which (ascending).
        qint64 insideCount = 0;
        QList<int> inside;
        QList<WindowReadPart> parts;
    };
    // False (and an empty split) when the source keeps no such bounds, the
    // table's type is not one of those kinds, or a statement fails.
    bool splitWindowByBounds(
        const Core::Shapes::GisExtent& window, int partRecords, bool listInside, BoundsSplit& split) const;
    // What a window read wants of a record (wantFeature's answer, flags).
    enum WindowReadNeeds
    {
        // The decoded geometry.
        ReadGeometry = 1,
        // The values of the asked fields.
        ReadFields = 2,
    };
    // Reads one part of a window planned with the same window: for each of
    // its records that query(window) holds, in ascending order, asks
    // wantFeature with the record's summary what it needs of the record
    // (WindowReadNeeds), reads the feature for that (a feature a record's
    // extent alone does not settle is read anyway) and calls visit. Stops
    // and answers false when visit answers false or the dataset cannot be
    // read. Fields are named as attributeValue names them (no blank names,
    // no "ogr_fid"). Any thread; the part is read through a dataset of its
    // own.
    // A read that passes many features between two records it visits (a
    // driver without fetching by FID, read on to each feature's place) asks
    // stopRequested every 64 features, and ends as a failed read when it
    // answers true.
    bool readWindowPart(const WindowReadPart& part, const Core::Shapes::GisExtent& window,
        const QStringList& fieldNames, const std::function<int(const GisFeatureRecord&)>& wantFeature,
        const std::function<bool(const WindowReadRecord&)>& visit,
        const std::function<bool()>& stopRequested = {}) const;
    // Whether query(window) holds a record whose summary and geometry (the
    // one read; without a locator table the geometry decides for a feature
    // whose extent crosses the window's edge) are these: the same test the
    // query makes. One call makes the test anew; WindowTest keeps it.
    bool windowHolds(const GisFeatureRecord& summary, const OGRGeometry* geometry,
        const Core::Shapes::GisExtent& window) const;
    // Whether windowHolds looks at geometry for this window; false when it
    // decides by extents alone (with a locator table).
    bool windowTestsGeometry(const Core::Shapes::GisExtent& window) const;
    // windowHolds for one window, record after record, made once: with its
    // rectangle prepared for GEOS on the first feature that needs it. Used by
    // one thread at a time.
    class QUILLMERE_VIEWER_EXPORT WindowTest
    {
    public:
        WindowTest(const GdalShapefileFeatureSource& source, const Core::Shapes::GisExtent& window);
        ~WindowTest();
        WindowTest(WindowTest&&) noexcept;
        WindowTest& operator=(WindowTest&&) noexcept;
        bool holds(const GisFeatureRecord& summary, const OGRGeometry* geometry);
        bool testsGeometry() const { return m_testsGeometry; }

    private:
        struct Filter;
        Core::Shapes::GisExtent m_window;
        bool m_testsGeometry = false;
        std::unique_ptr<Filter> m_filter;
    };

    // Drops the datasets, the locator table, the index and the caches; the
    // state goes back to None without a report. open() may follow.
    void close();

    bool usesFeatureLocatorTable() const { return usesLocatorTable; }
    // What the reads of this source have cost GDAL since it was made
    // (GdalReadCounts): fetches by FID, sequential passes, features read.
    // Reads under way are counted when their dataset goes back. Any thread.
    GdalReadCounts::Snapshot readCounts() const { return readCounters.snapshot(); }
    // How the features of the source's layers are read, decided at open
    // from what each layer's driver can do: "sql" (a GeoPackage or SQLite
    // table, by statements over ranges of FIDs), "by_fid" (fetched by FID,
    // on in sequence where they follow each other), "sequential" (a layer
    // without random read: never fetched by FID, but read on in sequence,
    // one pass per window), "mixed" for layers read in different ways, and
    // "none" for a closed source.
    QString readModeText() const;
    SpatialIndexPreparationState spatialIndexState() const;
    bool isSpatialIndexReady() const;

    // The summary of a record: from its locator with a table, else read from
    // the layer by FID. Record index -1 and an empty extent for a closed
    // source and a record that does not exist. Any thread.
    GisFeatureRecord record(int recordIndex) const;
    Core::Shapes::GisExtent recordExtent(int recordIndex) const;
    Core::Shapes::GisShapeType recordShapeType(int recordIndex) const;

    // The layer row of a record: its position in the numbering that the
    // source's layer and its pending edits use (GdalVectorRowScan), which is
    // where an edit of a feature found through this source must go. With a
    // locator table the record is that row, since the table is numbered the
    // same way. Without one a record is an OGR FID, which may start at 1,
    // have gaps or follow another order; the FIDs of the layer's rows are
    // then read once, on first use, and kept until the source closes. -1 for
    // a closed source and a record that no row has. Any thread.
    int layerRowOfRecord(int record) const;
    // The other way: the record of a layer row, -1 when there is none.
    int recordOfLayerRow(int row) const;
    // The feature a record reads: its OGR layer's index in the dataset and
    // its FID. False for a closed source and a record that does not exist.
    // Any thread.
    bool featureOfRecord(int record, int& layerIndex, qint64& fid) const;
    // The number of layer rows: the features with a drawable geometry, which
    // featureCount() may exceed where the source is keyed by FID (a
    // GeoPackage counts its features without a geometry too). 0 for a closed
    // source. Any thread.
    int layerRowCount() const;

    // The index cache file of this source: "<complete base name>.nqidx"
    // beside the data file, "<complete base name>.layer<N>.nqidx" for a
    // source that reads layer N.
    QString spatialIndexCachePath() const;
    // The cache file name for a data path and layer (negative: none), from
    // the complete base name, or from the whole file name when useFileName
    // (a name that is read but never written); empty for a path without a
    // file name.
    static QString spatialIndexCachePathForSource(const QString& path, int layerIndex, bool useFileName);

    // The geometry of a record as point lists. In mode 1 a polygon record
    // whose extent spans at most minimumPixelSize pixels comes back as its
    // centre point (simplified and collapsedToPoint set). True when `out`
    // holds at least one point; false for a closed source, a record that does
    // not exist, a feature that cannot be read, and an empty or unsupported
    // geometry (curves, surfaces). After false `out` may hold the record's
    // shape type and extent with no points.
    bool readGeometry(int record, const GisFeatureRequest& request, GisFeatureGeometry& out) const;
    // Exact geometry (a default request).
    bool readGeometry(int record, GisFeatureGeometry& out) const;
    GeometryCacheSnapshot geometryCacheSnapshot() const;
    // Sets the geometry cache budget from the feature count, shape type and
    // locator use of the open source (geometryCacheBudget); open() calls it.
    void configureGeometryCacheBudget();

    // ---- Attributes ---------------------------------------------------------------

    // Every field of the record's feature under its name (a later field of
    // the same name wins), without the FID; cached per record. Empty for a
    // closed source, a negative record and a feature that cannot be read.
    Core::Shapes::GisAttributes attributes(int record) const;
    // One value, the name trimmed and looked up without regard to case;
    // invalid when absent or null, and such answers are cached too. The
    // pseudo-field "ogr_fid" gives the record's FID (without a locator
    // table the record index, or its FID in the map), never cached.
    QVariant attributeValue(int record, const QString& fieldName) const;
    // Caches the field's value for the listed records in one forward pass
    // over each layer (GdalAttributePrefetch), so that attributeValue then
    // answers them without GDAL. Only with a locator table; not for "ogr_fid".
    void prefetchAttributeValues(const QList<int>& records, const QString& fieldName) const;
    // Field names made ready once for many attributeValues calls.
    struct FieldNames
    {
        explicit FieldNames(const QStringList& fieldNames);
        QStringList names;
        // Trimmed and case-folded, as the attribute cache keys them.
        QStringList folded;
        // Every name is a real field name (not blank, not "ogr_fid").
        bool plain = true;
    };
    // attributeValue for each name, in order, with one look at the cache
    // when all of them are there.
    QList<QVariant> attributeValues(int record, const FieldNames& fields) const;
    // Caches the values of the fields for the listed records, so that
    // attributeValue then answers them without GDAL: with a locator table one
    // forward pass per field as above, each from the start of the layer;
    // without one a single read of the records in FID order that decodes
    // only these fields (a GeoPackage reads runs of nearby FIDs through one
    // statement each), kept as one block of rows. Names are matched as
    // attributeValue matches them; "ogr_fid" and blank names are passed over.
    // Without a locator table at most attributePrefetchRecords(fields)
    // records are read, the lowest of the list: the cache would drop its own
    // first values of a longer one, so callers read ahead a window at a time.
    void prefetchAttributeValues(const QList<int>& records, const QStringList& fieldNames) const;
    // Records per prefetch of that many fields whose values fit half the
    // attribute cache's room for rows (1 to 16384).
    static int attributePrefetchRecords(int fieldCount);
    GisAttributeCache::Counters attributeCacheCounters() const { return attributeCache.counters(); }

    // ---- Rules and conversions, free of any source state --------------------

    // Whether the path alone says the source keeps a locator table whatever
    // the dataset: CSV, workbook, GML, OpenStreetMap, GTFS and MapML files.
    static bool pathRequiresLocatorTable(const QString& path);
    // Whether a source of that path keeps a locator table whatever the
    // dataset (pathRequiresLocatorTable, or the runtime index a caller who
    // wants a spatial index gets), and so knows every feature's bounds once
    // open: its extent is then the union of them, found without a read of
    // its own.
    static bool keepsLocatorTable(const QString& path, bool useSpatialIndex);

    // The choice of reading made at open: no runtime index, and the locator table when
    // the dataset requires it; but a caller who wants a spatial index gets a
    // runtime index over a locator table, except for CSV, workbook,
    // GeoPackage and GML paths (GML keeps the table without the index).
    static ReadingStrategy readingStrategy(const QString& path, bool useSpatialIndex, bool requiresLocator);

    // The geometry cache budget in points for a source of that many features
    // of that shape type: 250000 for none; per point max(2n, 250000), per
    // polygon max(10n, 250000) (from 50000 polygons max(10n, 1500000)), else
    // max(6n, 250000); raised to 1000000 from 150000 features and to 500000
    // from 25000 features with a locator table; never above 1500000.
    static qint64 geometryCacheBudget(qint64 featureCount, int shapeType, bool usesLocatorTable);

    // The one-point stand-in of a polygon too small to see: applies only in
    // mode 1 with positive unitsPerPixel and minimumPixelSize, for a record
    // of shape type exactly 5 with an extent no wider and no taller than
    // minimumPixelSize pixels. Then `out` becomes the extent's centre.
    static bool tryCreateSimplifiedGeometry(
        const GisFeatureRecord& record, const GisFeatureRequest& request, GisFeatureGeometry& out);

    // Appends an OGR geometry to `out` as parts of x/y points (Z and M
    // dropped): one part per point of a point or multipoint (shape type left
    // as it is), one per line string (type 3), one per ring of a polygon
    // (exterior first, type 5), members of multi geometries and collections
    // in order. False for null, empty and unsupported geometries, and when
    // no member gave anything.
    static bool appendGeometry(const OGRGeometry* geometry, GisFeatureGeometry& out);
    // Flattened OGR type to shape type code: point 1, line string and multi
    // line string 3, polygon and multipolygon 5, multipoint 8, else 0.
    static int mapGeometryType(OGRwkbGeometryType type);
    // The OGR envelope; empty for a null or empty geometry.
    static Core::Shapes::GisExtent geometryExtent(const OGRGeometry* geometry);

private:
    // ---- Opening (the locator table, the runtime index and its cache file
    // plug in here) -----------------------------------------------------------

    // A lease of a dataset for the calling thread: its own, or one no other
    // thread uses now. Empty when the dataset cannot be opened.
    GdalDatasetPool::Lease datasetForCurrentThread() const;
    bool useFeatureLocatorTableForDataset(GDALDataset* dataset) const;
    bool shouldCacheLocatorGeometry(GDALDataset* dataset) const;
    // False when GDAL's OpenStreetMap driver gave up its own node index
    // during the pass (GdalOsmNodeIndexWatch): the table then holds part of
    // the file at most, and the file must be read again with the other index.
    bool buildFeatureLocatorTable(GDALDataset* dataset, bool cacheGeometry);
    bool buildSpatialIndexFromLocators();
    // Proxies (ids = record indexes) of every locator with an extent, owned
    // by indexShapes; false when cancelled.
    bool createSpatialIndexShapesFromLocators(QList<Core::Shapes::GisShape*>& shapes);
    // The runtime index object of spatialIndexType, empty.
    std::unique_ptr<Core::Spatial::ISpatialIndex> createSpatialIndex() const;

    // ---- The index cache file ---------------------------------------------------

    bool isPersistentSpatialIndexSupported() const;
    // The header that names the data file as it is now.
    Core::Spatial::RTree::RTreeIndexHeader spatialIndexHeader(int shapeCount) const;
    bool writeSpatialIndexMetadata(QFile& file) const;
    bool readSpatialIndexMetadata(Core::Spatial::RTree::RTreeSpatialIndex::MappedReader& reader,
        QList<Core::Shapes::GisShape*>& shapes);
    // True when the locator table, the proxies and the index now come from
    // the cache file; a miss leaves the source as before the attempt.
    bool tryLoadSpatialIndexFromDisk();
    // Never throws; the outcome goes to the diagnostics only.
    void trySaveSpatialIndexToDisk() const;
    // Empties the locator table, the proxies and the index, and the source's
    // extent, shape type and count.
    void dropLocatorTable();

    bool isCancellationRequested() const;
    void reportIndexProgress(int percent) const;
    void setIndexState(SpatialIndexPreparationState state);
    void reportIndexState(SpatialIndexPreparationState state);
    // Writes the open row and returns false: the end of an open that did not
    // reach Ready.
    bool endOpenUnready(SpatialIndexPreparationState state, qint64 elapsedMs, bool loadedPersistentIndex);
    void writeOpenRow(const QString& status, qint64 elapsedMs, bool loadedPersistentIndex) const;

    // ---- Reading geometry ------------------------------------------------------

    bool readLocatorGeometry(int record, const GisFeatureRequest& request, GisFeatureGeometry& out) const;
    // `out` becomes the geometry of a point record, made from its locator's
    // extent (which is the point); false, with `out` untouched, for any
    // other record. Its lists are refilled rather than replaced.
    static bool pointOfLocator(const FeatureLocator& locator, GisFeatureGeometry& out);
    // `out` becomes what a read of the record gives for that OGR geometry
    // (shape type and extent of the record), its lists emptied and refilled
    // rather than replaced; true when that gave at least one point.
    static bool decodeReusing(const OGRGeometry* geometry, int shapeType,
        const Core::Shapes::GisExtent& extent, GisFeatureGeometry& out);
    bool readLayerGeometry(int record, const GisFeatureRequest& request, GisFeatureGeometry& out) const;
    // Puts a geometry a query has just read into the geometry cache, for the
    // read of the record that usually follows, when the request would not
    // collapse it and it needs at most `room` points; with `out`, also gives
    // what readGeometry(record, request) would (empty where that fails).
    // Returns the points the cache took.
    qint64 takeQueriedGeometry(const OGRGeometry* geometry, const GisFeatureRecord& summary,
        const GisFeatureRequest& request, qint64 room, GisFeatureGeometry* out) const;
    // query(request, limit); with `geometries`, a read in record order also
    // fills it with each record's geometry, else leaves it empty.
    QList<int> queryRecords(
        const GisFeatureRequest& request, int limit, std::vector<GisFeatureGeometry>* geometries) const;
    // Whether a query of the window reads the layer in sequence (an empty
    // window, or one over most of a GeoPackage or SQLite layer) rather than
    // through a spatial filter; only without a locator table.
    bool scansWindow(const Core::Shapes::GisExtent& window) const;
    // Fills `out` from the cache and returns an empty ticket, or registers
    // the caller as the decoder of the record (a ticket that finishes the
    // decode when it ends, also when an exception passes).
    GisFeatureGeometryCache::DecodeTicket prepareGeometryDecode(
        int record, const GisFeatureRequest& request, GisFeatureGeometry& out) const;
    // The feature of a record through the lease's dataset, and its layer.
    // With withFields the feature comes with its attribute fields, else with
    // its geometry alone.
    OGRFeatureUniquePtr featureForRecord(
        GdalDatasetPool::Lease& lease, int record, OGRLayer** layer, bool withFields = false) const;
    // How the features of one layer are read (readModeText), decided once
    // at open: by SQL statements, by FID, or in sequence.
    enum class LayerReading : quint8
    {
        BySql,
        ByFid,
        InSequence,
    };
    static LayerReading layerReadingOf(GDALDataset& dataset, OGRLayer& layer);
    // The reading of the dataset layer of that index (ByFid for one the open
    // did not look at).
    LayerReading readingOfLayer(int layerIndex) const;
    // Whether a feature of that FID in that layer is asked of the dataset's
    // driver by its FID rather than found by its place in the layer.
    bool fetchesByFid(int layerIndex, qint64 fid) const;
    // Whether a window read whose records are these reads them in one part:
    // records of a layer read in sequence, or of a file that each dataset
    // reads whole as it opens, that need the file (geometry neither kept
    // with their locators nor their point, or `withFields`).
    bool readsInOnePart(const QList<int>& records, bool withFields) const;
    // Passes a decode event to the source diagnostics while the process-wide
    // allowance lasts; the texts are made only then.
    bool takeDecodeDiagnostics() const;
    void writeReadDiag(const QString& event, const QString& details) const;
    void writeQueryDiag(const QString& event, const QString& details, qint64 elapsedMs) const;

    QString sourcePath;
    int sourceLayerIndex = -1;
    // adoptDataset's, until the next open.
    GDALDatasetUniquePtr adoptedDataset;
    // filesRead(sourcePath) as the last open found them before it read
    // anything: a change made while it reads is a change for the next look.
    // The index cache file stores them and answers only for the same files.
    FileStamps openedFiles;
    bool opened = false;
    int sourceShapeType = 0;
    Core::Shapes::GisExtent sourceExtent;
    int sourceFeatureCount = 0;
    bool usesLocatorTable = false;
    bool cacheLocatorGeometry = false;
    Core::Spatial::SpatialIndexType spatialIndexType = Core::Spatial::SpatialIndexType::RTree;
    bool useSpatialIndex = false;
    std::function<void(int)> progressCallback;
    std::function<void(SpatialIndexPreparationState)> indexStateCallback;
    std::function<bool()> cancelCallback;
    std::atomic<int> indexState { static_cast<int>(SpatialIndexPreparationState::None) };
    // Whether open() runs: the only time the cancel callback is asked.
    std::atomic<bool> openRunning { false };
    QList<FeatureLocator> locators;
    // One block, sized once: the spatial index points into it.
    std::vector<RecordIndexShape> indexShapes;
    std::unique_ptr<Core::Spatial::ISpatialIndex> spatialIndex;
    // The channel of this source's diagnostic events, settled at open (the
    // GTFS test reads an archive); empty for sources whose events are not
    // written.
    QString diagChannel;
    bool osmSource = false;
    // The tables read that are in another system than the layer (only
    // ever with a locator table, which every source over several tables
    // keeps); null when every table is in the layer's system, which then
    // reads without any conversion.
    std::shared_ptr<const Formats::Common::Gdal::GdalTableSystems> tableSystems;
    // The feature's geometry carried into the layer's system when its table
    // is in another one (through the lease's own transformations); a
    // geometry that cannot be carried over is taken from the feature.
    void carryToLayerSystem(GdalDatasetPool::Lease& lease, int layerIndex, OGRFeature* feature) const;
    // Without a locator table: the layer is a GeoPackage or SQLite table,
    // read by FID ranges through its own SQL.
    bool sqlLayer = false;
    // By dataset layer index, for the layers the source reads.
    std::vector<LayerReading> layerReadings;
    // The driver's open reads the whole file (to learn its fields or to hold
    // its features): every other dataset of it reads it once more.
    bool openReadsWholeFile = false;
    mutable GisFeatureGeometryCache geometryCache;
    mutable GdalReadCounts readCounters;
    mutable GdalDatasetPool datasets;
    mutable GisAttributeCache attributeCache;
    // Without a locator table: the FIDs of the layer's rows (layerRowOfRecord),
    // read on first use; the mutex guards the pointer and the one read.
    struct LayerRowTable;
    // Null when the dataset cannot be read.
    std::shared_ptr<const LayerRowTable> layerRows() const;
    mutable std::mutex layerRowTableMutex;
    mutable std::shared_ptr<const LayerRowTable> layerRowTable;
    // Without a locator table: what queries saw of each record.
    mutable GdalShapefileFeatureSourceRecordMemo recordMemo;
    // Without a locator table, for a GeoPackage or SQLite layer: the ranges
    // of FIDs a window read whole goes through, found on first use for that
    // many rows per range and again when the table changed; the mutex
    // guards the pointer and the search.
    // The file as it was when the ranges were found.
    struct TableStamp
    {
        qint64 size = -1;
        qint64 modified = -1;
        qint64 journalSize = -1;
        qint64 journalModified = -1;
        bool operator==(const TableStamp&) const = default;
    };
    static TableStamp tableStampOf(const QString& path);
    struct TableParts
    {
        int partRecords = 0;
        TableStamp stamp;
        GdalSqlTableKey::Range range;
        // For a table with fidsMapped: the map the parts were cut from.
        const FidRecordMap* map = nullptr;
        QList<WindowReadPart> parts;
    };
    // With a locator table: records of a window part (indexes into the
    // part's records, begin..end exclusive) of one layer read through one
    // statement, over the range of their FIDs or (`listed`) naming them.
    struct LocatorRun
    {
        qsizetype begin = 0;
        qsizetype end = 0;
        bool listed = false;
    };
    std::vector<LocatorRun> locatorRuns(const QList<int>& records) const;
    // The part of a window read that is a whole layer read in sequence
    // (WindowReadPart::wholeLayer): one pass with the window as the layer's
    // spatial filter, each feature with a record offered in ascending
    // records; false when `offer` or stopRequested ends it, or the records
    // do not ascend.
    bool readWholeLayerPart(GdalFeatureReader& reader, OGRLayer& layer, const Core::Shapes::GisExtent& window,
        const std::function<bool()>& stopRequested,
        const std::function<bool(const OGRFeature&, int)>& offer) const;
    std::string locatorRunFilter(OGRLayer& layer, const LocatorRun& run, const QList<int>& records) const;
    // Every layer's locators have FIDs ascending with their sequence: a
    // GeoPackage or SQLite layer's statement over their FIDs gives them in
    // record order.
    bool locatorFidsAscending = false;
    void findLocatorFidOrder();
    // Null when a statement fails (nothing is kept then).
    std::shared_ptr<const TableParts> tablePartsOf(
        GDALDataset& dataset, OGRLayer& layer, int partRecords) const;
    mutable std::mutex tablePartsMutex;
    mutable std::shared_ptr<const TableParts> tableParts;
    // Without a locator table: the layer is a GeoPackage or SQLite table
    // whose FIDs are not records (negative FIDs, ids past the ints), whose
    // records are its FIDs in ascending order (FidRecordMap). The map is
    // read from the table's key on first use, not at open, and follows rows
    // appended past its last FID.
    bool fidsMapped = false;
    // The map now (null until first use); every map made stays until the
    // source closes, so a reader holds the pointer without a count.
    mutable std::atomic<const FidRecordMap*> currentFidRecords { nullptr };
    mutable std::mutex fidRecordsMutex;
    mutable std::vector<std::shared_ptr<const FidRecordMap>> fidRecordMaps;
    // The file as it was when the map now was made or last extended.
    mutable TableStamp fidRecordsStamp;
    // Before the map is made: the FIDs a stopped read had read, ascending,
    // and whether they come from the spatial index's table of ids (until
    // that is found not to name every row).
    mutable std::vector<qint64> fidRecordsRead;
    mutable bool fidRecordsFromIndex = true;
    // The map of a source with fidsMapped, made on first use; with
    // followFile, first extended by the rows appended past its last FID
    // when the file changed since. Null when the key cannot be read or
    // stopRequested stopped the read (which the next call goes on with).
    // A read goes through `dataset` when given (one the caller leased and
    // reads nothing through meanwhile), else through a lease of its own.
    const FidRecordMap* fidRecords(bool followFile, GDALDataset* dataset = nullptr,
        const std::function<bool()>& stopRequested = {}) const;
    // The FID of a record (not negative) without a locator table: the
    // record itself, or its FID in the map; -1 (OGR's "no FID", which no
    // map holds) for none.
    qint64 fidOfRecord(int record, GDALDataset* dataset = nullptr) const;
};

} // namespace Quillmere::Viewer::FeatureSources

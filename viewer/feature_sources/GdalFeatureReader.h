#pragma once

#include "formats/gdal/GdalSharedVectorDatasets.h"
#include "formats/gdal/GdalTableSystems.h"
#include "viewer/QuillmereViewerExport.h"
#include "viewer/feature_sources/GdalReadCounts.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quillmere::Viewer::FeatureSources {

// One GDAL dataset of a feature source together with what is known of the
// read position of its layers, so that features asked for by FID in
// ascending order are read on in sequence instead of one by one.
//
// Fetching by FID costs a query per feature in some drivers (GeoPackage: a
// prepared SQL statement each, about twenty times a sequential read), while
// render workers and whole-layer reads ask for records in ascending order.
// So when the requested FID lies a little ahead of the last feature read in
// sequence, or near the start of the layer, the reader reads on with
// GetNextFeature. When requests ascend from elsewhere in a GeoPackage or
// SQLite layer, it restarts the sequence there with a filter on the FID
// column. Everything else goes to GetFeature. The FID of every feature read
// in sequence is compared with the one asked for, so a driver whose
// sequential order is not the FID order, or whose read position moved
// behind the reader's back, costs a few reads but never gives a wrong
// feature.
//
// Code that moves a layer's read position otherwise (ResetReading, a spatial
// or attribute filter, its own GetNextFeature loop) calls
// forgetReadPosition() first, which also takes away the reader's own filter.
// Like its dataset, a reader is used by one thread at a time.
//
// A reader of a dataset shared by the readers of all the tables of its file
// (GdalSharedVectorDatasets) is kept with the dataset, not with one source:
// it ends each lease with endSharedRead, which leaves the dataset as an open
// leaves it.
class QUILLMERE_VIEWER_EXPORT GdalFeatureReader
    : public Formats::Common::Gdal::GdalSharedVectorDatasets::Companion
{
public:
    // How far ahead of the read position a request may lie and still be read
    // in sequence: skipping that many features costs about one GeoPackage
    // fetch by FID.
    static constexpr int kReadAheadLimit = 16;

    explicit GdalFeatureReader(GDALDatasetUniquePtr dataset);
    // A reader of a dataset that stays another's (a shared one), which must
    // outlive the reader.
    explicit GdalFeatureReader(GDALDataset& borrowed);
    GdalFeatureReader(const GdalFeatureReader&) = delete;
    GdalFeatureReader& operator=(const GdalFeatureReader&) = delete;
    ~GdalFeatureReader() override;

    GDALDataset* dataset() const { return m_dataset; }

    // Where the reads through this reader are counted (the source that
    // leases it, for the lease's length); none when null. The reader counts
    // on its own and adds what it counted when this changes, so that threads
    // reading side by side do not share a counter per feature.
    void countInto(GdalReadCounts* counts);

    // Whether features of a layer come with their attribute fields. Reads of
    // geometry alone leave them out, so that a shapefile skips its .dbf and a
    // GeoPackage selects two columns; a reader of attributes asks for them
    // again. Changing it restarts the layer's sequential read.
    void readFields(OGRLayer& layer, bool withFields);
    // Features of the layer come with these fields alone (indexes into its
    // definition) and their geometry, for a reader of the layer that moves
    // its read position itself (it calls forgetReadPosition first); the next
    // readFields on the layer puts its own choice back.
    void readOnlyFields(OGRLayer& layer, const std::vector<int>& fieldIndexes);

    // The feature of that FID in the layer (a layer of this reader's
    // dataset), or null when there is none. Any FID but OGRNullFID, negative
    // ones included, is asked of the driver. The caller owns it.
    OGRFeatureUniquePtr featureByFid(OGRLayer& layer, GIntBig fid);

    // The feature at that position of the layer's sequential read (from 0),
    // for a driver that cannot fetch it by FID: read on from the last
    // position read so, from the start only when the position lies behind.
    // Requests in ascending positions thus read the layer once. With
    // expectedFid (not OGRNullFID) a feature of another FID at the position
    // counts the sequence again from its start once. Null past the end, and
    // when `cancelled` (asked every 64 features read) answers true.
    OGRFeatureUniquePtr featureAtPosition(
        OGRLayer& layer, qint64 position, GIntBig expectedFid, const std::function<bool()>& cancelled);

    // The feature of that FID in a layer whose driver cannot fetch a
    // feature by its FID but by reading from the start of the layer (no
    // random read): read on in sequence from the last feature read when the
    // FID lies ahead of it, else from the start of the layer, never through
    // GetFeature. For a layer whose features come in ascending FIDs (which
    // the caller makes sure of), requests in ascending FIDs thus read the
    // layer once. Null when the FID is not there (the read then stops at
    // the first FID past it), and when `cancelled` (asked every 64 features
    // read) answers true.
    OGRFeatureUniquePtr featureInSequence(
        OGRLayer& layer, GIntBig fid, const std::function<bool()>& cancelled);

    // Whether the dataset's driver keeps its FIDs as an SQL table's key
    // (GeoPackage, SQLite): any 64-bit FID is fetched by it, and a filter on
    // the FID column becomes part of the driver's query.
    static bool readsFidsOfSql(GDALDataset* dataset);
    // Whether the dataset's driver reads the whole file as it opens it (to
    // learn its fields and count its features, or to hold them in memory),
    // so that each dataset of the file more reads it once more: GeoJSON and
    // its kin, KML, GML, GPX.
    static bool opensByReadingWholeFile(GDALDataset* dataset);

    // Resets the sequential read of the layer last read (which lets go of
    // its statement) and takes away the reader's own filter.
    void forgetReadPosition();

    // The end of a read (a lease of the dataset ends): a GeoPackage or
    // SQLite dataset lets go of every statement it holds open, and with them
    // of the database's shared lock, so that other programs can write to a
    // file on screen while the viewer is idle; the read position is
    // forgotten. Other drivers keep their read position: they hold no lock.
    void endRead();

    // The end of a lease of a shared dataset, whose next lessee may read
    // any table of the file: besides endRead, the fields left out by this
    // reader are read again, and the layer read by the lessee
    // (`layerIndex`; every layer for -1) keeps no filter and no read under
    // way. Only those layers are touched: a driver of database files reads
    // a table's definition when a filter or field choice is first set on it,
    // which for every table of a file of thousands would cost more than the
    // read.
    void endSharedRead(int layerIndex);

    // Carries a geometry of the table at that dataset index into the layer's
    // system (GdalTableSystems::Conversion), with transformations this reader
    // makes for itself on first need and keeps; false when it cannot.
    bool toLayerSystem(const std::shared_ptr<const Formats::Common::Gdal::GdalTableSystems>& systems,
        int layerIndex, OGRGeometry* geometry);

    // An SQL identifier in double quotes, quotes inside doubled: table and
    // column names come from the file.
    static std::string quotedIdentifier(const char* name);

private:
    enum class Position
    {
        Unknown,
        // Right after ResetReading, unfiltered.
        AtStart,
        // Just past the feature m_lastFid.
        After,
    };

    bool nearStart(GIntBig fid) const;
    // Every field of the layer but these, and the style string, left out.
    static void ignoreFieldsBut(OGRLayer& layer, const std::vector<int>& kept);
    // Starts the sequence of m_layer at its first feature.
    void startOver();
    // Starts the sequence of m_layer at the FID, where the driver can do
    // that cheaply; false where it cannot.
    bool startAt(GIntBig fid);
    // Reads on from the current position until the feature of that FID
    // comes; null when it does not come within `limit` features more (any
    // number for a negative limit), when a feature comes out of ascending
    // order, and when `cancelled` (asked every 64 features) answers true.
    OGRFeatureUniquePtr readOnTo(
        GIntBig fid, qint64 limit = kReadAheadLimit, const std::function<bool()>& cancelled = {});

    GDALDatasetUniquePtr m_owned;
    GDALDataset* m_dataset = nullptr;
    // The layer that the state below is about.
    OGRLayer* m_layer = nullptr;
    Position m_position = Position::Unknown;
    GIntBig m_lastFid = OGRNullFID;
    // FID of the first feature of m_layer in sequence, once seen.
    GIntBig m_firstFid = OGRNullFID;
    // The FID asked for last.
    GIntBig m_lastRequested = OGRNullFID;
    // Position in m_layer's unfiltered sequence of the feature the next
    // GetNextFeature gives; -1 when unknown.
    qint64 m_nextPosition = -1;
    // The reader has set a filter on m_layer's FID column.
    bool m_filtered = false;
    // A feature read past the one asked for, kept for the next request,
    // which often asks for just that one.
    OGRFeatureUniquePtr m_readAhead;
    // Layers read without their attribute fields.
    std::vector<OGRLayer*> m_withoutFields;
    // Layers read with some of their fields (readOnlyFields).
    std::vector<OGRLayer*> m_someFields;
    GdalReadCounts* m_counts = nullptr;
    GdalReadCounts::Snapshot m_counted;
    // The next feature of m_layer's sequence, counted.
    OGRFeatureUniquePtr nextFeature();
    // The transformations of the tables in another system than the layer's.
    Formats::Common::Gdal::GdalTableSystems::Conversion m_conversion;
};

} // namespace Quillmere::Viewer::FeatureSources

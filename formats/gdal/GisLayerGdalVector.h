#pragma once

#include "core/layers/GisLayerVector.h"
#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GdalFieldCapacities.h"
#include "formats/gdal/GdalVectorDatasetEdits.h"
#include "formats/gdal/GdalVectorProvider.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <gdal_priv.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class GDALDataset;

namespace Quillmere::Formats::Common::Gdal {

// The vector layer over one dataset read through GDAL, base of every vector
// file format class. Opening reads metadata only (shape type, attribute
// definitions, extent, feature count) of the selected GDAL layers: features
// stay in the file. The viewer's feature source reads their geometry; this
// class answers attribute questions by reading the dataset (by feature id
// where the format keeps them, else by a scan), numbering features by row as
// GdalVectorRowScan does (id = row + 1), and keeps
// undoable edits of dataset rows as pending edits.
//
// No GDAL handle outlives a call: every open and every scan opens the dataset
// (path translated for workbooks and GTFS feeds, CSV files with their open
// options, see openGdalVectorDataset) and closes it before returning. Save
// one: the open of a table of a GeoPackage or SQLite file of several tables
// leases the file's shared datasets (GdalSharedVectorDatasets), and the
// loaded layer holds them, so that the loads of the file's other tables (a
// project naming each as a layer) lease the same dataset instead of opening
// the file again. They go with the last layer or feature source holding them.
//
// Threads: opening, closing and the settings run on one thread (the GUI or
// the loader). The attribute queries are const and may run on render workers
// at once, each with its own dataset handle; the column cache has the base's
// mutex. Pending edits are one immutable snapshot, replaced whole under a
// lock, so a reader sees either the edits before a change or those after it,
// never a table being changed, and a geometry it reads stays alive while it
// holds the snapshot.
//
// Format classes hand their format name and load channel to the constructor
// and override the hooks declared last; the order of the virtual operations
// is binding.
class QUILLMERE_FORMATS_EXPORT GisLayerGdalVector : public Core::Layers::GisLayerVector
{
public:
    // Percentages 0 to 100.
    using ProgressCallback = std::function<void(int)>;

    // Closed, source layer index -1 (every layer), no pending edits; the
    // provider is named "gdal-vector:<formatName>". The format name is a
    // lower-case key ("shapefile", "geopackage", "csv"); the load channel
    // receives the load metric of each open, none when empty.
    GisLayerGdalVector(QString path, QString formatName, QString loadMetricsChannel);
    ~GisLayerGdalVector() override;

    // False when the layer names a write-back driver that cannot write here
    // (GDAL lacks it, or only reads the format, as with OGR_VRT) or no
    // sidecars for it: such a layer refuses an edit session up front instead
    // of failing at its commit after the user has edited. A layer naming no
    // driver is refused at its commit; the read-only format classes refuse
    // edits themselves.
    bool canEdit() const override;
    // Why a commit, which rewrites the file through a copy, would lose
    // something the file holds that the copy cannot carry; empty when it
    // loses nothing known. A layer with a reason cannot be edited (canEdit).
    // Today: a KML file with styles (<Style>, <StyleMap>) where GDAL has no
    // LIBKML driver, as its plain KML driver neither reads nor writes them.
    QString rewriteLossReason() const;
    // Why canEdit is false, for the host to be told; empty when it is true.
    // A table of a database file is edited in place, so a view, or a table
    // GDAL cannot update, add to and delete from, is not editable; a file
    // rewritten through a copy is not editable where the copy would lose
    // something it holds (rewriteLossReason).
    QString editRefusal() const;
    // Times the process has read a dataset's folder to find the files of a
    // dataset (commits and saves do); tests read it to see what a question
    // about many layers costs.
    static qint64 datasetFolderListings();
    // openMetadataOnly without progress.
    void open() override;
    // Back to the closed, empty state (shapes, definitions, the attribute
    // value cache, the metadata extent and the shape type cleared); pending
    // edits stay.
    void close() override;
    const Core::Layers::Providers::GisLayerProvider* layerProvider() const override;
    Core::Layers::Providers::GisLayerProvider* layerProvider() override;

    // The three attribute queries number rows as a commit writes them: the
    // dataset's rows first, then the in-memory shapes (added while editing)
    // in their order, so with n rows in the file, row n is the first shape.
    // A row of the file answers with the file's values and its pending edits,
    // a shape with its own attributes; the pending edits never reach a shape,
    // as the commit applies them to file rows only. Rows stay where they are
    // until the commit: a deleted row keeps its number and answers nothing.
    // An unreachable dataset, a missing row or field give an empty or invalid
    // result (while shapes are held, an unreachable dataset leaves no row
    // placed, the shapes' included); the workbook translation's exceptions
    // pass through.
    //
    // attributesForRow(id - 1), through the virtual rowIndexForFeatureId.
    Core::Shapes::GisAttributes attributesForFeatureId(int featureId) const override;
    // Every field of the row's feature, with the row's pending attribute edit
    // laid over it; empty for a negative or deleted row. Reads the row's
    // block by feature id where the format keeps them (a GeoPackage, SQLite;
    // see keptRowAttributes), else the dataset up to the row.
    Core::Shapes::GisAttributes attributesForRow(int row) const override;
    // The row's value of a field (name trimmed): the pending attribute edit
    // when it names the field exactly, else the file's value, found by GDAL
    // without regard to case. The first question about a field reads the
    // whole column in one pass and caches it under the case-folded name, so
    // later rows cost a lookup. A shape's value is looked up as
    // GisLayerVector does (the exact name, else one differing in case).
    // Invalid for a negative or deleted row, an empty name, a field no
    // selected layer has, or a row beyond the last.
    QVariant attributeValueForRow(int row, const QString& fieldName) const override;

    // Hooks of the format classes.
    //
    // The row a feature id addresses: id - 1 (negative for ids below 1).
    virtual int rowIndexForFeatureId(int featureId) const;
    // Size of the file at path() in bytes, 0 when it cannot be read.
    virtual qint64 sourceByteSize() const;
    // The GDAL driver that writes the format back; empty for read-only formats.
    virtual QString writebackDriverName() const;
    // Suffixes (with their dot) of the files of one dataset of the format.
    virtual QList<QString> writebackSidecars() const;
    // The GDAL layer name for a dataset written at the path: its complete
    // base name (a copy keeps a source layer's own name, copyVectorDataset).
    virtual QString writebackLayerName(const QString& path) const;
    // Called after the dataset at the path was written back; nothing here.
    virtual void afterWriteback(const QString& path) const;

    void open(const ProgressCallback& progress);
    // The flag is not used.
    void open(const ProgressCallback& progress, bool);

    // Reads the metadata of the selected GDAL layers, without features:
    // shape type (0 when layers disagree), attribute definitions (the first of
    // each name ignoring case, across layers), extent (computed by GDAL for
    // formats that store none), and a feature count for the load metric.
    // Starts from a cleared layer and leaves it open, reporting progress 0 and
    // 100. Throws std::runtime_error "Cannot open vector metadata with GDAL:
    // <path>" (with GDAL's message in parentheses when it gave one) or "Vector
    // dataset has no readable GDAL layer: <path>", after which the layer stays
    // cleared and its open flags keep their earlier values.
    void openMetadataOnly(const ProgressCallback& progress);

    // For a load that opens the layer's feature source right after
    // openMetadataOnly (both flags hold for the next open alone):
    // - setKeepLoadDataset: the dataset that open read, when opened for this
    //   layer alone (not one of a file's shared datasets), is kept with its
    //   layers as opened, for the source to read on with through
    //   takeLoadDataset, instead of being closed: a driver whose open reads
    //   the whole file (GeoJSON, KML, GML ...) then reads it once for both.
    //   Dropped by close() and by the next open when not taken.
    // - leaveExtentToFeatureSource: an extent the format does not store is
    //   not computed by reading every feature (but for tables in several
    //   systems); extentAwaitsFeatureSource then tells the caller to set it
    //   (setMetadataExtent) from a source that knows every feature's bounds
    //   once open (its locator table).
    void setKeepLoadDataset(bool keep);
    GDALDatasetUniquePtr takeLoadDataset();
    void leaveExtentToFeatureSource();
    bool extentAwaitsFeatureSource() const { return m_extentAwaitsSource; }

    // Commits the edit session like commitEdit, reporting progress 0 to 100
    // to the callback (kept only for this call): the pending provider edits
    // and the in-memory shapes are written into the dataset through
    // temporary files and a swap (saveGdalVectorAs), the layer is reopened
    // from the new dataset, and the session ends. Events "commit.start",
    // "commit.end" and "commit.error" go to the channel "vector.writeback".
    // False, with the session still open, when the layer is not editing or
    // the write fails; the dataset is then as it was. Once the new dataset
    // is in place the pending edits, in-memory shapes and undo history are
    // cleared at once, so a reopen that fails afterwards (false as well)
    // cannot have them written a second time.
    bool commitEditWithProgress(const ProgressCallback& progress);

    // Writes the layer as a dataset of the driver at the path: the dataset as
    // it is when nothing is pending, else a copy with the pending edits and
    // the in-memory shapes applied; a new dataset from the in-memory shapes,
    // in the layer's system (coordinateSystemToWrite), when the layer's own
    // file does not exist. A copy keeps each dataset layer's own spatial
    // reference. Saving to the layer's own
    // file with nothing pending writes nothing. Every write goes to temporary
    // names beside the target (writebackTempPath) and is then moved into
    // place (replaceDatasetSidecars), so the target is either the old dataset
    // or the complete new one. afterWriteback runs for the temporary dataset
    // and then for the target. Progress 0 to 100. The layer itself (path,
    // pending edits, shapes) is not changed. Throws std::runtime_error; a
    // path whose files GDAL could not name whole, also under the temporary
    // names (GdalDatasetStaging::gdalCanName), is refused before anything
    // is touched.
    void saveGdalVectorAs(const QString& path, const QString& driverName, const QList<QString>& sidecars,
        const ProgressCallback& progress) const;
    // The temporary name a write to the path goes to: the same folder and
    // complete base name, ".__quillmere_edit_tmp", then the suffix.
    QString writebackTempPath(const QString& path) const;
    // Puts the dataset written at tempPath in place of the one at targetPath.
    // Files (or, for folder datasets, folders) named by the complete base name
    // and a sidecar suffix (its case ignored) are matched exactly by base name,
    // so Roads.shp never touches roads.shx. The old files move to backup
    // names first, the new ones are renamed into place and synced, and the
    // backups go last; any failure moves everything back and throws
    // "Cannot replace vector sidecar: <path>". Old companions the new dataset
    // lacks go too when it has several files, so no stale index or encoding
    // file pairs with it; a single-file dataset leaves other files sharing its
    // base name (x.json beside x.geojson) alone.
    void replaceDatasetSidecars(
        const QString& tempPath, const QString& targetPath, const QList<QString>& sidecars) const;
    // Removes the files and folders of the dataset at the path named by the
    // sidecar list (suffix case ignored); missing ones are no error.
    void cleanupWritebackTemp(const QString& path, const QList<QString>& sidecars) const;

    QString formatName() const { return m_formatName; }
    QString loadMetricsChannel() const { return m_loadMetricsChannel; }

    // ---- Coordinate system ----------------------------------------------
    //
    // A layer is in the system its data declares: at each open the spatial
    // reference of the first selected GDAL layer that has one (by its EPSG
    // code when GDAL finds one, else by its WKT) becomes the layer's system.
    // Until then, and for data that declares none, the layer has the default
    // its format class gives it (EPSG:4326 for most). A system given to the
    // layer from outside (GisLayer::setCoordinateSystem, as a host does to
    // say what the data really is) stays: opens no longer change it.
    //
    // The default, taken at once. For the format classes' constructors.
    void setDefaultCoordinateSystem(std::shared_ptr<const Core::CoordinateSystems::CoordinateSystem> system);
    // The system the data declares, taken unless the layer's system was
    // given from outside; null changes nothing. A value equal to the current
    // one keeps the current object, which readers on other threads may hold.
    // Opening calls it; the shapefile class calls it with its .prj.
    void takeDataCoordinateSystem(std::shared_ptr<const Core::CoordinateSystems::CoordinateSystem> system);
    // The system a dataset written from the layer declares: the layer's own,
    // except that a layer with only the default (its data names none) writes
    // none, as it read none.
    const Core::CoordinateSystems::CoordinateSystem* coordinateSystemToWrite() const;

    // The GDAL layer the layer reads, by dataset index; negative (the
    // default, -1) reads every layer. Takes effect at the next open and in
    // every later scan; not checked.
    int sourceLayerIndex() const { return m_sourceLayerIndex; }
    void setSourceLayerIndex(int index)
    {
        m_sourceLayerIndex = index;
        m_fileRowCount.store(-1);
        forgetKeptRows();
    }

    // ---- Pending edits of dataset features ------------------------------
    //
    // Features of the dataset cannot be changed in memory, so their edits wait
    // in three tables keyed by row (deleted rows, attribute edits, replacement
    // geometries) until a commit writes them. A deleted row has no other edit;
    // an attribute edit is never empty and replaces an earlier one of its row
    // whole. Feature ids map to rows through the virtual rowIndexForFeatureId.
    //
    // Each entry point pushes one undoable command through
    // executeEditCommand and returns whether it was pushed: false while the
    // layer is not editing, for a feature id below 1 or one that maps to no
    // row, an empty attribute hash, a null geometry, or an edit (or a second
    // deletion) of a deleted row. A refused command changes nothing.
    bool setProviderFeatureAttributesEdit(int featureId, const Core::Shapes::GisAttributes& attributes);
    bool deleteProviderFeatureEdit(int featureId);
    bool setProviderFeatureGeometryEdit(int featureId, std::unique_ptr<Core::Shapes::GisShape> shape);

    // Queries of the current tables, for the thread that edits. Code on other
    // threads (drawing) takes providerEditSnapshot() once per pass instead:
    // the geometry pointers below stay valid only until the row's entry is
    // replaced, removed or cleared.
    bool hasProviderEditChanges() const;
    // False for a negative row.
    bool isProviderRowDeleted(int row) const;
    bool isProviderFeatureDeleted(int featureId) const;
    // The row's pending geometry, not owned; null without one.
    const Core::Shapes::GisShape* providerRowGeometryEdit(int row) const;
    // Whether the row is deleted, and its pending attribute edit (empty
    // without one), read together. Any thread: unlike a snapshot, it leaves
    // the next edit nothing to copy.
    struct ProviderRowEdit
    {
        bool deleted = false;
        Core::Shapes::GisAttributes attributes;
    };
    ProviderRowEdit providerRowEdit(int row) const;
    const Core::Shapes::GisShape* providerFeatureGeometryEdit(int featureId) const;

    // The pending edits as they stand: a snapshot that no later edit changes.
    // Readers on other threads take one per pass and read everything from it.
    // The edits are changed in place while no snapshot is out; after one was
    // taken, the next change of each table copies that table first (once,
    // whether or not the holder still reads it), so an edit costs what it
    // changes and a pass of a reader at most one copy of the tables.
    std::shared_ptr<const GdalVectorDatasetEdits> providerEditSnapshot() const;
    // Features GDAL handed to the attribute queries so far (rows, ids and
    // columns read): a work count for tests of how attribute reads scale.
    qint64 attributeFeaturesRead() const;
    // Rows read so far for the feature ids of the layer's rows (at the first
    // edit, or before another layer of this process writes the dataset): a
    // work count for tests that an open reads none.
    qint64 featureKeyRowsRead() const;
    // Entries of pending-edit tables copied so far by the layer's edits: a
    // work count for tests of how edits scale.
    qint64 providerEditEntriesCopied() const;
    // A copy of the current snapshot (implicitly shared, not deep), with the
    // layer's source layer index, for the writer.
    GdalVectorDatasetEdits providerDatasetEdits() const;

    // Empties the three tables and the attribute-value cache.
    void clearProviderEditChanges();

    // Whether the dataset's files are no longer those the layer last read
    // without pending edits (another program, or another layer over the
    // same files, wrote them since): the rows the layer numbers are then
    // of an older version, and it has to be opened again to number the
    // new one. One stat per file; false for a format that is not written
    // back.
    bool datasetChangedSinceRead() const;
    // Whether a commit could place every pending edit on its feature: the
    // dataset is the one read, or each edit recorded the id of its feature
    // where the format keeps ids. False exactly when a commit would be
    // refused for a dataset changed meanwhile; such edits can never be
    // written, and only a new read of the dataset lets the layer commit
    // again.
    bool pendingEditsPlaceable() const;
    // The row the layer's read gave the feature (dataset layer index, FID),
    // where the layer keeps every row's feature id from its read: -1 when no
    // row showed that feature. The ids are read on the first need while the
    // dataset is still the one the layer read. Nothing where no such ids are
    // kept (another format, a read that failed, a dataset another program
    // changed before they were read); a reader then numbers the rows by a
    // scan.
    // Whoever maps a feature found elsewhere (a hit on the map) to a row to
    // edit asks here first, so that the edit lands on that feature even when
    // the file changed since the layer read it. The thread that edits only.
    std::optional<int> rowOfReadFeature(int layerIndex, qint64 fid) const;

    // Why the file cannot hold a value of an attribute edit, as
    // "field=<name>;why=<text>" for the first such value; empty when a
    // commit would write every value as given (GdalFieldCapacities). Text
    // beyond what the field holds, text that is no date, time or number in
    // such a field, a character the file's declared encoding lacks. The
    // fields are read from the dataset once per open; a dataset that cannot
    // be opened refuses nothing here (its commit fails).
    QString attributeEditRefusal(const Core::Shapes::GisAttributes& attributes) const;

    // The changes the edit commands make and take back. Each fails, changing
    // nothing, while the layer is not editing or when the feature id maps to
    // no row; each success advances the content revision, and the attribute
    // and delete operations also empty the attribute-value cache (geometry
    // edits leave the cached columns valid). The out-parameters may be null;
    // they receive what the row held before, for the matching restore.
    //
    // Sets the row's attribute edit; fails for an empty hash or a deleted row.
    bool applyProviderFeatureAttributesEdit(int featureId, const Core::Shapes::GisAttributes& attributes,
        bool* hadPreviousEdit, Core::Shapes::GisAttributes* previousAttributes);
    // Puts back the earlier edit, or removes the row's edit when it had none;
    // fails for a deleted row.
    bool restoreProviderFeatureAttributesEdit(
        int featureId, bool hadPreviousEdit, const Core::Shapes::GisAttributes& previousAttributes);
    // Deletes the row, dropping its attribute and geometry edits; fails when
    // it is deleted already.
    bool applyProviderFeatureDeleteEdit(int featureId, bool* hadAttributeEdit,
        Core::Shapes::GisAttributes* previousAttributes, bool* hadGeometryEdit,
        std::shared_ptr<const Core::Shapes::GisShape>* previousGeometry);
    // Takes the deletion back and puts back the two edits it dropped.
    bool restoreProviderFeatureDeleteEdit(int featureId, bool hadAttributeEdit,
        const Core::Shapes::GisAttributes& previousAttributes, bool hadGeometryEdit,
        std::shared_ptr<const Core::Shapes::GisShape> previousGeometry);
    // Gives the row the shape (owned from here on) as its geometry; fails for
    // a null shape or a deleted row.
    bool applyProviderFeatureGeometryEdit(int featureId, std::unique_ptr<Core::Shapes::GisShape> shape,
        bool* hadPreviousEdit, std::shared_ptr<const Core::Shapes::GisShape>* previousGeometry);
    // Puts back the earlier geometry edit, or removes the row's edit when it
    // had none; fails for a deleted row.
    bool restoreProviderFeatureGeometryEdit(
        int featureId, bool hadPreviousEdit, std::shared_ptr<const Core::Shapes::GisShape> previousGeometry);

protected:
    // The commit described at commitEditWithProgress; reached through
    // GisLayer::commitEdit.
    bool commitEditCore() override;

    // Pending edits start empty with every session, and a rollback ends with
    // them empty whatever the undo stack did.
    bool beginEditCore() override;
    bool rollbackEditCore() override;

    // Puts new pending edits in place of the current ones in one step. The
    // old snapshot lives on while readers hold it.
    void replaceProviderEdits(GdalVectorDatasetEdits edits);

private:
    // A feature of the dataset: its layer's dataset index and its id.
    using FeatureKey = std::pair<int, qint64>;

    // ---- Rows of tables keyed by feature id ---------------------------------
    //
    // Where feature ids stay with their features (m_keepsFeatureIds), the
    // file's rows are found by id: one pass reads the id of every row (the
    // fields left unread), and a row is then read in its block of
    // kKeptRowBlock rows by one statement over their ids. The last
    // kKeptRowBlocks blocks are kept, so reading every row in order reads
    // the file about twice in all, and one row costs one block. Forgotten at
    // every open, close and change of the source layer index.
    struct KeptRow
    {
        // False where the rows are not kept (another format, a dataset that
        // cannot be read): the caller reads by a scan.
        bool answered = false;
        // False for a row beyond the file's last.
        bool present = false;
        Core::Shapes::GisAttributes attributes;
    };
    KeptRow keptRowAttributes(int row) const;
    // The file values of the rows of the block, without pending edits;
    // nothing when the dataset cannot be read or a row's feature is gone.
    // With m_keptRowsMutex held.
    std::optional<std::vector<Core::Shapes::GisAttributes>> readRowBlock(int block) const;
    void forgetKeptRows() const;

    // One column of file values, one per row, for a field name; nothing when
    // the dataset cannot be opened.
    std::optional<QList<QVariant>> readColumn(const QString& fieldName) const;
    // The number of rows the dataset has, where the layer's in-memory shapes
    // start; -1 when the dataset cannot be opened. Counted by the first scan
    // that reads to the end (a column read, or a scan of its own) and kept
    // until the next open, close or change of the source layer index: the
    // file changes only through a commit, which reopens.
    int fileRowCount() const;
    void rememberFileRowCount(int rows) const { m_fileRowCount.store(rows); }
    // Drops the fields read for attributeEditRefusal: the next open may
    // read another file.
    void forgetFieldCapacities() const;
    // The row an edit of the feature may change: -1 while the layer is not
    // editing or when the id names no row.
    int editableRow(int featureId) const;
    // Tells readers the content changed after a change of the pending edits.
    void providerEditsChanged(bool attributesChanged);
    // The pending edits to change in place, with the edits mutex held and on
    // the thread that edits: a new object sharing the tables when a snapshot
    // of the current one was handed out.
    GdalVectorDatasetEdits& editsToChange();
    // The table of the edits to change, copied first when a snapshot may
    // share it (its bit in m_lentTables); with the edits mutex held.
    template <typename Table>
    Table& ownedTable(Table& table, unsigned tableBit);
    // Puts back what reportPreviousEdit reported for the row: the earlier
    // entry, or none.
    template <typename Value>
    void restoreEntry(QHash<int, Value>& table, unsigned tableBit, int row, bool hadEdit, Value previous);

    // ---- The dataset as the layer read it ---------------------------------
    //
    // A commit applies each edit to the feature it was made on. Rows are
    // numbered by reading the file, so they name the same features only in
    // the file the layer read: the layer keeps the state of the dataset's
    // files (name, size, modification time to the nanosecond, device and
    // inode) from its last open without pending edits, and a write from the
    // layer compares it with the files as they are then. Where the format
    // keeps feature ids with their features (a GeoPackage, SQLite), the layer
    // also reads the id of each row's feature while the files are still those
    // it read (at the first edit, or when another layer of this process is
    // about to write them), each edit records the id of its row's feature
    // from there, and a changed file is written by those ids; any other
    // changed dataset, and one changed before the ids were read, is refused,
    // leaving files and edits as they are.
    //
    // The state of the dataset's files now (each file's FileStamp, without
    // the change time); empty when it has none.
    QStringList datasetFileState() const;
    // The feature id of the row's feature for the edits to record, from the
    // ids the layer read with its rows (read now if the file is still the one
    // it read); nothing for a format without kept ids, a row already
    // recorded, a row the layer never saw, or ids not read before the file
    // changed.
    std::optional<FeatureKey> featureKeyToRecord(int row);
    // The pending edits to write from the dataset as it now is: by row when
    // it is unchanged, by recorded feature id when only those are sure.
    // Throws std::runtime_error when another program changed the dataset
    // and the edits cannot be placed for sure.
    GdalVectorDatasetEdits editsToWrite() const;

    // At the last open: the state of the files and whether every selected
    // layer keeps its feature ids.
    QStringList m_readFileState;
    bool m_keepsFeatureIds = false;
    // The shared datasets of the file of several tables the layer was loaded
    // from (a GdalSharedVectorDatasets::Pool), held while it is open.
    std::shared_ptr<void> m_sharedDatasets;
    // What the load asked of the next open, and the dataset kept for it.
    bool m_keepLoadDataset = false;
    bool m_extentLeftToSource = false;
    bool m_extentAwaitsSource = false;
    GDALDatasetUniquePtr m_loadDataset;
    // The feature (dataset layer index, feature id) of the first rows, as
    // the layer read them, and whether they are all of its rows. A table
    // whose rows are a run of ids (1..n, the usual GeoPackage) is kept as
    // its first key and length, anything past the run key by key.
    class RowFeatureKeys
    {
    public:
        std::size_t size() const { return m_runRows + m_rest.size(); }
        std::optional<FeatureKey> at(std::size_t row) const;
        // The row of the key, -1 for none; the rows past the run are
        // sorted by key on the first call.
        int rowOf(const FeatureKey& key) const;
        void append(const FeatureKey& key);
        void clear() { *this = RowFeatureKeys(); }
        bool complete = false;

    private:
        FeatureKey m_runFirst { -1, 0 };
        std::size_t m_runRows = 0;
        std::vector<FeatureKey> m_rest;
        mutable std::vector<std::pair<FeatureKey, int>> m_restByKey;
    };
    // Reading them decides each row by its feature's geometry, a read of the
    // whole table: an open does not read them, as most opens never edit.
    // They are read at the first need (an edit, a feature found on the map
    // mapped to its row) while the files are still those the open read, and
    // before any layer of this process writes the files (a commit or a save
    // over them from another map), so that an edit lands on the feature its
    // row showed even when that map renumbered the rows. A change by another
    // program before the first need leaves them unread: edits then have no
    // id and such a commit is refused. Cleared at each open without pending
    // edits, kept (not read again) while edits are pending.
    //
    // The mutex guards the ids and the copies of the open's file state and
    // id keeping below, which the thread of another layer's write reads. A
    // thread holding it never waits for the registry of layers (the other
    // order is taken by such a write), so the two cannot deadlock.
    mutable QMutex m_featureKeysMutex;
    mutable RowFeatureKeys m_featureKeys;
    QStringList m_keysFileState;
    bool m_keysKept = false;
    mutable std::atomic<qint64> m_featureKeyRowsRead { 0 };
    // The ids of every row, read now unless they are, when the files are
    // still those of m_keysFileState before and after the read; whether they
    // are there. With m_featureKeysMutex held.
    bool haveFeatureKeysLocked() const;
    // The feature of each row (ids only, the fields left unread).
    RowFeatureKeys readFeatureKeys(GDALDataset& dataset) const;
    // Before a write over `target`: every other layer of this process over
    // that file that keeps feature ids reads them now, while the file is the
    // one it read (haveFeatureKeysLocked).
    void takeFeatureKeysOfLayersOver(const QString& target) const;

    // The system this class gave the layer (the default or the data's), and
    // whether it came from the data; a layer whose system is another object
    // had it given from outside.
    std::shared_ptr<const Core::CoordinateSystems::CoordinateSystem> m_assignedCoordinateSystem;
    bool m_assignedFromData = false;
    GdalVectorProvider m_provider;
    // Set only while commitEditWithProgress runs.
    ProgressCallback m_commitProgressCallback;
    QString m_formatName;
    QString m_loadMetricsChannel;
    int m_sourceLayerIndex = -1;
    // -1 while not known; read and set by the attribute queries on any thread.
    mutable std::atomic<int> m_fileRowCount { -1 };
    // The kept rows (see keptRowAttributes), read and set by the attribute
    // queries on any thread under the mutex.
    static constexpr int kKeptRowBlock = 1024;
    static constexpr std::size_t kKeptRowBlocks = 16;
    struct KeptRowBlock
    {
        int block = 0;
        std::vector<Core::Shapes::GisAttributes> rows;
    };
    mutable QMutex m_keptRowsMutex;
    mutable std::optional<std::vector<FeatureKey>> m_keptRowKeys;
    mutable std::deque<KeptRowBlock> m_keptRowBlocks;
    mutable std::atomic<qint64> m_attributeFeaturesRead { 0 };
    // What the file's fields hold, read on the first attribute edit after an
    // open; null until then. Under the same lock, why the selected tables of
    // a database file cannot be written in place (empty when they can),
    // asked of GDAL the first time after an open.
    mutable QMutex m_fieldCapacitiesMutex;
    mutable std::shared_ptr<const GdalFieldCapacities> m_fieldCapacities;
    mutable std::optional<QString> m_tableWriteRefusal;

    // ---- Edits written in place ------------------------------------------
    //
    // A GeoPackage or an SQLite file takes a commit into its own tables in
    // one transaction (GdalVectorDatasetWriter::update), instead of a copy
    // of the whole file: everything else in it stays as it was and its
    // triggers fire.
    //
    // Why the selected tables cannot be written in place; empty for a table
    // that can be, and for a dataset of another kind.
    QString tableWriteRefusal() const;
    // The pending edits with the feature id of every edited row: those the
    // edits recorded, the others numbered in the file as the layer read it.
    // Throws std::runtime_error when the file changed and a row cannot be
    // placed for sure.
    GdalVectorDatasetEdits editsByFeatureId() const;
    void writeEditsInPlace(const QString& target, const ProgressCallback& progress) const;
    // Has SQLite put the file back as it was before a write that was cut
    // short inside its transaction, whose journal is left beside it.
    void rollBackInterruptedWrite() const;
    // Guards the pointer and the object: changes are made in place, under
    // the lock, only while no snapshot shares what they change.
    mutable QMutex m_pendingEditsMutex;
    std::shared_ptr<GdalVectorDatasetEdits> m_pendingEdits;
    // Whether a snapshot of m_pendingEdits was handed out, and which of its
    // tables one may still share.
    mutable bool m_pendingEditsLent = false;
    mutable unsigned m_lentTables = 0;
    std::atomic<qint64> m_providerEditEntriesCopied { 0 };
};

} // namespace Quillmere::Formats::Common::Gdal

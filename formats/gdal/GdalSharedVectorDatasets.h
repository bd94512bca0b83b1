#pragma once

#include "core/common/FileStamp.h"
#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GdalSlotPool.h"

#include <QByteArray>
#include <QString>
#include <gdal_priv.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace Quillmere::Formats::Common::Gdal {

// The read datasets of a database file of tables (a GeoPackage, an SQLite
// file), shared by every reader of any of its tables: the loads of layers
// over its tables and their feature sources. GDAL's open of such a file
// reads the list of all its tables and makes an object for each, so a
// project naming each of its n tables as a layer, each opening the file on
// its own, took n opens of O(n) each and kept n whole copies of the file's
// table list open (1,000 tables: minutes and gigabytes).
//
// A GDAL dataset must not be used by two threads at once: each read leases
// one (GdalSlotPool) and gives it back as an open leaves it (no read under
// way, no filter, no field ignored; the lessee clears what it set), so that
// the next lessee, reading any table, finds it as new. Two threads reading
// at once get two datasets.
//
// The datasets of a file are those of the file as it was when its pool was
// made: its stamps, those of its write-ahead log and rollback journal, and
// its database header (whose change counter moves with every commit). A
// reader that starts on a file changed or replaced since (another program's
// write, a commit of the layer's own edits) gets a new pool, which opens the
// file anew; readers that started before keep theirs. Idle datasets count in
// the process's budget of open files, which may close them like those of
// any pool; they are opened again when next asked for.
class QUILLMERE_FORMATS_EXPORT GdalSharedVectorDatasets
{
public:
    // What a reader keeps with a dataset between its leases (the viewer's
    // read positions), made by the first reader that needs it; closed
    // before the dataset.
    class Companion
    {
    public:
        virtual ~Companion() = default;
    };

    // One open dataset of the file, with its companion.
    class Item
    {
    public:
        explicit Item(GDALDatasetUniquePtr dataset);
        ~Item();
        Item(const Item&) = delete;
        Item& operator=(const Item&) = delete;

        GDALDataset* dataset() const { return m_dataset.get(); }
        Companion* companion() const { return m_companion.get(); }
        void setCompanion(std::unique_ptr<Companion> companion) { m_companion = std::move(companion); }
        // Called by a lessee done with the dataset, before it gives it back:
        // the dataset of a file of one table lets go of SQLite's cache of
        // the file's pages. A process may hold hundreds of them idle (a
        // GeoPackage per layer), each with a cache of the pages its reads
        // went through; the next read takes them from the system's file
        // cache again. A file of several tables keeps its cache: its layers
        // read it in turn, and each first read of a table scans the schema
        // held there.
        void settleIdle();

    private:
        GDALDatasetUniquePtr m_dataset;
        std::unique_ptr<Companion> m_companion;
        const bool m_oneTable;
    };

    using Lease = GdalSlotPool<Item>::Lease;

    // The datasets of one file in one state.
    class QUILLMERE_FORMATS_EXPORT Pool
    {
    public:
        Pool(QString datasetName, std::vector<Core::Common::FileStamp> stamps, QByteArray header);
        Pool(const Pool&) = delete;
        Pool& operator=(const Pool&) = delete;

        const QString& datasetName() const { return m_datasetName; }

        // An idle dataset, or one opened now (openTranslatedGdalVectorDataset,
        // one open at a time in the process: the drivers of database files
        // change the C locale while they open); empty when the open fails,
        // with GDAL's error state telling why. The pool must outlive the
        // lease.
        Lease lease();

        // Datasets waiting idle now.
        std::size_t idleCount() const { return m_slots.idleCount(); }

    private:
        friend class GdalSharedVectorDatasets;
        bool isOf(const std::vector<Core::Common::FileStamp>& stamps, const QByteArray& header) const
        {
            return stamps == m_stamps && header == m_header;
        }

        GdalSlotPool<Item> m_slots;
        // How long the last open of the file took.
        std::atomic<qint64> m_openNanoseconds { 0 };
        const QString m_datasetName;
        const std::vector<Core::Common::FileStamp> m_stamps;
        const QByteArray m_header;
    };

    // Leaves a table of a shared dataset as an open finds it, for the next
    // lessee: no filter, no read under way (an unfinished statement would
    // hold the file's read lock).
    static void leaveTableAsOpened(OGRLayer& layer);

    // Whether readers of this dataset name share their datasets: a regular
    // file named as a GeoPackage or SQLite file. Other files (a shapefile, a
    // GeoJSON file, a workbook's virtual dataset) hold one table, or are
    // read by drivers that keep no statement open between reads; their
    // readers open their own, as always.
    static bool sharesDatasetsOf(const QString& datasetName);

    // The pool of the file as it is now: the one a reader still holds if the
    // file has not changed since, else a new one. A pool and its datasets go
    // with their last reader (a layer's feature source holds it while it is
    // open): a load alone leaves no file open behind it.
    static std::shared_ptr<Pool> poolOf(const QString& datasetName);

    // The lock that opens by drivers changing the C locale (GeoPackage,
    // SQLite: SpatiaLite's set-up) take: two such opens at once corrupt it.
    static std::mutex& localeChangingOpens();
};

} // namespace Quillmere::Formats::Common::Gdal

#pragma once

#include "formats/QuillmereFormatsExport.h"

#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

class GDALDataset;

namespace Quillmere::Formats::Common::Gdal {

// The share of the process's file descriptors that idle datasets of all
// pools together may hold (GdalSlotPool). Every layer keeps datasets open
// between reads so that the next read skips the open; a project of
// thousands of layers would keep thousands of files open that way and leave
// the process (and its host) none for anything else. Past the budget the
// least recently used idle datasets, of whichever pool, are closed; their
// pools open them again when they are next read.
//
// Counted in files a dataset holds (a shapefile's .shp, .shx and .dbf are
// three), as its owner weighs it when it opens it.
class QUILLMERE_FORMATS_EXPORT GdalOpenFileBudget
{
public:
    class Holder;

    // An idle dataset of a holder, as the budget sees it when it chooses what
    // to close.
    struct IdleEntry
    {
        // When it was last given back (GdalOpenFileBudget::nextTick).
        quint64 tick = 0;
        Holder* holder = nullptr;
        std::size_t slot = 0;
        int weight = 0;
    };

    // What holds idle datasets: a pool, registered for its lifetime.
    class Holder
    {
    public:
        virtual ~Holder() = default;
        // Appends the idle datasets it would let go of now; none while a read
        // waits for one of its datasets to come back.
        virtual void listIdle(std::vector<IdleEntry>& out) = 0;
        // Closes the idle dataset in `slot` if it is still the one given
        // back at `tick` and may still go; its weight when it closed, else 0.
        virtual int closeIdle(std::size_t slot, quint64 tick) = 0;
    };

    static GdalOpenFileBudget& instance();

    // The weight of an open dataset: the files it is made of (at least one),
    // which is what it may hold open.
    static int filesHeldBy(GDALDataset& dataset);

    void add(Holder* holder);
    // Returns once no closing runs through `holder`.
    void remove(Holder* holder);

    // A number that rises with every call: the age of an idle dataset.
    quint64 nextTick() { return m_tick.fetch_add(1, std::memory_order_relaxed) + 1; }

    // A dataset of `weight` files became idle, or left the idle ones (taken
    // for a read or closed). Holders count under the lock under which they
    // keep the dataset, so that the count never misses one.
    void countIdle(int weight) { m_idleFiles.fetch_add(weight, std::memory_order_relaxed); }
    void leftIdle(int weight) { m_idleFiles.fetch_sub(weight, std::memory_order_relaxed); }
    // Past the budget, closes the least recently used idle datasets until a
    // quarter of it is free again, so that the closing runs once per many
    // returns. Called with no lock of a holder held.
    void closeIfOver();

    // Files held by idle datasets now.
    qint64 idleFiles() const { return m_idleFiles.load(std::memory_order_relaxed); }
    // A quarter of the process's limit of open files (RLIMIT_NOFILE), read
    // anew each time so that a host that raises its limit gets more; at
    // least 16.
    qint64 limit() const;

    // Closes the least recently used idle datasets until at most `target`
    // files are held idle; what it closed, in files.
    qint64 closeIdleDownTo(qint64 target);

private:
    GdalOpenFileBudget() = default;

    std::mutex m_holdersMutex;
    std::vector<Holder*> m_holders;
    // Held while closing, so that two returns past the budget do not both
    // close; a second one skips the closing.
    std::mutex m_closingMutex;
    std::atomic<quint64> m_tick { 0 };
    std::atomic<qint64> m_idleFiles { 0 };
};

} // namespace Quillmere::Formats::Common::Gdal

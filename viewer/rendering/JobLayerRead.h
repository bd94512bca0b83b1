#pragma once

#include "core/layers/GisLayerStyle.h"
#include "core/shapes/GisExtent.h"
#include "viewer/QuillmereViewerExport.h"
#include "viewer/rendering/LayerReadBanding.h"
#include "viewer/rendering/LayerReadIdentity.h"
#include "viewer/rendering/RenderContext.h"
#include "viewer/rendering/StyleLooks.h"

#include <QList>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace Quillmere::Viewer::Rendering {

// The records of one file-backed layer that a render reads once for all the
// passes that draw it: a render job's tiles share one read of the union of
// their windows instead of each querying and reading its own share of the
// file, and a render without tiles reads its one window the same way, so
// every path draws a layer from the same screen geometry.
//
// The read is cut into units of consecutive records in record order. Any
// thread that needs the read helps: it takes the next unit not yet taken,
// reads it into the unit's own storage, and when none is left waits until the
// others have finished theirs. So the tiles of a job wait for the read, which
// their workers do together, and then draw from it.
//
// Per record (a slot of its unit) the read keeps the record index, how it is
// drawn, its style class (for a renderer whose style is decided by a few
// fields' values, the class of the renderer's styles the record's values
// give, decided as the record is read) and its screen geometry: parts of points already projected and
// simplified, in pixels from an anchor that depends only on the view's scale and a coarse cell of the view
// (screen = stored point + the pass's offset), so that the geometry is the same whichever view of that scale
// read it. Per window the read keeps the slots of the records the layer's query would give for that window,
// in record order, each with what the pass decides before reading a record's geometry: drawn as its dot (too
// small to see), or culled by its bounds.
//
// Memory: every read of the process counts what its units hold against one
// budget, until the read is gone (kept reads and reads under way alike). A
// read whose units, at the memory per row they have shown so far, would
// take more than what the other reads leave of the budget stops early and
// ends OverBudget; like any read that does not complete, it gives back what
// its units hold at once (a unit another thread is still reading, once that
// thread is done with it), so that the memory the reads hold stays within
// the budget but for the units being counted at that moment.
//
// Threads: complete() from any number of threads; the data is read only
// after complete() answered Complete, and is not changed afterwards.
class QUILLMERE_VIEWER_EXPORT JobLayerRead
{
public:
    enum class State
    {
        Unplanned,
        Planning,
        Reading,
        Complete,
        // The render was cancelled while reading.
        Cancelled,
        // The source could not be read so, or a unit failed.
        Failed,
        // The read would take more memory than the budget leaves it.
        OverBudget,
    };

    // How a slot's record is drawn, by the shape type of its geometry.
    enum class Kind : quint8
    {
        // Its geometry could not be read, or has no points.
        Unread,
        Points,
        Lines,
        Polygons,
        // A geometry of another type, which draws nothing.
        Other,
    };
    static Kind kindOf(quint8 shapeType);
    // The shape type of a slot whose geometry could not be read, and of one
    // whose geometry was not needed (drawn as a dot or culled everywhere).
    static constexpr quint8 kUnreadType = 0xff;
    static constexpr quint8 kNotReadType = 0xfe;

    // Window entries: the slot in the low bits, flags in the high ones.
    static constexpr quint32 kTinyInWindow = 1u << 31;
    static constexpr quint32 kCulledInWindow = 1u << 30;
    static constexpr quint32 kSlotMask = (1u << 30) - 1;
    static constexpr quint32 kNoPoint = 0xffffffffu;
    // A slot whose style class is not known (its values were not read).
    static constexpr quint32 kNoStyleClass = 0xffffffffu;

    // What one unit read, in record order.
    struct Unit
    {
        std::vector<int> records;
        // The shape type of the geometry read (kUnreadType: none).
        std::vector<quint8> shapeTypes;
        // Empty unless the read classifies styles.
        std::vector<quint32> styleClasses;
        // The parts of slot s are firstPart[s] .. firstPart[s + 1] - 1;
        // part p's points firstPoint[p] .. firstPoint[p + 1] - 1.
        std::vector<quint32> firstPart { 0 };
        std::vector<quint32> firstPoint { 0 };
        // A slot's points are kept from the first of them (slotBases, in
        // full) as single-precision steps: a feature spans few pixels, so a
        // step keeps far finer than a pixel in half the room.
        struct Step
        {
            float x;
            float y;
        };
        std::vector<QPointF> slotBases;
        std::vector<Step> points;
        QPointF point(quint32 slot, quint32 index) const
        {
            const QPointF& base = slotBases[slot];
            return QPointF(base.x() + double(points[index].x), base.y() + double(points[index].y));
        }
        // The dot (an index into dots) of a record drawn as one in some
        // window, else kNoPoint.
        std::vector<quint32> dotPoint;
        std::vector<QPointF> dots;
        // Per window: window entries of the unit's records in it.
        std::vector<std::vector<quint32>> windows;

        qint64 bytes() const;
    };

    // One window of the read: what a pass draws and how it asks.
    struct Window
    {
        // The tile (widget pixels) whose pass this is; null for a read made
        // for one pass.
        QRect tile;
        // The pass's query extent in the layer's system, in the map's
        // system, and its layer units per pixel.
        Core::Shapes::GisExtent layerExtent;
        Core::Shapes::GisExtent mapExtent;
        double unitsPerPixel = 0.0;
    };

    // The looks of the read's style classes (StyleLooks.h).
    using StyleLooks = Rendering::StyleLooks;

    // Outcome of reading one unit.
    enum class UnitOutcome
    {
        Read,
        Cancelled,
        Failed,
        OverBudget,
    };

    // `plan` runs once, on the first thread that asks for the read; it sets
    // the units (setUnitCount) and answers whether the read can go on.
    // `readUnit` fills one unit; several run at once, each on its own unit.
    JobLayerRead(QList<Window> windows, std::function<bool(JobLayerRead&)> plan,
        std::function<UnitOutcome(JobLayerRead&, int unit, Unit& storage)> readUnit);
    JobLayerRead(const JobLayerRead&) = delete;
    JobLayerRead& operator=(const JobLayerRead&) = delete;
    ~JobLayerRead();

    // Plans (first caller), then reads units with the caller's help until
    // the read is complete or has ended otherwise; the final state.
    State complete();
    State state() const;
    // True once a unit's reader should give up (another unit ended the read).
    bool stopping() const { return m_stopping.load(std::memory_order_relaxed); }

    // For the planner: the units, and the rows their parts go through in
    // all.
    void setUnitCount(int count);
    void setPlannedRecords(qint64 records) { m_plannedRecords = std::max<qint64>(records, 0); }
    qint64 plannedRecords() const { return m_plannedRecords; }
    // Adds a read unit's memory (the unit is one of units()), its part having
    // gone through that many rows, and answers whether the whole read, at
    // the memory per row so far, stays within what the budget leaves it.
    bool account(const Unit& unit, qint64 partRecords);
    // What the read holds of the budget now: its units' memory, or nothing
    // once it has ended otherwise than complete.
    qint64 bytes() const { return m_heldBytes.load(); }
    // What the whole read would hold at the memory per row so far: its
    // bytes once complete; 0 before any unit is read.
    qint64 projectedBytes() const;
    // What the part of that in a window would hold, by the share of the
    // window's records among the records of all windows in the units read.
    qint64 projectedWindowBytes(int window) const;

    // The memory all reads of the process may hold (192 MiB unless set; a
    // test sets less to see large layers in small ones), and what they hold.
    static qint64 memoryBudget();
    static void setMemoryBudget(qint64 bytes);
    static qint64 memoryInUse();
    // The most the reads have held at once since the last reset (which
    // starts it at what they hold then): for tests and benchmarks.
    static qint64 memoryHighWater();
    static void resetMemoryHighWater();
    // How often a pass has waited for memory other reads held (noted by the
    // pass), since the last reset: for tests and benchmarks.
    static void noteMemoryWait();
    static qint64 memoryWaits();
    static void resetMemoryWaits();
    // The rows a unit of a read goes through: enough that a unit's
    // statement and setup are nothing beside its rows, few enough that the
    // workers of a job share a read of a few hundred thousand records
    // evenly (16384 unless set; a test sets fewer to see a small layer read
    // in many units).
    static int rowsPerUnit();
    static void setRowsPerUnit(int rows);

    const QList<Window>& windows() const { return m_windows; }
    // The window of a pass's tile and extents, or -1.
    int windowOf(const QRect& tile, const Core::Shapes::GisExtent& layerExtent,
        const Core::Shapes::GisExtent& mapExtent, double unitsPerPixel) const;
    const std::vector<Unit>& units() const { return m_units; }
    int recordCount(int window) const;
    // Where the read keeps a record: its unit and slot, or a null unit when
    // it holds the record not.
    struct Place
    {
        const Unit* unit = nullptr;
        quint32 slot = 0;
    };
    Place find(int record) const;

    // What a pass of that view adds to a stored point to place it on the
    // screen.
    QPointF screenOffset(const RenderContext& context) const;
    // The anchor of a view: a corner of the coarse cell of screen space the
    // view's origin lies in, in the map's system, so that views of one scale
    // a short pan apart share it.
    static QPointF anchorFor(const RenderContext& context);

    // The scale a read maps with for a view's scale (the same but for its
    // last bits).
    static double mappingScale(double scale);

    // The anchor of the stored points, in the map's system, and the scale
    // they were made at (mappingScale of the view's).
    double anchorX = 0.0;
    double anchorY = 0.0;
    double scale = 0.0;
    // The looks of the style classes when the read classifies styles, else
    // null.
    std::shared_ptr<StyleLooks> looks;
    // Anything the maker wants to keep with the read (its plan).
    std::shared_ptr<void> planData;
    // What the read is a read of (set by the maker): another read takes
    // screen geometry from it only with an equal identity.
    LayerReadIdentity identity;

private:
    QList<Window> m_windows;
    std::function<bool(JobLayerRead&)> m_plan;
    std::function<UnitOutcome(JobLayerRead&, int, Unit&)> m_readUnit;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::Unplanned;
    std::vector<Unit> m_units;
    // Gives back what a unit that is done holds (under m_mutex).
    void releaseUnit(std::size_t unit);
    int m_nextUnit = 0;
    int m_finishedUnits = 0;
    std::atomic<bool> m_stopping { false };
    // The memory of the units read so far (what projections go by), and
    // what the read holds of the budget now; per unit what it holds, and
    // whether its reader is done with it (both under m_mutex but for the
    // unit's own entry while its reader accounts it).
    std::atomic<qint64> m_bytes { 0 };
    std::atomic<qint64> m_heldBytes { 0 };
    std::vector<qint64> m_unitHeld;
    std::vector<char> m_unitDone;
    // Records of the plan, and of the parts whose units are accounted.
    qint64 m_plannedRecords = 0;
    std::atomic<qint64> m_accountedRecords { 0 };
    // Per window, its records in the units accounted; and their sum.
    std::unique_ptr<std::atomic<qint64>[]> m_windowRecords;
    std::atomic<qint64> m_allWindowRecords { 0 };
};

// The reads of one render job, made when a pass first asks for its layer's.
// The job's context and tiles tell the reads their windows. A layer is read
// once for all tiles, or, when that would take more memory than the budget
// allows, in bands: runs of consecutive tiles, read one band after the
// other, each band's read made once its tiles are all that is left of the
// bands before it and let go once its own tiles are drawn.
class QUILLMERE_VIEWER_EXPORT JobLayerReads
{
public:
    // `context` without reads of its own (it would hold itself).
    JobLayerReads(RenderContext context, QList<QRect> tiles);
    const RenderContext& context() const { return m_context; }
    const QList<QRect>& tiles() const { return m_tiles; }

    using Banding = LayerReadBanding;
    // The layer's banding, decided by `decide` when first asked (its bands
    // and weights; the version is set here).
    Banding bandingOf(int layerIndex, const std::function<Banding()>& decide);
    // Cuts the layer anew, unless another pass did since `fromVersion`: a
    // read of the banding of that version went over budget. Tiles drawn
    // already keep what they drew; that banding's reads go.
    void rebandLayer(
        int layerIndex, int fromVersion, std::vector<int> bandOfTile, std::vector<double> weights);
    // The tiles of a band, in order.
    QList<QRect> tilesOfBand(const Banding& banding, int band) const;
    // Bands of consecutive tiles whose weights (one per tile) each stay
    // within `share`, a tile heavier than that a band of its own: the band
    // of each tile. A band is whole rows of tiles, or a run within one row,
    // so that it reads a window no larger than its tiles.
    std::vector<int> bandsByWeight(const std::vector<double>& weights, double share) const;

    // The read of that band of the layer's banding, made by `make` when
    // there is none yet (null when the layer is not read so, or when the job
    // was cancelled while the band waited). A band's read is made once every
    // tile of the bands before it is drawn: `cancelled` is asked while it
    // waits.
    std::shared_ptr<JobLayerRead> readFor(int layerIndex, const Banding& banding, int band,
        const std::function<std::shared_ptr<JobLayerRead>()>& make, const std::function<bool()>& cancelled);
    // A tile of the job is done (drawn, taken from the cache or given up):
    // the reads of bands whose tiles are all done go.
    void tileFinished(int tileIndex);
    // Each read of all tiles made so far, with its layer index.
    void forEachRead(const std::function<void(int, const std::shared_ptr<JobLayerRead>&)>& visit) const;
    // What the job's reads of all tiles of the other layers hold: memory
    // that stays until the job ends.
    qint64 heldUntilJobEnds(int exceptLayerIndex) const;
    // Until when a pass of the job may wait for memory that reads on their
    // way out hold: one allowance for the whole job, from the first wait on,
    // so that tiles that wait one after the other do not add their waits up.
    std::chrono::steady_clock::time_point memoryWaitDeadline(std::chrono::milliseconds allowance);
    // The job is over: its reads go now (copies of its context may outlive
    // it in calls posted to the GUI thread).
    void release();

private:
    struct Key
    {
        int layerIndex;
        int version;
        int band;
        bool operator<(const Key& other) const
        {
            return std::tie(layerIndex, version, band)
                < std::tie(other.layerIndex, other.version, other.band);
        }
    };
    struct Entry
    {
        std::shared_ptr<JobLayerRead> read;
        // A read of all tiles (held to the job's end), else a band's.
        bool whole = true;
        std::vector<int> tiles;
    };
    bool bandsBeforeDone(const Banding& banding, int band) const;
    RenderContext m_context;
    QList<QRect> m_tiles;
    mutable std::mutex m_mutex;
    std::condition_variable m_tileDone;
    std::vector<bool> m_finished;
    std::map<Key, Entry> m_reads;
    std::map<Key, bool> m_made;
    std::map<int, Banding> m_bandings;
    std::optional<std::chrono::steady_clock::time_point> m_waitDeadline;
};

} // namespace Quillmere::Viewer::Rendering

// What a web tile layer leaves behind when it goes: whatever its server
// sent (endless tiles cut at the cap, a declared body far beyond it, healthy
// tiles), the memory its downloads took comes back once the layer is gone
// and its downloads have ended.

#include "formats/web/GisLayerXYZ.h"
#include "formats/web/XyzTileProvider.h"
#include "tests/formats/web/EndlessHttpServer.h"
#include "tests/formats/web/TileServerSupport.h"

#include <QFile>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLMERE_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUILLMERE_SANITIZER_ALLOCATOR 1
#endif
#endif
#ifdef QUILLMERE_SANITIZER_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

using namespace Quillmere::Formats::Raster::Xyz;
using Quillmere::Tests::EndlessHttpServer;
using Quillmere::Tests::TileServerTest;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

#ifdef QUILLMERE_SANITIZER_ALLOCATOR

// The sanitizers' allocator keeps freed blocks in quarantine and has no
// arenas, so the process's resident size tells nothing here. What made glibc
// keep a removed layer's memory is seen instead: heap blocks of a megabyte or
// more taken while tiles download (once glibc has seen such a block freed,
// blocks of that size come from the download threads' arenas, whose free
// tops it keeps), and the heap's live bytes after the layer is gone.
constexpr std::size_t kLargeBlock = std::size_t(kMiB);
std::atomic<bool> recordingLargeBlocks { false };
std::atomic<int> largeBlocks { 0 };
std::atomic<std::size_t> largestBlock { 0 };

void noteAllocation(const volatile void*, std::size_t size)
{
    if (size < kLargeBlock || !recordingLargeBlocks.load(std::memory_order_relaxed))
        return;
    largeBlocks.fetch_add(1, std::memory_order_relaxed);
    std::size_t largest = largestBlock.load(std::memory_order_relaxed);
    while (largest < size && !largestBlock.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
    }
}

void noteFree(const volatile void*) { }

// Counts the large heap blocks taken while it lives.
class LargeBlockRecorder
{
public:
    LargeBlockRecorder()
    {
        // Hooks cannot be removed again; they only count while one records.
        static const bool installed
            = __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree) != 0;
        m_installed = installed;
        largeBlocks.store(0);
        largestBlock.store(0);
        recordingLargeBlocks.store(true);
    }
    ~LargeBlockRecorder() { recordingLargeBlocks.store(false); }
    LargeBlockRecorder(const LargeBlockRecorder&) = delete;
    LargeBlockRecorder& operator=(const LargeBlockRecorder&) = delete;

    bool installed() const { return m_installed; }
    int count() const { return largeBlocks.load(); }
    std::size_t largest() const { return largestBlock.load(); }

private:
    bool m_installed = false;
};

// Live heap bytes. The sanitizer sums its threads' counts without a lock,
// so a reading taken while threads end or free what they held (Qt's network
// threads after their aborts) is a moment of a moving sum, and a sum whose
// frees outran its allocations reads as a single byte. A reading counts once
// three in a row agree within a megabyte; their middle one is taken.
qint64 memoryInUse()
{
    std::array<qint64, 3> readings {};
    for (int attempt = 0; attempt < 200; ++attempt) {
        readings[attempt % 3] = qint64(__sanitizer_get_current_allocated_bytes());
        if (attempt >= 2) {
            std::array<qint64, 3> sorted = readings;
            std::sort(sorted.begin(), sorted.end());
            if (sorted.front() > 1 && sorted.back() - sorted.front() < kMiB)
                return sorted[1];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the live heap never read the same three times";
    return readings[0];
}

#else

// Resident bytes of the process once the heap has given back what it can.
qint64 memoryInUse()
{
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * 4096;
}

#endif

// The servers a layer may meet: one that streams every tile without end,
// one that declares a body far beyond the cap and then waits, and a healthy
// one. Tiles are asked for at zoom 10, more than there are download threads.
struct ServerKind
{
    const char* name;
};

const ServerKind kServerKinds[] = { { "endless" }, { "huge" }, { "healthy" } };

void PrintTo(const ServerKind& kind, std::ostream* os)
{
    *os << kind.name;
}

class RemovedLayerMemory : public TileServerTest, public ::testing::WithParamInterface<ServerKind>
{
protected:
    QString urlTemplate() const
    {
        const QByteArray kind = GetParam().name;
        if (kind == "endless")
            return m_endless.urlTemplate();
        return templateFor(kind == "huge" ? "huge" : "tiles");
    }

    // Every download thread has made its network manager, so that what the
    // first downloads of a process set up once is not taken for the layer's.
    void warmUp()
    {
        XyzTileProvider warm(templateFor("tiles"));
        for (int x = 0; x < 32; ++x)
            ASSERT_TRUE(warm.requestTile(9, x, 0, {}, 0, 0));
        ASSERT_TRUE(drainPool());
    }

    // Lets the layer download until the server has seen what the kind is
    // about: the endless server has had bodies cut at the cap and more
    // requests after them, the others have answered requests of every
    // download thread.
    void downloadUntilBusy(int requested)
    {
        const QByteArray kind = GetParam().name;
        if (kind == "endless") {
            ASSERT_TRUE(m_endless.waitFor(
                120000, [](const EndlessHttpServer& server) { return server.requestCount() >= 12; }));
        } else if (kind == "huge") {
            ASSERT_TRUE(m_server.waitForRequests(8, 120000));
        } else {
            ASSERT_TRUE(m_server.waitForRequests(requested, 120000));
        }
    }

    EndlessHttpServer m_endless;
};

} // namespace

// The regression: a layer whose server streamed endless tiles kept well over
// a hundred megabytes after it was removed, in the download threads' malloc
// arenas. The memory is back within 20 MB of where it was before the layer
// came (under the sanitizers: no body of a megabyte or more ever took a heap
// block, and the live heap is back within 20 MB).
TEST_P(RemovedLayerMemory, ComesBackOnceTheLayerIsGone)
{
    ASSERT_TRUE(m_endless.isListening());
    warmUp();
    const qint64 before = memoryInUse();
#ifdef QUILLMERE_SANITIZER_ALLOCATOR
    const LargeBlockRecorder blocks;
    ASSERT_TRUE(blocks.installed());
#endif
    {
        auto layer
            = std::make_unique<GisLayerXYZ>(QStringLiteral("Removed"), urlTemplate(), 0, 19, 256, QString());
        constexpr int requested = 24;
        for (int x = 0; x < requested; ++x)
            ASSERT_TRUE(layer->provider()->requestTile(10, x, 3, {}, 0, 0));
        downloadUntilBusy(requested);
    }
    ASSERT_TRUE(drainPool());
    EXPECT_TRUE(m_endless.waitFor(
        120000, [](const EndlessHttpServer& server) { return server.openConnections() == 0; }));
    const qint64 after = memoryInUse();
    EXPECT_LT(after - before, 20 * kMiB)
        << "before " << before / kMiB << " MiB, after " << after / kMiB << " MiB";
#ifdef QUILLMERE_SANITIZER_ALLOCATOR
    EXPECT_EQ(blocks.count(), 0) << "largest block " << blocks.largest() << " bytes";
#endif
}

INSTANTIATE_TEST_SUITE_P(Servers, RemovedLayerMemory, ::testing::ValuesIn(kServerKinds),
    [](const ::testing::TestParamInfo<ServerKind>& info) { return std::string(info.param.name); });

// Hostile drawings. Each case runs in a child process under an alarm, so a
// crash, a hang or an allocation the sanitizers refuse fails only that case:
// the child exits 0 when every file either opened or failed with the reader's
// own error, and every vertex read is finite.

#include "DxfTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define QUILLMERE_ASAN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMERE_ASAN_ALLOCATOR 1
#endif
#endif
#ifdef QUILLMERE_ASAN_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace Quillmere::Tests::Dxf {
namespace {

// Far beyond the few seconds any case takes, even under the sanitizers on a
// busy machine; only a hang reaches it.
constexpr unsigned kAlarmSeconds = 300;

// Bytes the heap holds for the program right now.
std::size_t heapInUse()
{
#ifdef QUILLMERE_ASAN_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

bool fail(const char* what, const QString& path)
{
    std::fprintf(stderr, "%s: %s\n", what, path.toLocal8Bit().constData());
    return false;
}

// Opens the file; the shapes read are handed to inspect when the open worked.
bool opensSafely(const QString& path, const std::function<bool(const GisLayerDXF&)>& inspect = {})
{
    GisLayerDXF layer(path);
    try {
        layer.open();
    } catch (const std::runtime_error& e) {
        if (QString::fromUtf8(e.what()) != "DXF file has no supported drawable entities: " + path)
            return fail(e.what(), path);
        return true;
    } catch (...) {
        return fail("unexpected exception", path);
    }
    for (const auto* shape : layer.items()) {
        for (const auto& part : partsOf(*shape)) {
            for (const auto& point : part) {
                if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
                    return fail("vertex not finite", path);
            }
        }
    }
    return !inspect || inspect(layer) || fail("unexpected shapes", path);
}

void expectSafeInChild(const std::function<bool()>& check)
{
    EXPECT_EXIT(
        {
            ::alarm(kAlarmSeconds);
            std::_Exit(check() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

QByteArray randomBytes(qsizetype size, unsigned seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937_64 random(seed);
    for (qsizetype i = 0; i + 8 <= size; i += 8) {
        const auto word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

class GisLayerDXFHostileInputTest : public ::testing::Test
{
protected:
    DxfFiles m_files;
};

const QByteArray kEveryEntity = drawing("0\nPOINT\n8\nA\n10\n1\n20\n2\n"
                                        "0\nLINE\n10\n0\n20\n0\n11\n3\n21\n4\n"
                                        "0\nCIRCLE\n10\n0\n20\n0\n40\n2\n"
                                        "0\nARC\n10\n0\n20\n0\n40\n5\n50\n350\n51\n10\n"
                                        "0\nLWPOLYLINE\n70\n1\n10\n0\n20\n0\n10\n1\n20\n0\n10\n1\n20\n1\n"
                                        "0\nPOLYLINE\n0\nVERTEX\n10\n0\n20\n0\n0\nVERTEX\n10\n2\n20\n2\n0\nSEQEND\n"
                                        "0\nHATCH\n2\nSOLID\n93\n3\n10\n0\n20\n0\n10\n4\n20\n0\n10\n4\n20\n4\n"
                                        "0\nTEXT\n1\nNote\n10\n5\n20\n5\n");

// Every prefix of a drawing, and the drawing with any one line left out (which
// shifts every later code line onto a value line).
TEST_F(GisLayerDXFHostileInputTest, TruncatedFilesAndOddLineCounts)
{
    expectSafeInChild([&] {
        const QString path = m_files.path("cut.dxf");
        for (qsizetype size = 0; size <= kEveryEntity.size(); ++size) {
            m_files.write("cut.dxf", kEveryEntity.left(size));
            if (!opensSafely(path))
                return false;
        }
        const QList<QByteArray> lines = kEveryEntity.split('\n');
        for (qsizetype skip = 0; skip < lines.size(); ++skip) {
            QList<QByteArray> kept = lines;
            kept.removeAt(skip);
            m_files.write("cut.dxf", kept.join('\n'));
            if (!opensSafely(path))
                return false;
        }
        return true;
    });
}

TEST_F(GisLayerDXFHostileInputTest, BinaryDxfAndUnknownEntitiesGiveTheReadersError)
{
    expectSafeInChild([&] {
        const QByteArray binary = QByteArray("AutoCAD Binary DXF\r\n\x1a\0", 22) + randomBytes(1 << 20, 7);
        QByteArray unknown;
        for (int i = 0; i < 10000; ++i)
            unknown += "0\nSHAPE" + QByteArray::number(i) + "\n10\n1\n20\n2\n";
        const QString paths[] = {
            m_files.write("binary.dxf", binary),
            m_files.write("unknown.dxf", drawing(unknown)),
            m_files.write("empty.dxf", ""),
            m_files.write("newlines.dxf", QByteArray(1 << 20, '\n')),
        };
        for (const QString& path : paths) {
            if (!opensSafely(path, [](const GisLayerDXF&) { return false; }))
                return false;
        }
        return true;
    });
}

// Coordinates beyond the range of doubles are not numbers; arcs and circles
// whose points would overflow yield nothing; arc angles of any size give
// finite points on the circle without walking the angle up in steps of 360.
TEST_F(GisLayerDXFHostileInputTest, ExtremeNumbersAndArcAngles)
{
    expectSafeInChild([&] {
        const QByteArray extremes = drawing("0\nPOINT\n10\nnan\n20\n0\n"
                                            "0\nPOINT\n10\ninf\n20\n0\n"
                                            "0\nPOINT\n10\n1e309\n20\n0\n"
                                            "0\nLINE\n10\n-1e308\n20\n1e308\n11\n1e308\n21\n-1e308\n"
                                            "0\nCIRCLE\n10\n1e308\n20\n0\n40\n1e308\n"
                                            "0\nCIRCLE\n10\n0\n20\n0\n40\nnan\n"
                                            "0\nARC\n10\n1e308\n20\n0\n40\n1e308\n50\n0\n51\n90\n"
                                            "0\nARC\n10\n0\n20\n0\n40\n2\n50\n-1e308\n51\n1e308\n"
                                            "0\nARC\n10\n0\n20\n0\n40\n2\n50\n1e308\n51\n-1e308\n"
                                            "0\nARC\n10\n0\n20\n0\n40\n2\n50\n1e308\n51\n0\n"
                                            "0\nARC\n10\n0\n20\n0\n40\n2\n50\n0\n51\nnan\n");
        return opensSafely(m_files.write("extreme.dxf", extremes), [](const GisLayerDXF& layer) {
            // The LINE, the overflowing ARC's absence and three ARCs of radius 2.
            if (layer.count() != 4)
                return false;
            for (int row = 1; row < 4; ++row) {
                const auto points = partsOf(*layer.items()[row]).constFirst();
                if (points.size() != 33)
                    return false;
                for (const auto& point : points) {
                    if (std::abs(std::hypot(point.x(), point.y()) - 2.0) > 1e-9)
                        return false;
                }
            }
            return true;
        });
    });
}

// A boundary count far beyond the vertices that follow reserves room only for
// what the entity holds: a count of 2^31 − 1 would otherwise ask for 80 GB,
// and 20 million for 800 MB kept in the ring.
TEST_F(GisLayerDXFHostileInputTest, HatchCountsReserveWhatTheFileHolds)
{
    expectSafeInChild([&] {
        for (const char* count : { "2147483647", "20000000" }) {
            const QString path = m_files.write("hatch.dxf",
                drawing(QByteArray("0\nHATCH\n93\n") + count + "\n10\n0\n20\n0\n10\n4\n20\n0\n10\n4\n20\n4\n"));
            const std::size_t before = heapInUse();
            const bool safe = opensSafely(path, [before](const GisLayerDXF& layer) {
                return layer.count() == 1 && partsOf(*layer.items().constFirst()).constFirst().size() == 4
                    && heapInUse() - before < (std::size_t(16) << 20);
            });
            if (!safe)
                return false;
        }
        return true;
    });
}

// 100 MB of random bytes, of one line without an end, and of entities
// announcing huge boundaries without vertices; each in a child of its own.
TEST_F(GisLayerDXFHostileInputTest, HundredMegabytesOfGarbage)
{
    constexpr qsizetype kSize = qsizetype(100) << 20;
    const QByteArray hatch = "0\nHATCH\n93\n2147483647\n10\n1\n";
    const std::function<QByteArray()> files[] = {
        [] { return randomBytes(kSize, 42); },
        [] { return "0\nSECTION\n2\nENTITIES\n0\nTEXT\n1\n" + QByteArray(kSize, 'x'); },
        [&] { return "0\nSECTION\n2\nENTITIES\n" + hatch.repeated(kSize / hatch.size()); },
    };
    for (const auto& file : files)
        expectSafeInChild([&] { return opensSafely(m_files.write("garbage.dxf", file())); });
}

} // namespace
} // namespace Quillmere::Tests::Dxf

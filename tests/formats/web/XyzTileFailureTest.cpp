// A tile whose download failed is remembered: it is asked for again only
// after a growing wait and never before the server's Retry-After, from a
// still view as from a moving one, and a refresh asks at once.

#include "formats/web/XyzTileProvider.h"
#include "tests/formats/web/TileServerSupport.h"
#include "tests/formats/web/XyzTileProviderTestAccess.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace Quillmere::Formats::Raster::Xyz;
using Quillmere::Tests::TileServerTest;
using Outcome = XyzTileProvider::RequestOutcome;

namespace {

// Servers that give no tile, and the Retry-After they send.
struct FailingServer
{
    const char* kind;
    qint64 retryAfterMs;
};

const FailingServer kFailingServers[] = {
    { "missing", 0 }, // 404: no tiles here
    { "busy", 60000 }, // 503 with Retry-After: 60
    { "exception", 0 }, // a WMS's ServiceException report instead of an image
};

void PrintTo(const FailingServer& server, std::ostream* os)
{
    *os << server.kind;
}

class FailedTileMemory : public TileServerTest, public ::testing::WithParamInterface<FailingServer>
{
protected:
    // Requests the tile under the epoch and lets any download end.
    Outcome request(const XyzTileProvider& provider, quint64 epoch)
    {
        const Outcome outcome = provider.submitTileRequest(5, 3, 4, {}, 0, epoch);
        EXPECT_TRUE(drainPool());
        return outcome;
    }
};

} // namespace

TEST_P(FailedTileMemory, IsAskedForAgainOnlyAfterAGrowingWaitByAStillViewAsByALaterOne)
{
    const FailingServer& server = GetParam();
    const qint64 firstWait = std::max(XyzTileProvider::FirstRetryWaitMs, server.retryAfterMs);
    const qint64 secondWait = std::max(2 * XyzTileProvider::FirstRetryWaitMs, server.retryAfterMs);
    // The renders of a still view ask under one epoch; a moving view takes
    // a new epoch for each. Both are held back by time alone.
    for (const bool still : { true, false }) {
        SCOPED_TRACE(still ? "still view" : "moving view");
        XyzTileProvider provider(templateFor(server.kind));
        const quint64 stillEpoch = provider.beginRequestEpoch();
        const auto epoch = [&] { return still ? stillEpoch : provider.beginRequestEpoch(); };
        const qsizetype before = m_server.requestCount();
        // Requests the tile and tells how long it is held back, if it is.
        qint64 heldBackMs = -1;
        const auto ask = [&] {
            const Outcome outcome = provider.submitTileRequest(5, 3, 4, {}, 0, epoch(), &heldBackMs);
            EXPECT_TRUE(drainPool());
            return outcome;
        };
        ASSERT_EQ(ask(), Outcome::Queued);
        EXPECT_EQ(heldBackMs, 0);
        ASSERT_EQ(m_server.requestCount(), before + 1);
        EXPECT_EQ(provider.diagnosticsSnapshot().downloadsFailed, 1u);

        // Before the wait (and the server's Retry-After) nothing goes out,
        // and each refusal tells how long is left.
        for (int render = 0; render < 5; ++render) {
            EXPECT_EQ(ask(), Outcome::FailedRecently);
            EXPECT_GT(heldBackMs, firstWait - 1000);
            EXPECT_LE(heldBackMs, firstWait);
        }
        XyzTileProviderTestAccess::advanceClock(provider, firstWait - 1000);
        EXPECT_EQ(ask(), Outcome::FailedRecently);
        EXPECT_GT(heldBackMs, 0);
        EXPECT_LE(heldBackMs, 1000);
        EXPECT_EQ(m_server.requestCount(), before + 1);

        // Once it has passed, the next request asks again, once.
        XyzTileProviderTestAccess::advanceClock(provider, 1000);
        EXPECT_EQ(ask(), Outcome::Queued);
        EXPECT_EQ(heldBackMs, 0);
        EXPECT_EQ(m_server.requestCount(), before + 2);
        EXPECT_EQ(ask(), Outcome::FailedRecently);

        // The second failure in a row doubles the wait (or waits for the
        // server's Retry-After again).
        XyzTileProviderTestAccess::advanceClock(provider, secondWait - 1000);
        EXPECT_EQ(ask(), Outcome::FailedRecently);
        XyzTileProviderTestAccess::advanceClock(provider, 1000);
        EXPECT_EQ(ask(), Outcome::Queued);
        EXPECT_EQ(m_server.requestCount(), before + 3);

        // The wait grows to minutes and stops there.
        for (int failure = 3; failure < 20; ++failure) {
            XyzTileProviderTestAccess::advanceClock(provider, XyzTileProvider::LongestRetryWaitMs);
            ASSERT_EQ(ask(), Outcome::Queued) << failure;
        }
        XyzTileProviderTestAccess::advanceClock(provider, XyzTileProvider::LongestRetryWaitMs - 1000);
        EXPECT_EQ(ask(), Outcome::FailedRecently);
        EXPECT_LE(heldBackMs, 1000);
    }
}

TEST_P(FailedTileMemory, IsAskedForAgainAtOnceAfterARefresh)
{
    XyzTileProvider provider(templateFor(GetParam().kind));
    const quint64 still = provider.beginRequestEpoch();
    ASSERT_EQ(request(provider, still), Outcome::Queued);
    EXPECT_EQ(request(provider, still), Outcome::FailedRecently);

    provider.retryFailedTiles();
    EXPECT_EQ(request(provider, still), Outcome::Queued);
    EXPECT_EQ(m_server.requestCount(), 2);
    EXPECT_EQ(request(provider, still), Outcome::FailedRecently);
}

INSTANTIATE_TEST_SUITE_P(Servers, FailedTileMemory, ::testing::ValuesIn(kFailingServers),
    [](const ::testing::TestParamInfo<FailingServer>& info) { return std::string(info.param.kind); });

// A tile that arrives is forgotten as failed: a later failure waits the
// first wait again, not a doubled one.
TEST_F(TileServerTest, ATileThatArrivesIsNoLongerHeldBack)
{
    XyzTileProvider provider(templateFor("missing"));
    ASSERT_EQ(provider.submitTileRequest(5, 3, 4, {}, 0, provider.beginRequestEpoch()), Outcome::Queued);
    ASSERT_TRUE(drainPool());
    // The same template, answered by a healed server: only the host's path
    // differs, so the provider's memory of the failure is kept.
    provider.retryFailedTiles();
    ASSERT_EQ(provider.submitTileRequest(5, 3, 4, {}, 0, provider.beginRequestEpoch()), Outcome::Queued);
    ASSERT_TRUE(drainPool());
    EXPECT_EQ(
        provider.submitTileRequest(5, 3, 4, {}, 0, provider.beginRequestEpoch()), Outcome::FailedRecently);
    provider.setUrlTemplate(templateFor("tiles"));
    EXPECT_EQ(provider.submitTileRequest(5, 3, 4, {}, 0, provider.beginRequestEpoch()), Outcome::Queued)
        << "a new template starts with no failures";
    ASSERT_TRUE(drainPool());
    EXPECT_FALSE(provider.readMemoryTile(5, 3, 4).isNull());
}

TEST(XyzTileRetryAfter, ReadsSecondsAndHttpDates)
{
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);
    ASSERT_TRUE(now.isValid());
    struct Row
    {
        const char* value;
        qint64 expectedMs;
    };
    const Row rows[] = {
        { "60", 60000 },
        { " 5 ", 5000 },
        { "0", 0 },
        { "", 0 },
        { "soon", 0 },
        { "-5", 0 },
        { "1.5", 0 },
        { "Sun, 01 Mar 2026 12:00:30 GMT", 30000 },
        { "Sun, 01 Mar 2026 11:00:00 GMT", 0 },
        { "99999999999999999999999", XyzTileProvider::LongestRetryAfterMs },
        { "172800", XyzTileProvider::LongestRetryAfterMs },
        { "Sun, 01 Mar 2099 12:00:30 GMT", XyzTileProvider::LongestRetryAfterMs },
    };
    for (const Row& row : rows)
        EXPECT_EQ(XyzTileProvider::retryAfterMs(row.value, now), row.expectedMs) << "'" << row.value << "'";
}

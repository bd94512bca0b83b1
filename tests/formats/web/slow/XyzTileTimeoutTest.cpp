#include "formats/web/XyzTileLog.h"
#include "formats/web/XyzTileProvider.h"
#include "tests/formats/web/TileServerSupport.h"

#include <gtest/gtest.h>

using namespace Quillmere::Formats::Raster::Xyz;
using Quillmere::Tests::LogRow;
using Quillmere::Tests::TileServerTest;

// The fixture under a name of its own: ctest runs each suite as one test, and
// the quick folder has a suite of the fixture's name.
class TileServerTimeoutTest : public TileServerTest
{
};

// A server that accepts the request and never answers: the download is
// aborted when its time is up and the tile fails like any other.
TEST_F(TileServerTimeoutTest, SilentServerTimesOut)
{
    XyzTileProvider provider(templateFor("silent"));
    std::atomic<int> ready { 0 };
    ASSERT_TRUE(provider.requestTile(
        9, 10, 11, [&ready] { ++ready; }, 0, 0));
    ASSERT_TRUE(m_server.waitForRequests(1, 120000));
    ASSERT_TRUE(drainPool());

    EXPECT_EQ(ready.load(), 0);
    const XyzTileProviderDiagnostics d = provider.diagnosticsSnapshot();
    EXPECT_EQ(d.downloadsFailed, 1u);
    EXPECT_EQ(d.networkQueueDepth, 0);
    const QList<LogRow> failures = tileRows(QStringLiteral("http.failure"));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].field(QStringLiteral("timedOut")), QStringLiteral("1"));
    EXPECT_EQ(failures[0].field(QStringLiteral("timeout_ms")), QStringLiteral("10000"));
    EXPECT_EQ(failures[0].field(QStringLiteral("networkError")),
        networkErrorText(QNetworkReply::OperationCanceledError));
    EXPECT_GE(failures[0].elapsed().toLongLong(), 9990);
    EXPECT_EQ(tileEvents(),
        QStringList({ "request.queued", "download.start", "http.failure", "download.empty", "tile.failed" }));
}

#include "core/common/Logger.h"
#include "formats/web/XyzTileLog.h"
#include "formats/web/XyzTileProvider.h"
#include "tests/formats/web/TileServerSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

using namespace Quillmere::Formats::Raster::Xyz;
using Quillmere::Core::Common::Logger;
using Quillmere::Tests::HttpTestServer;
using Quillmere::Tests::LogRow;

namespace {

const char* const kProbeLog = "QUILLMERE_TILE_SHUTDOWN_PROBE_LOG";

HttpTestServer* g_probeServer = nullptr;

void deleteProbeServer()
{
    delete g_probeServer;
    g_probeServer = nullptr;
}

class XyzTileShutdown : public Quillmere::Tests::LoggerTest
{
};

} // namespace

// Run only by the test below, in a process of its own: leaves a download
// running against a server that never answers and returns, so that the
// application object is destroyed while the pool is busy.
TEST_F(XyzTileShutdown, DISABLED_Probe)
{
    const QString log = qEnvironmentVariable(kProbeLog);
    if (log.isEmpty())
        GTEST_SKIP() << "runs only as the child of XyzTileShutdown.DownloadsEndWithTheApplication";
    Logger::setLogPath(log);
    // Clean-up routines run newest first: the server, registered before any
    // tile download, outlives the tile shutdown.
    g_probeServer = new HttpTestServer(Quillmere::Tests::tileServerReply);
    qAddPostRoutine(deleteProbeServer);
    static XyzTileProvider provider(g_probeServer->baseUrl() + QStringLiteral("/silent/{z}/{x}/{y}.png"));
    ASSERT_TRUE(provider.requestTile(1, 1, 1, {}, 0, 0));
    ASSERT_TRUE(g_probeServer->waitForRequests(1, 120000));
}

// Destroying the application object aborts running downloads and ends every
// pool thread with its network manager, instead of leaving them to die after
// Qt is gone (or waiting out the time-out).
TEST_F(XyzTileShutdown, DownloadsEndWithTheApplication)
{
    const QString log = path(QStringLiteral("child.tsv"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kProbeLog), log);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=XyzTileShutdown.DISABLED_Probe") });
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output.constData();
    ASSERT_EQ(child.exitCode(), 0) << output.constData();
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();

    const QList<LogRow> rows = rowsOf(log);
    QStringList events;
    for (const LogRow& row : rows)
        events.append(row.event());
    EXPECT_EQ(events, QStringList({ "http.failure", "download.empty", "tile.failed" }));
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows[0].field(QStringLiteral("timedOut")), QStringLiteral("0"));
    EXPECT_EQ(rows[0].field(QStringLiteral("networkError")), networkErrorText(QNetworkReply::OperationCanceledError));
}

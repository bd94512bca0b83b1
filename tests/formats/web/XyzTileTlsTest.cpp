/*
 * Downloads tiles over HTTPS from a local server and checks three endings: a trusted certificate
 * yields the tile, an untrusted one fails the handshake, and a redirect to plain HTTP is refused.
 * The certificate is made once and shared by the suite through static members. Trust is granted
 * per test by changing the process-wide default TLS configuration, so a test that needs it must do
 * so before its first download. The fixture saves that configuration before each test and puts it
 * back afterwards.
 */
#include "formats/web/XyzTileLog.h"
#include "formats/web/XyzTileProvider.h"
#include "tests/formats/web/TileServerSupport.h"

#include <QSslConfiguration>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

using namespace Quillmere::Formats::Raster::Xyz;
using Quillmere::Tests::HttpTestReply;
using Quillmere::Tests::HttpTestRequest;
using Quillmere::Tests::HttpTestServer;
using Quillmere::Tests::HttpTestTls;
using Quillmere::Tests::LogRow;
using Quillmere::Tests::tileColour;

namespace {

// HTTPS against a server whose self-signed certificate is made for the test.
// Only the test's own default TLS configuration trusts it; the download code
// checks certificates as always.
class TlsTiles : public Quillmere::Tests::LoggerTest
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = new QTemporaryDir;
        s_tls = Quillmere::Tests::makeSelfSignedTls(s_folder->path());
    }
    static void TearDownTestSuite()
    {
        s_tls.reset();
        delete s_folder;
        s_folder = nullptr;
    }

    void SetUp() override
    {
        // An empty s_tls means no certificate could be made. The skip comes before the base
        // set-up, so TearDown has to make the same check.
        if (!s_tls)
            GTEST_SKIP() << "no TLS here: Qt has no TLS backend or the openssl command is missing";
        LoggerTest::SetUp();
        m_defaultTls = QSslConfiguration::defaultConfiguration();
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even after SetUp has skipped. The base set-up has not run then
        // and m_defaultTls holds no saved configuration to restore.
        if (!s_tls)
            return;
        QSslConfiguration::setDefaultConfiguration(m_defaultTls);
        // The pool is static and outlives each provider, so it is drained before the base fixture
        // is torn down under a running download.
        EXPECT_TRUE(XyzTileProvider::tileDownloadPool()->waitForDone(30000));
        LoggerTest::TearDown();
    }

    static void trustTestCertificate()
    {
        // The default is returned by value: adding the certificate changes only this copy until it
        // is set as the default again. Authorities already configured are kept.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(s_tls->certificate);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    QList<LogRow> httpRows(const char* event) const
    {
        QList<LogRow> found;
        for (const LogRow& row : rows()) {
            if (row.event() == QLatin1String(event))
                found.append(row);
        }
        return found;
    }

    static inline QTemporaryDir* s_folder = nullptr;
    static inline std::optional<HttpTestTls> s_tls;
    QSslConfiguration m_defaultTls;
};

} // namespace

TEST_F(TlsTiles, TrustedCertificateServesTiles)
{
    trustTestCertificate();
    HttpTestServer server(Quillmere::Tests::tileServerReply, 1, s_tls);
    ASSERT_TRUE(server.baseUrl().startsWith(QStringLiteral("https://")));
    XyzTileProvider provider(server.baseUrl() + QStringLiteral("/tiles/{z}/{x}/{y}.png"));
    std::atomic<int> ready { 0 };
    ASSERT_TRUE(provider.requestTile(5, 6, 7, [&ready] { ++ready; }, 0, 0));
    // The callback refers to the local counter, so the pool must be idle before the counter is
    // read or goes out of scope.
    ASSERT_TRUE(XyzTileProvider::tileDownloadPool()->waitForDone(30000));
    EXPECT_EQ(ready.load(), 1);
    EXPECT_EQ(provider.readMemoryTile(5, 6, 7).pixelColor(3, 3), tileColour(5, 6, 7));
}

// A certificate nobody vouches for ends the download before any request is
// sent: production code never turns the check off.
TEST_F(TlsTiles, UntrustedCertificateFails)
{
    HttpTestServer server(Quillmere::Tests::tileServerReply, 1, s_tls);
    XyzTileProvider provider(server.baseUrl() + QStringLiteral("/tiles/{z}/{x}/{y}.png"));
    EXPECT_TRUE(provider.readTile(5, 6, 7).isNull());
    EXPECT_EQ(server.requestCount(), 0);
    const QList<LogRow> failures = httpRows("http.failure");
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].field(QStringLiteral("networkError")),
        networkErrorText(QNetworkReply::SslHandshakeFailedError));
}

// Redirects are followed, but never from HTTPS down to plain HTTP.
TEST_F(TlsTiles, NoRedirectFromHttpsToHttp)
{
    trustTestCertificate();
    HttpTestServer plain(Quillmere::Tests::tileServerReply);
    const QByteArray plainBase = plain.baseUrl().toLatin1();
    HttpTestServer secure(
        [plainBase](const HttpTestRequest& request) {
            // Searching from index 1 skips the leading slash and finds the end of the first
            // segment: "/moved/2/1/1.png" becomes "/tiles/2/1/1.png" on the plain server.
            return HttpTestReply::redirect(302, plainBase + "/tiles" + request.target.mid(request.target.indexOf('/', 1)));
        },
        1, s_tls);
    XyzTileProvider provider(secure.baseUrl() + QStringLiteral("/moved/{z}/{x}/{y}.png"));
    EXPECT_TRUE(provider.readTile(2, 1, 1).isNull());
    // One request here and none on the plain server show that the redirect was received but not
    // followed.
    EXPECT_EQ(secure.requestCount(), 1);
    EXPECT_EQ(plain.requestCount(), 0);
    const QList<LogRow> failures = httpRows("http.failure");
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].field(QStringLiteral("networkError")),
        networkErrorText(QNetworkReply::InsecureRedirectError));
}

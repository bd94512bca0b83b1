#include "formats/web/GisLayerWFS.h"
#include "tests/formats/web/HttpTestServer.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <stdexcept>

using Quillmere::Formats::Raster::Wfs::GisLayerWFS;
using Quillmere::Tests::HttpTestReply;
using Quillmere::Tests::HttpTestRequest;
using Quillmere::Tests::HttpTestServer;

// A server that answers once and then takes the request and never answers:
// the re-open gives up after its 30 s with a text that names the request
// without its credentials, and the layer is left empty and closed, without
// the features of the first answer.
TEST(GisLayerWfsTimeout, SilentServerTimesOutWithRedactedUrl)
{
    HttpTestServer server([](const HttpTestRequest& request) {
        if (request.target.contains("first"))
            return HttpTestReply::ok(R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},)"
                                     R"("properties":{"id":1}})",
                "application/json");
        HttpTestReply reply = HttpTestReply::ok("{}", "application/json");
        reply.gate = QStringLiteral("never");
        return reply;
    });
    ASSERT_TRUE(server.isListening());
    GisLayerWFS layer(QString(), server.baseUrl() + QStringLiteral("/wfs?first=1"), QStringLiteral("t"),
        QString(), QString(), QString(), 0);
    ASSERT_NO_THROW(layer.open());
    ASSERT_TRUE(layer.isOpen());
    ASSERT_EQ(layer.count(), 1);

    layer.setServiceUrl(server.baseUrl() + QStringLiteral("/wfs?token=t0ps3cret"));
    const QString redacted
        = layer.featureUrl().replace(QStringLiteral("t0ps3cret"), QStringLiteral("REDACTED"));

    QElapsedTimer timer;
    timer.start();
    QString error;
    try {
        layer.open();
    } catch (const std::runtime_error& e) {
        error = QString::fromUtf8(e.what());
    }
    EXPECT_GE(timer.elapsed(), 29990);
    EXPECT_EQ(error, QStringLiteral("Request timed out: %1").arg(redacted));
    EXPECT_EQ(layer.lastError(), error);
    EXPECT_FALSE(error.contains(QStringLiteral("t0ps3cret")));
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_FALSE(layer.isOpen());
    EXPECT_EQ(layer.count(), 0);
    EXPECT_TRUE(layer.attributeDefinitions().isEmpty());
    EXPECT_TRUE(layer.extent().isEmpty());
}

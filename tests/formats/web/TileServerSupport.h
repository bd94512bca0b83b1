#pragma once

#include "core/common/Logger.h"
#include "formats/web/XyzTileProvider.h"
#include "tests/formats/web/HttpTestServer.h"
#include "tests/formats/web/TileTestSupport.h"

#include <QColor>
#include <QThreadPool>

#include <iostream>

namespace Quillmere::Tests {

// The colour of a served tile tells which tile it is.
inline QColor tileColour(int z, int x, int y)
{
    return QColor((x * 37) % 256, (y * 53) % 256, (z * 16) % 256);
}

// Path "/<kind>/z/x/y.png": the kind selects how the server answers.
//   tiles     a PNG tile of tileColour(z, x, y)
//   hold      the same, held until the gate "hold" opens
//   silent    never answered
//   missing   404 with an HTML page
//   busy      503 with "Retry-After: 60"
//   exception 200 with a WMS ServiceException report
//   text      200 with a text body
//   cut       200 whose connection closes after half the declared body
//   huge      200 declaring 64 MiB, sending a few bytes and waiting
//   flood     200 without a length, streaming more than a tile may hold
//   empty     204 without a body
//   webp      a WebP tile
//   moved     302 to the same tile under "tiles"
//   lost      302 to the same tile under "missing"
inline HttpTestReply tileServerReply(const HttpTestRequest& request)
{
    const QList<QByteArray> parts = request.target.split('?').value(0).split('/');
    const QByteArray kind = parts.value(1);
    const int z = parts.value(2).toInt();
    const int x = parts.value(3).toInt();
    const int y = parts.value(4).split('.').value(0).toInt();
    const QByteArray rest = "/" + parts.value(2) + "/" + parts.value(3) + "/" + parts.value(4);
    const auto png = [&] { return HttpTestReply::ok(encodedTile(256, tileColour(z, x, y)), "image/png"); };
    if (kind == "tiles")
        return png();
    if (kind == "hold" || kind == "silent") {
        HttpTestReply reply = png();
        reply.gate = QString::fromLatin1(kind);
        return reply;
    }
    if (kind == "missing")
        return HttpTestReply::status404Html();
    if (kind == "busy") {
        HttpTestReply reply = HttpTestReply::ok("<html><body>Busy</body></html>", "text/html");
        reply.status = 503;
        reply.reason = "Service Unavailable";
        reply.headers.append({ QByteArrayLiteral("Retry-After"), QByteArrayLiteral("60") });
        return reply;
    }
    if (kind == "exception") {
        return HttpTestReply::ok("<?xml version=\"1.0\"?><ServiceExceptionReport version=\"1.3.0\">"
                                 "<ServiceException code=\"LayerNotDefined\">No such layer</ServiceException>"
                                 "</ServiceExceptionReport>",
            "text/xml");
    }
    if (kind == "text")
        return HttpTestReply::ok("hello", "text/plain");
    if (kind == "cut") {
        HttpTestReply reply = png();
        reply.contentLength = reply.body.size();
        reply.body.truncate(reply.body.size() / 2);
        reply.close = true;
        return reply;
    }
    if (kind == "huge") {
        HttpTestReply reply = HttpTestReply::ok("\x89PNG", "image/png");
        reply.contentLength = qint64(64) * 1024 * 1024;
        return reply;
    }
    if (kind == "flood") {
        HttpTestReply reply = HttpTestReply::ok(
            QByteArray(Formats::Raster::Xyz::XyzTileProvider::MaxTileBytes + 4096, 'x'), "image/png");
        reply.contentLength = -2;
        return reply;
    }
    if (kind == "empty") {
        HttpTestReply reply;
        reply.status = 204;
        reply.reason = "No Content";
        return reply;
    }
    if (kind == "webp")
        return HttpTestReply::ok(encodedTile(256, tileColour(z, x, y), "webp"), "image/webp");
    if (kind == "moved")
        return HttpTestReply::redirect(302, "/tiles" + rest);
    if (kind == "lost")
        return HttpTestReply::redirect(302, "/missing" + rest);
    return HttpTestReply::status404Html();
}

// Tile log rows in a temporary log file (verbose, so debug rows appear), a
// local tile server, and a pool drained after every test so that no task
// outlives it.
class TileServerTest : public LoggerTest
{
protected:
    void SetUp() override
    {
        LoggerTest::SetUp();
        Core::Common::Logger::setMode(Core::Common::LoggingMode::Verbose);
        ASSERT_TRUE(m_server.isListening());
    }

    void TearDown() override
    {
        m_server.openGate(QStringLiteral("hold"));
        EXPECT_TRUE(drainPool());
        if (HasFailure())
            std::cerr << "log:\n" << readFileBytes(logFile()).constData();
        LoggerTest::TearDown();
    }

    static bool drainPool()
    {
        return Formats::Raster::Xyz::XyzTileProvider::tileDownloadPool()->waitForDone(30000);
    }

    QString templateFor(const char* kind) const
    {
        return m_server.baseUrl() + u'/' + QLatin1String(kind) + QStringLiteral("/{z}/{x}/{y}.png");
    }

    // The "xyz.tile" rows, optionally of one event only.
    QList<LogRow> tileRows(const QString& event = {}) const
    {
        QList<LogRow> found;
        for (const LogRow& row : rows()) {
            if (row.channel() == QStringLiteral("xyz.tile") && (event.isEmpty() || row.event() == event))
                found.append(row);
        }
        return found;
    }
    QStringList tileEvents() const
    {
        QStringList events;
        for (const LogRow& row : tileRows())
            events.append(row.event());
        return events;
    }

    HttpTestServer m_server { tileServerReply, 2 };
};

} // namespace Quillmere::Tests

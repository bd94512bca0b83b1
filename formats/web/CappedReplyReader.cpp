#include "formats/web/CappedReplyReader.h"

#include <QNetworkReply>
#include <QTimer>

#include <algorithm>

namespace Quillmere::Formats::Raster::Xyz {

namespace {

// What Qt's HTTP thread may read ahead of the reader.
constexpr qint64 kReadBufferBytes = 1024 * 1024;

// Moves what the reply has buffered into the body; false once the body
// exceeds the cap (the excess is not read).
bool appendBody(QNetworkReply& reply, ReplyBodyBuffer& body, qint64 maxBytes)
{
    while (reply.bytesAvailable() > 0) {
        const qint64 room = maxBytes + 1 - body.size();
        if (room <= 0)
            return false;
        // Read in place, growing geometrically (an exact fit would move the
        // body once per chunk), but never beyond one byte over the cap: that
        // byte tells an overlong body.
        const qint64 wanted = body.size() + std::min(room, reply.bytesAvailable());
        if (wanted > body.capacity()
            && !body.reserve(std::min<qint64>(std::max<qint64>(wanted, 2 * body.capacity()), maxBytes + 1))
            && !body.reserve(wanted))
            return false;
        const qint64 got = reply.read(body.tail(), std::min<qint64>(room, body.capacity() - body.size()));
        if (got <= 0)
            break;
        body.append(got);
    }
    return body.size() <= maxBytes;
}

} // namespace

CappedReplyReader::Outcome CappedReplyReader::read(
    QNetworkReply& reply, qint64 maxBytes, int timeoutMs, QEventLoop::ProcessEventsFlags flags)
{
    Outcome outcome;
    reply.setReadBufferSize(kReadBufferBytes);

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    // A coarse timer may fire up to 5% early.
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A declared length above the cap is refused before any of the body;
    // one within it sizes the body once (pages are only used as they fill).
    QObject::connect(&reply, &QNetworkReply::metaDataChanged, &loop, [&reply, &outcome, maxBytes] {
        const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid())
            return;
        const qint64 declared = length.toLongLong();
        if (declared > maxBytes && !reply.isFinished()) {
            outcome.tooLarge = true;
            reply.abort();
        } else if (declared > outcome.body.capacity() && declared <= maxBytes) {
            // A refusal leaves the body to grow as it arrives.
            outcome.body.reserve(declared);
        }
    });
    bool redirected = false;
    QObject::connect(&reply, &QNetworkReply::redirected, &loop, [&redirected] { redirected = true; });
    QObject::connect(&reply, &QNetworkReply::readyRead, &loop, [&reply, &outcome, maxBytes] {
        if (!appendBody(reply, outcome.body, maxBytes) && !reply.isFinished()) {
            outcome.tooLarge = true;
            reply.abort();
        }
    });
    deadline.start(timeoutMs);
    if (!reply.isFinished())
        loop.exec(flags);
    if (deadline.isActive()) {
        deadline.stop();
    } else {
        outcome.timedOut = true;
        reply.abort();
    }

    if (reply.error() != QNetworkReply::NoError || outcome.timedOut || outcome.tooLarge)
        return outcome;
    if (!appendBody(reply, outcome.body, maxBytes)) {
        outcome.tooLarge = true;
        return outcome;
    }
    // A compressed body's length is that of the compressed bytes, which Qt has
    // already inflated, so only identity bodies are checked. After a followed
    // redirect Qt 6.4 can finish with the redirect's own headers still in
    // place (its Location and a length of 0) over the complete final body;
    // such a stale set says nothing about the body.
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    const QByteArray encoding = reply.rawHeader(QByteArrayLiteral("Content-Encoding")).trimmed().toLower();
    const bool staleHeaders = redirected && reply.hasRawHeader(QByteArrayLiteral("Location"));
    if (length.isValid() && !staleHeaders && (encoding.isEmpty() || encoding == "identity")
        && length.toLongLong() != outcome.body.size()) {
        outcome.truncated = true;
        outcome.declaredLength = length.toLongLong();
    }
    return outcome;
}

} // namespace Quillmere::Formats::Raster::Xyz

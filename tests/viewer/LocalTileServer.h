#pragma once

// A web tile server on 127.0.0.1 for the map widget's tests and benchmarks.
// It runs on a thread of its own, so the tile download pool reaches it while
// a test blocks or runs its own event loop. Every tile it serves is a PNG
// whose colour tells which tile it is; answers can be delayed, refused with
// 404, 500 or 503 or cut off by closing the connection, and every request is
// logged with the time it came.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace Quillmere::Tests::Viewer {

// One tile address.
struct TileAddress
{
    int z = 0;
    int x = 0;
    int y = 0;

    friend bool operator==(const TileAddress&, const TileAddress&) = default;
    friend size_t qHash(const TileAddress& tile, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, tile.z, tile.x, tile.y);
    }
};

class LocalTileServer
{
public:
    enum class Answer
    {
        // A PNG tile (see tileColour and lowerHalfColour).
        Tiles,
        // 404 with a short HTML page, for every tile.
        NotFound,
        // The connection closes without an answer.
        Drop,
        // 503 with a Retry-After (60 unless set), for every tile.
        Unavailable,
        // 200 with a WMS ServiceException report instead of an image.
        ServiceException,
        // 500 with a short HTML page, for every tile.
        ServerError,
    };

    // The upper half of a served tile: red and green carry the column and
    // row (modulo 256), blue the zoom.
    static QColor tileColour(int z, int x, int y) { return QColor(x % 256, y % 256, 40 + 10 * (z % 22)); }
    // The lower half differs in blue only, so a test can see which half of
    // a tile (and so how a tile bends under reprojection) lands where.
    static QColor lowerHalfColour(int z, int x, int y)
    {
        const QColor upper = tileColour(z, x, y);
        return QColor(upper.red(), upper.green(), 255 - upper.blue());
    }

    explicit LocalTileServer(int tileSize = 256)
        : m_tileSize(std::max(1, tileSize))
        , m_thread(*this)
    {
        m_thread.start();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_started; });
    }

    ~LocalTileServer()
    {
        // The thread's event loop ends, and with it the listener, the
        // sockets and their pending answers, on the thread that made them.
        m_thread.quit();
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_finished; });
        }
        m_thread.wait();
    }

    LocalTileServer(const LocalTileServer&) = delete;
    LocalTileServer& operator=(const LocalTileServer&) = delete;

    bool isListening() const
    {
        const std::lock_guard lock(m_mutex);
        return m_port != 0;
    }
    // "http://127.0.0.1:<port>/{z}/{x}/{y}.png".
    QString urlTemplate() const
    {
        const std::lock_guard lock(m_mutex);
        return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(m_port);
    }

    // Milliseconds between a request and its answer; requests on different
    // connections wait side by side.
    void setLatencyMs(int milliseconds) { m_latencyMs = std::max(0, milliseconds); }
    void setAnswer(Answer answer) { m_answer = answer; }
    // The Retry-After value the Unavailable answer sends.
    void setRetryAfter(const QByteArray& value)
    {
        const std::lock_guard lock(m_mutex);
        m_retryAfter = value;
    }

    // Tiles in the order they were asked for.
    QList<TileAddress> requests() const
    {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }
    qsizetype requestCount() const
    {
        const std::lock_guard lock(m_mutex);
        return m_requests.size();
    }
    // When each request came, in the order of requests(): milliseconds of
    // the steady clock (std::chrono::steady_clock).
    QList<qint64> requestTimesMs() const
    {
        const std::lock_guard lock(m_mutex);
        return m_requestTimesMs;
    }
    // How often each tile was asked for.
    QHash<TileAddress, int> requestCounts() const
    {
        const std::lock_guard lock(m_mutex);
        QHash<TileAddress, int> counts;
        for (const TileAddress& tile : m_requests)
            ++counts[tile];
        return counts;
    }
    // Requests beyond the first for each tile.
    qsizetype duplicateRequests() const
    {
        const QHash<TileAddress, int> counts = requestCounts();
        qsizetype duplicates = 0;
        for (const int count : counts)
            duplicates += count - 1;
        return duplicates;
    }
    // Answers sent (tiles, 404s and dropped connections alike).
    qsizetype answerCount() const
    {
        const std::lock_guard lock(m_mutex);
        return m_answers;
    }
    void clearLog()
    {
        const std::lock_guard lock(m_mutex);
        m_requests.clear();
        m_requestTimesMs.clear();
        m_answers = 0;
    }
    // Waits until at least count requests have arrived; false on time-out.
    bool waitForRequests(qsizetype count, int timeoutMs = 120000) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(
            lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= count; });
    }
    // Waits until every request that arrived has been answered and no new
    // one came for quietMs; false on time-out.
    bool waitUntilQuiet(int quietMs = 150, int timeoutMs = 120000) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_changed.wait_until(lock, deadline, [this] { return m_answers >= m_requests.size(); }))
                return false;
            const qsizetype seen = m_requests.size();
            // Quiet: nothing new arrives within quietMs.
            if (!m_changed.wait_for(lock, std::chrono::milliseconds(quietMs),
                    [&] { return m_requests.size() != seen || m_answers < m_requests.size(); }))
                return true;
        }
    }

    // The PNG of one tile.
    QByteArray tilePng(int z, int x, int y) const
    {
        QImage image(m_tileSize, m_tileSize, QImage::Format_RGB32);
        image.fill(tileColour(z, x, y));
        {
            QPainter painter(&image);
            painter.fillRect(
                0, m_tileSize / 2, m_tileSize, m_tileSize - m_tileSize / 2, lowerHalfColour(z, x, y));
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

private:
    // Runs the server's event loop; the listener and every socket live and
    // die on it. Nothing crosses to the test's threads except through the
    // standard mutex below, which race checkers can follow (Qt's own queued
    // calls synchronise through primitives they cannot see).
    class ServerThread : public QThread
    {
    public:
        explicit ServerThread(LocalTileServer& server)
            : m_server(server)
        {
        }

    protected:
        void run() override
        {
            QObject context;
            auto* listener = new Listener(&context);
            listener->server = &m_server;
            const quint16 port = listener->listen(QHostAddress::LocalHost, 0) ? listener->serverPort() : 0;
            {
                const std::lock_guard lock(m_server.m_mutex);
                m_server.m_port = port;
                m_server.m_started = true;
            }
            m_server.m_changed.notify_all();
            exec();
            // The listener goes, and the sockets and pending answers with it;
            // then the last touch of the server, which its destructor waits
            // for.
            delete listener;
            const std::lock_guard lock(m_server.m_mutex);
            m_server.m_finished = true;
            m_server.m_changed.notify_all();
        }

    private:
        LocalTileServer& m_server;
    };

    class Listener : public QTcpServer
    {
    public:
        using QTcpServer::QTcpServer;
        LocalTileServer* server = nullptr;

    protected:
        void incomingConnection(qintptr descriptor) override { server->accept(this, descriptor); }
    };

    // Runs on the server's thread.
    void accept(QObject* parent, qintptr descriptor)
    {
        auto* socket = new QTcpSocket(parent);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            for (;;) {
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = buffer->left(end);
                buffer->remove(0, end + 4);
                schedule(socket, head);
            }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    // Logs the request and answers it after the latency. Answers of one
    // connection keep their order, as the client sends the next request only
    // after the answer.
    void schedule(QTcpSocket* socket, const QByteArray& head)
    {
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        const QList<QByteArray> parts = requestLine.value(1).split('?').value(0).split('/');
        // "/z/x/y.png": parts are "", z, x, "y.png".
        bool okZ = false;
        bool okX = false;
        bool okY = false;
        const TileAddress tile { parts.value(1).toInt(&okZ), parts.value(2).toInt(&okX),
            parts.value(3).split('.').value(0).toInt(&okY) };
        const bool isTile = parts.size() == 4 && okZ && okX && okY;
        {
            const std::lock_guard lock(m_mutex);
            if (isTile) {
                m_requests.append(tile);
                m_requestTimesMs.append(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                                            .count());
            }
        }
        m_changed.notify_all();
        const Answer answer = isTile ? m_answer.load() : Answer::NotFound;
        // Timed on the listener, which outlives the socket: a request whose
        // client has gone still counts as answered.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(m_latencyMs.load(), socket->parent(), [this, guard, answer, tile, isTile] {
            if (guard)
                reply(*guard, answer, tile);
            {
                const std::lock_guard lock(m_mutex);
                if (isTile)
                    ++m_answers;
            }
            m_changed.notify_all();
        });
    }

    void reply(QTcpSocket& socket, Answer answer, const TileAddress& tile)
    {
        if (answer == Answer::Drop) {
            socket.abort();
            return;
        }
        QByteArray status = "200 OK";
        QByteArray type = "image/png";
        QByteArray body;
        QByteArray extra;
        if (answer == Answer::Tiles) {
            body = tilePng(tile.z, tile.x, tile.y);
        } else if (answer == Answer::Unavailable) {
            status = "503 Service Unavailable";
            type = "text/html";
            body = "<html><body><h1>Busy</h1></body></html>";
            const std::lock_guard lock(m_mutex);
            extra = "Retry-After: " + m_retryAfter + "\r\n";
        } else if (answer == Answer::ServiceException) {
            type = "text/xml";
            body = "<?xml version=\"1.0\"?><ServiceExceptionReport version=\"1.3.0\"><ServiceException "
                   "code=\"LayerNotDefined\">No such layer</ServiceException></ServiceExceptionReport>";
        } else if (answer == Answer::ServerError) {
            status = "500 Internal Server Error";
            type = "text/html";
            body = "<html><body><h1>Internal Server Error</h1></body></html>";
        } else {
            status = "404 Not Found";
            type = "text/html";
            body = "<html><body><h1>Not Found</h1></body></html>";
        }
        socket.write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\n" + extra + "Content-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body);
    }

    const int m_tileSize;
    std::atomic<int> m_latencyMs { 0 };
    std::atomic<Answer> m_answer { Answer::Tiles };

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_started = false;
    bool m_finished = false;
    quint16 m_port = 0;
    QList<TileAddress> m_requests;
    QList<qint64> m_requestTimesMs;
    QByteArray m_retryAfter = "60";
    qsizetype m_answers = 0;
    // Last: made after, and stopped before, everything it reads.
    ServerThread m_thread;
};

} // namespace Quillmere::Tests::Viewer

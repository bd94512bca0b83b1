#pragma once

// A web tile server on 127.0.0.1 for the map widget's tests and benchmarks.
// It runs on a thread of its own, so the tile download pool reaches it while
// a test blocks or runs its own event loop. Every tile it serves is a PNG
// whose colour tells which tile it is; answers can be delayed, refused with
// 404 or cut off by closing the connection, and every request is logged.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDeadlineTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <memory>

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
    enum class Answer {
        // A PNG tile (see tileColour and lowerHalfColour).
        Tiles,
        // 404 with a short HTML page, for every tile.
        NotFound,
        // The connection closes without an answer.
        Drop,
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
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                auto* listener = new Listener(&m_context);
                listener->server = this;
                if (listener->listen(QHostAddress::LocalHost, 0))
                    m_port = listener->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }

    ~LocalTileServer()
    {
        QThread* owner = QThread::currentThread();
        QObject* context = &m_context;
        // The listener, the sockets and their pending answers go on the
        // server's thread; the context comes back to be destroyed here.
        QMetaObject::invokeMethod(
            context,
            [context, owner] {
                qDeleteAll(context->children());
                context->moveToThread(owner);
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    LocalTileServer(const LocalTileServer&) = delete;
    LocalTileServer& operator=(const LocalTileServer&) = delete;

    bool isListening() const { return m_port != 0; }
    // "http://127.0.0.1:<port>/{z}/{x}/{y}.png".
    QString urlTemplate() const
    {
        return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(m_port);
    }

    // Milliseconds between a request and its answer; requests on different
    // connections wait side by side.
    void setLatencyMs(int milliseconds) { m_latencyMs = std::max(0, milliseconds); }
    void setAnswer(Answer answer) { m_answer = answer; }

    // Tiles in the order they were asked for.
    QList<TileAddress> requests() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_requests;
    }
    qsizetype requestCount() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_requests.size();
    }
    // How often each tile was asked for.
    QHash<TileAddress, int> requestCounts() const
    {
        const QMutexLocker locker(&m_mutex);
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
        const QMutexLocker locker(&m_mutex);
        return m_answers;
    }
    void clearLog()
    {
        const QMutexLocker locker(&m_mutex);
        m_requests.clear();
        m_answers = 0;
    }
    // Waits until at least count requests have arrived; false on time-out.
    bool waitForRequests(qsizetype count, int timeoutMs = 15000) const
    {
        const QDeadlineTimer deadline(timeoutMs);
        QMutexLocker locker(&m_mutex);
        while (m_requests.size() < count) {
            if (!m_changed.wait(&m_mutex, deadline))
                return m_requests.size() >= count;
        }
        return true;
    }
    // Waits until every request that arrived has been answered and no new
    // one came for quietMs; false on time-out.
    bool waitUntilQuiet(int quietMs = 150, int timeoutMs = 15000) const
    {
        const QDeadlineTimer deadline(timeoutMs);
        QMutexLocker locker(&m_mutex);
        for (;;) {
            if (m_answers >= m_requests.size()) {
                const qsizetype seen = m_requests.size();
                m_changed.wait(&m_mutex, QDeadlineTimer(quietMs));
                if (m_requests.size() == seen && m_answers >= seen)
                    return true;
            } else if (!m_changed.wait(&m_mutex, deadline)) {
                return false;
            }
            if (deadline.hasExpired())
                return false;
        }
    }

    // The PNG of one tile.
    QByteArray tilePng(int z, int x, int y) const
    {
        QImage image(m_tileSize, m_tileSize, QImage::Format_RGB32);
        image.fill(tileColour(z, x, y));
        {
            QPainter painter(&image);
            painter.fillRect(0, m_tileSize / 2, m_tileSize, m_tileSize - m_tileSize / 2, lowerHalfColour(z, x, y));
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

private:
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
            const QMutexLocker locker(&m_mutex);
            if (isTile)
                m_requests.append(tile);
            m_changed.wakeAll();
        }
        const Answer answer = isTile ? m_answer.load() : Answer::NotFound;
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(m_latencyMs.load(), socket, [this, guard, answer, tile, isTile] {
            if (guard)
                reply(*guard, answer, tile);
            const QMutexLocker locker(&m_mutex);
            if (isTile)
                ++m_answers;
            m_changed.wakeAll();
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
        if (answer == Answer::Tiles) {
            body = tilePng(tile.z, tile.x, tile.y);
        } else {
            status = "404 Not Found";
            type = "text/html";
            body = "<html><body><h1>Not Found</h1></body></html>";
        }
        socket.write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body);
    }

    const int m_tileSize;
    QThread m_thread;
    QObject m_context;
    quint16 m_port = 0;
    std::atomic<int> m_latencyMs { 0 };
    std::atomic<Answer> m_answer { Answer::Tiles };

    mutable QMutex m_mutex;
    mutable QWaitCondition m_changed;
    QList<TileAddress> m_requests;
    qsizetype m_answers = 0;
};

} // namespace Quillmere::Tests::Viewer

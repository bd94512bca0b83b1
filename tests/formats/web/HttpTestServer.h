#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Quillmere::Tests {

// One request as the server parsed it.
struct HttpTestRequest
{
    QByteArray method;
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> headers;

    // The first header of this name, compared ignoring letter case.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

// What the server answers. The defaults give "200 OK" with a Content-Length
// that matches the body and a kept-alive connection.
struct HttpTestReply
{
    int status = 200;
    QByteArray reason = "OK";
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The Content-Length sent: -1 the body's size, -2 none (the body then
    // ends when the connection closes, which it does after the reply).
    qint64 contentLength = -1;
    // Closes the connection after the reply; with a Content-Length above the
    // body's size this cuts the body short.
    bool close = false;
    // Held until openGate(gate); a gate never opened is a server that never
    // answers.
    QString gate;

    static HttpTestReply ok(QByteArray body, QByteArray contentType)
    {
        HttpTestReply reply;
        reply.body = std::move(body);
        reply.headers.append({ "Content-Type", std::move(contentType) });
        return reply;
    }
    static HttpTestReply status404Html()
    {
        HttpTestReply reply = ok("<html><body><h1>Not Found</h1></body></html>", "text/html");
        reply.status = 404;
        reply.reason = "Not Found";
        return reply;
    }
    static HttpTestReply redirect(int status, QByteArray location)
    {
        HttpTestReply reply;
        reply.status = status;
        reply.reason = "Found";
        reply.headers.append({ "Location", std::move(location) });
        return reply;
    }
};

using HttpTestHandler = std::function<HttpTestReply(const HttpTestRequest&)>;

// A self-signed server identity for 127.0.0.1 and localhost.
struct HttpTestTls
{
    QSslCertificate certificate;
    QSslKey key;
};

// Made with the openssl command into the folder; empty when this Qt has no
// TLS backend or the command is missing.
inline std::optional<HttpTestTls> makeSelfSignedTls(const QString& folder)
{
    if (!QSslSocket::supportsSsl())
        return std::nullopt;
    const QString keyPath = folder + QStringLiteral("/server.key");
    const QString certPath = folder + QStringLiteral("/server.crt");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
            QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath, QStringLiteral("-days"),
            QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost") });
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return std::nullopt;
    QFile keyFile(keyPath);
    QFile certFile(certPath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    HttpTestTls tls { QSslCertificate(certFile.readAll(), QSsl::Pem), QSslKey(keyFile.readAll(), QSsl::Ec) };
    if (tls.certificate.isNull() || tls.key.isNull())
        return std::nullopt;
    return tls;
}

// An HTTP/1.1 server on 127.0.0.1 and a free port, running on threads of its
// own so that a test may block while pool threads download from it. Each
// request is logged, then answered with what the handler returns (called on
// a server thread). Keep-alive connections, held replies, cut bodies and
// bodies delimited by closing the connection are supported; with TLS the
// server speaks HTTPS.
class HttpTestServer
{
public:
    explicit HttpTestServer(HttpTestHandler handler, int threads = 1, std::optional<HttpTestTls> tls = std::nullopt)
        : m_handler(std::move(handler))
        , m_tls(std::move(tls))
    {
        for (int i = 0; i < std::max(1, threads); ++i) {
            auto worker = std::make_unique<Worker>();
            worker->thread.start();
            worker->context.moveToThread(&worker->thread);
            m_workers.push_back(std::move(worker));
        }
        Worker* first = m_workers.front().get();
        QMetaObject::invokeMethod(
            &first->context,
            [this, first] {
                auto* listener = new Listener(&first->context);
                listener->onConnection = [this](qintptr descriptor) { dispatch(descriptor); };
                if (listener->listen(QHostAddress::LocalHost, 0))
                    m_port = listener->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }

    ~HttpTestServer()
    {
        QThread* owner = QThread::currentThread();
        for (const auto& worker : m_workers) {
            QObject* context = &worker->context;
            // Sockets and the listener go on their own thread; the context
            // comes back to be destroyed here with its worker.
            QMetaObject::invokeMethod(
                context,
                [context, owner] {
                    qDeleteAll(context->children());
                    context->moveToThread(owner);
                },
                Qt::BlockingQueuedConnection);
            worker->thread.quit();
            worker->thread.wait();
        }
    }

    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString baseUrl() const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port);
    }

    QList<HttpTestRequest> requests() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_requests;
    }
    qsizetype requestCount() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_requests.size();
    }
    // Waits until at least count requests have arrived; false on time-out.
    bool waitForRequests(qsizetype count, int timeoutMs) const
    {
        QDeadlineTimer deadline(timeoutMs);
        QMutexLocker locker(&m_mutex);
        while (m_requests.size() < count) {
            if (!m_requestArrived.wait(&m_mutex, deadline))
                return m_requests.size() >= count;
        }
        return true;
    }
    qsizetype connectionCount() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_connections;
    }

    // Sends every reply held on this gate and those that later ask for it.
    void openGate(const QString& gate)
    {
        QList<Held> released;
        {
            const QMutexLocker locker(&m_mutex);
            m_openGates.insert(gate);
            for (qsizetype i = m_held.size() - 1; i >= 0; --i) {
                if (m_held[i].reply.gate == gate)
                    released.prepend(m_held.takeAt(i));
            }
        }
        for (const Held& held : std::as_const(released)) {
            QMetaObject::invokeMethod(
                held.connection->context,
                [this, held] {
                    held.connection->waiting = false;
                    if (send(*held.connection, held.reply))
                        serve(held.connection);
                },
                Qt::QueuedConnection);
        }
    }

private:
    class Listener : public QTcpServer
    {
    public:
        using QTcpServer::QTcpServer;
        std::function<void(qintptr)> onConnection;

    protected:
        void incomingConnection(qintptr descriptor) override { onConnection(descriptor); }
    };

    struct Worker
    {
        QThread thread;
        QObject context;
    };

    struct Connection
    {
        QObject* context = nullptr;
        QPointer<QTcpSocket> socket;
        QByteArray buffer;
        bool waiting = false;
    };

    struct Held
    {
        std::shared_ptr<Connection> connection;
        HttpTestReply reply;
    };

    void dispatch(qintptr descriptor)
    {
        Worker* worker = m_workers[m_nextWorker++ % m_workers.size()].get();
        QMetaObject::invokeMethod(
            &worker->context, [this, worker, descriptor] { accept(&worker->context, descriptor); },
            Qt::QueuedConnection);
    }

    void accept(QObject* context, qintptr descriptor)
    {
        QTcpSocket* socket = m_tls ? new QSslSocket(context) : new QTcpSocket(context);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Small replies must not wait for the client's delayed acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        {
            const QMutexLocker locker(&m_mutex);
            ++m_connections;
        }
        auto connection = std::make_shared<Connection>();
        connection->context = context;
        connection->socket = socket;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, connection] {
            connection->buffer += connection->socket->readAll();
            serve(connection);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
            ssl->setLocalCertificate(m_tls->certificate);
            ssl->setPrivateKey(m_tls->key);
            ssl->startServerEncryption();
        }
    }

    // Answers every complete request in the buffer, in order, until one is
    // held or closes the connection.
    void serve(const std::shared_ptr<Connection>& connection)
    {
        while (!connection->waiting && connection->socket) {
            const qsizetype end = connection->buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = connection->buffer.left(end).split('\n');
            connection->buffer.remove(0, end + 4);
            HttpTestRequest request;
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.append({ lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed() });
            }
            {
                const QMutexLocker locker(&m_mutex);
                m_requests.append(request);
                m_requestArrived.wakeAll();
            }
            const HttpTestReply reply = m_handler(request);
            if (!reply.gate.isEmpty()) {
                const QMutexLocker locker(&m_mutex);
                if (!m_openGates.contains(reply.gate)) {
                    connection->waiting = true;
                    m_held.append({ connection, reply });
                    return;
                }
            }
            if (!send(*connection, reply))
                return;
        }
    }

    // False when the connection closes after this reply.
    static bool send(Connection& connection, const HttpTestReply& reply)
    {
        if (!connection.socket)
            return false;
        const bool closes = reply.close || reply.contentLength == -2;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
        for (const auto& [key, value] : reply.headers)
            head += key + ": " + value + "\r\n";
        if (reply.contentLength != -2) {
            const qint64 length = reply.contentLength == -1 ? reply.body.size() : reply.contentLength;
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        }
        head += closes ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        // Sockets run without Nagle's delay (see accept), so head and body
        // may go out in two writes without waiting for an acknowledgement.
        connection.socket->write(head);
        connection.socket->write(reply.body);
        if (closes)
            connection.socket->disconnectFromHost();
        return !closes;
    }

    HttpTestHandler m_handler;
    std::optional<HttpTestTls> m_tls;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::atomic<size_t> m_nextWorker { 0 };
    quint16 m_port = 0;

    mutable QMutex m_mutex;
    mutable QWaitCondition m_requestArrived;
    QList<HttpTestRequest> m_requests;
    QList<Held> m_held;
    QSet<QString> m_openGates;
    qsizetype m_connections = 0;
};

} // namespace Quillmere::Tests

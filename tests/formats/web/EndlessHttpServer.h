#pragma once

#include <QString>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Quillmere::Tests {

// An HTTP server on 127.0.0.1 and a free port that answers every request
// with "200 OK", an image type and no length, then streams bytes until the
// client goes: a tile that never ends. Each connection is served by a thread
// of its own with plain sockets, so that what was sent is counted exactly
// (bytes the kernel took) whatever the client does.
class EndlessHttpServer
{
public:
    EndlessHttpServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(m_listener, 64) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~EndlessHttpServer()
    {
        m_stopping.store(true);
        if (m_acceptor.joinable())
            m_acceptor.join();
        std::vector<std::thread> connections;
        {
            const std::lock_guard lock(m_mutex);
            connections.swap(m_connections);
        }
        for (std::thread& connection : connections)
            connection.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    EndlessHttpServer(const EndlessHttpServer&) = delete;
    EndlessHttpServer& operator=(const EndlessHttpServer&) = delete;

    bool isListening() const { return m_port != 0; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString urlTemplate() const { return baseUrl() + QStringLiteral("/{z}/{x}/{y}.png"); }

    // Requests read so far (each on a connection of its own: the reply ends
    // only with the connection).
    int requestCount() const
    {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Connections accepted so far, whether or not a request came on them.
    int connectionCount() const
    {
        const std::lock_guard lock(m_mutex);
        return m_accepted;
    }
    // Connections whose client has not gone yet.
    int openConnections() const
    {
        const std::lock_guard lock(m_mutex);
        return m_open;
    }
    // The most bytes of body one connection has sent so far.
    long long largestBody() const
    {
        const std::lock_guard lock(m_mutex);
        return m_largestBody;
    }
    // Forgets the connections, requests and bodies counted so far.
    void clearLog()
    {
        const std::lock_guard lock(m_mutex);
        m_accepted = 0;
        m_requests = 0;
        m_largestBody = 0;
    }
    // Waits until the condition (asked every few milliseconds) holds; false
    // on time-out.
    bool waitFor(int timeoutMs, const std::function<bool(const EndlessHttpServer&)>& condition) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition(*this)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return condition(*this);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    void acceptLoop()
    {
        while (!m_stopping.load()) {
            pollfd poller { m_listener, POLLIN, 0 };
            if (::poll(&poller, 1, 20) <= 0)
                continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const std::lock_guard lock(m_mutex);
            ++m_accepted;
            ++m_open;
            m_connections.emplace_back([this, client] { serve(client); });
        }
    }

    // Reads the request head, then streams until a send fails (the client
    // closed or reset the connection) or the server stops.
    void serve(int client)
    {
        std::string head;
        char buffer[4096];
        bool complete = false;
        while (!m_stopping.load() && !complete) {
            pollfd poller { client, POLLIN, 0 };
            if (::poll(&poller, 1, 20) <= 0)
                continue;
            const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            head.append(buffer, static_cast<size_t>(got));
            complete = head.find("\r\n\r\n") != std::string::npos;
        }
        if (complete) {
            {
                const std::lock_guard lock(m_mutex);
                ++m_requests;
            }
            static const char reply[]
                = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n";
            bool open = ::send(client, reply, sizeof(reply) - 1, MSG_NOSIGNAL) > 0;
            const std::vector<char> chunk(64 * 1024, 'x');
            long long sent = 0;
            while (open && !m_stopping.load()) {
                pollfd poller { client, POLLOUT, 0 };
                const int ready = ::poll(&poller, 1, 20);
                if (ready < 0 || (ready > 0 && (poller.revents & (POLLERR | POLLHUP)) != 0))
                    break;
                if (ready == 0)
                    continue;
                const ssize_t put = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    continue;
                if (put <= 0)
                    break;
                sent += put;
                const std::lock_guard lock(m_mutex);
                m_largestBody = std::max(m_largestBody, sent);
            }
        }
        ::close(client);
        const std::lock_guard lock(m_mutex);
        --m_open;
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    int m_requests = 0;
    int m_open = 0;
    int m_accepted = 0;
    long long m_largestBody = 0;
};

} // namespace Quillmere::Tests

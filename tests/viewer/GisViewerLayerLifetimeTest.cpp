#include "viewer/GisViewer.h"

#include "GisViewerTestAccess.h"

#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePoint.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <memory>
#include <thread>
#include <vector>

// A host (the C interface) frees its layers as soon as clearLayers() or
// removeLayer() returns, and frees the layers it lent after destroying the
// viewer, while render job threads may still hold raw layer pointers in their
// copies of the list. These tests play both sides: a fake job thread that
// keeps reading its layers until its render is cancelled, and a host that
// frees layers right after each call. A use after free shows under
// AddressSanitizer; a job that would outlive the call shows as a failed check.
//
// The scenarios run in a child process of this binary with a deadline, so
// that a hang or a crash fails one test instead of the whole binary.

namespace {

using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;

constexpr char childVariable[] = "QUILLMERE_VIEWER_LIFETIME_CHILD";
constexpr int rounds = 8;

bool inChild()
{
    return qEnvironmentVariableIsSet(childVariable);
}

std::unique_ptr<GisLayerVector> hostLayer(int number)
{
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->setName(QStringLiteral("Host layer %1").arg(number));
    layer->addPoint(GisShapePoint(number, number));
    layer->open();
    return layer;
}

// Stands in for a render job thread: holds a ticket and a copy of the list,
// as a job does, and reads every layer of its copy until the render is
// cancelled; only then gives the ticket back and never touches the viewer
// again.
class FakeRenderJob
{
public:
    explicit FakeRenderJob(GisViewer& viewer)
    {
        auto ticket = std::make_unique<GisViewerTestAccess::RenderJobTicket>(viewer);
        Quillmere::Viewer::Rendering::RenderContext context;
        context.layers = GisViewerTestAccess::layerEntries(viewer);
        context.generation = GisViewerTestAccess::renderGeneration(viewer);
        m_thread = std::thread([this, &viewer, context, ticket = std::move(ticket)]() mutable {
            long long checksum = 0;
            while (!m_abandoned.load() && !viewer.isRenderCancelled(context)
                && GisViewerTestAccess::renderGeneration(viewer) == context.generation) {
                for (const auto& entry : context.layers)
                    checksum += entry.layer->name().size() + (entry.layer->visible() ? 1 : 0);
                m_passes.fetch_add(1);
            }
            // Marked finished while the ticket is still held: the viewer may
            // go on the moment the ticket is given back, before this thread
            // runs again.
            m_checksum.store(checksum);
            m_finished.store(true);
            ticket.reset();
        });
        while (m_passes.load() < 3)
            std::this_thread::yield();
    }

    // A job the viewer failed to stop is stopped here, so that a failed
    // check does not hang the test as well.
    ~FakeRenderJob()
    {
        m_abandoned.store(true);
        m_thread.join();
    }

    FakeRenderJob(const FakeRenderJob&) = delete;
    FakeRenderJob& operator=(const FakeRenderJob&) = delete;

    bool finished() const { return m_finished.load(); }
    long long checksum() const { return m_checksum.load(); }

private:
    std::atomic<long long> m_passes { 0 };
    std::atomic<bool> m_finished { false };
    std::atomic<bool> m_abandoned { false };
    // Keeps the reads from being optimised away.
    std::atomic<long long> m_checksum { 0 };
    std::thread m_thread;
};

// The host's per-viewer registry: four lent layers, plus one layer the viewer
// owns.
struct HostedViewer
{
    std::unique_ptr<GisViewer> viewer = std::make_unique<GisViewer>();
    std::vector<std::unique_ptr<GisLayerVector>> registry;

    HostedViewer()
    {
        for (int i = 0; i < 4; ++i) {
            registry.push_back(hostLayer(i));
            viewer->addLayer(*registry.back());
        }
        std::unique_ptr<Quillmere::Core::Layers::GisLayer> owned = hostLayer(99);
        viewer->addLayer(std::move(owned));
    }
};

struct ChildRun
{
    bool ended = false;
    bool exitedNormally = false;
    int exitCode = -1;
    std::string output;
};

// Runs this test binary again with one argument and the child variable set,
// collecting its output, and kills it at the deadline. Plain fork and exec:
// QProcess starts children through clone(), which ThreadSanitizer's runtime
// cannot follow.
ChildRun runThisBinary(const QString& argument, int deadlineSeconds)
{
    ChildRun run;
    const QByteArray program = QCoreApplication::applicationFilePath().toLocal8Bit();
    const QByteArray filter = argument.toLocal8Bit();
    const QByteArray marker = QByteArray(childVariable) + "=1";
    std::vector<char*> arguments { const_cast<char*>(program.constData()), const_cast<char*>(filter.constData()),
        nullptr };
    std::vector<char*> environment;
    for (char** variable = environ; *variable; ++variable)
        environment.push_back(*variable);
    environment.push_back(const_cast<char*>(marker.constData()));
    environment.push_back(nullptr);

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        run.output = "pipe failed";
        return run;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        dup2(pipeEnds[1], STDERR_FILENO);
        execve(arguments[0], arguments.data(), environment.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    if (child < 0) {
        close(pipeEnds[0]);
        run.output = "fork failed";
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    int status = 0;
    bool reaped = false;
    bool open = true;
    char buffer[4096];
    while (open || !reaped) {
        if (!reaped && std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            reaped = true;
            run.ended = false;
            break;
        }
        if (open) {
            pollfd readable { pipeEnds[0], POLLIN, 0 };
            if (poll(&readable, 1, 100) > 0) {
                const ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
                if (count > 0)
                    run.output.append(buffer, std::size_t(count));
                else if (count == 0 || errno != EINTR)
                    open = false;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!reaped && waitpid(child, &status, WNOHANG) == child) {
            reaped = true;
            run.ended = true;
        }
    }
    close(pipeEnds[0]);
    if (run.ended) {
        run.exitedNormally = WIFEXITED(status);
        run.exitCode = run.exitedNormally ? WEXITSTATUS(status) : -1;
    }
    return run;
}

TEST(GisViewerLayerLifetimeChild, HostFreesLayerRightAfterRemoveLayer)
{
    if (!inChild())
        GTEST_SKIP() << "run in a child process by GisViewerLayerLifetime";
    for (int round = 0; round < rounds; ++round) {
        HostedViewer host;
        // Lent layers from the middle and the bottom, freed by the host.
        for (const int index : { 2, 3 }) {
            FakeRenderJob job(*host.viewer);
            const auto* removed = host.viewer->mapLayerAt(index);
            const auto lent = std::find_if(host.registry.begin(), host.registry.end(),
                [removed](const auto& layer) { return layer.get() == removed; });
            ASSERT_NE(lent, host.registry.end());
            ASSERT_TRUE(host.viewer->removeLayer(index));
            EXPECT_TRUE(job.finished()) << "a render job still runs after removeLayer returned";
            host.registry.erase(lent);
        }
        // The owned top layer, destroyed by the removal itself.
        FakeRenderJob job(*host.viewer);
        ASSERT_TRUE(host.viewer->removeLayer(0));
        EXPECT_TRUE(job.finished());
    }
}

TEST(GisViewerLayerLifetimeChild, HostFreesLayersRightAfterClearing)
{
    if (!inChild())
        GTEST_SKIP() << "run in a child process by GisViewerLayerLifetime";
    for (int round = 0; round < 2 * rounds; ++round) {
        HostedViewer host;
        FakeRenderJob job(*host.viewer);
        if (round % 2 == 0)
            host.viewer->clearLayers();
        else
            host.viewer->clearAll();
        EXPECT_TRUE(job.finished()) << "a render job still runs after clearing returned";
        host.registry.clear();
    }
}

TEST(GisViewerLayerLifetimeChild, HostFreesLayersRightAfterDestroyingTheViewer)
{
    if (!inChild())
        GTEST_SKIP() << "run in a child process by GisViewerLayerLifetime";
    for (int round = 0; round < rounds; ++round) {
        HostedViewer host;
        std::unique_ptr<FakeRenderJob> job = std::make_unique<FakeRenderJob>(*host.viewer);
        host.viewer.reset();
        EXPECT_TRUE(job->finished()) << "a render job still runs after the viewer was destroyed";
        host.registry.clear();
        job.reset();
    }
}

TEST(GisViewerLayerLifetime, HostMayFreeLayersAsSoonAsTheViewerLetsThemGo)
{
    if (inChild())
        GTEST_SKIP() << "the child runs the scenarios themselves";
    // Each scenario ends in milliseconds when the viewer waits for its jobs;
    // the deadline only catches a hang (sanitized builds are slow to start).
    const ChildRun run = runThisBinary(QStringLiteral("--gtest_filter=GisViewerLayerLifetimeChild.*"), 240);
    ASSERT_TRUE(run.ended) << "the child did not finish in time:\n" << run.output;
    EXPECT_TRUE(run.exitedNormally) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 3 tests"), std::string::npos) << run.output;
}

} // namespace

// Hosts that end while the map draws: child processes that start a render
// (or a load, a tile download and an index build) and end by returning from
// main, by exit() from their loop or from a callback, or by the Python
// interpreter ending, never destroying their viewer. Each must end with
// status 0, every time, while two busy threads and the suite's own parallel
// run load the machine.

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs of each way of ending; the longer count of the note was run by hand.
constexpr int kRunsPerMode = 10;
// Children running at once, besides the busy threads.
constexpr int kParallelChildren = 4;
// Far longer than a child takes (a few seconds under the sanitizers).
constexpr auto kChildAllowance = std::chrono::seconds(150);

// A grid of points at 0.01 degrees, 500 to a row, in WGS 84: large enough
// that its first frame is still being drawn when the host ends.
void writePointGrid(const fs::path& path, const char* driverName, int count)
{
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
    ASSERT_NE(driver, nullptr) << driverName;
    std::unique_ptr<GDALDataset> dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_NE(dataset, nullptr) << path;
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRLayer* layer = dataset->CreateLayer("points", &wgs84, wkbPoint, nullptr);
    ASSERT_NE(layer, nullptr);
    OGRFieldDefn name("name", OFTString);
    ASSERT_EQ(layer->CreateField(&name), OGRERR_NONE);
    // GeoPackage writes far faster in one transaction; a shapefile has none.
    const bool transaction = dataset->StartTransaction() == OGRERR_NONE;
    for (int i = 0; i < count; ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField("name", ("p" + std::to_string(i)).c_str());
        OGRPoint point(-80.0 + (i % 500) * 0.01, 30.0 + (i / 500) * 0.01);
        feature.SetGeometry(&point);
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    if (transaction)
        ASSERT_EQ(dataset->CommitTransaction(), OGRERR_NONE);
}

// A port on 127.0.0.1 that takes connections (the kernel completes them into
// the backlog) and never answers: every tile download stays in flight.
class SilentTileServer
{
public:
    SilentTileServer()
    {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || listen(m_socket, 256) != 0
            || getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~SilentTileServer()
    {
        if (m_socket >= 0)
            close(m_socket);
    }
    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

struct ChildRun
{
    std::vector<std::string> arguments;
    // Replaces the inherited value when not empty.
    std::string preload;
    fs::path output;
    pid_t pid = -1;
    int status = -1;
    std::chrono::steady_clock::time_point started;
    bool killed = false;
};

void startChild(ChildRun& run)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        if (!run.preload.empty()
            && (text.rfind("LD_PRELOAD=", 0) == 0 || text.rfind("ASAN_OPTIONS=", 0) == 0))
            continue;
        environment.push_back(text);
    }
    if (!run.preload.empty()) {
        environment.push_back("LD_PRELOAD=" + run.preload);
        // The interpreter keeps its objects until the process ends.
        environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    }
    std::vector<char*> argv;
    for (std::string& argument : run.arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, STDOUT_FILENO, run.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    run.started = std::chrono::steady_clock::now();
    const int started = posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        run.pid = -1;
}

std::string readText(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs every child, kParallelChildren at a time, with two threads spinning
// beside them; fills in each exit status.
void runAll(std::vector<ChildRun>& runs)
{
    std::atomic<bool> stop { false };
    std::vector<std::thread> busy;
    for (int i = 0; i < 2; ++i) {
        busy.emplace_back([&stop] {
            volatile unsigned long spin = 0;
            while (!stop.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
    }
    std::size_t next = 0;
    std::size_t running = 0;
    std::size_t finished = 0;
    while (finished < runs.size()) {
        while (running < static_cast<std::size_t>(kParallelChildren) && next < runs.size()) {
            startChild(runs[next]);
            if (runs[next].pid < 0)
                ++finished;
            else
                ++running;
            ++next;
        }
        if (running == 0)
            continue;
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid < 0)
            break;
        if (pid == 0) {
            // A crash at the end can also leave a process hanging: one that
            // has not ended within its allowance is killed (and fails).
            const auto now = std::chrono::steady_clock::now();
            for (ChildRun& run : runs) {
                if (run.pid > 0 && run.status == -1 && now - run.started > kChildAllowance && !run.killed) {
                    kill(run.pid, SIGKILL);
                    run.killed = true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        for (ChildRun& run : runs) {
            if (run.pid == pid) {
                run.status = status;
                --running;
                ++finished;
            }
        }
    }
    stop.store(true);
    for (std::thread& thread : busy)
        thread.join();
}

std::string describe(int status)
{
    if (WIFEXITED(status))
        return "status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return "no end within its allowance (killed)";
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "no status";
}

std::string commandLine(const ChildRun& run)
{
    std::string line;
    for (const std::string& argument : run.arguments)
        line += (line.empty() ? "" : " ") + argument;
    return line;
}

class ProcessEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = fs::temp_directory_path() / ("quillmere-process-end-" + std::to_string(getpid()));
        fs::create_directories(s_folder);
        writePointGrid(s_folder / "points.gpkg", "GPKG", 200000);
        writePointGrid(s_folder / "indexed.shp", "ESRI Shapefile", 50000);
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all(s_folder, ignored);
    }

    // Checks every run: status 0, the child's line saying how it ended, and
    // at least one end that fell while a render was still drawing.
    static void expectCleanEnds(std::vector<ChildRun>& runs, bool someWhileDrawing)
    {
        runAll(runs);
        int whileDrawing = 0;
        for (const ChildRun& run : runs) {
            const std::string output = readText(run.output);
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << commandLine(
                run) << " ended with " << describe(run.status) << ":\n" << output;
            EXPECT_NE(output.find("ending "), std::string::npos) << output;
            if (output.find("(drawing)") != std::string::npos)
                ++whileDrawing;
        }
        std::printf("%d of %zu hosts ended while their render was drawing\n", whileDrawing, runs.size());
        if (someWhileDrawing)
            EXPECT_GT(whileDrawing, 0) << "no host ended while its render was drawing";
    }

    static fs::path s_folder;
};

fs::path ProcessEnd::s_folder;

TEST_F(ProcessEnd, CHostsEndingWhileTheMapDrawsExitCleanly)
{
    std::vector<ChildRun> runs;
    for (const char* mode : { "return", "exit", "callback" }) {
        for (int i = 0; i < kRunsPerMode; ++i) {
            ChildRun run;
            run.arguments = { QUILLMERE_PROCESS_END_HOST, mode, (s_folder / "points.gpkg").string(),
                std::to_string(17 * i + 3) };
            run.output = s_folder / (std::string(mode) + "-" + std::to_string(i) + ".txt");
            runs.push_back(std::move(run));
        }
    }
    expectCleanEnds(runs, true);
}

TEST_F(ProcessEnd, AHostEndingDuringALoadATileDownloadAndAnIndexBuildExitsCleanly)
{
    SilentTileServer server;
    ASSERT_GT(server.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/{z}/{x}/{y}.png";
    std::vector<ChildRun> runs;
    for (int i = 0; i < kRunsPerMode; ++i) {
        // A copy of its own, so that each load builds the index afresh.
        const fs::path folder = s_folder / ("load-" + std::to_string(i));
        fs::create_directories(folder);
        for (const char* suffix : { ".shp", ".shx", ".dbf", ".prj" })
            fs::copy_file(
                s_folder / (std::string("indexed") + suffix), folder / (std::string("indexed") + suffix));
        ChildRun run;
        run.arguments = { QUILLMERE_PROCESS_END_HOST, "load", (folder / "indexed.shp").string(),
            std::to_string(31 * i + 5), url };
        run.output = s_folder / ("load-" + std::to_string(i) + ".txt");
        runs.push_back(std::move(run));
    }
    expectCleanEnds(runs, false);
}

#ifdef QUILLMERE_PROCESS_END_PYTHON
TEST_F(ProcessEnd, PythonScriptsEndingWhileTheMapDrawsExitCleanly)
{
    std::vector<ChildRun> runs;
    for (int i = 0; i < kRunsPerMode; ++i) {
        ChildRun run;
        run.arguments = { QUILLMERE_PROCESS_END_PYTHON, QUILLMERE_PROCESS_END_SCRIPT,
            QUILLMERE_VIEWER_LIBRARY, (s_folder / "points.gpkg").string(), std::to_string(13 * i + 1) };
        run.preload = QUILLMERE_PROCESS_END_PYTHON_PRELOAD;
        run.output = s_folder / ("python-" + std::to_string(i) + ".txt");
        runs.push_back(std::move(run));
    }
    expectCleanEnds(runs, true);
}
#endif

} // namespace

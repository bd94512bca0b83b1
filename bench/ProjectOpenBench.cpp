// Opening a project of generated vector layers against loading the same
// layers one by one through the loading pipeline and adding them to the map.
//
// Layers: copies of one shapefile and one GeoPackage of 2,000 polygons
// (PolygonDatasets.h, fixed seed), half of each kind, listed in a project
// file. Cases:
//   ProjectOpen_Project/100 and ProjectOpen_Pipeline/100: the same 100
//     layers with warm index cache files, each case replacing the map it
//     showed before (ratio printed; the goal is at most 1.1).
//   ProjectPhases_Cold/N and ProjectPhases_Warm/N for N = 20, 100, 200: the
//     open with every index cache file removed before it, or kept; counters
//     read_ms (file read and layer count), open_ms (every layer built and
//     opened), index_ms (feature sources and indexes, the map replaced) and
//     peak_rss_MiB / peak_growth_MiB (both maps alive at the switch).

#include "PeakMemory.h"
#include "PolygonDatasets.h"
#include "QtBenchmarkMain.h"
#include "RatioReporter.h"
#include "viewer/GisViewer.h"
#include "viewer/loading/LayerLoadOptions.h"
#include "viewer/loading/LayerLoadPipeline.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

namespace {

using Quillmere::Bench::PolygonDatasets;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Loading::LayerLoadOptions;
using Quillmere::Viewer::Loading::LayerLoadPipeline;

constexpr int kFeaturesPerLayer = 2000;

// The generated layers and one project file per layer count.
class ProjectData
{
public:
    static ProjectData& instance()
    {
        static ProjectData data;
        return data;
    }

    const QStringList& layers(int count)
    {
        while (m_layers.size() < count) {
            const int index = static_cast<int>(m_layers.size());
            const QString& source = m_datasets.paths[index % 2];
            const QFileInfo info(source);
            const QString base = QStringLiteral("layer%1").arg(index, 3, 10, QLatin1Char('0'));
            for (const QFileInfo& file :
                info.dir().entryInfoList({ info.completeBaseName() + QStringLiteral(".*") }, QDir::Files)) {
                if (file.suffix() == QLatin1String("nqidx"))
                    continue;
                QFile::copy(
                    file.filePath(), m_datasets.folder.filePath(base + QLatin1Char('.') + file.suffix()));
            }
            m_layers << m_datasets.folder.filePath(base + QLatin1Char('.') + info.suffix());
        }
        return m_layers;
    }

    // A project of the first `count` layers, written by a viewer that
    // holds them.
    QString project(int count)
    {
        auto found = m_projects.find(count);
        if (found != m_projects.end())
            return found->second;
        GisViewer viewer;
        viewer.resize(1024, 768);
        for (const QString& path : layers(count).mid(0, count)) {
            QString error;
            if (!viewer.addLayerFromPath(path, &error))
                qFatal("layer not loaded: %s", qPrintable(error));
        }
        const QString file = m_datasets.folder.filePath(QStringLiteral("project-%1.qmp").arg(count));
        if (!viewer.saveProject(file))
            qFatal("project not saved");
        m_projects[count] = file;
        return file;
    }

    void removeIndexFiles()
    {
        const QDir folder(m_datasets.folder.path());
        for (const QString& name : folder.entryList({ QStringLiteral("*.nqidx") }, QDir::Files))
            QFile::remove(folder.filePath(name));
    }

    GisViewer& viewer()
    {
        if (!m_viewer) {
            m_viewer = std::make_unique<GisViewer>();
            m_viewer->resize(1024, 768);
        }
        return *m_viewer;
    }
    void dropViewer() { m_viewer.reset(); }

private:
    ProjectData()
        : m_datasets("project-open", kFeaturesPerLayer)
    {
    }

    PolygonDatasets m_datasets;
    QStringList m_layers;
    std::map<int, QString> m_projects;
    std::unique_ptr<GisViewer> m_viewer;
};

void ProjectOpen_Project(benchmark::State& state)
{
    ProjectData& data = ProjectData::instance();
    const QString project = data.project(static_cast<int>(state.range(0)));
    GisViewer& viewer = data.viewer();
    viewer.openProject(project); // writes the index cache files
    for (auto _ : state) {
        if (!viewer.openProject(project))
            state.SkipWithError("project not opened");
    }
    state.SetLabel("100 layers, warm");
}

// The project opened into an empty map: the old layers are gone before
// the new ones open, as with the pipeline.
void ProjectOpen_ProjectIntoEmpty(benchmark::State& state)
{
    ProjectData& data = ProjectData::instance();
    const QString project = data.project(static_cast<int>(state.range(0)));
    GisViewer& viewer = data.viewer();
    viewer.openProject(project);
    for (auto _ : state) {
        viewer.closeProject();
        if (!viewer.openProject(project))
            state.SkipWithError("project not opened");
    }
    state.SetLabel("100 layers, warm");
}

void ProjectOpen_Pipeline(benchmark::State& state)
{
    ProjectData& data = ProjectData::instance();
    const int count = static_cast<int>(state.range(0));
    const QStringList paths = data.layers(count).mid(0, count);
    data.project(count);
    GisViewer& viewer = data.viewer();
    viewer.openProject(data.project(count));
    const LayerLoadOptions options;
    for (auto _ : state) {
        viewer.clearLayers();
        // The project lists the first layer on top; added in reverse, the
        // list ends in the same order.
        for (auto path = paths.crbegin(); path != paths.crend(); ++path) {
            auto result = LayerLoadPipeline::loadFromPath(*path, options);
            if (!result.layer) {
                state.SkipWithError("layer not loaded");
                return;
            }
            viewer.addLayer(std::move(result.layer), result.featureSource);
        }
    }
    state.SetLabel("100 layers, warm");
}

void openWithPhases(benchmark::State& state, bool cold)
{
    ProjectData& data = ProjectData::instance();
    const QString project = data.project(static_cast<int>(state.range(0)));
    GisViewer& viewer = data.viewer();
    viewer.openProject(project);
    double readMs = 0, openMs = 0, indexMs = 0;
    QElapsedTimer clock;
    qint64 loadingAt = 0, loadedAt = 0;
    const auto progress = [&](int percent, const QString& text) {
        if (percent == 0 && text.startsWith(QLatin1String("Project is loading")))
            loadingAt = clock.nsecsElapsed();
        else if (percent <= 70 && text.startsWith(QLatin1String("Layer is loaded")))
            loadedAt = clock.nsecsElapsed();
    };
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            data.removeIndexFiles();
            state.ResumeTiming();
        }
        clock.start();
        if (!viewer.openProject(project, progress))
            state.SkipWithError("project not opened");
        const qint64 end = clock.nsecsElapsed();
        readMs += loadingAt / 1e6;
        openMs += (loadedAt - loadingAt) / 1e6;
        indexMs += (end - loadedAt) / 1e6;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["read_ms"] = readMs / runs;
    state.counters["open_ms"] = openMs / runs;
    state.counters["index_ms"] = indexMs / runs;
    Quillmere::Bench::reportPeakMemoryGrowth(state);
    // Cold and warm of one layer count compare as one group.
    state.SetLabel(std::to_string(state.range(0)) + " layers");
}

void ProjectPhases_Cold(benchmark::State& state)
{
    openWithPhases(state, true);
}

void ProjectPhases_Warm(benchmark::State& state)
{
    openWithPhases(state, false);
}

BENCHMARK(ProjectOpen_Project)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ProjectOpen_ProjectIntoEmpty)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ProjectOpen_Pipeline)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ProjectPhases_Cold)->Arg(20)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ProjectPhases_Warm)->Arg(20)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::runWidgetBenchmarks<Quillmere::Bench::RatioReporter>(
        argc, argv, [] { ProjectData::instance().dropViewer(); });
}

// Committing edits of a 1,000,000-feature polygon GeoPackage through the map
// widget (the wait for rendering, the release of the feature source, the
// write under temporary names and the swap, and the new feature source),
// against GDALVectorTranslate copying the same layer, in one binary on the
// same file:
//   - ViewerCommit/1 and ViewerCommit/10000: commitEditLayer after that many
//     attribute edits, recorded through setFeatureAttributesInEditLayer
//     outside the timed part. Counters: wait_ms (from the call to the first
//     progress report: quiescing and releasing the source), swap_ms (the
//     swap's own time, from its journal to the removal of the backups) and
//     source_ms (from the last progress report to the return: the new
//     source), each averaged over the iterations, and the peak resident size;
//   - GDALVectorTranslate: the copy into a new GeoPackage.
// The widget is hidden, so no render runs; the file is generated in set-up
// with a fixed seed in a temporary folder (QUILLMERE_BENCH_DIR when set).
//   - CInterfaceEditAndCommit: one attribute edit and its commit through the
//     C interface (QuillmereViewer_SetFeatureAttributesInEditLayerJson and
//     QuillmereViewer_CommitEditLayer), the edit call's own time as edit_ms;
//   - OgrSetFeatureInTransaction: OGR's SetFeature of one feature in a
//     transaction, open to close, the peer of the one-edit commit.
// Goal: each commit within 1.1x the copy's time; the one-edit commit, edit
// call included, within 1 s.

#include "BenchFolder.h"
#include "PeakMemory.h"
#include "PolygonFeatures.h"
#include "formats/gdal/GdalDatasetStaging.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogrsf_frmts.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFeatureCount = 1000000;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::abort();
}

struct Source
{
    QTemporaryDir folder { Quillmere::Bench::benchFolderTemplate("edit-commit-bench") };
    QString path;

    Source()
    {
        GDALAllRegister();
        path = folder.filePath(QStringLiteral("polygons.gpkg"));
        if (const char* failure = Quillmere::Bench::writePolygonDataset(
                "GPKG", path.toUtf8().constData(), kFeatureCount, 20261215))
            fail(failure);
    }
};

const Source& source()
{
    static const Source instance;
    return instance;
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void ViewerCommit(benchmark::State& state)
{
    const QString path = source().path;
    Quillmere::Bench::resetPeakMemory(state);
    Quillmere::Viewer::GisViewer viewer;
    QString error;
    if (!viewer.addLayerFromPath(path, &error))
        fail("load");
    Clock::time_point swapStart;
    double swapMs = 0;
    Quillmere::Formats::Common::Gdal::GdalDatasetStaging::setStepHook([&](const char* step) {
        if (std::strcmp(step, "start") == 0)
            swapStart = Clock::now();
        else if (std::strcmp(step, "cleaned") == 0)
            swapMs = millisecondsSince(swapStart);
    });
    double waitTotal = 0, swapTotal = 0, sourceTotal = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        if (!viewer.beginEditLayer(0))
            state.SkipWithError("begin refused");
        for (int edit = 0; edit < state.range(0); ++edit)
            if (!viewer.setFeatureAttributesInEditLayer(0, -1,
                    1 + edit * (kFeatureCount / int(state.range(0))),
                    { { QStringLiteral("NAME"), QStringLiteral("edit %1").arg(round) } }))
                state.SkipWithError("edit refused");
        // The mutations the edits opened end from the event loop.
        QCoreApplication::processEvents();
        swapMs = 0;
        const Clock::time_point start = Clock::now();
        Clock::time_point firstProgress, lastProgress;
        bool progressed = false;
        state.ResumeTiming();
        const bool committed = viewer.commitEditLayer(0, [&](int) {
            lastProgress = Clock::now();
            if (!progressed)
                firstProgress = lastProgress;
            progressed = true;
        });
        const Clock::time_point end = Clock::now();
        state.PauseTiming();
        if (!committed || !progressed)
            state.SkipWithError("commit failed");
        waitTotal += std::chrono::duration<double, std::milli>(firstProgress - start).count();
        sourceTotal += std::chrono::duration<double, std::milli>(end - lastProgress).count();
        swapTotal += swapMs;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    Quillmere::Formats::Common::Gdal::GdalDatasetStaging::setStepHook({});
    const double iterations = static_cast<double>(state.iterations());
    state.counters["wait_ms"] = waitTotal / iterations;
    state.counters["swap_ms"] = swapTotal / iterations;
    state.counters["source_ms"] = sourceTotal / iterations;
    state.SetLabel("geopackage");
    Quillmere::Bench::reportPeakMemory(state);
}

void GDALVectorTranslate(benchmark::State& state)
{
    Quillmere::Bench::resetPeakMemory(state);
    const QByteArray input = source().path.toUtf8();
    const QString targetPath = source().folder.filePath(QStringLiteral("copy.gpkg"));
    const QByteArray target = targetPath.toUtf8();
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(targetPath);
        state.ResumeTiming();
        GDALDatasetH dataset = GDALOpenEx(input.constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
        CPLStringList arguments;
        arguments.AddString("-f");
        arguments.AddString("GPKG");
        GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(arguments.List(), nullptr);
        int usageError = 0;
        GDALDatasetH output
            = ::GDALVectorTranslate(target.constData(), nullptr, 1, &dataset, options, &usageError);
        GDALVectorTranslateOptionsFree(options);
        if (output == nullptr)
            state.SkipWithError("GDALVectorTranslate failed");
        GDALClose(output);
        GDALClose(dataset);
    }
    state.SetLabel("geopackage");
    Quillmere::Bench::reportPeakMemory(state);
}

// One attribute edit and its commit through the C interface, the edit call
// timed with the commit: the session is begun outside the timed part, as
// the user opens it before editing. Counter: edit_ms, the edit call alone.
void CInterfaceEditAndCommit(benchmark::State& state)
{
    const std::wstring path = source().path.toStdWString();
    Quillmere::Bench::resetPeakMemory(state);
    const QuillmereViewerHandle viewer = QuillmereViewer_Create(400, 300);
    if (!QuillmereViewer_AddLayerFile(viewer, path.c_str()))
        fail("load");
    double editTotal = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        if (!QuillmereViewer_BeginEditLayer(viewer, 0))
            state.SkipWithError("begin refused");
        const std::wstring json = QStringLiteral("{\"NAME\":\"edit %1\"}").arg(round).toStdWString();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        const bool edited = QuillmereViewer_SetFeatureAttributesInEditLayerJson(
            viewer, 0, 0, 1 + round * 7919, json.c_str());
        editTotal += millisecondsSince(start);
        const bool committed = QuillmereViewer_CommitEditLayer(viewer, 0);
        state.PauseTiming();
        if (!edited || !committed)
            state.SkipWithError("edit or commit failed");
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    QuillmereViewer_Destroy(viewer);
    state.counters["edit_ms"] = editTotal / static_cast<double>(state.iterations());
    state.SetLabel("geopackage");
    Quillmere::Bench::reportPeakMemory(state);
}

// The peer: OGR's own update of one feature in a transaction, from opening
// the file to closing it.
void OgrSetFeatureInTransaction(benchmark::State& state)
{
    const QByteArray path = source().path.toUtf8();
    int round = 0;
    for (auto _ : state) {
        ++round;
        GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
            GDALOpenEx(path.constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr)));
        if (!dataset || dataset->StartTransaction() != OGRERR_NONE) {
            state.SkipWithError("open failed");
            break;
        }
        OGRLayer* layer = dataset->GetLayer(0);
        OGRFeatureUniquePtr feature(layer->GetFeature(1 + round * 6151));
        if (!feature) {
            state.SkipWithError("no feature");
            break;
        }
        feature->SetField("NAME", QStringLiteral("ogr %1").arg(round).toUtf8().constData());
        if (layer->SetFeature(feature.get()) != OGRERR_NONE || dataset->CommitTransaction() != OGRERR_NONE)
            state.SkipWithError("write failed");
    }
    state.SetLabel("geopackage");
}

BENCHMARK(CInterfaceEditAndCommit)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OgrSetFeatureInTransaction)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ViewerCommit)->Arg(1)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GDALVectorTranslate)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Loading files and reading attribute rows through the C interface against
// the same work done without it, in one run:
//
// - Load: the million-parcel GeoPackage (ParcelGeoPackage.h) added to a
//   hidden viewer by QuillmereViewer_AddLayerFile, against the C++ load
//   pipeline plus GisViewer::addLayer with the same options. The layers are
//   cleared outside the timed part. Goal: the C interface at most 1.1 times
//   the C++ load.
// - Rows: GetLayerFeatureAttributesJson over the 100,000 rows of a polygon
//   shapefile (PolygonDatasets.h), against an OGR loop reading the same
//   features and writing the same JSON objects (dates as ISO dates).
//   Reported as rows per second.
//
// Peak resident sizes per case. Run: bench_CLayerLoadingBench (hidden
// viewer, offscreen platform unless one is set).

#include "MedianReporter.h"
#include "ParcelGeoPackage.h"
#include "PeakMemory.h"
#include "QtBenchmarkMain.h"
#include "PolygonDatasets.h"

#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/InteropLoadOptions.h"
#include "viewer/interop/QuillmereViewer.h"
#include "viewer/loading/LayerLoadPipeline.h"

#include <QApplication>
#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>
#include <ogrsf_frmts.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropLoadOptions;
using Quillmere::Viewer::Loading::LayerLoadPipeline;
using Quillmere::Viewer::Loading::LayerLoadResult;

// Fixes the size of the generated shapefile, the check in the fixture, the row loop and both rate
// counters, so the two row cases stay comparable when it changes.
constexpr int attributeRows = 100000;

// State shared by the cases. The load cases add to and clear the first viewer, while the second
// keeps the attribute shapefile as its layer 0 for the whole run, so clearing layers never touches
// the rows being read.
struct Fixture
{
    QuillmereViewerHandle handle = nullptr;
    GisViewer* viewer = nullptr;
    QString parcels;
    // Held by pointer so that it is built in the constructor body, after the GDAL drivers are
    // registered. It has to outlive the cases because Rows_OgrLoop opens its first path again in
    // each iteration.
    std::unique_ptr<Quillmere::Bench::PolygonDatasets> polygons;
    QuillmereViewerHandle rowsHandle = nullptr;

    // Built on the first call. The cases call it ahead of their timed loop, which keeps the data
    // generation and the viewer setup out of the measurements.
    static Fixture& instance()
    {
        static Fixture fixture;
        return fixture;
    }

private:
    Fixture()
    {
        GDALAllRegister();
        parcels = Quillmere::Bench::Parcels::parcelsPath();
        polygons = std::make_unique<Quillmere::Bench::PolygonDatasets>("quillmere-layer-loading", attributeRows);
        handle = QuillmereViewer_Create(1920, 1080);
        viewer = InteropBridge::viewerFrom(handle);
        rowsHandle = QuillmereViewer_Create(256, 256);
        // The row case asks for indices 0 to attributeRows - 1 without looking at single results,
        // so a missing or short layer would give a meaningless time. The count is asked for only
        // once the load has succeeded.
        if (!QuillmereViewer_AddLayerFile(rowsHandle, polygons->paths[0].toStdWString().c_str())
            || QuillmereViewer_GetLayerFeatureCount(rowsHandle, 0) != attributeRows) {
            std::fprintf(stderr, "the attribute shapefile did not load with %d rows\n", attributeRows);
            std::abort();
        }
    }
};

void Load_CInterface(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    // Converted once ahead of the loop, so the timed part holds the interface call but not the
    // host's own string conversion.
    const std::wstring path = f.parcels.toStdWString();
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        if (!QuillmereViewer_AddLayerFile(f.handle, path.c_str()) || QuillmereViewer_GetLayerCount(f.handle) != 1)
            state.SkipWithError("load failed");
        // The viewer must be empty again before the next load, as the check above expects exactly
        // one layer. Pending events are handled here too, so that they are not charged to a later
        // timed load.
        state.PauseTiming();
        QuillmereViewer_ClearLayers(f.handle);
        QuillmereViewer_ProcessEvents();
        state.ResumeTiming();
    }
    Quillmere::Bench::reportPeakMemory(state);
}

void Load_Cpp(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        // The spatial index type comes from the viewer itself, so the options follow its setting.
        LayerLoadResult result
            = LayerLoadPipeline::loadFromPath(f.parcels, InteropLoadOptions::defaults(f.viewer->spatialIndexType()));
        // A result that carries a layer together with an error message counts as failed too.
        if (result.cancelled || !result.layer || !result.errorMessage.isEmpty())
            state.SkipWithError("load failed");
        // The layer is moved out of the result, so result.layer must not be used after this line.
        f.viewer->addLayer(std::move(result.layer), result.featureSource);
        if (f.viewer->layerCount() != 1)
            state.SkipWithError("layer not listed");
        state.PauseTiming();
        f.viewer->clearLayers();
        QuillmereViewer_ProcessEvents();
        state.ResumeTiming();
    }
    Quillmere::Bench::reportPeakMemory(state);
}

void Rows_CInterface(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    // One buffer serves every row, so no allocation on the host's side falls into the timed loop.
    std::vector<wchar_t> buffer(4096);
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        long long characters = 0;
        // Each row is a separate call that names its row by index, whereas the OGR loop reads the
        // features in sequence from one open dataset.
        for (int row = 0; row < attributeRows; ++row)
            characters += QuillmereViewer_GetLayerFeatureAttributesJson(
                f.rowsHandle, 0, row, buffer.data(), static_cast<int>(buffer.size()));
        benchmark::DoNotOptimize(characters);
    }
    // kIsRate divides the total by the measured seconds: one iteration of 100,000 rows in 0.5 s
    // shows as 200,000 rows per second.
    state.counters["rows_per_s"]
        = benchmark::Counter(double(state.iterations()) * attributeRows, benchmark::Counter::kIsRate);
    Quillmere::Bench::reportPeakMemory(state);
}

// What a host would write without the interface: every field of every
// feature as a JSON member, through the same serialiser.
void Rows_OgrLoop(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        // Opening and closing the file are part of the timed work, since the dataset is local to
        // the iteration.
        GDALDatasetUniquePtr dataset(
            GDALDataset::Open(f.polygons->paths[0].toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
        OGRLayer* layer = dataset ? dataset->GetLayer(0) : nullptr;
        if (!layer) {
            state.SkipWithError("open failed");
            break;
        }
        long long characters = 0;
        layer->ResetReading();
        // GetNextFeature hands over ownership, so each reset frees the previous feature, and the
        // null at the end of the layer stops the loop.
        for (OGRFeatureUniquePtr feature(layer->GetNextFeature()); feature; feature.reset(layer->GetNextFeature())) {
            QJsonObject object;
            for (int i = 0; i < feature->GetFieldCount(); ++i) {
                const OGRFieldDefn* field = feature->GetFieldDefnRef(i);
                const QString name = QString::fromUtf8(field->GetNameRef());
                // Tested before the types, because the typed getters return 0 or an empty text for
                // a null field, which would look like a real value.
                if (!feature->IsFieldSetAndNotNull(i))
                    object.insert(name, QJsonValue::Null);
                else if (field->GetType() == OFTInteger)
                    object.insert(name, feature->GetFieldAsInteger(i));
                else if (field->GetType() == OFTInteger64)
                    object.insert(name, qint64(feature->GetFieldAsInteger64(i)));
                else if (field->GetType() == OFTReal)
                    object.insert(name, feature->GetFieldAsDouble(i));
                else if (field->GetType() == OFTDate) {
                    // The call fills all parts, but only the date is used: 2020, 3 and 7 become
                    // "2020-03-07".
                    int year = 0, month = 0, day = 0, hour = 0, minute = 0, zone = 0;
                    float second = 0;
                    feature->GetFieldAsDateTime(i, &year, &month, &day, &hour, &minute, &second, &zone);
                    object.insert(name, QDate(year, month, day).toString(Qt::ISODate));
                }
                else
                    object.insert(name, QString::fromUtf8(feature->GetFieldAsString(i)));
            }
            // Converting back to QString makes the total count UTF-16 units rather than UTF-8
            // bytes, and adds the cost of producing wide text.
            characters += QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)).size();
        }
        benchmark::DoNotOptimize(characters);
    }
    state.counters["rows_per_s"]
        = benchmark::Counter(double(state.iterations()) * attributeRows, benchmark::Counter::kIsRate);
    Quillmere::Bench::reportPeakMemory(state);
}

class Reporter : public Quillmere::Bench::MedianReporter
{
protected:
    void printGoals() override
    {
        const double load = ratio("Load_CInterface", "Load_Cpp");
        // The ratio must also be positive, so a zero is reported as not met: 1.08 is met, 1.12 is
        // not.
        std::printf("\nLoad through the C interface / C++ load: %.3f (goal <= 1.1) %s\n", load,
            load > 0 && load <= 1.1 ? "met" : "NOT met");
        // Below 1 the C interface is the faster one. This ratio is informative and has no goal.
        const double rows = ratio("Rows_CInterface", "Rows_OgrLoop");
        std::printf("Attribute rows through the C interface / OGR loop: %.3f (time ratio)\n", rows);
    }
};

// A single iteration per repetition stops the library from choosing its own count for these long
// cases; the repetitions supply the values for the median.
BENCHMARK(Load_CInterface)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(Load_Cpp)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(Rows_CInterface)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(Rows_OgrLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    // The fixture has no destructor that closes the viewers, so they are destroyed here. Its
    // static members, the shapefile's owner among them, go only after main returns, when no viewer
    // has the layer open.
    return Quillmere::Bench::runWidgetBenchmarks<Reporter>(argc, argv, [] {
        QuillmereViewer_Destroy(Fixture::instance().rowsHandle);
        QuillmereViewer_Destroy(Fixture::instance().handle);
    });
}

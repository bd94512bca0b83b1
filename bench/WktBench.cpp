// Reading and writing WKT: this system against GDAL's OGR and GEOS, on the
// same texts in one binary. Inputs: the 177 country polygons of Natural Earth
// (through OGR) and one generated polygon of a million vertices. Every reader
// reads the same text, OGR's own WKT of each geometry; every writer writes its
// own geometry read from that text. Rates are vertices per second; the summary
// at the end gives this system's rate over the fastest peer's.

#include "core/serialization/wkt/GisWktReader.h"
#include "core/serialization/wkt/GisWktWriter.h"

#include <QString>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <geos_c.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Serialization::Wkt::GisWktReader;
using Quillmere::Core::Serialization::Wkt::GisWktWriter;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;

// One set of geometries in the three forms, with the text all readers read.
struct Geometries
{
    // The five vectors run in step: index i names the same geometry in each, because addGeometry
    // appends to all of them only after its checks have passed.
    std::vector<std::string> texts;
    std::vector<QString> qtexts;
    std::vector<OGRGeometryUniquePtr> ogr;
    // Raw handles tied to the GEOS context in Corpus, so calls on them pass that context.
    std::vector<GEOSGeometry*> geos;
    std::vector<GisShapePolygon> shapes;
    // Total for one pass over the set. The closing point of each ring counts, so the generated
    // polygon adds 1,000,001.
    std::int64_t vertices = 0;
    std::int64_t bytes = 0;
};

struct Corpus
{
    GEOSContextHandle_t geos = nullptr;
    Geometries countries;
    Geometries million;
};

// Exports the geometry once and has OGR, GEOS and this system parse that same text, so all start
// from the coordinates as the text rounds them. An OGR or GEOS failure or a differing count ends
// the program, since rates over unlike geometries could not be compared.
void addGeometry(Corpus& corpus, Geometries& set, const OGRGeometry& geometry)
{
    std::string text = geometry.exportToWkt();
    OGRGeometry* ogr = nullptr;
    if (OGRGeometryFactory::createFromWkt(text.c_str(), nullptr, &ogr) != OGRERR_NONE) {
        std::fprintf(stderr, "OGR cannot read its own text\n");
        std::exit(1);
    }
    GEOSWKTReader* reader = GEOSWKTReader_create_r(corpus.geos);
    GEOSGeometry* geos = GEOSWKTReader_read_r(corpus.geos, reader, text.c_str());
    GEOSWKTReader_destroy_r(corpus.geos, reader);
    const QString qtext = QString::fromStdString(text);
    // Copied out by value, as the set keeps shapes and not the reader's result. The cast to a
    // reference throws std::bad_cast when the text gives something other than a polygon.
    const GisShapePolygon shape = dynamic_cast<const GisShapePolygon&>(*GisWktReader::read(qtext));
    std::int64_t vertices = 0;
    for (const GisShapePart& ring : shape.parts())
        vertices += ring.size();
    // GEOS counts the points of all rings, so the sum over the parts must match it. The null test
    // comes first because a failed read leaves nothing to count.
    if (geos == nullptr || vertices != GEOSGetNumCoordinates_r(corpus.geos, geos)) {
        std::fprintf(stderr, "the readers disagree on the vertex count\n");
        std::exit(1);
    }
    set.vertices += vertices;
    set.bytes += static_cast<std::int64_t>(text.size());
    set.texts.push_back(std::move(text));
    set.qtexts.push_back(qtext);
    set.ogr.emplace_back(ogr);
    set.geos.push_back(geos);
    set.shapes.push_back(shape);
}

// Drivers are registered before the shapefile is opened, and the GEOS context exists before the
// first addGeometry, which reads and counts through it.
Corpus buildCorpus()
{
    GDALAllRegister();
    Corpus corpus;
    corpus.geos = GEOS_init_r();

    const std::string path = QUILLMERE_TEST_DATA_DIR "/vector/naturalearth_lowres.shp";
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (dataset == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    // A reference is formed from each feature's geometry, so every feature of the layer must have
    // one.
    for (const auto& feature : *dataset->GetLayer(0))
        addGeometry(corpus, corpus.countries, *feature->GetGeometryRef());

    // A star-shaped ring of a million vertices with full-precision coordinates.
    constexpr int n = 1'000'000;
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> radius(8.0, 12.0);
    OGRLinearRing ring;
    // Sized once for the n points and the closing one, so setPoint fills slots instead of growing
    // the ring.
    ring.setNumPoints(n + 1);
    for (int i = 0; i < n; ++i) {
        const double angle = 2.0 * std::numbers::pi * i / n;
        const double r = radius(rng);
        // The angle rises steadily round the centre (10, 45) while the radius jumps between 8 and
        // 12, so the ring winds once without crossing itself. At i = 0 a radius of 8 gives x = 10
        // + 8 * 15 = 130 and y = 45.
        ring.setPoint(i, 10.0 + r * std::cos(angle) * 15.0, 45.0 + r * std::sin(angle) * 4.0);
    }
    // Copies the first point instead of computing it again: a newly drawn radius would leave the
    // ring open, and GEOS refuses an unclosed ring.
    ring.setPoint(n, ring.getX(0), ring.getY(0));
    OGRPolygon polygon;
    polygon.addRing(&ring);
    addGeometry(corpus, corpus.million, polygon);
    return corpus;
}

// Built on the first call and then shared by the benchmarks. They reach it through pick() ahead of
// their timed loops, so the set-up is in no rate.
const Corpus& corpus()
{
    static const Corpus instance = buildCorpus();
    return instance;
}

// To be called after the loop, when state.iterations() is final. The library divides the counter
// by the measured CPU time: 10 passes over 1,000,001 vertices in 2 s give 5,000,005 per second.
void setRates(benchmark::State& state, const Geometries& set, std::int64_t outputBytes = 0)
{
    state.counters["vertices/s"]
        = benchmark::Counter(static_cast<double>(set.vertices) * static_cast<double>(state.iterations()),
            benchmark::Counter::kIsRate);
    // Bytes of the shared input text, for the writers too; what a writer produced is reported
    // apart as out_bytes.
    state.SetBytesProcessed(set.bytes * state.iterations());
    if (outputBytes > 0)
        state.counters["out_bytes"] = static_cast<double>(outputBytes);
}

const Geometries& pick(int which)
{
    return which == 0 ? corpus().countries : corpus().million;
}

// The QStrings were made in set-up, so their conversion is not timed. Each result is a temporary
// dropped inside the loop, matching the explicit destroy calls of ReadOgr and ReadGeos.
void ReadSystem(benchmark::State& state)
{
    const Geometries& set = pick(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const QString& text : set.qtexts)
            benchmark::DoNotOptimize(GisWktReader::read(text));
    }
    setRates(state, set);
}

// The same, counting the conversion of the UTF-8 text into a QString.
void ReadSystemFromUtf8(benchmark::State& state)
{
    const Geometries& set = pick(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const std::string& text : set.texts)
            benchmark::DoNotOptimize(
                GisWktReader::read(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
    }
    setRates(state, set);
}

void ReadOgr(benchmark::State& state)
{
    const Geometries& set = pick(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const std::string& text : set.texts) {
            // Starts at null so that a failed parse hands destroyGeometry a null pointer, which it
            // accepts.
            OGRGeometry* geometry = nullptr;
            OGRGeometryFactory::createFromWkt(text.c_str(), nullptr, &geometry);
            benchmark::DoNotOptimize(geometry);
            OGRGeometryFactory::destroyGeometry(geometry);
        }
    }
    setRates(state, set);
}

void ReadGeos(benchmark::State& state)
{
    const Geometries& set = pick(static_cast<int>(state.range(0)));
    const GEOSContextHandle_t context = corpus().geos;
    // One reader serves all texts and is made outside the loop, which keeps its set-up out of the
    // time.
    GEOSWKTReader* reader = GEOSWKTReader_create_r(context);
    for (auto _ : state) {
        for (const std::string& text : set.texts) {
            GEOSGeometry* geometry = GEOSWKTReader_read_r(context, reader, text.c_str());
            benchmark::DoNotOptimize(geometry);
            GEOSGeom_destroy_r(context, geometry);
        }
    }
    GEOSWKTReader_destroy_r(context, reader);
    setRates(state, set);
}

void WriteSystem(benchmark::State& state)
{
    const Geometries& set = pick(static_cast<int>(state.range(0)));
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // Restarted in each pass, so out_bytes is the size of one pass and does not grow with the
        // iterations.
        bytes = 0;
        for (const GisShapePolygon& shape : set.shapes) {
            const QString text = GisWktWriter::writePolygon(shape);
            // Counts UTF-16 units, which equal bytes for ASCII text, so the figure compares with
            // those of OGR and GEOS.
            bytes += text.size();
            benchmark::DoNotOptimize(text.constData());
        }
    }
    setRates(state, set, bytes);
}

void WriteOgr(benchmark::State& state)
{
    const Geometries& set = pick(static_cast<int>(state.range(0)));
    std::int64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const OGRGeometryUniquePtr& geometry : set.ogr) {
            const std::string text = geometry->exportToWkt();
            bytes += static_cast<std::int64_t>(text.size());
            benchmark::DoNotOptimize(text.data());
        }
    }
    setRates(state, set, bytes);
}

void WriteGeos(benchmark::State& state)
{
    const Geometries& set = pick(static_cast<int>(state.range(0)));
    const GEOSContextHandle_t context = corpus().geos;
    GEOSWKTWriter* writer = GEOSWKTWriter_create_r(context);
    // Trimming drops trailing zeros; without it 2.5 could be padded with zeros, giving a longer
    // text than the number needs.
    GEOSWKTWriter_setTrim_r(context, writer, 1);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const GEOSGeometry* geometry : set.geos) {
            // The buffer belongs to the caller and goes back through GEOSFree_r with the same
            // context.
            char* text = GEOSWKTWriter_write_r(context, writer, geometry);
            bytes += static_cast<std::int64_t>(std::char_traits<char>::length(text));
            benchmark::DoNotOptimize(text);
            GEOSFree_r(context, text);
        }
    }
    GEOSWKTWriter_destroy_r(context, writer);
    setRates(state, set, bytes);
}

// Arguments: 0 = the 177 countries, 1 = the million-vertex polygon.
BENCHMARK(ReadSystem)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);
BENCHMARK(ReadSystemFromUtf8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);
BENCHMARK(ReadOgr)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);
BENCHMARK(ReadGeos)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);
BENCHMARK(WriteSystem)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);
BENCHMARK(WriteOgr)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);
BENCHMARK(WriteGeos)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);

// Keeps each run's vertex rate for the ratio summary.
class RateCollector : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Single runs, or the median when runs are repeated.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Drops the mean, the deviation and other aggregates, and runs that ended in an error.
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred)
                continue;
            // The library has already divided the counter by the time, so the value is per second.
            const auto counter = run.counters.find("vertices/s");
            if (counter != run.counters.end())
                rates[run.run_name.function_name + "/" + run.run_name.args] = counter->second.value;
        }
    }

    // Keys join function name and argument only, such as "ReadOgr/0"; the full run name would also
    // carry the warm-up setting, and printSummary would not find it.
    std::map<std::string, double> rates;
};

void printSummary(const std::map<std::string, double>& rates)
{
    const char* const operations[] = { "Read", "Write" };
    const char* const inputs[] = { "0", "1" };
    const char* const inputNames[] = { "177 countries", "1M-vertex polygon" };
    std::printf("\nvertices per second (millions) and this system over the fastest peer\n");
    for (const char* operation : operations) {
        for (int i = 0; i < 2; ++i) {
            // "Read", "Geos" and "1" look up "ReadGeos/1", so renaming a benchmark function breaks
            // the match. A benchmark that a filter left out or that failed gives 0.
            auto rate = [&](const char* who) {
                const auto it = rates.find(std::string(operation) + who + "/" + inputs[i]);
                return it == rates.end() ? 0.0 : it->second;
            };
            const double ogr = rate("Ogr");
            const double geos = rate("Geos");
            // With OGR at 20 million, GEOS at 30 and this system at 60, the ratio is 60 / 30 =
            // 2.00; with no peer rate it prints as 0.
            const double fastest = std::max(ogr, geos);
            const double system = rate("System");
            std::printf("%-5s %-18s system %8.2f  ogr %8.2f  geos %8.2f  ratio %.2f", operation,
                inputNames[i], system / 1e6, ogr / 1e6, geos / 1e6, fastest > 0 ? system / fastest : 0.0);
            // Registered for reading only, so the write lines find no rate and leave this part
            // out.
            const double fromUtf8 = rate("SystemFromUtf8");
            if (fromUtf8 > 0)
                std::printf("  (from UTF-8: %8.2f, ratio %.2f)", fromUtf8 / 1e6,
                    fastest > 0 ? fromUtf8 / fastest : 0.0);
            std::printf("\n");
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Takes the library's own flags out of argv, so whatever remains is unrecognized and ends the
    // program before the corpus is built.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RateCollector reporter;
    // The collector takes the place of the library's console reporter, so its rates are filled
    // when printSummary reads them.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSummary(reporter.rates);
    return 0;
}

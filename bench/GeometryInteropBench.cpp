// The cost of the C interface's geometry exports over the C++ calls doing
// the same work, in one run:
//
// - UnionOnList: the union of 1,000 overlapping rings (32-gons of radius 3
//   on a spiral with about 1.2 units between centres, each ring overlapping
//   the next ones; 32,000 vertices in all). _CInterface passes them as one
//   coordinate array and a size array to
//   QuillmereViewer_UnionPolygonsOnListJson with a buffer large enough for
//   the answer, as a host that keeps a buffer does. _Cpp builds one
//   GisShapePolygon per ring, runs GisTopology::UnionOnList and writes the
//   result's rings as the same compact ring-list JSON text.
//
// Goal: the C interface at most 1.1 x the C++ calls. The summary prints the
// ratio; counters report the size of the answer and the peak resident size.
//
// Run: bench_GeometryInteropBench (a hidden viewer, offscreen platform unless
// one is set).

#include "PeakMemory.h"
#include "QtBenchmarkMain.h"
#include "RatioReporter.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/topology/GisTopology.h"
#include "viewer/interop/InteropGeometryArrays.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Topology::GisTopology;
using Quillmere::Viewer::Interop::InteropGeometryArrays;
using Quillmere::Viewer::Interop::InteropJson;

constexpr int ringCount = 1000;
constexpr int ringVertices = 32;

// The rings as a host holds them: one interleaved coordinate array and the
// point count of every ring.
struct Rings {
  std::vector<double> xy;
  std::vector<int> sizes;
};

const Rings &rings() {
  static const Rings data = [] {
    Rings result;
    for (int i = 0; i < ringCount; ++i) {
      // Archimedes' spiral: about equal steps along the curve.
      const double turn = std::sqrt(double(i)) * 2.0;
      const double cx = turn * std::cos(turn) * 0.6;
      const double cy = turn * std::sin(turn) * 0.6;
      for (int k = 0; k < ringVertices; ++k) {
        const double angle = 2 * M_PI * k / ringVertices;
        result.xy.push_back(cx + 3 * std::cos(angle));
        result.xy.push_back(cy + 3 * std::sin(angle));
      }
      result.sizes.push_back(ringVertices);
    }
    return result;
  }();
  return data;
}

QuillmereViewerHandle viewer() {
  static const QuillmereViewerHandle handle = QuillmereViewer_Create(400, 300);
  return handle;
}

void UnionOnList_CInterface(benchmark::State &state) {
  const Rings &input = rings();
  const QuillmereViewerHandle handle = viewer();
  const int length = QuillmereViewer_UnionPolygonsOnListJson(
      handle, input.xy.data(), input.sizes.data(), ringCount, nullptr, 0);
  std::vector<wchar_t> buffer(std::size_t(length) + 1);
  Quillmere::Bench::startPeakMemory(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(QuillmereViewer_UnionPolygonsOnListJson(
        handle, input.xy.data(), input.sizes.data(), ringCount, buffer.data(),
        length + 1));
  }
  Quillmere::Bench::reportPeakMemoryGrowth(state);
  state.counters["json_chars"] = length;
}

void UnionOnList_Cpp(benchmark::State &state) {
  const Rings &input = rings();
  qsizetype ringsWritten = 0;
  qsizetype length = 0;
  Quillmere::Bench::startPeakMemory(state);
  for (auto _ : state) {
    std::vector<GisShapePolygon> polygons(ringCount);
    GisTopology::ShapeList list;
    list.reserve(ringCount);
    const double *xy = input.xy.data();
    for (std::size_t i = 0; i < std::size_t(ringCount); ++i) {
      polygons[i].parts().append(
          InteropGeometryArrays::pointsFromPairs(xy, input.sizes[i]));
      xy += 2 * input.sizes[i];
      list.append(&polygons[i]);
    }
    const std::unique_ptr<GisShape> united = GisTopology().UnionOnList(list);
    const auto *polygon = dynamic_cast<const GisShapePolygon *>(united.get());
    const QString text = InteropJson::toText(
        InteropGeometryArrays::ringListToJson(polygon->parts()));
    ringsWritten = polygon->parts().size();
    length = text.size();
    benchmark::DoNotOptimize(text.constData());
  }
  Quillmere::Bench::reportPeakMemoryGrowth(state);
  state.counters["json_chars"] = double(length);
  state.counters["rings"] = double(ringsWritten);
}

BENCHMARK(UnionOnList_CInterface)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(UnionOnList_Cpp)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
  return Quillmere::Bench::runWidgetBenchmarks<Quillmere::Bench::RatioReporter>(
      argc, argv, [] { QuillmereViewer_Destroy(viewer()); });
}

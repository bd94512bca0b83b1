#!/usr/bin/env bash
# Render speed in one command: builds what the benchmark needs (a Release
# build with benchmarks), writes the data set once (bench/RenderSpeedDataset.h),
# then runs every case of bench_RenderSpeedBench in a process of its own under
# a virtual display, round after round with the cases interleaved, pinned to
# a fixed set of processors; then the cold feature-source reads of
# bench_GdalFeatureSourceBench; and prints the table of medians and ratios
# (bench/render_speed_table.py).
#
# Usage: bench/run-render-speed.sh [--quick] [--rounds N] [--cpus LIST]
#                                  [--out DIR] [--no-build] [--no-feature-source]
#                                  [--baseline DIR] [--one-worker]
#                                  [--styles LIST] [--formats LIST]
#                                  [--features N] [--large] [--read-budget-mb N]
#   --quick              50,000 polygons (unless QUILLMERE_RENDER_SPEED_FEATURES
#                        says otherwise) and one round
#   --rounds N           rounds of all cases (default 3)
#   --cpus LIST          processors the cases run on (taskset list, default 4-7:
#                        the viewer sees four hardware threads of them)
#   --out DIR            where results, frames and logs go (default
#                        build/release/render-speed-<time>)
#   --no-build           use the binaries as they are
#   --no-feature-source  leave out bench_GdalFeatureSourceBench
#   --baseline DIR       also run the viewer's cases, in the same rounds, with
#                        the bench_RenderSpeedBench and libQuillmere.*.so of
#                        DIR (an earlier build copied aside): before and after
#                        a change, side by side under the same load
#   --one-worker         also run the viewer's cases with its jobs held to one
#                        pool thread, as on a two-processor machine
#   --styles LIST        the styles drawn, comma-separated (default
#                        fill_outline,categorized,graduated,categorized_many,
#                        rule_based); Mapnik draws the first two only
#   --formats LIST       the files drawn, comma-separated (default gpkg,shp,
#                        gpkg4326,gpkg_far,gpkg_spread,nc,nc_far,nc_big,
#                        gpkg_far_big,gpkg_ids,pts50k,pts50k_neg,pts50k_ids,
#                        pts200k,pts200k_neg,pts200k_ids): the
#                        data set as a GeoPackage and a shapefile; the
#                        GeoPackage converted to EPSG:4326 and drawn in the
#                        same EPSG:3857 view, beside a one-thread loop that
#                        reprojects each geometry; the GeoPackage's copies
#                        with its last FID moved to 2,000,000,000 and with
#                        every FID times 1,000; North Carolina's counties
#                        with FIDs 1..100, one far FID and ten past 2^31 (the
#                        counties in fill_outline only, Mapnik the first two);
#                        the GeoPackage with one FID past 2^31 and with every
#                        FID a large id; 50,000 and 200,000 points with dense,
#                        negative and large-id FIDs (fill_outline, the viewer
#                        alone)
#   --features N         N polygons (the data set is written once per count)
#   --large              3,000,000 polygons: a layer whose screen geometry
#                        does not fit the viewer's default read budget
#   --read-budget-mb N   the memory the viewer's layer reads may hold, in MiB
#                        (a lower budget shows a smaller layer that does not
#                        fit)
#
# Environment: QUILLMERE_RENDER_SPEED_FEATURES, QUILLMERE_BENCH_DIR (where the
# data set is kept; several hundred MB at the full size), QUILLMERE_BENCH_BUILD
# (the build folder, default build/release), QUILLMERE_BUILD_CPUS and
# QUILLMERE_BUILD_JOBS (processors and jobs of the build, default 2-7 and 3).
#
# Peers: GDAL/OGR with Qt's painter (in the benchmark) and Mapnik through
# python3-mapnik (scripts/setup-bench.sh installs it; without it the Mapnik
# cases are skipped). The machine may be shared: the table is read as ratios
# taken within one run, with processor seconds beside the wall times.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLMERE_BENCH_BUILD:-$root/build/release}"
rounds=3
cpus="4-7"
out=""
do_build=1
feature_source=1
baseline=""
one_worker=0
styles="fill_outline,categorized,graduated,categorized_many,rule_based"
formats="gpkg,shp,gpkg4326,gpkg_far,gpkg_spread,nc,nc_far,nc_big,gpkg_far_big,gpkg_ids,pts50k,pts50k_neg,pts50k_ids,pts200k,pts200k_neg,pts200k_ids"

while [ $# -gt 0 ]; do
  case "$1" in
    --quick) export QUILLMERE_RENDER_SPEED_FEATURES="${QUILLMERE_RENDER_SPEED_FEATURES:-50000}"; rounds=1 ;;
    --rounds) rounds="$2"; shift ;;
    --cpus) cpus="$2"; shift ;;
    --out) out="$2"; shift ;;
    --no-build) do_build=0 ;;
    --no-feature-source) feature_source=0 ;;
    --baseline) baseline="$(cd "$2" && pwd)"; shift ;;
    --one-worker) one_worker=1 ;;
    --styles) styles="$2"; shift ;;
    --formats) formats="$2"; shift ;;
    --features) export QUILLMERE_RENDER_SPEED_FEATURES="$2"; shift ;;
    --large) export QUILLMERE_RENDER_SPEED_FEATURES=3000000 ;;
    --read-budget-mb) export QUILLMERE_RENDER_SPEED_READ_BUDGET_MB="$2"; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done

bench="$build/bench/bench_RenderSpeedBench"
source_bench="$build/bench/bench_GdalFeatureSourceBench"

if [ -z "${QUILLMERE_RENDER_SPEED_UNDER_DISPLAY:-}" ]; then
  if [ "$do_build" = 1 ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
      cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_BUILD_BENCH=ON \
        -DQUILLMERE_BUILD_TESTS=OFF -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
    fi
    nice -n 10 taskset -c "${QUILLMERE_BUILD_CPUS:-2-7}" \
      cmake --build "$build" -j "${QUILLMERE_BUILD_JOBS:-3}" --target bench_RenderSpeedBench bench_GdalFeatureSourceBench
  fi
  if ! /usr/bin/python3 -c "import mapnik" 2>/dev/null; then
    "$root/scripts/setup-bench.sh" || echo "python3-mapnik is not installed: the Mapnik cases will be skipped" >&2
  fi
  # One virtual display for the whole run, large enough for a 1920 x 1080
  # window; the same script runs again inside it.
  export QUILLMERE_RENDER_SPEED_UNDER_DISPLAY=1
  args=(--rounds "$rounds" --cpus "$cpus" --no-build)
  if [ -n "$out" ]; then args+=(--out "$out"); fi
  if [ "$feature_source" = 0 ]; then args+=(--no-feature-source); fi
  if [ -n "$baseline" ]; then args+=(--baseline "$baseline"); fi
  if [ "$one_worker" = 1 ]; then args+=(--one-worker); fi
  args+=(--styles "$styles" --formats "$formats")
  exec xvfb-run -a -s "-screen 0 2560x1440x24" "$0" "${args[@]}"
fi

[ -x "$bench" ] || { echo "missing $bench (build with -DQUILLMERE_BUILD_BENCH=ON)" >&2; exit 1; }
out="${out:-$build/render-speed-$(date +%Y%m%d-%H%M%S)}"
mkdir -p "$out"
export QUILLMERE_RENDER_SPEED_FRAMES="$out"
# The viewer logs beside its executable; each run's log is kept with its results.
log="$(dirname "$bench")/quillmere_log.tsv"
run() { taskset -c "$cpus" "$@"; }

echo "results in $out; cases on processors $cpus; $rounds round(s)"
echo "== data set"
run "$bench" --benchmark_filter='^Generate/' --benchmark_out="$out/generate.json" --benchmark_out_format=json
case ",$formats," in
  *,gpkg4326,*) run "$bench" --benchmark_filter='^Generate_Geographic/' >/dev/null ;;
esac

# The first open of the shapefile writes the viewer's index cache beside it
# and every file is read once, so that no round pays for what the others
# find ready.
echo "== warm-up (not counted)"
IFS=, read -r -a style_list <<<"$styles"
IFS=, read -r -a format_list <<<"$formats"
for fmt in "${format_list[@]}"; do
  rm -f "$log"
  run "$bench" --benchmark_filter="^Frame_Viewer/$fmt/fill_outline/" >/dev/null || echo "warm-up of $fmt failed" >&2
done

cases=()
for style in "${style_list[@]}"; do
  for fmt in "${format_list[@]}"; do
    # The counties have none of the data set's fields: one fill and outline.
    case "$fmt" in nc*|pts*) [ "$style" = fill_outline ] || continue ;; esac
    # The bare loop draws polygons: the points are drawn by the viewer alone.
    case "$fmt" in
      pts*) cases+=("Frame_Viewer/$fmt/$style") ;;
      *) cases+=("Frame_BareLoop/$fmt/$style" "Frame_Viewer/$fmt/$style") ;;
    esac
    case "$fmt/$style" in gpkg/fill_outline|gpkg/categorized|shp/fill_outline|shp/categorized)
      cases+=("Frame_Mapnik/$fmt/$style") ;;
    esac
  done
done
for round in $(seq 1 "$rounds"); do
  echo "== round $round of $rounds"
  for case in "${cases[@]}"; do
    tag="${case//\//-}-r$round"
    rm -f "$log"
    run "$bench" --benchmark_filter="^$case/" --benchmark_out="$out/$tag.json" --benchmark_out_format=json \
      || echo "$case failed" >&2
    if [ -f "$log" ]; then mv "$log" "$out/log-$tag.tsv"; fi
    case "$case" in Frame_Viewer/*) ;; *) continue ;; esac
    # The same case with the earlier build, and with one worker: their files
    # carry a prefix that the table reads as a side of its own, and their
    # frames go to folders of their own (the picture check compares this
    # build's).
    if [ -n "$baseline" ]; then
      QUILLMERE_RENDER_SPEED_FRAMES="$out/baseline-frames" LD_LIBRARY_PATH="$baseline" \
        run "$baseline/bench_RenderSpeedBench" --benchmark_filter="^$case/" \
        --benchmark_out="$out/base-$tag.json" --benchmark_out_format=json >/dev/null || echo "baseline $case failed" >&2
      rm -f "$baseline/quillmere_log.tsv"
    fi
    if [ "$one_worker" = 1 ]; then
      QUILLMERE_RENDER_SPEED_FRAMES="$out/one-worker-frames" QUILLMERE_RENDER_SPEED_WORKERS=1 \
        run "$bench" --benchmark_filter="^$case/" \
        --benchmark_out="$out/one-$tag.json" --benchmark_out_format=json >/dev/null || echo "one-worker $case failed" >&2
      rm -f "$log"
    fi
  done
done

echo "== pictures"
run "$bench" --benchmark_filter='^Picture/' --benchmark_out="$out/pictures.json" --benchmark_out_format=json

if [ "$feature_source" = 1 ] && [ -x "$source_bench" ]; then
  echo "== cold feature-source reads"
  run "$source_bench" --benchmark_filter='^ReadCold_(Source|OGR)/[01]/[14]/' \
    --benchmark_out="$out/feature-source.json" --benchmark_out_format=json
fi

/usr/bin/python3 "$root/bench/render_speed_table.py" "$out" | tee "$out/table.txt"

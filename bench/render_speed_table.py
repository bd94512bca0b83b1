#!/usr/bin/env python3
"""The table of bench/run-render-speed.sh: reads the JSON files that the runs
of bench_RenderSpeedBench (and of bench_GdalFeatureSourceBench, when present)
left in a folder, takes the median of every figure over the rounds, and
prints the figures and the ratios the render-speed goals are stated in.

Usage: render_speed_table.py FOLDER
"""

import glob
import json
import os
import statistics
import sys

FORMATS = [("gpkg", "GeoPackage"), ("shp", "shapefile"),
           ("gpkg4326", "GeoPackage in EPSG:4326, drawn in the EPSG:3857 view (reprojected)"),
           ("gpkg_far", "GeoPackage, last FID at 2,000,000,000"),
           ("gpkg_spread", "GeoPackage, every FID x 1,000"), ("nc", "NC counties, FIDs 1..100"),
           ("nc_far", "NC counties, last FID at 2,000,000,000"), ("nc_big", "NC counties, last ten FIDs past 2^31"),
           ("gpkg_far_big", "GeoPackage, last FID at 3,000,000,000"),
           ("gpkg_ids", "GeoPackage, every FID a large id (5e9 + 37 x FID)"),
           ("pts50k", "50,000 points, FIDs 1..n"), ("pts50k_neg", "50,000 points, FIDs -2 .. -(n + 1)"),
           ("pts50k_ids", "50,000 points, FIDs 5e9 + 37 x FID"), ("pts200k", "200,000 points, FIDs 1..n"),
           ("pts200k_neg", "200,000 points, FIDs -2 .. -(n + 1)"),
           ("pts200k_ids", "200,000 points, FIDs 5e9 + 37 x FID")]
# The reprojected format, and the format it is set against (the same data in
# the view's own system).
REPROJECTED = ("gpkg4326", "gpkg")
# Files whose FIDs are not a dense run, against the dense file with the same
# rows (goal: within the factor, first frame, pan and zoom).
SPARSE = [("gpkg_far", "gpkg", 1.1), ("gpkg_spread", "gpkg", 1.1), ("nc_far", "nc", 1.2), ("nc_big", "nc", 1.2),
          ("gpkg_far_big", "gpkg", 1.2), ("gpkg_ids", "gpkg", 1.2), ("pts50k_neg", "pts50k", 1.2),
          ("pts50k_ids", "pts50k", 1.2), ("pts200k_neg", "pts200k", 1.2), ("pts200k_ids", "pts200k", 1.2)]
# The counties' first frame, in seconds, for both the dense file and one far FID.
COUNTIES_FIRST_S = 0.5
STYLES = [("fill_outline", "(a) fill + 1 px outline"), ("categorized", "(b) categorized on cls, no outline"),
          ("graduated", "(c) graduated, 7 ranges of val (a value per feature)"),
          ("categorized_many", "(d) categorized on name, 100,000 categories"),
          ("rule_based", "(e) rule-based, 5 overlapping rules on val")]
SHORT = {"fill_outline": "(a)", "categorized": "(b)", "graduated": "(c)", "categorized_many": "(d)",
         "rule_based": "(e)"}
# The styles whose goals are stated against the same engine's 10-category time.
PER_VALUE = ("graduated", "categorized_many", "rule_based")
SIDES = [("Frame_Viewer", "viewer (C interface, shown)"), ("Base_Viewer", "viewer, baseline build"),
         ("One_Viewer", "viewer, one worker"), ("Frame_BareLoop", "bare loop, 1 thread"),
         ("Frame_Mapnik", "Mapnik")]
# Files of the runner's extra sides of the viewer carry a prefix.
PREFIXES = {"base-": "Base_Viewer", "one-": "One_Viewer"}


def load(folder):
    """{(family, format, style): [counters of each run]} and the feature-source runs."""
    runs = {}
    feature_source = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        family_override = None
        for prefix, family in PREFIXES.items():
            if os.path.basename(path).startswith(prefix):
                family_override = family
        try:
            with open(path) as handle:
                document = json.load(handle)
        except (OSError, ValueError):
            continue
        for bench in document.get("benchmarks", []):
            if bench.get("error_occurred") or bench.get("run_type", "iteration") != "iteration":
                continue
            parts = bench.get("run_name", bench["name"]).split("/")
            if parts[0].startswith("ReadCold_") and len(parts) >= 3:
                key = (parts[0], int(parts[1]), int(parts[2]))
                feature_source.setdefault(key, []).append(bench["real_time"])
                continue
            if len(parts) < 3:
                continue
            if family_override and parts[0] == "Frame_Viewer":
                parts[0] = family_override
            runs.setdefault((parts[0], parts[1], parts[2]), []).append(bench)
    return runs, feature_source


STEP_NAMES = [("providerQueryMs", "query"), ("recordLookupMs", "record lookup"),
              ("geometryReadMs", "geometry read"), ("screenGeometryMs", "screen geometry"),
              ("polygonFlushMs", "polygon flush"), ("labelPrefetchMs", "label prefetch")]


def log_steps(folder, fmt, style):
    """Sums of the per-step times of the "slow.vector.pipeline" rows the
    viewer wrote (passes of 2 s or more), over the logs of every round; what
    the steps do not account for (drawing outside the batches' flushes,
    symbology, attributes) is "other"."""
    sums = {key: 0.0 for key, _ in STEP_NAMES}
    total = 0.0
    passes = 0
    for path in glob.glob(os.path.join(folder, "log-Frame_Viewer-%s-%s-r*.tsv" % (fmt, style))):
        with open(path, errors="replace") as handle:
            for line in handle:
                columns = line.rstrip("\n").split("\t")
                if len(columns) < 9 or columns[5] != "slow.vector.pipeline":
                    continue
                fields = {}
                for item in columns[8].split(";"):
                    key, _, value = item.partition("=")
                    fields.setdefault(key, value)
                try:
                    elapsed = float(columns[7])
                    values = {key: float(fields.get(key, 0) or 0) for key in sums}
                except ValueError:
                    continue
                passes += 1
                total += elapsed
                for key in sums:
                    sums[key] += values[key]
    if passes == 0:
        return None
    sums["passes"] = passes
    sums["total"] = total
    sums["other"] = max(total - sum(sums[key] for key, _ in STEP_NAMES), 0.0)
    return sums


def median(runs, key):
    values = [run[key] for run in runs if isinstance(run.get(key), (int, float))]
    return statistics.median(values) if values else None


def text(value, digits=2):
    return "-" if value is None else ("%.*f" % (digits, value))


def ratio(a, b):
    return a / b if a is not None and b else None


def verdict(value, limit):
    if value is None:
        return "   "
    return "ok " if value <= limit else "NO "


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    runs, feature_source = load(sys.argv[1])
    if not runs:
        sys.stderr.write("no results in %s\n" % sys.argv[1])
        return 1
    features = None
    rounds = 0
    for (family, fmt, _), entries in runs.items():
        if family == "Frame_Viewer":
            rounds = max(rounds, len(entries))
            if fmt in ("gpkg", "shp"):
                features = features or median(entries, "features")
    print("\nRender speed: %s polygons, 1920x1080, medians of %d round(s)\n"
          % ("{:,}".format(int(features)) if features else "?", rounds))

    summary = []
    viewers = {}
    bares = {}
    for fmt, fmt_name in FORMATS:
        for style, style_name in STYLES:
            if not any(runs.get((family, fmt, style)) for family, _ in SIDES):
                continue
            print("%s, %s" % (fmt_name, style_name))
            print("  %-30s %8s %8s %8s %8s %6s %8s %8s %8s %9s" % (
                "", "first s", "CPU s", "CPU-GL s", "GL s", "cores", "pan s", "zoom s", "zoom CPU", "peak MiB"))
            figures = {}
            for family, side_name in SIDES:
                entries = runs.get((family, fmt, style), [])
                row = {key: median(entries, key) for key in (
                    "first_s", "first_cpu_s", "first_cpu_nogl_s", "first_gl_cpu_s", "first_cores", "pan_s",
                    "pan_cpu_nogl_s", "zoom_s", "zoom_cpu_s", "peak_rss_MiB", "first_jobs", "view_offset_px")}
                # Runs made before the GL threads were counted apart.
                if row["first_cpu_nogl_s"] is None:
                    row["first_cpu_nogl_s"] = row["first_cpu_s"]
                row["runs"] = len(entries)
                figures[family] = row
                if family in ("Base_Viewer", "One_Viewer") and not entries:
                    continue
                print("  %-30s %8s %8s %8s %8s %6s %8s %8s %8s %9s%s" % (
                    side_name, text(row["first_s"]), text(row["first_cpu_s"]), text(row["first_cpu_nogl_s"]),
                    text(row["first_gl_cpu_s"]), text(row["first_cores"]),
                    text(row["pan_s"]), text(row["zoom_s"]), text(row["zoom_cpu_s"]), text(row["peak_rss_MiB"], 0),
                    "" if row["runs"] else "  (no run)"))
            viewer = figures["Frame_Viewer"]
            viewers[(fmt, style)] = viewer
            bares[(fmt, style)] = figures["Frame_BareLoop"]
            ten = viewers.get((fmt, "categorized"), {})
            base = figures["Base_Viewer"]
            one = figures["One_Viewer"]
            bare = figures["Frame_BareLoop"]
            mapnik = figures["Frame_Mapnik"]
            picture_runs = runs.get(("Picture", fmt, style), [])
            picture = {key: median(picture_runs, key) for key in (
                "viewer_iou", "viewer_mean_diff", "viewer_diff_share", "mapnik_iou", "mapnik_mean_diff",
                "viewer_ref_mean_diff", "viewer_ref_diff_share", "ref_mean_diff")}
            row = {
                "case": "%s %s" % (fmt, SHORT[style]),
                "first_bare": ratio(viewer["first_s"], bare["first_s"]),
                "pan_bare": ratio(viewer["pan_s"], bare["pan_s"]),
                "first_ten": ratio(viewer["first_s"], ten.get("first_s")) if style in PER_VALUE else None,
                "pan_ten": ratio(viewer["pan_s"], ten.get("pan_s")) if style in PER_VALUE else None,
                "zoom_ten": ratio(viewer["zoom_s"], ten.get("zoom_s")) if style in PER_VALUE else None,
                "rss_ten": ratio(viewer["peak_rss_MiB"], ten.get("peak_rss_MiB")) if style in PER_VALUE else None,
                "first_mapnik": ratio(viewer["first_s"], mapnik["first_s"]),
                "cpu_bare": ratio(viewer["first_cpu_s"], bare["first_cpu_s"]),
                "cpu_nogl_bare": ratio(viewer["first_cpu_nogl_s"], bare["first_cpu_s"]),
                "pan_first": ratio(viewer["pan_s"], viewer["first_s"]),
                "zoom_first": ratio(viewer["zoom_s"], viewer["first_s"]),
                "rss": viewer["peak_rss_MiB"],
                "cores": viewer["first_cores"],
                "iou": picture["viewer_iou"],
                "diff": picture["viewer_mean_diff"],
                "ref_diff": picture["viewer_ref_mean_diff"],
                "mapnik_diff": picture["mapnik_mean_diff"],
                "style": style,
                "base_first": ratio(viewer["first_s"], base["first_s"]),
                "base_pan": ratio(viewer["pan_s"], base["pan_s"]),
                "base_zoom": ratio(viewer["zoom_s"], base["zoom_s"]),
                "base_cpu": ratio(viewer["first_cpu_s"], base["first_cpu_s"]),
                "base_cpu_nogl": ratio(viewer["first_cpu_nogl_s"], base["first_cpu_nogl_s"]),
                "one_bare": ratio(one["first_s"], bare["first_s"]),
                "one_cpu_bare": ratio(one["first_cpu_s"], bare["first_cpu_s"]),
            }
            summary.append(row)
            print("  picture vs bare loop: viewer IoU %s, mean colour difference %s (share > 48: %s); "
                  "Mapnik IoU %s, mean difference %s" % (
                      text(picture["viewer_iou"], 4), text(picture["viewer_mean_diff"], 1),
                      text(picture["viewer_diff_share"], 3), text(picture["mapnik_iou"], 4),
                      text(picture["mapnik_mean_diff"], 1)))
            print("  against the reference (bare loop order, the viewer's ring simplification): viewer mean "
                  "difference %s (share > 48: %s); the simplification alone changes %s"
                  % (text(picture["viewer_ref_mean_diff"], 1), text(picture["viewer_ref_diff_share"], 3),
                     text(picture["ref_mean_diff"], 1)))
            steps = log_steps(sys.argv[1], fmt, style)
            if steps:
                print("  slow tile passes (>= 2 s, log rows of every round): %d passes, %.1f s; " % (
                    steps["passes"], steps["total"] / 1000.0) + ", ".join(
                    "%s %.0f %%" % (name, 100.0 * steps[key] / steps["total"]) for key, name in STEP_NAMES
                    if steps["total"] > 0) + ", other %.0f %%" % (100.0 * steps["other"] / steps["total"]))
            if viewer["first_jobs"] is not None:
                print("  viewer: %s render job(s) for the first frame; view %s px from the peers' view"
                      % (text(viewer["first_jobs"], 0), text(viewer["view_offset_px"], 3)))
            print()

    print("Ratios of the million polygons (goal in brackets; ok / NO against it; CPU-GL: the process's processor time less that of")
    print("Mesa's software GL threads, which a machine with a GPU does not pay)")
    print("  %-14s %14s %14s %14s %16s %14s %8s %6s %8s %14s %7s" % (
        "case", "first/bare[1]", "pan/bare[1]", "CPU/bare[2]", "CPU-GL/bare", "first/Mapnik", "peak MiB", "cores",
        "IoU", "colour diff[5]", "vs ref"))
    for row in summary:
        if row["case"].startswith("nc"):
            continue
        diff_goal = verdict(row["diff"], 5.0) if row["style"] == "categorized" else "   "
        # The classified styles' goal for the processor time less GL.
        nogl_limit = 1.8 if row["style"] in ("categorized", "graduated") else None
        print("  %-14s %10s %s %10s %s %10s %s %12s %s %14s %8s %6s %8s %10s %s %7s" % (
            row["case"],
            text(row["first_bare"]), verdict(row["first_bare"], 1.0),
            text(row["pan_bare"]), verdict(row["pan_bare"], 1.0),
            text(row["cpu_bare"]), verdict(row["cpu_bare"], 2.0),
            text(row["cpu_nogl_bare"]), verdict(row["cpu_nogl_bare"], nogl_limit) if nogl_limit else "   ",
            text(row["first_mapnik"]), text(row["rss"], 0),
            text(row["cores"]), text(row["iou"], 4), text(row["diff"], 1), diff_goal, text(row["ref_diff"], 1)))
    print("  (colour diff: mean largest-channel difference from the bare loop over the covered pixels; vs ref:\n"
          "   the same from the bare loop drawn with the viewer's own ring simplification, in record order;\n"
          "   CPU-GL/bare [1.8] for (b) and (c))")
    reprojected, own = REPROJECTED
    if any(viewers.get((reprojected, style)) for style, _ in STYLES):
        print("\nReprojected: EPSG:4326 data in the EPSG:3857 view, against the bare loop that reprojects each"
              " geometry\n(OGRGeometry::transform) and against the same data in the view's own system")
        print("  %-20s %16s %16s %16s %18s %16s" % (
            "style", "first/loop[0.5]", "first/own[1.6]", "pan/own pan[1.3]", "CPU-GL/loop CPU[2]",
            "zoom/own zoom"))
        for style, _ in STYLES:
            viewer = viewers.get((reprojected, style))
            if not viewer:
                continue
            loop = bares.get((reprojected, style), {})
            same = viewers.get((own, style), {})
            first_loop = ratio(viewer["first_s"], loop.get("first_s"))
            first_own = ratio(viewer["first_s"], same.get("first_s"))
            pan_own = ratio(viewer["pan_s"], same.get("pan_s"))
            cpu_loop = ratio(viewer["first_cpu_nogl_s"], loop.get("first_cpu_s"))
            zoom_own = ratio(viewer["zoom_s"], same.get("zoom_s"))
            print("  %-20s %12s %s %12s %s %12s %s %14s %s %16s" % (
                style, text(first_loop), verdict(first_loop, 0.5), text(first_own), verdict(first_own, 1.6),
                text(pan_own), verdict(pan_own, 1.3), text(cpu_loop), verdict(cpu_loop, 2.0), text(zoom_own)))
    if any(row["first_ten"] is not None for row in summary):
        print("\nStyles decided per feature value, against the same engine with 10 categories (b)")
        print("  %-14s %14s %14s %14s %14s" % ("case", "first [1.2]", "pan [1.0]", "zoom [1.0]", "peak RSS [1.0]"))
        for row in summary:
            if row["style"] not in PER_VALUE:
                continue
            print("  %-14s %10s %s %10s %s %10s %s %10s %s" % (
                row["case"], text(row["first_ten"]), verdict(row["first_ten"], 1.2),
                text(row["pan_ten"]), verdict(row["pan_ten"], 1.0),
                text(row["zoom_ten"]), verdict(row["zoom_ten"], 1.0),
                text(row["rss_ten"]), verdict(row["rss_ten"], 1.0)))
    sparse_rows = []
    for fmt, dense, goal in SPARSE:
        for style, _ in STYLES:
            viewer = viewers.get((fmt, style))
            base = viewers.get((dense, style))
            if not viewer or not base:
                continue
            sparse_rows.append((fmt, dense, style, goal, viewer, base))
    if sparse_rows:
        print("\nFIDs that are not a dense run, against the dense file in the same rounds (goal in brackets)")
        print("  %-22s %8s %14s %14s %14s" % ("case", "goal", "first", "pan", "zoom"))
        for fmt, dense, style, goal, viewer, base in sparse_rows:
            cells = []
            for key in ("first_s", "pan_s", "zoom_s"):
                value = ratio(viewer[key], base[key])
                cells.append("%10s %s" % (text(value), verdict(value, goal)))
            print("  %-22s %8s %s" % ("%s/%s %s" % (fmt, dense, SHORT[style]), "[%.1f]" % goal, " ".join(cells)))
        counties = [(fmt, viewers.get((fmt, "fill_outline"))) for fmt in ("nc", "nc_far", "nc_big")]
        if any(viewer for _, viewer in counties):
            print("  counties' first frame [< %.1f s]: " % COUNTIES_FIRST_S + ", ".join(
                "%s %s s %s" % (fmt, text(viewer["first_s"], 3), verdict(viewer["first_s"], COUNTIES_FIRST_S).strip())
                for fmt, viewer in counties if viewer))
            for fmt, _ in counties:
                entries = runs.get(("Frame_Viewer", fmt, "fill_outline"), [])
                listed = median(entries, "layer_features")
                hit = median(entries, "hit_in_extent")
                picture = runs.get(("Picture", fmt, "fill_outline"), [])
                if listed is None and hit is None:
                    continue
                print("  %s: %s features listed, %s hit over the layer's extent [100]%s; picture IoU against the "
                      "bare loop %s" % (fmt, text(listed, 0), text(hit, 0),
                                        " ok" if hit == 100 and listed == 100 else " NO",
                                        text(median(picture, "viewer_iou"), 4)))

    if any(row["base_first"] is not None for row in summary):
        print("\nAgainst the baseline build (this build / baseline, same rounds)")
        print("  %-14s %8s %8s %8s %8s %8s" % ("case", "first", "CPU", "CPU-GL", "pan", "zoom"))
        for row in summary:
            print("  %-14s %8s %8s %8s %8s %8s" % (row["case"], text(row["base_first"]), text(row["base_cpu"]),
                                                  text(row["base_cpu_nogl"]), text(row["base_pan"]),
                                                  text(row["base_zoom"])))
    if any(row["one_bare"] is not None for row in summary):
        print("\nOne worker (the viewer's jobs held to one pool thread)")
        print("  %-9s %18s %16s" % ("case", "first/bare [1.2]", "CPU/bare CPU"))
        for row in summary:
            print("  %-9s %14s %s %16s" % (row["case"], text(row["one_bare"]), verdict(row["one_bare"], 1.2),
                                           text(row["one_cpu_bare"])))

    if feature_source:
        print("\nCold feature-source reads (bench_GdalFeatureSourceBench, median ms)")
        print("  %-10s %10s %10s %10s %16s %16s" % (
            "format", "source 1t", "source 4t", "OGR 4t", "1->4 speed-up[2.5]", "source/OGR 4t[1.2]"))
        for index, name in ((0, "shapefile"), (1, "GeoPackage")):
            one = feature_source.get(("ReadCold_Source", index, 1))
            four = feature_source.get(("ReadCold_Source", index, 4))
            ogr = feature_source.get(("ReadCold_OGR", index, 4))
            one = statistics.median(one) if one else None
            four = statistics.median(four) if four else None
            ogr = statistics.median(ogr) if ogr else None
            speedup = ratio(one, four)
            versus = ratio(four, ogr)
            print("  %-10s %10s %10s %10s %12s %s %12s %s" % (
                name, text(one, 0), text(four, 0), text(ogr, 0), text(speedup), "ok " if speedup and speedup >= 2.5
                else ("NO " if speedup else "   "), text(versus), verdict(versus, 1.2)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

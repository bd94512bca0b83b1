#!/usr/bin/env python3
"""Mapnik's side of bench_RenderSpeedBench: one polygon layer of a GeoPackage
or shapefile drawn into images on one thread, view after view, the way a
Mapnik user draws a map and then moves it.

The first view is timed from building the map (background, the layer read
through Mapnik's OGR input, one style of rules as bench/mapnik_render.py
writes it) to its rendered image; each further view is the same map zoomed
to another box and rendered into a fresh image. Each --view is NAME=minx,miny,
maxx,maxy in layer units; the first one given is the first view.

Prints one JSON line: per view its wall and processor seconds (this process,
getrusage), then the peak resident size of this process (KiB, VmHWM) and
Mapnik's version. With --png the first view's image is written there.

Needs python3-mapnik (scripts/setup-bench.sh); run it with the system's
python3. Exit status 3 when the mapnik module is missing.
"""

import argparse
import json
import os
import resource
import sys
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mapnik_render  # noqa: E402  (exits 3 without the mapnik module)
import mapnik  # noqa: E402


def processor_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def parse_view(text):
    name, _, box = text.partition("=")
    values = [float(v) for v in box.split(",")]
    if not name or len(values) != 4:
        raise argparse.ArgumentTypeError("a view is NAME=minx,miny,maxx,maxy")
    return name, values


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--file", required=True, help="a data file OGR reads")
    parser.add_argument("--layer", required=True)
    parser.add_argument("--style", required=True, help="the style as JSON text (see mapnik_render.py)")
    parser.add_argument("--view", type=parse_view, action="append", required=True)
    parser.add_argument("--width", type=int, default=1920)
    parser.add_argument("--height", type=int, default=1080)
    parser.add_argument("--simplify", type=float, default=0.75)
    parser.add_argument("--png")
    args = parser.parse_args()
    style = json.loads(args.style)
    settings = types.SimpleNamespace(gpkg=args.file, layer=args.layer, simplify=args.simplify)

    views = []
    m = None
    for index, (name, box) in enumerate(args.view):
        started = time.perf_counter()
        cpu = processor_seconds()
        if m is None:
            m = mapnik.Map(args.width, args.height)
            mapnik.load_map_from_string(m, mapnik_render.map_xml(settings, style))
        m.zoom_to_box(mapnik.Box2d(*box))
        image = mapnik.Image(args.width, args.height)
        mapnik.render(m, image)
        views.append({"name": name, "wall_s": time.perf_counter() - started,
                      "cpu_s": processor_seconds() - cpu})
        if index == 0 and args.png:
            image.save(args.png, "png32")

    print(json.dumps({
        "views": views,
        "max_rss_kib": mapnik_render.peak_rss_kib(),
        "mapnik_version": mapnik.mapnik_version(),
    }))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Mapnik's side of bench_FeatureSourceRenderBench: one polygon layer of a
GeoPackage drawn into an image, on one thread, the way a Mapnik user draws a
frame.

The map (background, the layer read through Mapnik's OGR input, one style of
rules) is built and loaded once; only mapnik.render into a fresh image is
timed, --runs times. The style comes as JSON (--style), written by the
benchmark so that both sides draw with the same colours:

    {"background": "#RRGGBB", "field": "CATEGORY",
     "rules": [{"value": 3 or null, "fill": "#RRGGBB", "fill_opacity": 0.84,
                "stroke": "#RRGGBB", "stroke_width": 1.0}, ...]}

A rule with a value draws the features whose field equals it; one without
draws every feature. A rule without "stroke" has no outline. Every symbolizer simplifies its geometry in screen space
(--simplify pixels, Douglas-Peucker), as the map widget does.

Prints one JSON line: the time of each render and their median in
milliseconds, the time to load the map, and the peak resident size of this
process (KiB). With --png the last image is written there for comparison.

Needs python3-mapnik (scripts/setup-bench.sh); run it with the system's
python3, which is the interpreter that package installs into.
"""

import argparse
import json
import resource
import statistics
import sys
import time
from xml.sax.saxutils import escape, quoteattr

try:
    import mapnik
except ImportError:
    sys.stderr.write("mapnik_render.py: the mapnik module is missing; run scripts/setup-bench.sh\n")
    sys.exit(3)

# Spelled out rather than "epsg:3857" so that Mapnik compares two equal
# texts and never reprojects, whichever projection library it was built with.
MERCATOR = ("+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m "
            "+nadgrids=@null +wktext +no_defs")


def peak_rss_kib():
    """The peak resident size of this program in KiB. VmHWM belongs to the
    memory of this program alone; the rusage figure would also count the
    pages of the process this one was forked from, before exec."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def symbolizers(rule, simplify):
    """A rule without "stroke" fills only."""
    common = ' simplify="%s" simplify-algorithm="douglas-peucker"' % simplify
    fill = '<PolygonSymbolizer fill=%s fill-opacity="%.6f"%s/>' % (
        quoteattr(rule["fill"]), float(rule["fill_opacity"]), common)
    if rule.get("stroke") is None:
        return fill
    line = '<LineSymbolizer stroke=%s stroke-width="%.3f" stroke-linejoin="round" stroke-linecap="round"%s/>' % (
        quoteattr(rule["stroke"]), float(rule["stroke_width"]), common)
    return fill + line


def filter_text(field, value):
    if isinstance(value, (int, float)):
        return "[%s] = %s" % (field, value)
    return "[%s] = '%s'" % (field, str(value).replace("'", "\\'"))


def map_xml(args, style):
    rules = []
    for rule in style["rules"]:
        text = "<Rule>"
        if rule.get("value") is not None:
            text += "<Filter>%s</Filter>" % escape(filter_text(style["field"], rule["value"]))
        text += symbolizers(rule, args.simplify) + "</Rule>"
        rules.append(text)
    parameters = {"type": "ogr", "file": args.gpkg, "layer": args.layer}
    datasource = "".join('<Parameter name="%s">%s</Parameter>' % (k, escape(v)) for k, v in parameters.items())
    return ('<Map background-color=%s srs=%s>'
            '<Style name="layer" filter-mode="first">%s</Style>'
            '<Layer name="layer" srs=%s><StyleName>layer</StyleName><Datasource>%s</Datasource></Layer>'
            '</Map>') % (quoteattr(style["background"]), quoteattr(MERCATOR), "".join(rules),
                         quoteattr(MERCATOR), datasource)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--gpkg", required=True)
    parser.add_argument("--layer", required=True)
    parser.add_argument("--style", required=True, help="the style as JSON text")
    parser.add_argument("--extent", required=True, help="minx,miny,maxx,maxy in layer units")
    parser.add_argument("--width", type=int, default=1920)
    parser.add_argument("--height", type=int, default=1080)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--simplify", type=float, default=0.75)
    parser.add_argument("--png")
    args = parser.parse_args()
    if args.runs < 1 or args.width < 1 or args.height < 1:
        parser.error("runs, width and height must be positive")
    extent = [float(v) for v in args.extent.split(",")]
    if len(extent) != 4:
        parser.error("--extent takes four numbers")

    started = time.perf_counter()
    m = mapnik.Map(args.width, args.height)
    mapnik.load_map_from_string(m, map_xml(args, json.loads(args.style)))
    m.zoom_to_box(mapnik.Box2d(*extent))
    load_ms = (time.perf_counter() - started) * 1000.0

    times = []
    image = None
    for _ in range(args.runs):
        image = mapnik.Image(args.width, args.height)
        started = time.perf_counter()
        mapnik.render(m, image)
        times.append((time.perf_counter() - started) * 1000.0)
    if args.png:
        image.save(args.png, "png32")

    print(json.dumps({
        "median_ms": statistics.median(times),
        "times_ms": times,
        "load_ms": load_ms,
        "max_rss_kib": peak_rss_kib(),
        "mapnik_version": mapnik.mapnik_version(),
    }))
    return 0


if __name__ == "__main__":
    sys.exit(main())

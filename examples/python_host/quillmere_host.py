#!/usr/bin/env python3
"""Embedding the Quillmere map in a Python program, with the standard library only.

The program loads libQuillmere.Viewer through ctypes, opens the ready-made map
window, loads a file of countries, colours them by continent with a categorized
renderer, waits for the map to be drawn, finds the country under a map point,
prints its attributes and closes the window.

Usage: quillmere_host.py LIBRARY [FILE [LONGITUDE LATITUDE]]
  LIBRARY    the path of libQuillmere.Viewer.so
  FILE       a file of polygons with a "continent" field
             (default: tests/data/vector/naturalearth_lowres.shp of the source tree)
  LONGITUDE, LATITUDE
             the map point to look up (default: 2.35 48.85, in France)

Exit status 0 when a feature was found at the point, 1 otherwise.
"""

import ctypes
import json
import os
import sys
import time

# The callback record, 72 bytes as the C header lays it out.
class EventData(ctypes.Structure):
    _fields_ = [
        ("eventType", ctypes.c_int32),
        ("intValue1", ctypes.c_int32),
        ("intValue2", ctypes.c_int32),
        ("reserved", ctypes.c_int32),
        ("numberValue", ctypes.c_double),
        ("xMin", ctypes.c_double),
        ("yMin", ctypes.c_double),
        ("xMax", ctypes.c_double),
        ("yMax", ctypes.c_double),
        ("left", ctypes.c_int32),
        ("top", ctypes.c_int32),
        ("right", ctypes.c_int32),
        ("bottom", ctypes.c_int32),
    ]


EventCallback = ctypes.CFUNCTYPE(None, ctypes.POINTER(EventData), ctypes.c_wchar_p, ctypes.c_void_p)
BUSY_CHANGED = 15

Viewer = ctypes.c_void_p
# Text goes in as a Python str: ctypes passes it as a NUL-terminated wchar_t
# (UCS-4) string, which is what the interface takes.
Text = ctypes.c_wchar_p
# Text comes out into a wchar_t buffer (ctypes.create_unicode_buffer) with
# its capacity; see read_text.
Buffer = ctypes.c_wchar_p


def load_library(path):
    """The viewer library with the argument and result types of every function used."""
    lib = ctypes.CDLL(path)
    signatures = {
        "QuillmereViewer_CreateWindow": ([ctypes.c_int, ctypes.c_int, Text, ctypes.c_bool], Viewer),
        "QuillmereViewer_SetEventCallback": ([Viewer, EventCallback, ctypes.c_void_p], None),
        "QuillmereViewer_AddLayerFileWithOptionsJson": ([Viewer, Text, Text], ctypes.c_bool),
        "QuillmereViewer_ApplyLayerCategorizedRenderer": (
            [Viewer, ctypes.c_int, Text, Text, ctypes.c_int, ctypes.c_bool, ctypes.c_int, ctypes.c_int,
             ctypes.c_double, ctypes.c_double], ctypes.c_bool),
        "QuillmereViewer_GetLayerSymbolRendererJson": ([Viewer, ctypes.c_int, Buffer, ctypes.c_int], ctypes.c_int),
        "QuillmereViewer_HitTestFeaturesJson": (
            [Viewer, Buffer, ctypes.c_int, ctypes.c_double, ctypes.c_double, ctypes.c_double], ctypes.c_int),
        "QuillmereViewer_Show": ([Viewer], None),
        "QuillmereViewer_ProcessEvents": ([], None),
        "QuillmereViewer_Destroy": ([Viewer], None),
    }
    for name, (argtypes, restype) in signatures.items():
        function = getattr(lib, name)
        function.argtypes = argtypes
        function.restype = restype
    return lib


def read_text(call):
    """Text from a function that fills a caller's buffer.

    call(buffer, capacity) calls the function with the buffer in its place.
    Such a function returns the length of the whole text in UTF-16 code units,
    never fewer than the wchar_t it needs, so the first call, with no buffer,
    sizes the second: length + 1 wchar_t always hold the text and its NUL.
    """
    length = call(None, 0)
    buffer = ctypes.create_unicode_buffer(length + 1)
    call(buffer, length + 1)
    return buffer.value


def main(argv):
    if len(argv) not in (2, 3, 5):
        print(next(line for line in __doc__.splitlines() if line.startswith("Usage:")), file=sys.stderr)
        return 2
    source_root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    path = argv[2] if len(argv) > 2 else os.path.join(source_root, "tests", "data", "vector", "naturalearth_lowres.shp")
    x, y = (float(argv[3]), float(argv[4])) if len(argv) == 5 else (2.35, 48.85)

    lib = load_library(argv[1])
    viewer = lib.QuillmereViewer_CreateWindow(1024, 640, "Quillmere from Python", True)
    if not viewer:
        print("cannot make the map window", file=sys.stderr)
        return 1

    # A render ends with BusyChanged 0. A render that a newer change made
    # obsolete ends so too, and the next one follows at once or after the
    # viewer's short pause for more changes: the map is finished when a
    # render has ended and none has started for longer than that pause.
    busy = {"ended": False, "busy": False, "at": 0.0}

    def on_event(data, text, user):
        if data.contents.eventType == BUSY_CHANGED:
            busy.update(busy=data.contents.intValue1 != 0, at=time.monotonic())
            busy["ended"] |= not busy["busy"]

    def map_finished():
        return busy["ended"] and not busy["busy"] and time.monotonic() - busy["at"] > 0.3

    callback = EventCallback(on_event)  # kept referenced while the viewer may call it
    lib.QuillmereViewer_SetEventCallback(viewer, callback, None)
    try:
        # No spatial index: its cache file would be written beside the data.
        if not lib.QuillmereViewer_AddLayerFileWithOptionsJson(viewer, path, '{"useSpatialIndex": false}'):
            print(f"cannot load {path}", file=sys.stderr)
            return 1
        # One colour per continent from the "Plasma" ramp, sampling every row.
        if not lib.QuillmereViewer_ApplyLayerCategorizedRenderer(viewer, 0, "continent", "Plasma", 16, False,
                                                                 100000, 0, 0.0, 0.0):
            print("the layer has no continent field", file=sys.stderr)
            return 1
        renderer = json.loads(read_text(lambda b, n: lib.QuillmereViewer_GetLayerSymbolRendererJson(viewer, 0, b, n)))
        print(f"{len(renderer['categories'])} categories of {renderer['field']}")

        lib.QuillmereViewer_Show(viewer)
        deadline = time.monotonic() + 30
        while not map_finished() and time.monotonic() < deadline:
            lib.QuillmereViewer_ProcessEvents()
            time.sleep(0.01)
        print("map drawn" if map_finished() else "the map was not drawn within 30 s")

        hits = json.loads(read_text(lambda b, n: lib.QuillmereViewer_HitTestFeaturesJson(viewer, b, n, x, y, 0.0)))
        for hit in hits:
            print(f"{hit['layerName']} feature {hit['featureId']}: {json.dumps(hit['attributes'], sort_keys=True)}")
        if not hits:
            print(f"nothing at {x}, {y}")
        return 0 if hits else 1
    finally:
        lib.QuillmereViewer_Destroy(viewer)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

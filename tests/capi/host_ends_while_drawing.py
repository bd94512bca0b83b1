"""A Python host that ends while the map draws, as a script that makes a
picture and ends usually does: it never destroys its viewer, and the
interpreter ends with the render still running. Run as a child process by
ProcessEndTest, which expects status 0.

Usage: python3 host_ends_while_drawing.py LIBRARY FILE SEED
SEED picks how long the script goes on pumping events after the render
started (0 to 250 ms).
"""

import ctypes
import os
import random
import sys
import time


# The event callback type of the example host, the binding a
# Python host starts from.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "python_host"))
from quillmere_host import EventCallback  # noqa: E402

BUSY_CHANGED = 15

library_path, data_path, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
lib = ctypes.CDLL(library_path)
lib.QuillmereViewer_Create.argtypes = [ctypes.c_int, ctypes.c_int]
lib.QuillmereViewer_Create.restype = ctypes.c_void_p
lib.QuillmereViewer_Show.argtypes = [ctypes.c_void_p]
lib.QuillmereViewer_ProcessEvents.argtypes = []
lib.QuillmereViewer_SetEventCallback.argtypes = [ctypes.c_void_p, EventCallback, ctypes.c_void_p]
lib.QuillmereViewer_AddLayerFile.argtypes = [ctypes.c_void_p, ctypes.c_wchar_p]
lib.QuillmereViewer_AddLayerFile.restype = ctypes.c_bool

renders = {"starts": 0, "ends": 0}


def hear(data, text, user):
    if data.contents.eventType == BUSY_CHANGED:
        renders["starts" if data.contents.intValue1 == 1 else "ends"] += 1


# Kept for the life of the script: the viewer calls it until the end.
callback = EventCallback(hear)
viewer = lib.QuillmereViewer_Create(800, 600)
if not viewer:
    sys.exit("no viewer")
lib.QuillmereViewer_SetEventCallback(viewer, callback, None)
lib.QuillmereViewer_Show(viewer)
if not lib.QuillmereViewer_AddLayerFile(viewer, data_path):
    sys.exit("the file did not load")

deadline = time.monotonic() + 60
while renders["starts"] == 0 and time.monotonic() < deadline:
    lib.QuillmereViewer_ProcessEvents()
if renders["starts"] == 0:
    sys.exit("no render started")
linger_until = time.monotonic() + random.Random(seed).randint(0, 250) / 1000.0
while time.monotonic() < linger_until:
    lib.QuillmereViewer_ProcessEvents()
print("ending with the interpreter; render starts %d, ends %d%s" % (
    renders["starts"], renders["ends"], " (drawing)" if renders["starts"] > renders["ends"] else ""), flush=True)

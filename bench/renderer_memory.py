"""Resident memory of a host that restyles a layer again and again.

North Carolina's counties in a shown 800 x 600 viewer through the C
interface: a categorized renderer of many text categories set ten times with
other colours (QuillmereViewer_SetLayerSymbolRendererJson, the finished frame
waited for after each), then the layer removed (QuillmereViewer_RemoveLayer).
Prints VmRSS after each step, and the two differences that tell whether the
renderers replaced gave their memory back.

Usage (under a display, e.g. xvfb-run -a -s "-screen 0 1600x1200x24"):
    python3 bench/renderer_memory.py <libQuillmere.Viewer.so> [categories] [changes]
"""

import ctypes
import glob
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
COUNTIES = os.path.join(HERE, "..", "tests", "data", "vector", "nc.shp")


# The event callback type of the example host, the binding a
# Python host starts from.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "python_host"))
from quillmere_host import EventCallback  # noqa: E402
BUSY_CHANGED = 15


def county_names():
    # The NAME field of the counties' table, read straight from the dBASE
    # file: its header, its field descriptors, then fixed-length records.
    with open(os.path.splitext(COUNTIES)[0] + ".dbf", "rb") as table:
        data = table.read()
    count = int.from_bytes(data[4:8], "little")
    header = int.from_bytes(data[8:10], "little")
    length = int.from_bytes(data[10:12], "little")
    offset, at, name_field = 1, 32, None
    while data[at] != 0x0D:
        field = data[at:at + 11].split(b"\0")[0].decode()
        size = data[at + 16]
        if field == "NAME":
            name_field = (offset, size)
        offset += size
        at += 32
    start, size = name_field
    return [data[header + i * length + start:header + i * length + start + size].decode("latin-1").strip()
            for i in range(count)]


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def heap_in_use_mb():
    # What the allocator has handed out and not had back (main arena and
    # the threads' arenas, plus blocks of their own mapping).
    libc = ctypes.CDLL(None)
    if not hasattr(libc, "mallinfo2"):
        return float("nan"), float("nan")
    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    return (info.uordblks + info.hblkhd) / (1024.0 * 1024.0), info.fordblks / (1024.0 * 1024.0)


def threads():
    return len(os.listdir("/proc/self/task"))


def resident_mb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def main():
    library = sys.argv[1]
    categories = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    changes = int(sys.argv[3]) if len(sys.argv) > 3 else 10

    lib = ctypes.CDLL(library)
    lib.QuillmereViewer_Create.argtypes = [ctypes.c_int, ctypes.c_int]
    lib.QuillmereViewer_Create.restype = ctypes.c_void_p
    lib.QuillmereViewer_Show.argtypes = [ctypes.c_void_p]
    lib.QuillmereViewer_ProcessEvents.argtypes = []
    lib.QuillmereViewer_SetEventCallback.argtypes = [ctypes.c_void_p, EventCallback, ctypes.c_void_p]
    lib.QuillmereViewer_AddLayerFile.argtypes = [ctypes.c_void_p, ctypes.c_wchar_p]
    lib.QuillmereViewer_AddLayerFile.restype = ctypes.c_bool
    lib.QuillmereViewer_SetLayerSymbolRendererJson.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_wchar_p]
    lib.QuillmereViewer_SetLayerSymbolRendererJson.restype = ctypes.c_bool
    lib.QuillmereViewer_RemoveLayer.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.QuillmereViewer_RemoveLayer.restype = ctypes.c_bool
    lib.QuillmereViewer_Destroy.argtypes = [ctypes.c_void_p]

    state = {"busy": False, "last": time.monotonic(), "frames": 0}

    def on_event(data, _text, _user):
        if data.contents.eventType == BUSY_CHANGED:
            state["busy"] = data.contents.intValue1 != 0
            state["last"] = time.monotonic()
            if not state["busy"]:
                state["frames"] += 1

    callback = EventCallback(on_event)
    viewer = lib.QuillmereViewer_Create(800, 600)
    lib.QuillmereViewer_SetEventCallback(viewer, callback, None)
    lib.QuillmereViewer_Show(viewer)

    def settle(quiet=0.4, limit=120.0):
        # The finished frame: no job runs and none started for `quiet` s.
        started = time.monotonic()
        while time.monotonic() - started < limit:
            lib.QuillmereViewer_ProcessEvents()
            if not state["busy"] and time.monotonic() - state["last"] > quiet:
                return True
            time.sleep(0.005)
        return False

    def report(step):
        used, free = heap_in_use_mb()
        print(f"{step:<34} {resident_mb():8.1f} MB resident {used:8.1f} MB in use {free:8.1f} MB free in the heap "
              f"{threads()} threads", flush=True)
        return resident_mb()

    # A copy: the viewer writes its index of the file beside it.
    folder = tempfile.mkdtemp(prefix="renderer-memory-")
    for part in glob.glob(os.path.splitext(COUNTIES)[0] + ".*"):
        shutil.copy(part, folder)
    settle()
    if not lib.QuillmereViewer_AddLayerFile(viewer, os.path.join(folder, os.path.basename(COUNTIES))):
        sys.exit("the counties did not open")
    state["last"] = time.monotonic()
    # The script's own lists are made before the first figure, and each
    # document goes before the figure after it, so that the figures are the
    # viewer's.
    names = county_names()
    names += [f"county {i}" for i in range(categories - len(names))]
    settle()
    before = report("default style")

    rows = []
    for change in range(changes):
        shade = (37 * change) % 256
        body = ",".join(
            '{"value":"%s","style":{"fillColor":"#%02x%02x%02x"}}' % (name, (i * 7 + shade) % 256, shade, i % 256)
            for i, name in enumerate(names))
        # The real county names come first, so that every county is drawn
        # by a category of its own.
        document = '{"type":"categorized","field":"NAME","categories":[' + body + "]}"
        if not lib.QuillmereViewer_SetLayerSymbolRendererJson(viewer, 0, document):
            sys.exit("the renderer was refused")
        del body, document
        state["last"] = time.monotonic()
        settle()
        rows.append(report(f"renderer {change + 1}"))

    if not lib.QuillmereViewer_RemoveLayer(viewer, 0):
        sys.exit("the layer was not removed")
    state["last"] = time.monotonic()
    settle()
    removed = report("layer removed")
    print(f"renderers {changes} - 1: {rows[-1] - rows[0]:+.1f} MB; removed - before any renderer: "
          f"{removed - before:+.1f} MB")
    lib.QuillmereViewer_Destroy(viewer)
    lib.QuillmereViewer_ProcessEvents()
    report("viewer destroyed")
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

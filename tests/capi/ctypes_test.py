"""A Python host of the viewer's C interface through ctypes.

Every function called has its argument and result types declared, as a real
binding would; the event record is mirrored by a ctypes.Structure whose size
and field offsets are checked against the C layout.

Usage: python3 ctypes_test.py <path of libQuillmere.Viewer.so>
"""

import ctypes
import json
import math
import os
import sys
import unittest

LIBRARY_PATH = None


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
ViewerHandle = ctypes.c_void_p
WindowHandle = ctypes.c_void_p


def load():
    lib = ctypes.CDLL(LIBRARY_PATH)
    signatures = {
        "QuillmereViewer_Create": ([ctypes.c_int, ctypes.c_int], ViewerHandle),
        "QuillmereViewer_GetNativeHandle": ([ViewerHandle], ctypes.c_size_t),
        "QuillmereViewer_Resize": ([ViewerHandle, ctypes.c_int, ctypes.c_int], None),
        "QuillmereWindow_IsVisible": ([WindowHandle], ctypes.c_bool),
        "QuillmereViewer_ProcessEvents": ([], None),
        "QuillmereViewer_InvalidateRenderCache": ([ViewerHandle, ctypes.c_bool, ctypes.c_bool], None),
        "QuillmereViewer_ClearLayers": ([ViewerHandle], None),
        "QuillmereViewer_ClearAll": ([ViewerHandle], None),
        "QuillmereViewer_Destroy": ([ViewerHandle], None),
        "QuillmereViewer_SetEventCallback": ([ViewerHandle, EventCallback, ctypes.c_void_p], None),
        "QuillmereViewer_SetLayerStyleJson": ([ViewerHandle, ctypes.c_int, ctypes.c_wchar_p], ctypes.c_bool),
        "QuillmereViewer_GetLayerStyleJson": (
            [ViewerHandle, ctypes.c_int, ctypes.c_wchar_p, ctypes.c_int], ctypes.c_int),
        "QuillmereViewer_GetLayerSymbolRendererJson": (
            [ViewerHandle, ctypes.c_int, ctypes.c_wchar_p, ctypes.c_int], ctypes.c_int),
        "QuillmereViewer_SetLayerSymbolRendererJson": (
            [ViewerHandle, ctypes.c_int, ctypes.c_wchar_p], ctypes.c_bool),
        "QuillmereViewer_ContainsColorRamp": ([ctypes.c_void_p, ctypes.c_wchar_p], ctypes.c_bool),
        "QuillmereViewer_GetColorRampNamesJson": (
            [ctypes.c_void_p, ctypes.c_wchar_p, ctypes.c_int], ctypes.c_int),
        "QuillmereViewer_CoordinateSystemFromEpsgJson": (
            [ctypes.c_int, ctypes.c_wchar_p, ctypes.c_int], ctypes.c_int),
        "QuillmereViewer_CoordinateSystemFromAuthorityJson": (
            [ctypes.c_wchar_p, ctypes.c_int, ctypes.c_wchar_p, ctypes.c_int], ctypes.c_int),
    }
    for name, (argtypes, restype) in signatures.items():
        function = getattr(lib, name)
        function.argtypes = argtypes
        function.restype = restype
    return lib


class CInterfaceFromPython(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def test_event_record_layout_matches_c(self):
        self.assertEqual(ctypes.sizeof(EventData), 72)
        self.assertEqual(ctypes.alignment(EventData), 8)
        offsets = {"eventType": 0, "intValue1": 4, "intValue2": 8, "reserved": 12, "numberValue": 16,
                   "xMin": 24, "yMin": 32, "xMax": 40, "yMax": 48, "left": 56, "top": 60, "right": 64,
                   "bottom": 68}
        for field, offset in offsets.items():
            self.assertEqual(getattr(EventData, field).offset, offset, field)

    def test_create_callback_style_destroy(self):
        lib = self.lib
        viewer = lib.QuillmereViewer_Create(200, 100)
        self.assertTrue(viewer)
        try:
            self.assertNotEqual(lib.QuillmereViewer_GetNativeHandle(viewer), 0)
            self.assertFalse(lib.QuillmereWindow_IsVisible(viewer))

            heard = []

            def on_event(data, text, user):
                record = data.contents
                heard.append((record.eventType, record.intValue1, record.reserved, record.xMin,
                              record.left, record.top, record.right, record.bottom, text,
                              bytes(ctypes.string_at(data, 72))))

            # Kept referenced for as long as the viewer may call it.
            callback = EventCallback(on_event)
            lib.QuillmereViewer_SetEventCallback(viewer, callback, None)
            lib.QuillmereViewer_ClearLayers(viewer)
            types = [event[0] for event in heard]
            self.assertIn(2, types)
            self.assertIn(14, types)
            layers_changed = heard[types.index(2)]
            self.assertEqual(layers_changed[1:3], (0, 0))
            self.assertTrue(math.isnan(layers_changed[3]))
            self.assertEqual(layers_changed[4:8], (0, 0, -1, -1))
            self.assertIsNone(layers_changed[8])
            self.assertEqual(layers_changed[9][12:16], b"\0\0\0\0")

            # No layer 0 in an empty map: "{}" and false.
            length = lib.QuillmereViewer_GetLayerStyleJson(viewer, 0, None, 0)
            self.assertEqual(length, 2)
            buffer = ctypes.create_unicode_buffer(length + 1)
            self.assertEqual(lib.QuillmereViewer_GetLayerStyleJson(viewer, 0, buffer, length + 1), 2)
            self.assertEqual(buffer.value, "{}")
            self.assertFalse(lib.QuillmereViewer_SetLayerStyleJson(viewer, 0, '{"fillOpacity": 12}'))

            lib.QuillmereViewer_SetEventCallback(viewer, EventCallback(), None)
            heard.clear()
            lib.QuillmereViewer_ClearAll(viewer)
            self.assertEqual(heard, [])
            lib.QuillmereViewer_InvalidateRenderCache(viewer, True, True)
            lib.QuillmereViewer_ProcessEvents()
        finally:
            lib.QuillmereViewer_Destroy(viewer)

    def test_coordinate_systems_and_ramps_need_no_viewer(self):
        # Runs before any viewer exists: the lookups make no application
        # object, so a later QuillmereViewer_Create still makes its own.
        lib = self.lib

        def text(function, *arguments):
            length = function(*arguments, None, 0)
            buffer = ctypes.create_unicode_buffer(length + 1)
            self.assertEqual(function(*arguments, buffer, length + 1), length)
            return buffer.value

        record = json.loads(text(lib.QuillmereViewer_CoordinateSystemFromEpsgJson, 4326))
        self.assertEqual((record["found"], record["srid"], record["authName"], record["authSrid"]),
                         (True, 4326, "EPSG", 4326))
        self.assertIn("+proj=longlat", record["proj4Text"])
        self.assertEqual(json.loads(text(lib.QuillmereViewer_CoordinateSystemFromAuthorityJson, " esri ", 54009))
                         ["authName"], "ESRI")
        self.assertEqual(json.loads(text(lib.QuillmereViewer_CoordinateSystemFromAuthorityJson, None, 1)),
                         {"found": False, "error": "Authority name is empty."})
        self.assertEqual(json.loads(text(lib.QuillmereViewer_GetColorRampNamesJson, None))[2], "Viridis")
        self.assertTrue(lib.QuillmereViewer_ContainsColorRamp(None, " plasma "))
        self.assertFalse(lib.QuillmereViewer_ContainsColorRamp(None, None))

    def test_null_handles_give_failure_values(self):
        lib = self.lib
        self.assertEqual(lib.QuillmereViewer_GetNativeHandle(None), 0)
        self.assertFalse(lib.QuillmereWindow_IsVisible(None))
        self.assertFalse(lib.QuillmereViewer_SetLayerStyleJson(None, 0, "{}"))
        buffer = ctypes.create_unicode_buffer(8)
        self.assertEqual(lib.QuillmereViewer_GetLayerStyleJson(None, 0, buffer, 8), 2)
        self.assertEqual(buffer.value, "{}")
        self.assertEqual(lib.QuillmereViewer_GetLayerSymbolRendererJson(None, 0, buffer, 8), 0)
        self.assertEqual(buffer.value, "")
        self.assertFalse(lib.QuillmereViewer_SetLayerSymbolRendererJson(None, 0, "{}"))
        lib.QuillmereViewer_Destroy(None)


if __name__ == "__main__":
    LIBRARY_PATH = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("QUILLMERE_VIEWER_LIBRARY")
    unittest.main(verbosity=2)

#pragma once

#include "core/layers/GisLayerStyle.h"
#include "viewer/QuillmereViewerExport.h"

#include <QJsonObject>

#include <optional>

namespace Quillmere::Viewer::Interop {

class InteropJsonWriter;

// The JSON form of a layer style: one member per style field, all 31 written,
// any of them read. Reading is relative to a base style: a member that is
// missing, null, of another kind or (for an int field) not a whole number in
// the int range leaves the base's value; every value, read or kept, passes
// through its setter, so the setters' clamps always apply.
class QUILLMERE_VIEWER_EXPORT InteropStyleJson
{
public:
    using GisLayerStyle = Core::Layers::GisLayerStyle;

    static QJsonObject styleToJson(const GisLayerStyle& style);
    // The same object as text, written member by member.
    static void writeStyle(InteropJsonWriter& writer, const GisLayerStyle& style);
    static GisLayerStyle styleFromJson(const QJsonObject& json, GisLayerStyle base);
    // The default style with the members of an optional style text applied;
    // the default style itself for null, blank or unreadable text, or text
    // that is not an object.
    static GisLayerStyle styleFromOptionalJson(const wchar_t* json);

    // A number read for a float field: beyond the float range an infinity of
    // its sign, as IEEE narrowing gives, rather than an undefined conversion.
    static float narrowToFloat(double value);
    // A number read for an int field: only whole numbers within the int
    // range (128 and 128.0; not 128.5 or 3e10).
    static std::optional<int> wholeInt(double value);
};

} // namespace Quillmere::Viewer::Interop

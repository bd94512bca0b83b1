// Feeds arbitrary bytes to the reader of renderer documents: whatever the
// input, reading ends, and a renderer read straight from the text is the
// one the general reader makes of Qt's parse of the same text (a text the
// quick reader leaves alone goes to that reader anyway), from the text in
// UTF-16 and in the UCS-4 a host hands over.

#include "core/layers/GisLayerStyle.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/InteropRendererJson.h"
#include "viewer/interop/InteropRendererText.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropJson;
using Quillmere::Viewer::Interop::InteropRendererJson;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    GisLayerStyle base;
    base.setFillColor(QStringLiteral("#123456"));
    // The same text as a host hands it over, read where it lies.
    const std::wstring wide = text.toStdWString();
    const auto wideDirect = Quillmere::Viewer::Interop::readRendererText(
        std::u32string_view(reinterpret_cast<const char32_t*>(wide.data()), wide.size()), base);
    if (wideDirect) {
        const auto parsed = InteropJson::parseObject(InteropBridge::fromWide(wide.c_str()));
        require(parsed.has_value());
        const auto general = InteropRendererJson::symbolRendererFromJsonObject(*parsed, base);
        require(general != nullptr);
        require(InteropRendererJson::symbolRendererToText(*wideDirect)
            == InteropRendererJson::symbolRendererToText(*general));
    }
    const auto direct = Quillmere::Viewer::Interop::readRendererText(text, base);
    if (!direct)
        return 0;
    const auto parsed = InteropJson::parseObject(text);
    require(parsed.has_value());
    const auto general = InteropRendererJson::symbolRendererFromJsonObject(*parsed, base);
    require(general != nullptr);
    require(InteropRendererJson::symbolRendererToText(*direct)
        == InteropRendererJson::symbolRendererToText(*general));
    return 0;
}

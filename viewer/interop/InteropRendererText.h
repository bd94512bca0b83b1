#pragma once

#include "core/layers/GisLayerStyle.h"
#include "core/symbology/GisSymbolRenderer.h"
#include "viewer/QuillmereViewerExport.h"

#include <QStringView>

#include <memory>
#include <string_view>

namespace Quillmere::Viewer::Interop {

// Reads a renderer document straight from its text, without a QJsonDocument
// in between, for the documents hosts send: plain JSON whose strings hold no
// surrogates, \u escapes or control characters, whose numbers fit their
// types, nested a few levels and naming no member twice. Anything else it
// leaves to the general reader (null), which may accept it or refuse it;
// what it reads it reads as the general reader does.
QUILLMERE_VIEWER_EXPORT std::unique_ptr<Core::Symbology::GisSymbolRenderer> readRendererText(
    QStringView text, const Core::Layers::GisLayerStyle& base);
// The same for a host's UCS-4 text, read where it lies: a document it
// leaves to the general reader is one whose UTF-16 form it leaves too.
QUILLMERE_VIEWER_EXPORT std::unique_ptr<Core::Symbology::GisSymbolRenderer> readRendererText(
    std::u32string_view text, const Core::Layers::GisLayerStyle& base);

} // namespace Quillmere::Viewer::Interop

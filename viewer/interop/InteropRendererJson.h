#pragma once

#include "core/layers/GisLayerStyle.h"
#include "core/symbology/GisGraduatedClassificationMode.h"
#include "core/symbology/GisSymbolRenderer.h"
#include "core/symbology/GisSymbolRuleOperator.h"
#include "viewer/QuillmereViewerExport.h"

#include <QJsonObject>
#include <QString>

#include <memory>

namespace Quillmere::Viewer::Interop {

// The JSON form of a layer's symbol renderer (the renderer document). The
// writer gives each kind its members, styles complete and enumerations in
// camel case; the reader accepts more: other spellings of the enumeration
// names, `style` where `defaultStyle` is missing, and defaults for whatever is
// missing or of another kind. Every style the reader meets is applied over a
// base: the renderer's over the layer's style, an entry's over the renderer's
// default style.
class QUILLMERE_VIEWER_EXPORT InteropRendererJson
{
public:
    using GisLayerStyle = Core::Layers::GisLayerStyle;
    using GisSymbolRenderer = Core::Symbology::GisSymbolRenderer;
    using GisGraduatedClassificationMode = Core::Symbology::GisGraduatedClassificationMode;
    using GisSymbolRuleOperator = Core::Symbology::GisSymbolRuleOperator;

    // A renderer whose kind and class disagree is written as `type` alone.
    static QJsonObject symbolRendererToJson(const GisSymbolRenderer& renderer);
    // The compact text of that document, written straight from the renderer.
    static QString symbolRendererToText(const GisSymbolRenderer& renderer);
    // Null only when the text is not a JSON object; any object gives a
    // renderer (an unknown or missing `type` a simple one).
    static std::unique_ptr<GisSymbolRenderer> symbolRendererFromJson(
        const QString& json, const GisLayerStyle& base);
    // The same for a host's text: the usual document is read where it lies,
    // without a UTF-16 copy of megabytes first.
    static std::unique_ptr<GisSymbolRenderer> symbolRendererFromWide(
        const wchar_t* json, const GisLayerStyle& base);
    // The renderer of a parsed document.
    static std::unique_ptr<GisSymbolRenderer> symbolRendererFromJsonObject(
        const QJsonObject& document, const GisLayerStyle& base);

    // Camel-case names; values outside the enumeration are written as the
    // first name ("manual", "equals").
    static QString classificationModeName(GisGraduatedClassificationMode mode);
    static QString ruleOperatorName(GisSymbolRuleOperator op);
    // Names are trimmed, lower-cased and stripped of '_', '-' and blanks,
    // then matched with the names and their aliases ("jenks", "stdev", "!=",
    // ">=" ...); an unknown name reads as Manual or Equals.
    static GisGraduatedClassificationMode classificationModeFromName(const QString& name);
    static GisSymbolRuleOperator ruleOperatorFromName(const QString& name);
};

} // namespace Quillmere::Viewer::Interop

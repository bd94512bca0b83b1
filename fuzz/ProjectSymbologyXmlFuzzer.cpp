// Feeds arbitrary bytes to the readers of a project's Style and Symbology
// elements: whatever the input, reading ends, gives a renderer, and what the
// writer makes of it reads back to the same element.

#include "core/layers/GisLayerStyle.h"
#include "core/symbology/GisSymbolRenderer.h"
#include "viewer/GisViewer.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdint>
#include <cstdlib>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Viewer::GisViewer;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

QString written(const GisSymbolRenderer& renderer)
{
    QString text;
    QXmlStreamWriter writer(&text);
    GisViewer::writeSymbologyXml(writer, renderer);
    return text;
}

// The renderer of the first Symbology element, or of the styles of the
// first Style element read as a simple renderer's; null when there is
// neither.
std::unique_ptr<GisSymbolRenderer> readFirst(const QString& text)
{
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("Symbology")) {
            auto renderer = GisViewer::readSymbologyElement(reader, GisLayerStyle());
            require(renderer != nullptr);
            return renderer;
        }
        if (reader.name() == QLatin1String("Style")) {
            GisLayerStyle style;
            GisViewer::readStyleElement(reader, style);
            QString element;
            QXmlStreamWriter writer(&element);
            writer.writeStartElement(QStringLiteral("Symbology"));
            writer.writeAttribute(QStringLiteral("type"), QStringLiteral("simple"));
            GisViewer::writeStyleXml(writer, style);
            writer.writeEndElement();
            return readFirst(element);
        }
    }
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto first = readFirst(text);
    if (!first)
        return 0;
    // Values settle after one pass through the writer (floats are written
    // with fewer digits than they were read with); from then on the element
    // reads and writes back unchanged.
    const auto second = readFirst(written(*first));
    require(second != nullptr);
    const QString settled = written(*second);
    const auto third = readFirst(settled);
    require(third != nullptr);
    require(written(*third) == settled);
    return 0;
}

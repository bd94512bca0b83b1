// Feeds arbitrary bytes, read as UTF-8, to the WKT reader. Malformed text must
// end in one of the reader's exceptions, never in a crash, a hang or runaway
// memory; whatever is read must survive being written and read again.

#include "core/serialization/wkt/GisWktReader.h"
#include "core/serialization/wkt/GisWktWriter.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

using Quillmere::Core::Serialization::Wkt::GisWktReader;
using Quillmere::Core::Serialization::Wkt::GisWktWriter;
using namespace Quillmere::Core::Shapes;

namespace {

// The writer's text of a shape read here is always readable again, with the
// same number of parts or rings.
void checkRoundTrip(const GisShape& shape)
{
    if (const auto* line = dynamic_cast<const GisShapePolyline*>(&shape)) {
        const auto back = GisWktReader::read(GisWktWriter::writePolyline(*line));
        if (static_cast<const GisShapePolyline&>(*back).parts().size() != line->parts().size())
            __builtin_trap();
    } else if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape)) {
        const auto back = GisWktReader::read(GisWktWriter::writePolygon(*polygon));
        if (static_cast<const GisShapePolygon&>(*back).parts().size() != polygon->parts().size())
            __builtin_trap();
    } else if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape)) {
        (void)GisWktReader::readPoint(GisWktWriter::writePoint(*point));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::unique_ptr<GisShape> shape;
    try {
        shape = GisWktReader::read(text);
    } catch (const std::exception&) {
        return 0;
    }
    if (shape == nullptr)
        __builtin_trap();
    (void)shape->extent();
    // A failure here is a fault of the writer or reader, not of the input.
    try {
        checkRoundTrip(*shape);
    } catch (const std::exception&) {
        __builtin_trap();
    }
    return 0;
}

// Feeds arbitrary text to the GeoJSON reader. Whatever it accepts must survive
// the writer: written and read back, it gives the same vertices (rings gain
// their closing point). A coordinate the writer cannot express (not finite)
// must be refused with an exception, never written.

#include "core/serialization/geojson/GisGeoJsonReader.h"
#include "core/serialization/geojson/GisGeoJsonWriter.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using Quillmere::Core::Serialization::GeoJson::GisGeoJsonReader;
using Quillmere::Core::Serialization::GeoJson::GisGeoJsonWriter;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool samePoint(const GisShapePoint& a, const GisShapePoint& b)
{
    return a.x() == b.x() && a.y() == b.y();
}

void checkParts(const QList<GisShapePart>& original, const QList<GisShapePart>& back, bool rings)
{
    require(back.size() == original.size());
    for (qsizetype i = 0; i < original.size(); ++i) {
        const GisShapePart& a = original[i];
        const GisShapePart& b = back[i];
        require(b.size() == a.size()
            || (rings && b.size() == a.size() + 1 && samePoint(b.constLast(), a.constFirst())));
        for (qsizetype k = 0; k < a.size(); ++k)
            require(samePoint(a[k], b[k]));
    }
}

void roundTrip(const Quillmere::Core::Shapes::GisShape& shape)
{
    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape)) {
        const QJsonObject written
            = GisGeoJsonReader::parseJsonObject(GisGeoJsonWriter::writePointString(*point));
        require(samePoint(GisGeoJsonReader::readPoint(written), *point));
    } else if (const auto* line = dynamic_cast<const GisShapePolyline*>(&shape)) {
        const auto back = GisGeoJsonReader::read(GisGeoJsonWriter::writePolylineString(*line));
        const auto* backLine = dynamic_cast<const GisShapePolyline*>(back.get());
        require(backLine != nullptr);
        // A polyline without parts is written as an empty LineString, which
        // reads back as one empty part.
        if (line->parts().isEmpty())
            require(backLine->parts().size() == 1 && backLine->parts().constFirst().isEmpty());
        else
            checkParts(line->parts(), backLine->parts(), false);
    } else if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape)) {
        const auto back = GisGeoJsonReader::read(GisGeoJsonWriter::writePolygonString(*polygon));
        const auto* backPolygon = dynamic_cast<const GisShapePolygon*>(back.get());
        require(backPolygon != nullptr);
        checkParts(polygon->parts(), backPolygon->parts(), true);
    } else {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::unique_ptr<Quillmere::Core::Shapes::GisShape> shape;
    try {
        shape = GisGeoJsonReader::read(text);
    } catch (const std::runtime_error&) {
        return 0;
    }
    require(shape != nullptr);
    try {
        roundTrip(*shape);
    } catch (const std::runtime_error& error) {
        // The only refusal allowed on the way back is a coordinate JSON cannot hold.
        require(std::string(error.what()) == "Non-finite coordinate cannot be written as GeoJSON geometry.");
    }
    return 0;
}

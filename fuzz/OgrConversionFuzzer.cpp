// Feeds arbitrary text to OGR's WKT parser and whatever geometry it builds to
// the conversion into core shapes and back. Besides "no crash, no hang", the
// way back must write every usable part exactly once: each line with two or
// more points, and each ring, whichever polygon the nesting puts it in.

#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/gdal/GdalVectorLayer.h"

#include <ogr_geometry.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace Quillmere::Core::Shapes;
using namespace Quillmere::Formats::Common::Gdal;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

qsizetype closedSize(const GisShapePart& ring)
{
    const bool open
        = ring.constFirst().x() != ring.constLast().x() || ring.constFirst().y() != ring.constLast().y();
    return ring.size() + (open ? 1 : 0);
}

void checkWayBack(const GisShape& shape)
{
    const std::unique_ptr<OGRGeometry> geometry = ogrGeometryFromShape(shape);
    require(geometry != nullptr);
    if (const auto* polyline = dynamic_cast<const GisShapePolyline*>(&shape)) {
        const OGRMultiLineString* lines = geometry->toMultiLineString();
        int index = 0;
        for (const GisShapePart& part : polyline->parts()) {
            if (part.size() < 2)
                continue;
            require(index < lines->getNumGeometries());
            require(lines->getGeometryRef(index++)->getNumPoints() == part.size());
        }
        require(index == lines->getNumGeometries());
    } else if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape)) {
        qsizetype expectedPoints = 0;
        for (const GisShapePart& ring : polygon->parts())
            expectedPoints += closedSize(ring);
        qsizetype rings = 0;
        qsizetype points = 0;
        for (const OGRPolygon* member : *geometry->toMultiPolygon()) {
            for (const OGRLinearRing* ring : *member) {
                ++rings;
                points += ring->getNumPoints();
            }
        }
        require(rings == polygon->parts().size());
        require(points == expectedPoints);
    } else {
        require(wkbFlatten(geometry->getGeometryType()) == wkbPoint);
    }
    const std::unique_ptr<GisShape> again = shapeFromOgrGeometry(geometry.get());
    require(again != nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    OGRGeometry* parsed = nullptr;
    if (OGRGeometryFactory::createFromWkt(text.c_str(), nullptr, &parsed) != OGRERR_NONE)
        return 0;
    const std::unique_ptr<OGRGeometry> geometry(parsed);
    if (const std::unique_ptr<GisShape> shape = shapeFromOgrGeometry(geometry.get()))
        checkWayBack(*shape);
    return 0;
}

// Feeds arbitrary bytes to the WKB reader. Besides "no crash, no overread, no
// unbounded allocation", whatever the reader accepts must survive the writer:
// written and read back, it gives the same vertices bit for bit (rings gain
// their closing point).

#include "core/serialization/wkb/GisWkbReader.h"
#include "core/serialization/wkb/GisWkbWriter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

namespace {

using Quillmere::Core::Serialization::Wkb::GisWkbReader;
using Quillmere::Core::Serialization::Wkb::GisWkbWriter;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof(double)) == 0;
}

bool samePoint(const GisShapePoint& a, const GisShapePoint& b)
{
    return sameBits(a.x(), b.x()) && sameBits(a.y(), b.y());
}

bool samePart(const GisShapePart& a, const GisShapePart& b, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i) {
        if (!samePoint(a[i], b[i]))
            return false;
    }
    return true;
}

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkPolyline(const GisShapePolyline& line)
{
    const auto shape = GisWkbReader::read(GisWkbWriter::writePolyline(line));
    const auto* back = dynamic_cast<const GisShapePolyline*>(shape.get());
    require(back != nullptr && back->parts().size() == line.parts().size());
    for (qsizetype i = 0; i < line.parts().size(); ++i) {
        require(back->parts()[i].size() == line.parts()[i].size());
        require(samePart(back->parts()[i], line.parts()[i], line.parts()[i].size()));
    }
}

void checkPolygon(const GisShapePolygon& polygon)
{
    const GisShapePolygon back = GisWkbReader::readPolygon(GisWkbWriter::writePolygon(polygon));
    require(back.parts().size() == polygon.parts().size());
    for (qsizetype i = 0; i < polygon.parts().size(); ++i) {
        const GisShapePart& ring = polygon.parts()[i];
        const GisShapePart& written = back.parts()[i];
        require(samePart(written, ring, ring.size()));
        if (written.size() != ring.size()) {
            require(written.size() == ring.size() + 1);
            require(samePoint(written.constLast(), ring.constFirst()));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    std::unique_ptr<GisShape> shape;
    try {
        shape = GisWkbReader::read(bytes);
    } catch (const std::exception&) {
    }
    if (shape != nullptr) {
        // Only the input may be refused: an exception on the way back through
        // the writer is a fault of the writer or the reader.
        try {
            if (const auto* point = dynamic_cast<const GisShapePoint*>(shape.get())) {
                if (!point->isEmpty())
                    require(samePoint(GisWkbReader::readPoint(GisWkbWriter::writePoint(*point)), *point));
            } else if (const auto* line = dynamic_cast<const GisShapePolyline*>(shape.get())) {
                checkPolyline(*line);
            } else if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(shape.get())) {
                checkPolygon(*polygon);
            } else {
                std::abort();
            }
        } catch (const std::exception&) {
            std::abort();
        }
    }

    // The typed readers share the body readers but have their own header checks.
    try {
        (void)GisWkbReader::readPoint(bytes);
    } catch (const std::exception&) {
    }
    try {
        (void)GisWkbReader::readLineString(bytes);
    } catch (const std::exception&) {
    }
    try {
        (void)GisWkbReader::readPolygon(bytes);
    } catch (const std::exception&) {
    }
    try {
        (void)GisWkbReader::readMultiLineString(bytes);
    } catch (const std::exception&) {
    }
    try {
        (void)GisWkbReader::readMultiPolygon(bytes);
    } catch (const std::exception&) {
    }
    return 0;
}

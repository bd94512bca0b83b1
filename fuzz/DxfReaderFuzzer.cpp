// Feeds arbitrary bytes to the DXF reader as the whole drawing file. Whatever
// the bytes, open must end in a layer or in one of the reader's own errors,
// never in a crash, a hang or an allocation out of proportion to the file; a
// layer that opened holds only non-empty shapes with finite vertices, ids in
// file order and an "entity" attribute each.

#include "core/shapes/GisShape.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/vector/dxf/GisLayerDXF.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace {

using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Formats::Vector::Dxf::GisLayerDXF;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void requireFinite(const GisShapePart& part)
{
    for (const GisShapePoint& point : part)
        require(std::isfinite(point.x()) && std::isfinite(point.y()));
}

void checkShape(const GisShape& shape, int id)
{
    require(shape.id() == id && !shape.isEmpty());
    require(!shape.attributes().value(QStringLiteral("entity")).toString().isEmpty());
    if (const auto* line = dynamic_cast<const GisShapePolyline*>(&shape)) {
        require(line->parts().size() == 1);
        requireFinite(line->parts().constFirst());
    } else if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape)) {
        for (const GisShapePart& ring : polygon->parts()) {
            require(ring.size() >= 3);
            requireFinite(ring);
        }
    } else {
        const auto& point = dynamic_cast<const GisShapePoint&>(shape);
        requireFinite({ point });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The reader takes a path, so each input becomes the one file of a folder
    // that lives as long as the process.
    static const QTemporaryDir folder;
    static const QString path = folder.filePath(QStringLiteral("input.dxf"));
    {
        QFile file(path);
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        require(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size))
            == static_cast<qint64>(size));
    }
    GisLayerDXF layer(path);
    try {
        layer.open();
    } catch (const std::runtime_error&) {
        require(!layer.isOpen() && layer.count() == 0);
        return 0;
    }
    require(layer.isOpen() && layer.count() > 0);
    int id = 0;
    for (const GisShape* shape : layer.items())
        checkShape(*shape, ++id);
    return 0;
}

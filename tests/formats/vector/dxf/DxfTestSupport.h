#pragma once

#include "core/shapes/GisShape.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/vector/dxf/GisLayerDXF.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace Quillmere::Tests::Dxf {

using Formats::Vector::Dxf::GisLayerDXF;

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << text.toStdString();
}

// Group pairs of an ENTITIES section, wrapped in a minimal drawing.
inline QByteArray drawing(const QByteArray& entities)
{
    return "0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
}

// A temporary folder to write drawings into.
class DxfFiles
{
public:
    QString write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            ADD_FAILURE() << "cannot write " << path.toStdString();
        return path;
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// The vertices of a shape's parts (a point is one part of one vertex).
inline QList<Core::Shapes::GisShapePart> partsOf(const Core::Shapes::GisShape& shape)
{
    if (const auto* line = dynamic_cast<const Core::Shapes::GisShapePolyline*>(&shape))
        return line->parts();
    if (const auto* polygon = dynamic_cast<const Core::Shapes::GisShapePolygon*>(&shape))
        return polygon->parts();
    if (const auto* point = dynamic_cast<const Core::Shapes::GisShapePoint*>(&shape))
        return { { *point } };
    return {};
}

} // namespace Quillmere::Tests::Dxf

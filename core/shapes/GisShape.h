#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapeType.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>

namespace Quillmere::Core::Shapes {

class GisShapePoint;

using GisAttributes = QHash<QString, QVariant>;

// Abstract base of every geometry: what each feature carries besides its
// geometry (id, type code, attribute hash) and the virtual interface through
// which layers, indexes, renderers and the converters handle any shape.
//
// Const operations may run on many threads at once over the same shape (render
// workers do); a shape must not be changed while another thread reads it.
// Classes outside this library derive from it too, so the virtual interface
// below, in this slot order, is binding.
class QUILLMERE_CORE_EXPORT GisShape
{
public:
    GisShape() = default;
    GisShape(const GisShape&) = default;
    GisShape& operator=(const GisShape&) = default;

    int id() const { return m_id; }
    void setId(int id) { m_id = id; }

    GisShapeType shapeType() const { return m_shapeType; }
    // Stored unchecked: any code is kept as given.
    void setShapeType(GisShapeType type) { m_shapeType = type; }

    const GisAttributes& attributes() const { return m_attributes; }
    GisAttributes& attributes() { return m_attributes; }

    // Copies the id and every attribute into the target, replacing values of
    // keys both have; keys only the target has stay, as do its type and geometry.
    void copyAttributesTo(GisShape& target) const;

    virtual GisExtent extent() const = 0;
    virtual bool isEmpty() const = 0;
    virtual bool contains(const GisShapePoint& point, double tolerance) const = 0;
    virtual bool intersects(const GisExtent& extent) const;
    // The base returns simplify(0), so a class overriding neither gives null.
    virtual std::unique_ptr<GisShape> clone() const;
    // The base returns null.
    virtual std::unique_ptr<GisShape> simplify(double tolerance) const;
    virtual QString toWkt() const = 0;
    // Replaces the geometry only; id and attributes stay. Throws on bad text
    // and then leaves the shape as it was.
    virtual void fromWkt(const QString& text) = 0;
    // The four base conversions throw std::runtime_error with a fixed text.
    virtual QByteArray toWkb() const;
    virtual void fromWkb(const QByteArray& bytes);
    virtual QString toGeoJson() const;
    virtual void fromGeoJson(const QString& text);
    // Inline, so that destroying a vertex of a point list (a GisShapePoint
    // by value) is not a call into this library per point.
    virtual ~GisShape() = default;

private:
    int m_id = 0;
    GisShapeType m_shapeType = GisShapeType::None;
    GisAttributes m_attributes;
};

} // namespace Quillmere::Core::Shapes

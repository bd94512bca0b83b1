#include "core/layers/GisLayerVector.h"

#include "core/layers/commands/GisEditCommand.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <QMutexLocker>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Quillmere::Core::Layers {

using Shapes::GisAttributes;
using Shapes::GisExtent;
using Shapes::GisShape;
using Shapes::GisShapePoint;
using Shapes::GisShapeType;

GisLayerVector::GisLayerVector(QString path)
    : m_path(std::move(path))
{
}

GisLayerVector::~GisLayerVector() = default;

bool GisLayerVector::canEdit() const
{
    return true;
}

GisExtent GisLayerVector::extent() const
{
    if (m_hasMetadataExtent)
        return m_metadataExtent;
    if (m_extentDirty.load(std::memory_order_acquire)) {
        QMutexLocker locker(&m_extentMutex);
        // Another reader may have filled the cache while this one waited.
        if (m_extentDirty.load(std::memory_order_relaxed)) {
            m_cachedExtent = calculateExtent();
            m_extentDirty.store(false, std::memory_order_release);
        }
    }
    return m_cachedExtent;
}

void GisLayerVector::open()
{
    setIsOpen(true);
}

void GisLayerVector::close()
{
    setIsOpen(false);
}

GisShape* GisLayerVector::getShape(int id) const
{
    const int row = indexOfShapeId(id);
    return row < 0 ? nullptr : m_shapes[static_cast<size_t>(row)].get();
}

// Level-of-detail copies and the spatial index are not built yet: queries
// scan the shapes in row order, and levels above 0 have no content.
GisShape* GisLayerVector::findShapeAt(const GisShapePoint& point, double tolerance)
{
    // Walk backwards so that of overlapping shapes the one drawn last wins.
    for (auto it = m_shapes.crbegin(); it != m_shapes.crend(); ++it) {
        GisShape* shape = it->get();
        if (shape->extent().inflate(tolerance, tolerance).contains(point)
            && shape->contains(point, tolerance))
            return shape;
    }
    return nullptr;
}

QList<GisShape*> GisLayerVector::query(const GisExtent& extent)
{
    if (extent.isEmpty())
        return {};
    return queryLinear(rawShapes(), extent);
}

QList<GisShape*> GisLayerVector::queryLod(const GisExtent& extent, int level)
{
    if (extent.isEmpty())
        return {};
    if (level <= 0)
        return query(extent);
    return {};
}

QList<GisShapePoint*> GisLayerVector::queryOverviewPoints(const GisExtent&)
{
    return {};
}

GisAttributes GisLayerVector::attributesForFeatureId(int id) const
{
    const GisShape* shape = getShape(id);
    return shape ? shape->attributes() : GisAttributes();
}

GisAttributes GisLayerVector::attributesForRow(int row) const
{
    if (row < 0 || row >= count())
        return {};
    return m_shapes[static_cast<size_t>(row)]->attributes();
}

QVariant GisLayerVector::attributeValueForRow(int row, const QString& fieldName) const
{
    const QString name = fieldName.trimmed();
    if (name.isEmpty())
        return QVariant();

    const GisAttributes attributes = attributesForRow(row);
    const auto exact = attributes.constFind(name);
    if (exact != attributes.cend())
        return exact.value();
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return QVariant();
}

std::unique_ptr<GisLayerVector> GisLayerVector::createInMemory(
    const QString& name, GisShapeType type, const GisExtent& extent)
{
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->setName(name);
    layer->setShapeType(type);
    layer->setMetadataExtent(extent);
    layer->open();
    return layer;
}

int GisLayerVector::indexOfShapeId(int id) const
{
    const auto found = std::find_if(
        m_shapes.cbegin(), m_shapes.cend(), [id](const auto& shape) { return shape->id() == id; });
    return found == m_shapes.cend() ? -1 : static_cast<int>(found - m_shapes.cbegin());
}

void GisLayerVector::applyShapeTypeRule(GisShapeType type)
{
    if (type == GisShapeType::None)
        return;
    if (m_shapes.empty())
        m_shapeType = type;
    else if (type != m_shapeType)
        m_shapeType = GisShapeType::None; // mixed
}

bool GisLayerVector::addShape(std::unique_ptr<GisShape> shape)
{
    if (!shape || shape->isEmpty())
        return false;
    shape->setId(count() + 1);
    applyShapeTypeRule(shape->shapeType());
    m_shapes.push_back(std::move(shape));
    markDirty();
    return true;
}

bool GisLayerVector::addShape(const GisShape& shape)
{
    return addShape(shape.clone());
}

bool GisLayerVector::addPoint(const GisShapePoint& point)
{
    return addShape(point.clone());
}

bool GisLayerVector::addPolyline(const Shapes::GisShapePolyline& polyline)
{
    return addShape(polyline.clone());
}

bool GisLayerVector::addPolygon(const Shapes::GisShapePolygon& polygon)
{
    return addShape(polygon.clone());
}

bool GisLayerVector::insertShapeAt(int row, std::unique_ptr<GisShape> shape)
{
    if (!shape || row < 0 || row > count())
        return false;
    applyShapeTypeRule(shape->shapeType());
    m_shapes.insert(m_shapes.begin() + row, std::move(shape));
    reassignShapeIds();
    markDirty();
    return true;
}

bool GisLayerVector::removeShape(GisShape* shape)
{
    if (!shape)
        throw std::invalid_argument("Shape cannot be null.");
    const auto found = std::find_if(
        m_shapes.begin(), m_shapes.end(), [shape](const auto& owned) { return owned.get() == shape; });
    if (found == m_shapes.end())
        return false;
    m_shapes.erase(found);
    reassignShapeIds();
    markDirty();
    return true;
}

bool GisLayerVector::removeShapeById(int id)
{
    GisShape* shape = getShape(id);
    if (!shape)
        return false;
    return removeShape(shape);
}

std::unique_ptr<GisShape> GisLayerVector::takeShapeById(int id, int* row)
{
    const int index = indexOfShapeId(id);
    if (index < 0)
        return nullptr;
    const auto position = m_shapes.begin() + index;
    std::unique_ptr<GisShape> taken = std::move(*position);
    m_shapes.erase(position);
    reassignShapeIds();
    markDirty();
    if (row)
        *row = index;
    return taken;
}

std::unique_ptr<GisShape> GisLayerVector::replaceShapeById(int id, std::unique_ptr<GisShape> shape)
{
    const int index = indexOfShapeId(id);
    if (index < 0 || !shape)
        return nullptr;
    const GisShapeType newType = shape->shapeType();
    if (m_shapeType != GisShapeType::None && newType != GisShapeType::None && newType != m_shapeType)
        return nullptr;
    shape->setId(id);
    std::swap(m_shapes[static_cast<size_t>(index)], shape);
    markDirty();
    return shape;
}

void GisLayerVector::replaceShapes(std::vector<std::unique_ptr<GisShape>> shapes)
{
    m_shapes.clear();
    m_shapeType = GisShapeType::None;
    m_shapes.reserve(shapes.size());
    for (auto& shape : shapes) {
        if (!shape)
            continue;
        shape->setId(count() + 1);
        if (m_shapeType == GisShapeType::None)
            m_shapeType = shape->shapeType();
        m_shapes.push_back(std::move(shape));
    }
    markDirty();
}

void GisLayerVector::clearShapes()
{
    // The indexes go first: they hold pointers to the shapes.
    clearSpatialIndex();
    m_shapes.clear();
    m_cachedExtent = GisExtent();
    m_extentDirty.store(true, std::memory_order_relaxed);
    markContentDirty();
}

void GisLayerVector::reassignShapeIds()
{
    int id = 1;
    for (auto& shape : m_shapes)
        shape->setId(id++);
}

void GisLayerVector::markDirty()
{
    m_spatialIndexDirty = true;
    m_extentDirty.store(true, std::memory_order_relaxed);
    clearLodCache();
    markContentDirty();
}

void GisLayerVector::resetVectorLayerState()
{
    clearShapes();
    clearAttributeDefinitions();
    clearAttributeValueCache();
    clearMetadataExtent();
    setShapeType(GisShapeType::None);
    setIsOpen(false);
}

void GisLayerVector::addAttributeDefinition(const Defs::GisAttributeDefinition& definition)
{
    m_attributeDefinitions.append(definition);
}

void GisLayerVector::clearAttributeDefinitions()
{
    m_attributeDefinitions.clear();
}

const Defs::GisAttributeDefinition* GisLayerVector::getAttributeDefinition(const QString& name) const
{
    for (const Defs::GisAttributeDefinition& definition : m_attributeDefinitions) {
        if (definition.name.compare(name, Qt::CaseInsensitive) == 0)
            return &definition;
    }
    return nullptr;
}

GisAttributes GisLayerVector::defaultAttributes() const
{
    GisAttributes result;
    for (const Defs::GisAttributeDefinition& definition : m_attributeDefinitions) {
        if (!definition.name.trimmed().isEmpty())
            result.insert(definition.name, QVariant());
    }
    return result;
}

bool GisLayerVector::setShapeAttributesById(int id, const GisAttributes& attributes)
{
    GisShape* shape = getShape(id);
    if (!shape)
        return false;
    shape->attributes() = attributes;
    markContentDirty();
    return true;
}

void GisLayerVector::setCachedAttributeValues(const QString& key, QList<QVariant> values) const
{
    QMutexLocker locker(&m_attributeValueCacheMutex);
    m_attributeValueCache.insert(key, std::move(values));
}

bool GisLayerVector::tryGetCachedAttributeValue(const QString& key, int row, QVariant& value) const
{
    QMutexLocker locker(&m_attributeValueCacheMutex);
    if (m_attributeValueCache.isEmpty())
        return false;
    const auto found = m_attributeValueCache.constFind(key);
    if (found == m_attributeValueCache.cend())
        return false;
    const QList<QVariant>& column = found.value();
    value = (row >= 0 && row < column.size()) ? column.at(row) : QVariant();
    return true;
}

void GisLayerVector::clearAttributeValueCache() const
{
    QMutexLocker locker(&m_attributeValueCacheMutex);
    m_attributeValueCache.clear();
}

GisExtent GisLayerVector::calculateExtent() const
{
    GisExtent result;
    for (const auto& shape : m_shapes)
        result = result.expand(shape->extent());
    return result;
}

void GisLayerVector::setMetadataExtent(const GisExtent& extent)
{
    m_metadataExtent = extent;
    m_hasMetadataExtent = !extent.isEmpty();
    m_cachedExtent = extent;
    m_extentDirty.store(false, std::memory_order_relaxed);
}

void GisLayerVector::expandMetadataExtent(const GisExtent& extent)
{
    if (extent.isEmpty())
        return;
    setMetadataExtent(m_hasMetadataExtent ? m_metadataExtent.expand(extent) : extent);
}

void GisLayerVector::clearMetadataExtent()
{
    m_hasMetadataExtent = false;
    m_metadataExtent = GisExtent();
    m_cachedExtent = GisExtent();
    m_extentDirty.store(true, std::memory_order_relaxed);
}

QList<GisShape*> GisLayerVector::queryLinear(const QList<GisShape*>& shapes, const GisExtent& extent)
{
    QList<GisShape*> result;
    for (GisShape* shape : shapes) {
        if (shape && shape->intersects(extent))
            result.append(shape);
    }
    return result;
}

void GisLayerVector::clearSpatialIndex()
{
    if (m_spatialIndex)
        m_spatialIndex->clear();
    m_spatialIndexDirty = true;
    clearLodCache();
}

void GisLayerVector::clearLodCache()
{
    // Each index before the objects it points to.
    if (m_lodIndex) {
        m_lodIndex->clear();
        m_lodIndex.reset();
    }
    m_lodShapes.clear();
    if (m_overviewIndex) {
        m_overviewIndex->clear();
        m_overviewIndex.reset();
    }
    m_overviewPoints.clear();
    m_lodCacheDirty = true;
}

} // namespace Quillmere::Core::Layers

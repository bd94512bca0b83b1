/*
 * Keeps a layer's shapes in one owning vector and answers spatial, attribute and level-of-detail
 * queries over it. A shape's id is its row plus one, so inserting or removing renumbers the rows
 * that follow. Changes to the shapes flag the extent and the spatial index and drop the
 * level-of-detail cache; each is rebuilt when a query next needs it. During an edit session
 * changes run as commands that move between an undo and a redo stack, and rollback undoes them one
 * by one. Queries hand out raw pointers that the layer keeps owning.
 */
#include "core/layers/GisLayerVector.h"

#include "core/layers/commands/GisAddShapeCommand.h"
#include "core/layers/commands/GisDeleteShapeCommand.h"
#include "core/layers/commands/GisEditCommand.h"
#include "core/layers/commands/GisUpdateShapeAttributesCommand.h"
#include "core/layers/commands/GisUpdateShapeGeometryCommand.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "core/spatial/linear/LinearSpatialIndex.h"
#include "core/spatial/quadtree/QuadTreeSpatialIndex.h"
#include "core/spatial/rtree/RTreeSpatialIndex.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <utility>

namespace Quillmere::Core::Layers {

using Shapes::GisAttributes;
using Shapes::GisExtent;
using Shapes::GisShape;
using Shapes::GisShapePoint;
using Shapes::GisShapeType;

namespace {

// id = row + 1 for the rows from `row` on, the ones a structural change at
// that row moves; the rows before it keep their ids, so an append numbers
// only the new shape.
void renumberFrom(std::vector<std::unique_ptr<GisShape>>& shapes, std::size_t row)
{
    for (std::size_t i = row; i < shapes.size(); ++i)
        shapes[i]->setId(static_cast<int>(i) + 1);
}

} // namespace

GisLayerVector::GisLayerVector(QString path)
    : m_path(std::move(path))
{
}

GisLayerVector::~GisLayerVector() = default;

// GisLayer::beginEdit refuses a session unless this returns true.
bool GisLayerVector::canEdit() const
{
    return true;
}

// A metadata extent, when set, wins over the shapes: adding or removing shapes then leaves the
// reported extent as it was. Otherwise the union of the shape extents is computed on first use and
// cached.
GisExtent GisLayerVector::extent() const
{
    if (m_hasMetadataExtent)
        return m_metadataExtent;
    // The acquire load pairs with the release store below, so a reader that sees the flag cleared
    // also sees the finished extent and can skip the mutex. The mutex covers concurrent readers
    // only; the methods that change shapes write without it.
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

// Only the flag changes and the shapes stay in memory. A running edit session ends without commit
// or rollback, so edits already applied remain in the shapes.
void GisLayerVector::close()
{
    setIsOpen(false);
}

GisShape* GisLayerVector::getShape(int id) const
{
    const int row = indexOfShapeId(id);
    return row < 0 ? nullptr : m_shapes[static_cast<size_t>(row)].get();
}

// Returns one hit or null. The tolerance, in map units, widens the search box, then each
// candidate's extent, then the exact test. The extent test is the cheap filter in front of the
// exact one, which matters without an index, when all shapes are candidates.
GisShape* GisLayerVector::findShapeAt(const GisShapePoint& point, double tolerance)
{
    const GisExtent box(
        point.x() - tolerance, point.y() - tolerance, point.x() + tolerance, point.y() + tolerance);
    QList<GisShape*> candidates;
    if (m_useSpatialIndex) {
        ensureSpatialIndex();
        if (m_spatialIndex)
            m_spatialIndex->search(box, candidates);
    } else {
        candidates = rawShapes();
    }

    // Backwards, so that of overlapping shapes the one drawn last wins.
    for (auto it = candidates.crbegin(); it != candidates.crend(); ++it) {
        GisShape* shape = *it;
        if (shape && shape->extent().inflate(tolerance, tolerance).contains(point)
            && shape->contains(point, tolerance))
            return shape;
    }
    return nullptr;
}

// Both paths return pointers to the layer's own shapes. They must not be deleted by the caller and
// dangle once the shape is removed.
QList<GisShape*> GisLayerVector::query(const GisExtent& extent)
{
    if (extent.isEmpty())
        return {};
    if (!m_useSpatialIndex)
        return queryLinear(rawShapes(), extent);
    ensureSpatialIndex();
    return m_spatialIndex ? m_spatialIndex->search(extent) : QList<GisShape*>();
}

// Level 0 and below give the real shapes, level 1 the simplified copies, and level 2 and above one
// point per shape. Results of levels 1 and up belong to the cache, not to the shape vector; they
// carry the id of their source, so getShape(id) leads back to the original.
QList<GisShape*> GisLayerVector::queryLod(const GisExtent& extent, int level)
{
    if (extent.isEmpty())
        return {};
    if (level <= 0)
        return query(extent);

    ensureLodCache();
    if (level == 1) {
        if (m_useSpatialIndex && m_lodIndex)
            return m_lodIndex->search(extent);
        return queryLinear(rawShapes(m_lodShapes), extent);
    }

    const QList<GisShapePoint*> points = queryOverviewPoints(extent);
    QList<GisShape*> result;
    result.reserve(points.size());
    for (GisShapePoint* overviewPoint : points)
        result.append(overviewPoint);
    return result;
}

QList<GisShapePoint*> GisLayerVector::queryOverviewPoints(const GisExtent& extent)
{
    if (extent.isEmpty())
        return {};
    ensureLodCache();

    QList<GisShapePoint*> result;
    // The overview index exists only if indexing was on when the cache was built; without it the
    // points are tested one by one.
    if (m_useSpatialIndex && m_overviewIndex) {
        QList<GisShape*> candidates;
        m_overviewIndex->search(extent, candidates);
        // The overview index is built over m_overviewPoints alone, so every
        // entry is one of those points and no type test is needed.
        result.reserve(candidates.size());
        for (GisShape* candidate : candidates)
            result.append(static_cast<GisShapePoint*>(candidate));
        return result;
    }
    for (const auto& overviewPoint : m_overviewPoints) {
        if (overviewPoint->intersects(extent))
            result.append(overviewPoint.get());
    }
    return result;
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

// The field name is trimmed first; a blank name, a row out of range and an unknown field all give
// an invalid QVariant.
QVariant GisLayerVector::attributeValueForRow(int row, const QString& fieldName) const
{
    const QString name = fieldName.trimmed();
    if (name.isEmpty())
        return QVariant();

    return attributeValueByName(attributesForRow(row), name);
}

// An exact match is tried before the case-insensitive scan, so with both "Name" and "NAME" present
// each spelling finds its own value. Only a spelling such as "name" falls through to the first key
// that matches without regard to case.
QVariant GisLayerVector::attributeValueByName(const GisAttributes& attributes, const QString& name)
{
    const auto exact = attributes.constFind(name);
    if (exact != attributes.cend())
        return exact.value();
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return QVariant();
}

// The layer has an empty path and is returned open. A non-empty extent becomes the metadata extent
// and stays the reported one while shapes are added; with an empty one the extent follows the
// shapes. The given type holds until the first shape with a type of its own replaces it.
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
    // Ids are row + 1, so the shape is looked for in its own row first; the
    // scan remains for a shape whose id was set from outside.
    if (id >= 1 && std::size_t(id) <= m_shapes.size() && m_shapes[std::size_t(id) - 1]->id() == id)
        return id - 1;
    // Linear in the number of shapes, and also the path taken for an id that does not exist.
    // Should two shapes carry the same id, the lower row wins here.
    const auto found = std::find_if(
        m_shapes.cbegin(), m_shapes.cend(), [id](const auto& shape) { return shape->id() == id; });
    return found == m_shapes.cend() ? -1 : static_cast<int>(found - m_shapes.cbegin());
}

// Must run before the shape enters the vector, because an empty vector is what marks the first
// shape. Polygon, polygon, polyline gives Polygon, Polygon, None; any later typed shape differs
// from None, so the layer stays mixed until it is emptied.
void GisLayerVector::applyShapeTypeRule(GisShapeType type)
{
    if (type == GisShapeType::None)
        return;
    if (m_shapes.empty())
        m_shapeType = type;
    else if (type != m_shapeType)
        m_shapeType = GisShapeType::None; // mixed
}

// Takes ownership even when it refuses: a null or empty shape returns false and is destroyed.
// Otherwise the shape goes to the end, where count() + 1 is the id that matches its row.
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

// A row equal to count() appends. Inserting at row 2 of five shapes gives the new one id 3 and
// turns ids 3 to 5 into 4 to 6, so ids remembered from before the call may now name other shapes.
// Unlike addShape it accepts a shape without geometry.
bool GisLayerVector::insertShapeAt(int row, std::unique_ptr<GisShape> shape)
{
    if (!shape || row < 0 || row > count())
        return false;
    applyShapeTypeRule(shape->shapeType());
    m_shapes.insert(m_shapes.begin() + row, std::move(shape));
    renumberFrom(m_shapes, static_cast<std::size_t>(row));
    markDirty();
    return true;
}

// Destroys the shape, so the caller's pointer is dead after true. A shape that is not in this
// layer gives false, while null throws. Removing id 2 of four turns ids 3 and 4 into 2 and 3.
bool GisLayerVector::removeShape(GisShape* shape)
{
    if (!shape)
        throw std::invalid_argument("Shape cannot be null.");
    const auto found = std::find_if(
        m_shapes.begin(), m_shapes.end(), [shape](const auto& owned) { return owned.get() == shape; });
    if (found == m_shapes.end())
        return false;
    const auto row = found - m_shapes.begin();
    m_shapes.erase(found);
    renumberFrom(m_shapes, static_cast<std::size_t>(row));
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

// Removes like removeShapeById but hands the shape to the caller, still carrying its old id. The
// row is written only on success; passing it with the shape to insertShapeAt puts the shape back
// where it was and restores the ids after it.
std::unique_ptr<GisShape> GisLayerVector::takeShapeById(int id, int* row)
{
    const int index = indexOfShapeId(id);
    if (index < 0)
        return nullptr;
    const auto position = m_shapes.begin() + index;
    std::unique_ptr<GisShape> taken = std::move(*position);
    m_shapes.erase(position);
    renumberFrom(m_shapes, static_cast<std::size_t>(index));
    markDirty();
    if (row)
        *row = index;
    return taken;
}

// Swaps the shape in place, so the row, the id and all other ids stay. Returns the old shape, or
// null when the id is unknown, the new shape is null or its type conflicts with the layer's; a
// refused shape is destroyed. A layer or a shape of type None passes the type test.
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
        // Null entries were skipped above, so counting the shapes stored so far keeps ids equal to
        // row + 1 without gaps.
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
    // clearSpatialIndex has already flagged the index and dropped the level-of-detail cache, so
    // only the content revision is left to advance.
    markContentDirty();
}

// Restores id = row + 1 after ids were set from outside, so that indexOfShapeId finds shapes at
// its first test again.
void GisLayerVector::reassignShapeIds()
{
    renumberFrom(m_shapes, 0);
}

// To be called after a change to the set, order or geometry of the shapes. The spatial index is
// only flagged and may still hold pointers to removed shapes, so a search has to pass through
// ensureSpatialIndex first.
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
    // Comes last because clearShapes marks a layer in an edit session dirty; closing clears that
    // flag together with the editing flag.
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

// Ignores case and returns null when nothing matches. The pointer leads into the definition list,
// so use it before definitions are added or cleared.
const Defs::GisAttributeDefinition* GisLayerVector::getAttributeDefinition(const QString& name) const
{
    for (const Defs::GisAttributeDefinition& definition : m_attributeDefinitions) {
        if (definition.name.compare(name, Qt::CaseInsensitive) == 0)
            return &definition;
    }
    return nullptr;
}

// One entry with an invalid QVariant per defined field; definitions with a blank name are left
// out.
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
    // Not markDirty: the geometry is unchanged, so the extent and the spatial index still hold,
    // and only the revision has to move.
    markContentDirty();
    return true;
}

// Stores one value per row under the caller's key, replacing an earlier column of that key. The
// mutex lets const readers share the cache.
void GisLayerVector::setCachedAttributeValues(const QString& key, QList<QVariant> values) const
{
    QMutexLocker locker(&m_attributeValueCacheMutex);
    m_attributeValueCache.insert(key, std::move(values));
}

// False means that no column is cached under the key, and the output is then untouched. A cached
// column too short for the row still returns true, with an invalid QVariant.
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

// Visits every shape, which is why extent() caches the result. Without shapes it is the default
// extent.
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
    // Without a metadata extent the argument is taken as it is; otherwise the two are united, so
    // repeated calls only grow the box.
    setMetadataExtent(m_hasMetadataExtent ? m_metadataExtent.expand(extent) : extent);
}

void GisLayerVector::clearMetadataExtent()
{
    m_hasMetadataExtent = false;
    m_metadataExtent = GisExtent();
    m_cachedExtent = GisExtent();
    // The flag makes the next extent() compute from the shapes instead of returning the blank
    // cache.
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

// Empties the index object but keeps it for the next build, and drops the level-of-detail cache as
// well, whose own indexes depend on the same settings.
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

bool GisLayerVector::beginEditCore()
{
    clearEditHistory();
    return true;
}

// Commands have already changed the shapes when they were executed, so committing only drops the
// means to undo them.
bool GisLayerVector::commitEditCore()
{
    clearEditHistory();
    return true;
}

// Undoes from the newest command to the oldest, since each one expects the layer as it was right
// after it ran.
bool GisLayerVector::rollbackEditCore()
{
    while (canUndoEdit()) {
        // A command that cannot be undone stops the rollback and keeps the
        // session open: what was undone so far waits on the redo stack.
        if (!undoEdit())
            return false;
    }
    clearEditHistory();
    return true;
}

// The command's redo is also its first execution. One that fails is destroyed and leaves both
// stacks alone. Success empties the redo stack, because the commands there were undone from a
// state that no longer exists.
bool GisLayerVector::executeEditCommand(std::unique_ptr<Commands::GisEditCommand> command)
{
    if (!isEditing() || !command)
        return false;
    if (!command->redo(*this))
        return false;
    m_undoStack.push_back(std::move(command));
    m_redoStack.clear();
    // Has to follow the push: the dirty state is read from the undo stack.
    refreshEditDirtyState();
    return true;
}

bool GisLayerVector::addShapeEdit(std::unique_ptr<GisShape> shape)
{
    return executeEditCommand(std::make_unique<Commands::GisAddShapeCommand>(std::move(shape)));
}

bool GisLayerVector::addShapeEdit(std::unique_ptr<GisShape> shape, const GisAttributes& attributes)
{
    if (shape)
        shape->attributes() = attributes;
    return addShapeEdit(std::move(shape));
}

bool GisLayerVector::deleteShapeEdit(int id)
{
    return executeEditCommand(std::make_unique<Commands::GisDeleteShapeCommand>(id));
}

bool GisLayerVector::setShapeAttributesEdit(int id, const GisAttributes& attributes)
{
    return executeEditCommand(std::make_unique<Commands::GisUpdateShapeAttributesCommand>(id, attributes));
}

bool GisLayerVector::setShapeGeometryEdit(int id, std::unique_ptr<GisShape> geometry)
{
    return executeEditCommand(
        std::make_unique<Commands::GisUpdateShapeGeometryCommand>(id, std::move(geometry)));
}

// The command leaves the stack before it runs and goes back on top if it fails, so a failed undo
// keeps the history in its old order. redoEdit mirrors this with the stacks exchanged.
bool GisLayerVector::undoEdit()
{
    if (!canUndoEdit())
        return false;
    std::unique_ptr<Commands::GisEditCommand> command = std::move(m_undoStack.back());
    m_undoStack.pop_back();
    if (!command->undo(*this)) {
        m_undoStack.push_back(std::move(command));
        return false;
    }
    m_redoStack.push_back(std::move(command));
    refreshEditDirtyState();
    return true;
}

bool GisLayerVector::redoEdit()
{
    if (!canRedoEdit())
        return false;
    std::unique_ptr<Commands::GisEditCommand> command = std::move(m_redoStack.back());
    m_redoStack.pop_back();
    if (!command->redo(*this)) {
        m_redoStack.push_back(std::move(command));
        return false;
    }
    m_undoStack.push_back(std::move(command));
    refreshEditDirtyState();
    return true;
}

// Destroys the commands with whatever they own and clears the dirty flag; the content revision
// stays.
void GisLayerVector::clearEditHistory()
{
    m_undoStack.clear();
    m_redoStack.clear();
    clearContentDirty();
}

// In a session the layer is dirty exactly while something can be undone. Undoing the only command
// therefore makes it clean again, although the undo itself may have marked it dirty. The other
// branch also advances the revision.
void GisLayerVector::refreshEditDirtyState()
{
    if (!isEditing())
        return;
    if (m_undoStack.empty())
        clearContentDirty();
    else
        markContentDirty();
}

void GisLayerVector::setUseSpatialIndex(bool use)
{
    if (use == m_useSpatialIndex)
        return;
    m_useSpatialIndex = use;
    // The level-of-detail cache builds its indexes only when indexing is on, so it has to be
    // rebuilt after the switch too.
    clearSpatialIndex();
}

void GisLayerVector::setSpatialIndexType(Spatial::SpatialIndexType type)
{
    if (type == m_spatialIndexType)
        return;
    m_spatialIndexType = type;
    // Deleted rather than cleared, so that the next build makes the new kind.
    m_spatialIndex.reset();
    clearSpatialIndex();
}

std::unique_ptr<Spatial::ISpatialIndex> GisLayerVector::createSpatialIndex() const
{
    // 64 entries per node suits both trees for layers of a few to millions of
    // shapes; 16 levels bound the quadtree's recursion.
    constexpr int kItemsPerNode = 64;
    constexpr int kQuadTreeDepth = 16;
    switch (m_spatialIndexType) {
    case Spatial::SpatialIndexType::Linear:
        return std::make_unique<Spatial::Linear::LinearSpatialIndex>();
    case Spatial::SpatialIndexType::RTreeHilbert:
        return std::make_unique<Spatial::RTree::RTreeSpatialIndex>(
            kItemsPerNode, Spatial::RTree::RTreeBuildStrategy::Hilbert);
    case Spatial::SpatialIndexType::QuadTree:
        return std::make_unique<Spatial::QuadTree::QuadTreeSpatialIndex>(kItemsPerNode, kQuadTreeDepth);
    case Spatial::SpatialIndexType::RTree:
    // A value outside the enumerators gets the sort-axis R-tree, so the result is never null.
    default:
        return std::make_unique<Spatial::RTree::RTreeSpatialIndex>(
            kItemsPerNode, Spatial::RTree::RTreeBuildStrategy::SortAxis);
    }
}

// Takes over an index that must already cover the layer's current shapes: it counts as up to date
// and, if built, is searched as it is. After the next change the same object is rebuilt from the
// shapes.
void GisLayerVector::setSpatialIndex(std::unique_ptr<Spatial::ISpatialIndex> index)
{
    m_spatialIndex = std::move(index);
    m_spatialIndexDirty = false;
}

// Creates the index if there is none and returns early if the present one is built and unflagged,
// so repeated calls cost nothing.
void GisLayerVector::buildSpatialIndex()
{
    if (!m_spatialIndex)
        m_spatialIndex = createSpatialIndex();
    else if (!m_spatialIndexDirty && m_spatialIndex->isBuilt())
        return;
    m_spatialIndex->build(rawShapes());
    m_spatialIndexDirty = false;
}

void GisLayerVector::ensureSpatialIndex()
{
    if (!m_useSpatialIndex)
        return;
    if (!m_spatialIndex || m_spatialIndexDirty || !m_spatialIndex->isBuilt())
        buildSpatialIndex();
}

void GisLayerVector::buildLodCache()
{
    // Only a change of the layer (which sets the flag) rebuilds the cache.
    // Pointers handed out by earlier level-of-detail queries point into it and
    // must stay valid until then; a layer of points, which has no simplified
    // copies, would otherwise rebuild on every query.
    if (!m_lodCacheDirty)
        return;

    clearLodCache();
    m_lodShapes.reserve(m_shapes.size());
    m_overviewPoints.reserve(m_shapes.size());
    for (const auto& shape : m_shapes) {
        // A fixed tolerance in map units, independent of the drawing scale.
        std::unique_ptr<GisShape> simplified = shape->simplify(0.8);
        // A null result at the coarse tolerance is retried at zero; if that is null as well, the
        // shape has no entry at level 1, though it still gets an overview point.
        if (!simplified)
            simplified = shape->simplify(0.0);
        if (simplified) {
            simplified->setId(shape->id());
            m_lodShapes.push_back(std::move(simplified));
        }
        std::unique_ptr<GisShapePoint> overviewPoint = getOverviewPoint(*shape);
        overviewPoint->setId(shape->id());
        m_overviewPoints.push_back(std::move(overviewPoint));
    }

    if (m_useSpatialIndex) {
        m_lodIndex = createSpatialIndex();
        m_lodIndex->build(rawShapes(m_lodShapes));
        m_overviewIndex = createSpatialIndex();
        m_overviewIndex->build(rawShapes(m_overviewPoints));
    }
    m_lodCacheDirty = false;
}

void GisLayerVector::ensureLodCache()
{
    if (m_lodCacheDirty)
        buildLodCache();
}

// Picks a point for the shape in order of preference: the point itself, a polygon's label point,
// then the centre of the extent. An extent of 0 to 10 by 0 to 4 gives (5, 2). The attributes are
// copied, but the id is left to the caller. The result is never null, which buildLodCache relies
// on.
std::unique_ptr<GisShapePoint> GisLayerVector::getOverviewPoint(const GisShape& shape)
{
    std::unique_ptr<GisShapePoint> result;
    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape)) {
        result = std::make_unique<GisShapePoint>(point->x(), point->y());
    } else if (const auto* polygon = dynamic_cast<const Shapes::GisShapePolygon*>(&shape)) {
        const GisShapePoint label = polygon->labelPoint();
        if (!label.isEmpty())
            result = std::make_unique<GisShapePoint>(label.x(), label.y());
    }
    if (!result) {
        const GisExtent bounds = shape.extent();
        result = std::make_unique<GisShapePoint>(
            (bounds.xMin() + bounds.xMax()) * 0.5, (bounds.yMin() + bounds.yMax()) * 0.5);
    }
    result->attributes() = shape.attributes();
    return result;
}

} // namespace Quillmere::Core::Layers

#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/GisLayer.h"
#include "core/layers/defs/GisAttributeDefinition.h"
#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShape.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapeType.h"
#include "core/spatial/ISpatialIndex.h"
#include "core/spatial/SpatialIndexType.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>
#include <vector>

namespace Quillmere::Core::Shapes {
class GisShapePolygon;
class GisShapePolyline;
} // namespace Quillmere::Core::Shapes

namespace Quillmere::Core::Layers {

namespace Commands {
class GisEditCommand;
}

// The in-memory vector layer: owns its features as shapes in row order, each
// with its attribute hash, plus the attribute field definitions, an optional
// metadata extent that stands in for the union of the shapes, and a cache of
// attribute values that subclasses fill from worker threads.
//
// Rows are 0-based positions; ids are 1-based and every structural change
// renumbers the shapes to id = row + 1. There is no lookup table by id: id
// lookups scan the rows.
//
// Threads: the layer as a whole is used from one thread at a time. Two
// exceptions may be called concurrently on a const layer: the attribute-value
// cache (one mutex, held for each whole call) and extent(), whose lazily
// computed cache is guarded so that concurrent const callers are safe.
//
// Subclasses (file-backed and web-feature layers) override the virtual
// operations; every operation that reaches a shape by id or a row's attributes
// goes through them. The slot order below is binding.
class QUILLMERE_CORE_EXPORT GisLayerVector : public GisLayer
{
public:
    // Closed, no shapes, shape type 0, no metadata extent, default style.
    explicit GisLayerVector(QString path);
    // Deletes everything the layer owns: indexes, simplified copies, overview
    // points, edit commands, shapes and cached values.
    ~GisLayerVector() override;

    // True.
    bool canEdit() const override;
    // The metadata extent when one is set, whatever the shapes are; otherwise
    // the union of the shapes' extents, computed lazily after a change.
    Shapes::GisExtent extent() const override;
    // Only set the open flag; closing also ends an edit session.
    void open() override;
    void close() override;

    // The first shape whose id equals the given one, or null.
    virtual Shapes::GisShape* getShape(int id) const;
    // A shape within tolerance (map units) of the point, or null. Candidates
    // are walked from the last to the first, so without an index the shape in
    // the highest row (the one drawn last) wins; with one, the last match in
    // the index's order.
    virtual Shapes::GisShape* findShapeAt(const Shapes::GisShapePoint& point, double tolerance);
    // Shapes meeting the extent, empty for an empty extent: through the index
    // (matched by extent, in the index's order) or, without one, a scan in
    // row order using each shape's own intersects().
    virtual QList<Shapes::GisShape*> query(const Shapes::GisExtent& extent);
    // Shapes meeting the extent at a level of detail: 0 or less the shapes
    // themselves (query), 1 the simplified copies, 2 or more the overview
    // points.
    virtual QList<Shapes::GisShape*> queryLod(const Shapes::GisExtent& extent, int level);
    // Overview points meeting the extent; empty for an empty extent.
    virtual QList<Shapes::GisShapePoint*> queryOverviewPoints(const Shapes::GisExtent& extent);
    // A copy of the shape's attribute hash; empty when there is no such shape.
    virtual Shapes::GisAttributes attributesForFeatureId(int id) const;
    // A copy of the row's attribute hash; empty for a row out of range.
    virtual Shapes::GisAttributes attributesForRow(int row) const;
    // The row's value of a field: the name is trimmed, then matched exactly,
    // then ignoring case. A null QVariant when the trimmed name is empty or
    // nothing matches.
    virtual QVariant attributeValueForRow(int row, const QString& fieldName) const;
    // The value of a trimmed, non-empty field name in an attribute hash:
    // matched exactly, then ignoring case; a null QVariant when none matches.
    static QVariant attributeValueByName(const Shapes::GisAttributes& attributes, const QString& name);

    // An empty, open layer with the given name, type and metadata extent.
    static std::unique_ptr<GisLayerVector> createInMemory(
        const QString& name, Shapes::GisShapeType type, const Shapes::GisExtent& extent);

    const QString& path() const { return m_path; }
    void setPath(const QString& path) { m_path = path; }
    // The common type of the shapes; None (0) when not set or mixed.
    Shapes::GisShapeType shapeType() const { return m_shapeType; }
    // Stored unchecked against the shapes.
    void setShapeType(Shapes::GisShapeType type) { m_shapeType = type; }

    int count() const { return static_cast<int>(m_shapes.size()); }
    // Row of the first shape with that id, or -1.
    int indexOfShapeId(int id) const;
    // The shapes in row order, non-owning.
    QList<Shapes::GisShape*> rawShapes() const { return rawShapes(m_shapes); }
    // The non-null entries of any vector of owned shapes, in order.
    template <typename ShapeT>
    static QList<Shapes::GisShape*> rawShapes(const std::vector<std::unique_ptr<ShapeT>>& shapes)
    {
        QList<Shapes::GisShape*> result;
        result.reserve(static_cast<qsizetype>(shapes.size()));
        for (const auto& shape : shapes) {
            if (shape)
                result.append(shape.get());
        }
        return result;
    }
    // Same as rawShapes().
    QList<Shapes::GisShape*> items() const { return rawShapes(); }

    // Appends a non-empty shape with id count + 1. False (and the shape is
    // destroyed) for null or empty shapes.
    bool addShape(std::unique_ptr<Shapes::GisShape> shape);
    // Adds a clone.
    bool addShape(const Shapes::GisShape& shape);
    bool addPoint(const Shapes::GisShapePoint& point);
    bool addPolyline(const Shapes::GisShapePolyline& polyline);
    bool addPolygon(const Shapes::GisShapePolygon& polygon);
    // Inserts before row (row == count appends) and renumbers. Accepts empty
    // shapes; false for null or a row outside 0..count.
    bool insertShapeAt(int row, std::unique_ptr<Shapes::GisShape> shape);
    // Deletes one of the layer's shapes and renumbers. Throws
    // std::invalid_argument("Shape cannot be null.") for null; false for a
    // shape the layer does not hold.
    bool removeShape(Shapes::GisShape* shape);
    bool removeShapeById(int id);
    // Removes the shape without deleting it and renumbers the rest; the shape
    // keeps its old id. Writes its former row through row when not null. Null
    // (row untouched) for an absent id.
    std::unique_ptr<Shapes::GisShape> takeShapeById(int id, int* row);
    // Puts the new shape, with the id, in the old shape's row and returns the
    // old shape. Null, with the layer unchanged, for an absent id, a null shape
    // or a type conflict (layer type and shape type both set and different).
    // The layer's type is not changed.
    std::unique_ptr<Shapes::GisShape> replaceShapeById(int id, std::unique_ptr<Shapes::GisShape> shape);
    // Replaces every shape by the non-null ones given, empty ones included,
    // numbered from 1; the layer takes the first non-zero type met.
    void replaceShapes(std::vector<std::unique_ptr<Shapes::GisShape>> shapes);
    // Deletes every shape and clears the index and the level-of-detail cache;
    // the shape type stays.
    void clearShapes();
    // id = row + 1 for every row.
    void reassignShapeIds();
    // After any change of the shape list or of a shape's geometry: invalidates
    // the index, the extent and the level-of-detail cache and bumps the
    // content revision.
    void markDirty();
    // Back to an empty, closed layer; subclasses call it before reloading.
    void resetVectorLayerState();

    const QList<Defs::GisAttributeDefinition>& attributeDefinitions() const { return m_attributeDefinitions; }
    void addAttributeDefinition(const Defs::GisAttributeDefinition& definition);
    void clearAttributeDefinitions();
    // The first definition whose name equals the given one ignoring case (not
    // trimmed), or null. Valid until the definitions change.
    const Defs::GisAttributeDefinition* getAttributeDefinition(const QString& name) const;
    // Every defined field whose name is not blank, keyed by the name as
    // stored, mapped to a null QVariant.
    Shapes::GisAttributes defaultAttributes() const;
    // Replaces the shape's whole attribute hash (no merge) and bumps the
    // content revision; false for an absent id.
    bool setShapeAttributesById(int id, const Shapes::GisAttributes& attributes);

    // Attribute-value cache: one column of values per key, keyed as the caller
    // chooses (file-backed layers use the trimmed, case-folded field name).
    // The layer's own operations never read, fill or invalidate it, apart from
    // resetVectorLayerState. Safe to call from any thread on a const layer.
    void setCachedAttributeValues(const QString& key, QList<QVariant> values) const;
    // True when the key (exact, case-sensitive) is cached; the output is then
    // the row's value, or a null QVariant for a row outside the column. False,
    // and the output untouched, otherwise.
    bool tryGetCachedAttributeValue(const QString& key, int row, QVariant& value) const;
    void clearAttributeValueCache() const;

    // The union of the shapes' extents, ignoring empty ones.
    Shapes::GisExtent calculateExtent() const;
    bool hasMetadataExtent() const { return m_hasMetadataExtent; }
    const Shapes::GisExtent& metadataExtent() const { return m_metadataExtent; }
    // Counts as set only when not empty. An empty extent therefore makes
    // extent() empty until the next change of the shapes.
    void setMetadataExtent(const Shapes::GisExtent& extent);
    // Grows the metadata extent (file readers call it per feature); an empty
    // argument changes nothing.
    void expandMetadataExtent(const Shapes::GisExtent& extent);
    void clearMetadataExtent();

    // Edit sessions. Every change goes through an undoable command; outside a
    // session the entry points return false and change nothing. A command
    // that fails its first execution is deleted, and with it any shape or
    // geometry handed over for it.
    //
    // Runs the command (its first redo); on success pushes it on the undo
    // stack, empties the redo stack and refreshes the dirty state.
    bool executeEditCommand(std::unique_ptr<Commands::GisEditCommand> command);
    bool addShapeEdit(std::unique_ptr<Shapes::GisShape> shape);
    // Replaces the shape's whole attribute hash first, then as above.
    bool addShapeEdit(std::unique_ptr<Shapes::GisShape> shape, const Shapes::GisAttributes& attributes);
    bool deleteShapeEdit(int id);
    bool setShapeAttributesEdit(int id, const Shapes::GisAttributes& attributes);
    // The layer takes an unchanged clone of the geometry, attributes included.
    bool setShapeGeometryEdit(int id, std::unique_ptr<Shapes::GisShape> geometry);
    // Move the top command between the stacks; a command that fails stays
    // where it was, so the user can try again.
    bool undoEdit();
    bool redoEdit();
    bool canUndoEdit() const { return isEditing() && !m_undoStack.empty(); }
    bool canRedoEdit() const { return isEditing() && !m_redoStack.empty(); }
    // Deletes every command of both stacks and clears the dirty flag.
    void clearEditHistory();
    // During a session: dirty exactly when there is something to undo (which
    // also bumps the content revision). Nothing outside a session.
    void refreshEditDirtyState();

    // Queries. Every list returned holds pointers into objects the layer owns;
    // they stay valid until the next change of the layer. The indexes and the
    // level-of-detail cache are built lazily, once per change.
    //
    // The entries of the list, in order, whose own intersects() is true.
    static QList<Shapes::GisShape*> queryLinear(
        const QList<Shapes::GisShape*>& shapes, const Shapes::GisExtent& extent);
    // Whether queries go through the spatial indexes, and the kind of index
    // created for them (all three indexes are of this kind).
    bool useSpatialIndex() const { return m_useSpatialIndex; }
    Spatial::SpatialIndexType spatialIndexType() const { return m_spatialIndexType; }
    // Both clear the spatial index when the value changes; a new kind takes
    // effect for all three indexes at their next build.
    void setUseSpatialIndex(bool use);
    void setSpatialIndexType(Spatial::SpatialIndexType type);
    // An empty, unbuilt index of the configured kind (R-tree for unknown kinds).
    std::unique_ptr<Spatial::ISpatialIndex> createSpatialIndex() const;
    // Installs an index taken as up to date for the current shapes until the
    // next change.
    void setSpatialIndex(std::unique_ptr<Spatial::ISpatialIndex> index);
    // Builds the index over the shapes unless it is already up to date; also
    // when queries do not use it (the viewer prepares layers this way).
    void buildSpatialIndex();
    // buildSpatialIndex when queries use the index and it is missing or stale.
    void ensureSpatialIndex();
    // Clears the spatial index (it stays installed), marks it for a rebuild and
    // clears the level-of-detail cache.
    void clearSpatialIndex();

    // Level-of-detail cache: one copy per shape simplified with a fixed
    // tolerance of 0.8 map units, and one overview point per shape.
    // Rebuilds the copies, the points and their indexes when the layer has
    // changed since the last build.
    void buildLodCache();
    void ensureLodCache();
    // Deletes the simplified copies, the overview points and their indexes.
    void clearLodCache();
    // A point standing for the shape at overview scales: the point itself, a
    // polygon's label point, otherwise the centre of the extent. It carries a
    // copy of the shape's attributes; its id is left to the caller.
    static std::unique_ptr<Shapes::GisShapePoint> getOverviewPoint(const Shapes::GisShape& shape);

protected:
    // beginEditCore and commitEditCore empty the history; rollbackEditCore
    // undoes every command (stopping at the first that fails) and then empties
    // it.
    bool beginEditCore() override;
    bool commitEditCore() override;
    bool rollbackEditCore() override;

private:
    void applyShapeTypeRule(Shapes::GisShapeType type);

    QString m_path;
    Shapes::GisShapeType m_shapeType = Shapes::GisShapeType::None;
    bool m_hasMetadataExtent = false;
    Shapes::GisExtent m_metadataExtent;
    // Guards m_attributeValueCache and nothing else.
    mutable QMutex m_attributeValueCacheMutex;
    mutable QHash<QString, QList<QVariant>> m_attributeValueCache;
    // Never holds a null entry.
    std::vector<std::unique_ptr<Shapes::GisShape>> m_shapes;
    QList<Defs::GisAttributeDefinition> m_attributeDefinitions;
    // Oldest first.
    std::vector<std::unique_ptr<Commands::GisEditCommand>> m_undoStack;
    // Most recently undone last.
    std::vector<std::unique_ptr<Commands::GisEditCommand>> m_redoStack;
    std::vector<std::unique_ptr<Shapes::GisShapePoint>> m_overviewPoints;
    std::unique_ptr<Spatial::ISpatialIndex> m_overviewIndex;
    bool m_lodCacheDirty = true;
    std::vector<std::unique_ptr<Shapes::GisShape>> m_lodShapes;
    std::unique_ptr<Spatial::ISpatialIndex> m_lodIndex;
    std::unique_ptr<Spatial::ISpatialIndex> m_spatialIndex;
    bool m_spatialIndexDirty = true;
    bool m_useSpatialIndex = true;
    Spatial::SpatialIndexType m_spatialIndexType = Spatial::SpatialIndexType::RTree;
    // extent() is const yet fills this cache, and render workers call it
    // concurrently. Readers see a clean flag (acquire) and read the cache
    // without locking; the first one to find it dirty fills it under
    // m_extentMutex. Non-const operations have exclusive access and write both
    // directly.
    mutable Shapes::GisExtent m_cachedExtent;
    mutable std::atomic<bool> m_extentDirty { true };
    mutable QMutex m_extentMutex;
};

} // namespace Quillmere::Core::Layers

#pragma once

#include "core/layers/defs/GisAttributeDefinition.h"
#include "core/shapes/GisShape.h"
#include "formats/gdal/GdalVectorDatasetEdits.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Core::CoordinateSystems {
class CoordinateSystem;
}

namespace Quillmere::Formats::Common::Gdal {

// The writing side of the GDAL vector layer, behind copyVectorDataset,
// appendVectorDataset and writeVectorDataset (GdalVectorLayer.h, where the
// behaviour is described). Every dataset it produces is written aside
// through GdalDatasetStaging and moved into place only when complete, so a
// failure leaves the target and the source as they were. What differs for a
// CSV file or a workbook, which keep their geometry in ordinary columns, is
// in GdalColumnTable; the conversions of values and geometry are those of
// OgrFeatureConversion.h.
class GdalVectorDatasetWriter
{
public:
    static void copy(const QString& source, const QString& target, const QString& driverName,
        const QString& layerName, const GdalVectorDatasetEdits& edits);
    static void append(const QString& target, int sourceLayerIndex,
        const QList<Core::Shapes::GisShape*>& shapes,
        const QList<Core::Layers::Defs::GisAttributeDefinition>& definitions,
        const std::function<void(int)>& progress);
    // Whether the dataset at the path is a database file (a GeoPackage, an
    // SQLite or SpatiaLite file) whose tables take edits in place (update).
    static bool updatesInPlace(const QString& path);
    // Writes the edits and the shapes into the dataset's own tables in one
    // transaction: each edited row by the feature id that
    // GdalVectorDatasetEdits::featureKeys records for it (every edited row
    // needs one), deleted or set anew with its edits laid over the file's
    // values; the shapes appended to the layer the rows run over (the first
    // when they run over all), with the fields they lack created. Every
    // other table, index, view, trigger and row stays as it was, and the
    // file's triggers fire. Throws std::runtime_error, with GDAL's reason
    // (a trigger's RAISE message among them), after rolling everything back.
    // Progress is that of appending the shapes (none without them); the
    // caller reports the end.
    static void update(const QString& path, const GdalVectorDatasetEdits& edits,
        const QList<Core::Shapes::GisShape*>& shapes,
        const QList<Core::Layers::Defs::GisAttributeDefinition>& definitions,
        const std::function<void(int)>& progress);
    // The layer is in the coordinate system given; in none when it is null.
    static void write(const QString& target, const QString& driverName, const QString& layerName,
        const QList<Core::Shapes::GisShape*>& shapes,
        const QList<Core::Layers::Defs::GisAttributeDefinition>& definitions, const QList<QString>& sidecars,
        const std::function<void(int)>& progress,
        const Core::CoordinateSystems::CoordinateSystem* coordinateSystem);
};

} // namespace Quillmere::Formats::Common::Gdal

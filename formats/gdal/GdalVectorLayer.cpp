/*
 * Reads the first layer of a vector dataset into memory and passes the writing of datasets on to
 * GdalVectorDatasetWriter. A read opens the dataset, takes the field definitions, the extent and
 * the stated feature count, and then runs through the features once, turning each into a shape
 * where it can. The dataset is open only during that call, and the contents returned are separate
 * from it. The writing functions differ in the defaults they fill in. Companion files are removed
 * according to what GdalDatasetFiles says belongs to the path.
 */
#include "formats/gdal/GdalVectorLayer.h"

#include "formats/gdal/GdalDatasetFiles.h"
#include "formats/gdal/GdalTableExtent.h"
#include "formats/gdal/GdalVectorDatasetWriter.h"
#include "formats/vector/gtfs/GisLayerGTFS.h"
#include "formats/vector/spreadsheet/GisLayerSpreadsheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>

namespace Quillmere::Formats::Common::Gdal {

using Core::Layers::Defs::GisAttributeDefinition;
using Core::Shapes::GisAttributes;
using Core::Shapes::GisExtent;
using Core::Shapes::GisShape;

namespace {

// More room than this is never reserved from a count that a file states for
// itself; the list of shapes grows as features arrive.
constexpr qint64 kMaxReservedShapes = 1 << 16;

} // namespace

// ---- Reading a whole dataset ----------------------------------------------------

GDALDatasetUniquePtr openVectorDatasetForReading(const QString& path)
{
    GDALDatasetUniquePtr dataset = openGdalVectorDataset(path);
    if (!dataset)
        throw std::runtime_error(
            QStringLiteral("Cannot open vector dataset with GDAL: %1").arg(path).toStdString());
    return dataset;
}

GdalVectorDatasetContents readVectorDataset(const QString& path, const std::function<void(int)>& progress)
{
    if (progress)
        progress(0);
    GDALDatasetUniquePtr dataset = openVectorDatasetForReading(path);
    OGRLayer* layer = firstLayer(dataset.get());
    if (layer == nullptr) {
        dataset.reset();
        throw std::runtime_error(
            QStringLiteral("Vector dataset has no readable GDAL layer: %1").arg(path).toStdString());
    }

    GdalVectorDatasetContents contents;
    // Field names are decoded once; every shape's attribute keys share them.
    QList<QString> names;
    // Runs parallel to names: entry k of both lists describes the same field. A field without a
    // definition adds to neither, so the pairs stay aligned even where the indexes skip a number.
    QList<int> fieldIndexes;
    const OGRFeatureDefn* definition = layer->GetLayerDefn();
    const int fieldCount = definition ? definition->GetFieldCount() : 0;
    for (int i = 0; i < fieldCount; ++i) {
        const OGRFieldDefn* field = definition->GetFieldDefn(i);
        contents.attributeDefinitions.append(attributeDefinitionFromOgrField(field));
        if (field != nullptr) {
            names.append(contents.attributeDefinitions.constLast().name);
            fieldIndexes.append(i);
        }
    }

    const bool forceExtent = isCsvVectorPath(path) || Vector::Gtfs::GisLayerGTFS::isGtfsPath(path)
        || Vector::Spreadsheet::GisLayerSpreadsheet::isSpreadsheetPath(path);
    if (const std::optional<GisExtent> extent = GdalTableExtent::read(*dataset, *layer, forceExtent))
        contents.extent = *extent;

    // GDAL answers -1 when counting would be expensive. That becomes 0, which stands for an
    // unknown count in the rest of this function.
    const qint64 statedCount = std::max<qint64>(layer->GetFeatureCount(FALSE), 0);
    // A stated count of 10 million reserves 65536 places, and one beyond the range of int reserves
    // none.
    if (statedCount >= 1 && statedCount <= std::numeric_limits<int>::max())
        contents.shapes.reserve(static_cast<std::size_t>(std::min(statedCount, kMaxReservedShapes)));

    // Starts from the first feature, wherever the calls above have left the layer's read position.
    layer->ResetReading();
    qint64 featuresRead = 0;
    while (OGRFeatureUniquePtr feature { layer->GetNextFeature() }) {
        if (std::unique_ptr<GisShape> shape = shapeFromOgrFeature(*feature, names, fieldIndexes))
            contents.shapes.push_back(std::move(shape));
        // Features that give no shape count too, so that progress is measured against the same
        // total as the stated count.
        ++featuresRead;
        // Frees the feature before the progress callback runs.
        feature.reset();
        // A known count also keeps the division below from dividing by zero. With 2500 stated
        // features the reports are 38 after 1000, 76 after 2000 and 95 after 2500; a 3000th
        // feature would give 114 and is held at 95.
        if (progress && statedCount > 0 && (featuresRead % 1000 == 0 || featuresRead == statedCount)) {
            // A file may state fewer features than it holds; progress stays
            // below the final 100 all the same.
            progress(static_cast<int>(std::min(featuresRead * 95.0 / statedCount, 95.0)));
        }
    }
    // The stated count wins even when the loop has read a different number; the number read serves
    // only when the stated one is unknown or zero.
    contents.featureCount = statedCount >= 1 ? statedCount : featuresRead;

    // Closed before the final report, so a callback that reacts to 100 finds the dataset no longer
    // held open here.
    dataset.reset();
    if (progress)
        progress(100);
    return contents;
}

// ---- Writing vector datasets ----------------------------------------------------

void copyVectorDataset(const QString& sourcePath, const QString& targetPath, const QString& driverName,
    const QString& layerName, const GdalVectorDatasetEdits& edits)
{
    GdalVectorDatasetWriter::copy(sourcePath, targetPath, driverName, layerName, edits);
}

// Takes the same path as a copy with edits, given an empty set of them.
void copyVectorDataset(
    const QString& sourcePath, const QString& targetPath, const QString& driverName, const QString& layerName)
{
    GdalVectorDatasetWriter::copy(sourcePath, targetPath, driverName, layerName, GdalVectorDatasetEdits());
}

// Index 0 is fixed here; the overload below lets the caller choose the layer.
void appendVectorDataset(const QString& targetPath, const QList<GisShape*>& shapes,
    const QList<GisAttributeDefinition>& definitions, const std::function<void(int)>& progress)
{
    GdalVectorDatasetWriter::append(targetPath, 0, shapes, definitions, progress);
}

void appendVectorDataset(const QString& targetPath, int sourceLayerIndex, const QList<GisShape*>& shapes,
    const QList<GisAttributeDefinition>& definitions, const std::function<void(int)>& progress)
{
    GdalVectorDatasetWriter::append(targetPath, sourceLayerIndex, shapes, definitions, progress);
}

// The null pointer stands for no coordinate system.
void writeVectorDataset(const QString& targetPath, const QString& driverName, const QString& layerName,
    const QList<GisShape*>& shapes, const QList<GisAttributeDefinition>& definitions,
    const QList<QString>& sidecars, const std::function<void(int)>& progress)
{
    writeVectorDataset(targetPath, driverName, layerName, shapes, definitions, sidecars, progress, nullptr);
}

void writeVectorDataset(const QString& targetPath, const QString& driverName, const QString& layerName,
    const QList<GisShape*>& shapes, const QList<GisAttributeDefinition>& definitions,
    const QList<QString>& sidecars, const std::function<void(int)>& progress,
    const Core::CoordinateSystems::CoordinateSystem* coordinateSystem)
{
    GdalVectorDatasetWriter::write(
        targetPath, driverName, layerName, shapes, definitions, sidecars, progress, coordinateSystem);
}

void removeSidecars(const QString& path, const QList<QString>& suffixes)
{
    // The list is complete before the first deletion, so removing one file cannot change which
    // others are taken to belong to the dataset.
    for (const QString& file : GdalDatasetFiles::ownSidecars(path, suffixes)) {
        // A link to a folder is deleted as a link, which leaves the folder it points to and its
        // contents alone.
        const QFileInfo info(file);
        // A dataset that is a folder (a file geodatabase) goes as a whole;
        // it is only ever the main path itself here.
        if (info.isDir() && !info.isSymLink())
            QDir(file).removeRecursively();
        else
            QFile::remove(file);
    }
}

} // namespace Quillmere::Formats::Common::Gdal

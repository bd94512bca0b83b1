// Writing a listed vector layer as an ESRI Shapefile through the C interface.
// The shapefile layer's writer puts every dataset in place through temporary
// files and a swap, so a write that fails leaves whatever was at the path as
// it was.

#include "core/common/Logger.h"
#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShape.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/vector/shapefile/GisLayerSHP.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QFileInfo>
#include <QString>

#include <memory>
#include <stdexcept>

using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LogLevel;
using Quillmere::Core::CoordinateSystems::CoordinateSystem;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Formats::Common::Gdal::GisLayerGdalVector;
using Quillmere::Formats::Vector::Shapefile::GisLayerSHP;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;

namespace {

bool sameFile(const QString& a, const QString& b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    return first.exists() && second.exists() && first.canonicalFilePath() == second.canonicalFilePath();
}

// Writes the layer as a shapefile at the target; throws what the writer
// throws, and a refusal to write a layer in an edit session onto its own
// files.
void writeShapefile(GisLayerVector& layer, const QString& target)
{
    if (auto* file = dynamic_cast<GisLayerGdalVector*>(&layer)) {
        // Written onto its own files in the middle of an edit session,
        // the pending edits would be in the file and still pending: the
        // commit would apply them a second time, to rows that have moved
        // (a deleted row's number then names the next feature). Saving
        // edits into the layer's own files is what committing does.
        if (file->isEditing() && sameFile(file->path(), target))
            throw std::runtime_error("Cannot save an edited layer onto its own files; commit it instead");
        if (auto* shapefile = dynamic_cast<GisLayerSHP*>(file)) {
            shapefile->saveAs(target);
        } else {
            // A layer read from a file of another format holds its
            // features in the file, not as shapes of its own: its dataset
            // is copied, with the pending edits and added shapes.
            const GisLayerSHP shapefileLayout { QString() };
            file->saveGdalVectorAs(
                target, shapefileLayout.writebackDriverName(), shapefileLayout.shapefileSidecars(), {});
        }
    } else {
        // A layer without a file of its own, so the writer makes a new
        // dataset of exactly these shapes, whatever is at the path now.
        // The shapes are in the layer's system, which the .prj declares.
        GisLayerSHP copy { QString() };
        if (const CoordinateSystem* system = layer.coordinateSystem())
            copy.setCoordinateSystem(std::make_shared<const CoordinateSystem>(*system));
        for (const auto& definition : layer.attributeDefinitions())
            copy.addAttributeDefinition(definition);
        for (GisShape* shape : layer.items())
            copy.addShape(shape->clone());
        copy.saveAs(target);
    }
}

} // namespace

extern "C" {

bool QuillmereViewer_SaveLayerAsShapefile(QuillmereViewerHandle handle, int layerIndex, const wchar_t* path)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        GisLayerVector* layer = viewer ? viewer->layerAt(layerIndex) : nullptr;
        const QString target = InteropBridge::fromWide(path).trimmed();
        if (!layer || target.isEmpty())
            return false;
        try {
            writeShapefile(*layer, target);
        } catch (const std::exception& error) {
            // The host hears only false: the reason goes to the diagnostic
            // log.
            Logger::writeEvent(QStringLiteral("vector.writeback"), QStringLiteral("save.error"),
                LogLevel::Error, -1,
                { { QStringLiteral("path"), target },
                    { QStringLiteral("error"), QString::fromUtf8(error.what()) } });
            return false;
        }
        return QFileInfo::exists(target);
    });
}

} // extern "C"

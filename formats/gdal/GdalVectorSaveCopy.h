#pragma once

// Saving a GDAL vector layer that holds no pending edits to another path, as
// the writable format classes' saveAs does. Internal to the formats library.

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Common::Gdal {

class GisLayerGdalVector;

// Writes a copy of the layer's dataset, read from its own path without path
// translation, with every one of its layers, through the named driver to
// target. A dataset of one layer names it by writebackLayerName(target);
// several layers (the sheets of a workbook) keep their names, so nothing of
// the source is dropped. The copy goes to the temporary name of the target
// (".__quillmere_edit_tmp" before its suffix) and replaces the target's files
// named by the sidecar suffixes only when complete, each by one rename; an
// existing target is untouched by a failed save, and other files sharing the
// target's base name are never touched. A target that is the layer's own file
// (also through a link, ".", "..") is left as it is. Progress, when set, gets
// 0 and 100.
//
// Throws std::runtime_error: "Cannot save pending edits of vector layer: %1"
// while the layer holds pending edits or shapes added in memory (they need the
// dataset writer, which this copy is not), "GDAL driver is not available: %1",
// "Cannot open source vector dataset with GDAL: %1", "Cannot create target
// vector dataset with GDAL: %1", "GDAL failed to create copied vector layer:
// %1", "GDAL failed to write vector dataset: %1" (GDAL reported an error
// while finishing the file) or "Cannot replace vector sidecar: %1".
void saveGdalVectorCopy(const GisLayerGdalVector& layer, const QString& target, const QString& driverName,
    const QList<QString>& sidecars, const std::function<void(int)>& progress);

} // namespace Quillmere::Formats::Common::Gdal

#pragma once

#include "viewer/QuillmereViewerExport.h"

#include <QString>
#include <QtGlobal>

namespace Quillmere::Viewer::Rendering {

struct RenderContext;

// Rendering of OpenStreetMap files is traced into "osm_render_diag.tsv" beside
// the application (or in the working folder without an application object),
// apart from the general log. Callers decide whether a row is written.

// Whether a data path names an OpenStreetMap file (.osm, .osm.pbf, .pbf).
QUILLMERE_VIEWER_EXPORT bool isOsmRenderPath(const QString& path);
// Whether a render holds a vector layer read from such a file.
QUILLMERE_VIEWER_EXPORT bool contextHasOsmLayer(const RenderContext& context);
// Appends one row (header first into an empty file) under one process-wide
// lock; a file that cannot be opened loses the row silently.
QUILLMERE_VIEWER_EXPORT void writeOsmRenderDiag(const QString& event, int generation, const QString& layer,
    const QString& path, const QString& details, qint64 elapsedMs);

} // namespace Quillmere::Viewer::Rendering

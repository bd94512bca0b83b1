#pragma once

#include "core/layers/GisLayerVector.h"
#include "formats/QuillmereFormatsExport.h"

#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::Dxf {

// A drawing in the text (ASCII) form of DXF, read by the program's own reader
// rather than through GDAL. open() walks the first ENTITIES section and turns
// each POINT, TEXT, MTEXT, LINE, CIRCLE, ARC, LWPOLYLINE, POLYLINE (with its
// VERTEX entities) and HATCH into one in-memory shape with the text attributes
// "entity", "layer", "handle", "text" and "pattern". Everything else (blocks,
// tables, other entities, z values, bulges, widths) is not read.
//
// The layer is read-only and has no coordinate system. The file is read as a
// stream of lines, so memory grows with the shapes it yields and the largest
// entity, not with the file: a single line keeps at most its first
// kMaxLineBytes bytes, and the rest of the file after the ENTITIES section is
// never read.
//
// Not thread-safe; used from the loading pipeline's thread like every layer.
class QUILLMERE_FORMATS_EXPORT GisLayerDXF : public Core::Layers::GisLayerVector
{
public:
    // Longest line kept, in bytes of UTF-8; the excess of a longer line is
    // skipped. DXF itself caps a value at a few thousand characters.
    static constexpr qsizetype kMaxLineBytes = qsizetype(1) << 20;

    // Reads nothing: the layer is closed and empty, named after the file's
    // complete base name.
    explicit GisLayerDXF(const QString& path);
    ~GisLayerDXF() override;

    // False: DXF drawings are never edited.
    bool canEdit() const override;
    // (Re)loads every shape from the file. Throws std::runtime_error with
    // "Cannot open DXF file: <path>" or "DXF file has no supported drawable
    // entities: <path>"; after a failure the layer is closed and empty but
    // keeps its attribute definitions.
    void open() override;
    // Drops shapes, attribute definitions and cached values; closes the layer.
    void close() override;

    // Copies the source file unchanged to target (the shapes in memory play no
    // part). The copy is written under a temporary name in the target's folder
    // and renamed over the target only when complete, so a failed copy leaves
    // any old target as it was. A target that is the source itself (also
    // through a symbolic or hard link, or a path with "." or "..") is left
    // untouched. progress, when set, gets 0 first and 100 on success. Throws
    // std::runtime_error("Cannot copy DXF file: <target>") on failure.
    void saveAs(const QString& target, const std::function<void(int)>& progress) const;
    void saveAs(const QString& target) const;

    // Log settings of the channel "dxf.load"; the reader itself writes no rows.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);
};

} // namespace Quillmere::Formats::Vector::Dxf

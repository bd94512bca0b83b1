#pragma once

#include "core/shapes/GisExtent.h"
#include "formats/QuillmereFormatsExport.h"

#include <memory>
#include <optional>
#include <vector>

class GDALDataset;
class OGRCoordinateTransformation;
class OGRGeometry;
class OGRSpatialReference;

namespace Quillmere::Formats::Common::Gdal {

// The coordinate systems of the tables a layer reads, where they are not all
// one. A layer over several tables of a dataset (a GeoPackage whose tables
// each have their own srs_id, a file geodatabase ...) is in one system, the
// first that a selected table declares and that can be drawn in; a feature of
// a table in another system is carried into the layer's system as it is read,
// and an edit of it back into its table's system as it is written.
//
// Built at open from the selected tables (GdalVectorRowScan::selectedLayers).
// A dataset of one selected table, or of tables that all declare the same
// system, has none (of() gives null): nothing is converted and no
// transformation is made for it, so its reads cost what they always did. A
// table that declares no system, or one that cannot be drawn in, is read as
// it is, as is every table when none of them declares a drawable system.
//
// Immutable once made, shared by any number of threads. The transformations
// it makes are not: each reading thread keeps its own (Conversion).
class QUILLMERE_FORMATS_EXPORT GdalTableSystems
{
public:
    // Null when no selected table needs converting.
    static std::shared_ptr<const GdalTableSystems> of(GDALDataset& dataset, int sourceLayerIndex);

    ~GdalTableSystems();
    GdalTableSystems(const GdalTableSystems&) = delete;
    GdalTableSystems& operator=(const GdalTableSystems&) = delete;

    // Whether the features of the table at this dataset index are converted.
    bool converts(int layerIndex) const;
    // Dataset index of the table whose system is the layer's.
    int layerSystemTable() const { return m_systemTable; }

    // A new transformation from the table's system into the layer's
    // (forward) or back (inverse); null for a table that is not converted or
    // when PROJ cannot make one.
    std::unique_ptr<OGRCoordinateTransformation> toLayerSystem(int layerIndex) const;
    std::unique_ptr<OGRCoordinateTransformation> toTableSystem(int layerIndex) const;

    // The table's extent in the layer's system (its edges followed, not only
    // its corners); the extent as given for a table that is not converted,
    // nullopt when the bounds cannot be carried over.
    std::optional<Core::Shapes::GisExtent> extentInLayerSystem(
        int layerIndex, const Core::Shapes::GisExtent& extent) const;

    // Transformations made so far by every GdalTableSystems of the process:
    // what a reader of one system must never add to.
    static long transformationsMade();

    // The transformations one reader (one thread at a time) uses, made the
    // first time a table needs one and kept for the reader's life.
    class QUILLMERE_FORMATS_EXPORT Conversion
    {
    public:
        Conversion();
        explicit Conversion(std::shared_ptr<const GdalTableSystems> systems);
        ~Conversion();
        Conversion(Conversion&&) noexcept;
        Conversion& operator=(Conversion&&) noexcept;

        const std::shared_ptr<const GdalTableSystems>& systems() const { return m_systems; }
        bool converts(int layerIndex) const { return m_systems && m_systems->converts(layerIndex); }
        // Carries the geometry of a feature of the table into the layer's
        // system, in place; true when it is there now (also for a table that
        // is not converted and for no geometry). On false the geometry is
        // unchanged or partly carried: the caller drops it.
        bool toLayerSystem(int layerIndex, OGRGeometry* geometry);

    private:
        std::shared_ptr<const GdalTableSystems> m_systems;
        std::vector<std::unique_ptr<OGRCoordinateTransformation>> m_transforms;
        std::vector<bool> m_tried;
    };

private:
    GdalTableSystems() = default;
    std::unique_ptr<OGRCoordinateTransformation> make(int layerIndex, bool forward) const;

    struct Table;
    std::vector<Table> m_tables; // by dataset index
    std::unique_ptr<OGRSpatialReference> m_target;
    int m_systemTable = -1;
};

} // namespace Quillmere::Formats::Common::Gdal

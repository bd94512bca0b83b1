#pragma once

#include "core/QuillmereCoreExport.h"

#include <QString>

#include <optional>

namespace Quillmere::Core::CoordinateSystems {

// An immutable description of a coordinate reference system: its authority
// code, name, WKT definition, kind and linear unit. Values made by the factory
// are shared read-only through std::shared_ptr (a null pointer means "no CRS"),
// so any number of threads may read one at once.
class QUILLMERE_CORE_EXPORT CoordinateSystem
{
public:
    // metersPerUnit is empty for a geographic CRS (its unit is the degree).
    CoordinateSystem(
        int epsgCode, QString name, bool geographic, QString definition, std::optional<double> metersPerUnit);

    // The authority code of the CRS itself; 0 when it has none or it is not a
    // decimal integer.
    int epsgCode() const { return m_epsgCode; }
    const QString& name() const { return m_name; }
    // WKT as exported by GDAL; empty when the export failed.
    const QString& definition() const { return m_definition; }
    bool isGeographic() const { return m_geographic; }
    bool isProjected() const { return !m_geographic; }
    // Length of the linear unit in metres for a projected CRS; empty for a
    // geographic one.
    std::optional<double> metersPerUnit() const { return m_metersPerUnit; }

private:
    int m_epsgCode = 0;
    QString m_name;
    QString m_definition;
    bool m_geographic = false;
    std::optional<double> m_metersPerUnit;
};

} // namespace Quillmere::Core::CoordinateSystems

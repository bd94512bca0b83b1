/*
 * Builds ready-made layer styles from constant tables of colours, opacities, widths and sizes. A
 * theme picks the row and a role picks the table; makeStyle() then turns that row into a
 * GisLayerStyle and adds label and selected-outline settings that depend on whether the theme
 * counts as dark. Shape types are first mapped to roles, and geometry operations bring their own
 * rows but pass through the same makeStyle(). Names are translated by separate tables, so the
 * tryGet functions resolve text to enum values first and then take the same route. The tables are
 * indexed by the enums' integer values, so row order has to follow the enums; the only state is
 * constant.
 */
#include "core/symbology/GisDefaultSymbolStyles.h"

#include <algorithm>
#include <array>
#include <utility>

namespace Quillmere::Core::Symbology {

using Layers::GisLayerStyle;
using Shapes::GisShapeType;

namespace {

// Pairs an enum value with its spelling. Because the value is stored, name lookups do not depend
// on the entry's place in the table, unlike the style rows, which are found by index.
template <typename Enum>
struct NameEntry
{
    Enum value;
    const char* name; // Latin-1
};

// The single source of the name texts: name(), the find functions and the
// name lists all read these, in enum order.
constexpr std::array<NameEntry<GisSymbolTheme>, 17> Themes { {
    { GisSymbolTheme::SoftProfessional, "SoftProfessional" },
    { GisSymbolTheme::ClassicGIS, "ClassicGIS" },
    { GisSymbolTheme::Dark, "Dark" },
    { GisSymbolTheme::HighContrast, "HighContrast" },
    { GisSymbolTheme::Presentation, "Presentation" },
    { GisSymbolTheme::Blueprint, "Blueprint" },
    { GisSymbolTheme::SatelliteOverlay, "SatelliteOverlay" },
    { GisSymbolTheme::VintageMap, "VintageMap" },
    { GisSymbolTheme::Pastel, "Pastel" },
    { GisSymbolTheme::MidnightBlue, "MidnightBlue" },
    { GisSymbolTheme::Monochrome, "Monochrome" },
    { GisSymbolTheme::Neon, "Neon" },
    { GisSymbolTheme::GoogleLight, "GoogleLight" },
    { GisSymbolTheme::ArcGISProModern, "ArcGISProModern" },
    { GisSymbolTheme::QGISGreen, "QGISGreen" },
    { GisSymbolTheme::GitHub, "GitHub" },
    { GisSymbolTheme::MaterialDesign, "MaterialDesign" },
} };

// "Unknown" is an ordinary entry here, so looking up that text yields a role instead of nothing,
// and tryGetStyle() then succeeds with the area row.
constexpr std::array<NameEntry<GisSymbolStyleRole>, 7> Roles { {
    { GisSymbolStyleRole::Unknown, "Unknown" },
    { GisSymbolStyleRole::Point, "Point" },
    { GisSymbolStyleRole::SelectedPoint, "SelectedPoint" },
    { GisSymbolStyleRole::LinePrimary, "LinePrimary" },
    { GisSymbolStyleRole::LineSecondary, "LineSecondary" },
    { GisSymbolStyleRole::Polygon, "Polygon" },
    { GisSymbolStyleRole::Selection, "Selection" },
} };

constexpr std::array<NameEntry<GisLabelPreset>, 4> LabelPresets { {
    { GisLabelPreset::Classic, "Classic" },
    { GisLabelPreset::Cartographic, "Cartographic" },
    { GisLabelPreset::Modern, "Modern" },
    { GisLabelPreset::HighContrast, "HighContrast" },
} };

// kOperationRows below is indexed by the same enum, so a new operation needs an entry here and a
// row there at the matching place.
constexpr std::array<NameEntry<GisGeometryOperationStyle>, 6> GeometryOperationStyles { {
    { GisGeometryOperationStyle::GetCrossingsLeftLine, "GetCrossingsLeftLine" },
    { GisGeometryOperationStyle::GetCrossingsRightLine, "GetCrossingsRightLine" },
    { GisGeometryOperationStyle::GetCrossingsIntersectionPoint, "GetCrossingsIntersectionPoint" },
    { GisGeometryOperationStyle::FindDeleteLoopsValidPolygon, "FindDeleteLoopsValidPolygon" },
    { GisGeometryOperationStyle::FindDeleteLoopsInvalidPolygon, "FindDeleteLoopsInvalidPolygon" },
    { GisGeometryOperationStyle::FindDeleteLoopsResultPolygon, "FindDeleteLoopsResultPolygon" },
} };

// A value without an entry takes the fallback text. Callers pass the name of the row that the
// style functions use for such a value, so name and style agree: SoftProfessional for themes,
// Classic for label presets, the last operation for geometry operations.
template <typename Enum, std::size_t N>
QString nameOf(const std::array<NameEntry<Enum>, N>& table, Enum value, const char* fallback)
{
    for (const NameEntry<Enum>& entry : table) {
        if (entry.value == value)
            return QString::fromLatin1(entry.name);
    }
    return QString::fromLatin1(fallback);
}

// Normalises the table's names as well as the input, so entries can keep their readable spelling.
// The first entry with an equal key wins, which means two names in one table must not differ only
// in case or in the separators that normalizedName() removes.
template <typename Enum, std::size_t N>
std::optional<Enum> findByName(const std::array<NameEntry<Enum>, N>& table, const QString& name)
{
    const QString key = GisDefaultSymbolStyles::normalizedName(name);
    // Input made only of separators, such as "- _", reduces to an empty key and finds nothing.
    if (key.isEmpty())
        return std::nullopt;
    for (const NameEntry<Enum>& entry : table) {
        if (GisDefaultSymbolStyles::normalizedName(QString::fromLatin1(entry.name)) == key)
            return entry.value;
    }
    return std::nullopt;
}

// The list follows table order, with the texts spelled as in the table and not as lookup keys.
template <typename Enum, std::size_t N>
QStringList namesOf(const std::array<NameEntry<Enum>, N>& table)
{
    QStringList names;
    names.reserve(static_cast<qsizetype>(N));
    for (const NameEntry<Enum>& entry : table)
        names.append(QString::fromLatin1(entry.name));
    return names;
}

// Sizes each per-theme table. Adding a theme means raising this together with the size of Themes
// and adding a row to every table; a forgotten row still compiles, but is zero-filled and yields
// null colour names and zero sizes.
constexpr int kThemeCount = 17;

// Index into the theme tables; values outside the list take SoftProfessional's
// rows.
int themeIndex(GisSymbolTheme theme)
{
    // The unsigned cast turns negative values into large ones, so one comparison rejects both
    // ends: 16 stays 16, while 17 and -1 both become 0.
    const auto value = static_cast<std::uint32_t>(theme);
    return value < static_cast<std::uint32_t>(kThemeCount) ? static_cast<int>(value) : 0;
}

// Decides the label preset and the default selected-outline colour in makeStyle(). Darkness is
// this explicit list and is not worked out from kCanvasColors, so a new dark theme has to be added
// here by hand. Values outside the enum count as light, which fits the SoftProfessional row that
// themeIndex() gives them.
bool isDark(GisSymbolTheme theme)
{
    return theme == GisSymbolTheme::Dark || theme == GisSymbolTheme::Blueprint
        || theme == GisSymbolTheme::MidnightBlue || theme == GisSymbolTheme::Neon;
}

// Background colour per theme, read by canvasColor() only; styles built by makeStyle() do not
// contain it.
constexpr const char* kCanvasColors[kThemeCount] = {
    "#F7F9F8", // SoftProfessional
    "#FFFFFF", // ClassicGIS
    "#101418", // Dark
    "#FFFFFF", // HighContrast
    "#F6F7FB", // Presentation
    "#0F2A44", // Blueprint
    "#1B1B1B", // SatelliteOverlay
    "#F8F2DE", // VintageMap
    "#FAFAFA", // Pastel
    "#08141D", // MidnightBlue
    "#FFFFFF", // Monochrome
    "#0B0B0B", // Neon
    "#F2F1EC", // GoogleLight
    "#EEF4EF", // ArcGISProModern
    "#E4F1D9", // QGISGreen
    "#F6F8FA", // GitHub
    "#FAFAFA", // MaterialDesign
};

// The arguments of makeStyle for one theme and one kind of role.
struct StyleRow
{
    // Colour texts are "#RRGGBB" literals, converted from Latin-1 when a style is built.
    const char* fill;
    const char* line;
    const char* point;
    // 0 in every line row, so line styles carry a fill colour but no fill opacity.
    int fillOpacity;
    float lineWidth;
    float pointSize;
};

// Area: Unknown, Polygon and any other role value. Selection: SelectedPoint
// and Selection.
constexpr StyleRow kAreaRows[kThemeCount] = {
    { "#DDEBE7", "#6F8D88", "#E85D3D", 215, 0.9f, 6.0f }, // SoftProfessional
    { "#E8F0EA", "#7B8F88", "#D9534F", 220, 0.9f, 6.0f }, // ClassicGIS
    { "#1F2A2E", "#5F7F7A", "#FF6B4A", 225, 0.9f, 6.0f }, // Dark
    { "#FFFFFF", "#000000", "#FFCC00", 80, 1.4f, 7.0f }, // HighContrast
    { "#D8F3DC", "#40916C", "#EF476F", 220, 1.2f, 8.0f }, // Presentation
    { "#143E5E", "#6AB7FF", "#FFD166", 210, 1.0f, 6.0f }, // Blueprint
    { "#FFFFFF", "#FFFFFF", "#FFD166", 8, 1.1f, 6.0f }, // SatelliteOverlay
    { "#EFE6C9", "#947E52", "#8B5E34", 230, 1.0f, 6.0f }, // VintageMap
    { "#E8F4F0", "#95B8AF", "#F28C6A", 225, 0.9f, 6.0f }, // Pastel
    { "#112531", "#5B9FB2", "#FF8A5B", 230, 1.0f, 6.0f }, // MidnightBlue
    { "#FFFFFF", "#000000", "#000000", 255, 1.0f, 6.0f }, // Monochrome
    { "#1B1B1B", "#00FFFF", "#00FF88", 230, 1.0f, 7.0f }, // Neon
    { "#F2F1EC", "#C9C9C9", "#EA4335", 235, 0.8f, 6.0f }, // GoogleLight
    { "#EEF4EF", "#A3B2A4", "#C94F3D", 230, 0.9f, 6.0f }, // ArcGISProModern
    { "#E4F1D9", "#719C5A", "#D95F02", 230, 0.9f, 6.0f }, // QGISGreen
    { "#EAF2F8", "#8AA4B0", "#CF222E", 230, 0.9f, 6.0f }, // GitHub
    { "#FAFAFA", "#79747E", "#6750A4", 230, 0.9f, 6.0f }, // MaterialDesign
};

// Rows for the Point role. Fill and point colour are equal in each row, and both the point colour
// and the point size repeat those of the theme's area row, so a point looks the same whichever of
// the two styles draws it. Change the two tables together to keep that.
constexpr StyleRow kPointRows[kThemeCount] = {
    { "#E85D3D", "#8F2F20", "#E85D3D", 235, 1.0f, 6.0f }, // SoftProfessional
    { "#D9534F", "#6E1F1A", "#D9534F", 230, 1.0f, 6.0f }, // ClassicGIS
    { "#FF6B4A", "#FFD0C2", "#FF6B4A", 230, 1.0f, 6.0f }, // Dark
    { "#FFCC00", "#000000", "#FFCC00", 255, 1.5f, 7.0f }, // HighContrast
    { "#EF476F", "#7F1D3A", "#EF476F", 235, 1.2f, 8.0f }, // Presentation
    { "#FFD166", "#8A5A00", "#FFD166", 255, 1.0f, 6.0f }, // Blueprint
    { "#FFD166", "#7A4F00", "#FFD166", 255, 1.0f, 6.0f }, // SatelliteOverlay
    { "#8B5E34", "#4E3D2F", "#8B5E34", 230, 1.0f, 6.0f }, // VintageMap
    { "#F28C6A", "#A84C34", "#F28C6A", 230, 1.0f, 6.0f }, // Pastel
    { "#FF8A5B", "#FFD0BF", "#FF8A5B", 235, 1.0f, 6.0f }, // MidnightBlue
    { "#000000", "#000000", "#000000", 255, 1.0f, 6.0f }, // Monochrome
    { "#00FF88", "#D5FFE8", "#00FF88", 255, 1.0f, 7.0f }, // Neon
    { "#EA4335", "#A52714", "#EA4335", 230, 1.0f, 6.0f }, // GoogleLight
    { "#C94F3D", "#7A241A", "#C94F3D", 230, 1.0f, 6.0f }, // ArcGISProModern
    { "#D95F02", "#7F3300", "#D95F02", 230, 1.0f, 6.0f }, // QGISGreen
    { "#CF222E", "#82071E", "#CF222E", 230, 1.0f, 6.0f }, // GitHub
    { "#6750A4", "#3D2D67", "#6750A4", 230, 1.0f, 6.0f }, // MaterialDesign
};

// Shared by SelectedPoint and Selection. The line colour does double duty: makeStyle() also uses
// it as the selected-outline colour, and derives the outline's width from the line width.
constexpr StyleRow kSelectionRows[kThemeCount] = {
    { "#FFD166", "#A66A00", "#FFD166", 220, 2.2f, 9.0f }, // SoftProfessional
    { "#00AEEF", "#006F9E", "#00AEEF", 180, 2.4f, 9.0f }, // ClassicGIS
    { "#FFD166", "#FFF3B0", "#FFD166", 210, 2.4f, 9.0f }, // Dark
    { "#00FFFF", "#000000", "#00FFFF", 220, 2.6f, 10.0f }, // HighContrast
    { "#FFD166", "#8A5A00", "#FFD166", 220, 2.8f, 11.0f }, // Presentation
    { "#FF595E", "#FFE1E3", "#FF595E", 230, 2.6f, 9.0f }, // Blueprint
    { "#FF9F1C", "#8A4B00", "#FF9F1C", 240, 2.6f, 9.0f }, // SatelliteOverlay
    { "#B85C38", "#5A2E1C", "#B85C38", 220, 2.3f, 9.0f }, // VintageMap
    { "#7DCE82", "#2F7D36", "#7DCE82", 220, 2.3f, 9.0f }, // Pastel
    { "#49D6FF", "#D9F7FF", "#49D6FF", 220, 2.6f, 9.0f }, // MidnightBlue
    { "#666666", "#000000", "#666666", 180, 2.4f, 9.0f }, // Monochrome
    { "#FF00FF", "#FFD6FF", "#FF00FF", 230, 2.6f, 10.0f }, // Neon
    { "#4285F4", "#174EA6", "#4285F4", 220, 2.4f, 9.0f }, // GoogleLight
    { "#00A2FF", "#005D92", "#00A2FF", 220, 2.4f, 9.0f }, // ArcGISProModern
    { "#F3B600", "#8A6500", "#F3B600", 230, 2.4f, 9.0f }, // QGISGreen
    { "#0969DA", "#033D8B", "#0969DA", 220, 2.4f, 9.0f }, // GitHub
    { "#FFB74D", "#8C5200", "#FFB74D", 220, 2.4f, 9.0f }, // MaterialDesign
};

// Rows for LinePrimary, also used for polyline shape types. One colour fills all three colour
// slots except in GoogleLight, where the line itself is "#DADCE0" and the other two are white.
constexpr StyleRow kLinePrimaryRows[kThemeCount] = {
    { "#2F80ED", "#2F80ED", "#2F80ED", 0, 2.0f, 6.0f }, // SoftProfessional
    { "#2E86DE", "#2E86DE", "#2E86DE", 0, 2.0f, 6.0f }, // ClassicGIS
    { "#4EA1FF", "#4EA1FF", "#4EA1FF", 0, 2.0f, 6.0f }, // Dark
    { "#005BFF", "#005BFF", "#005BFF", 0, 2.5f, 7.0f }, // HighContrast
    { "#118AB2", "#118AB2", "#118AB2", 0, 2.8f, 8.0f }, // Presentation
    { "#7EC8FF", "#7EC8FF", "#7EC8FF", 0, 2.0f, 6.0f }, // Blueprint
    { "#00FFFF", "#00FFFF", "#00FFFF", 0, 2.0f, 6.0f }, // SatelliteOverlay
    { "#7A6A45", "#7A6A45", "#7A6A45", 0, 2.0f, 6.0f }, // VintageMap
    { "#74A9CF", "#74A9CF", "#74A9CF", 0, 2.0f, 6.0f }, // Pastel
    { "#49D6FF", "#49D6FF", "#49D6FF", 0, 2.0f, 6.0f }, // MidnightBlue
    { "#000000", "#000000", "#000000", 0, 1.4f, 6.0f }, // Monochrome
    { "#00FFFF", "#00FFFF", "#00FFFF", 0, 2.3f, 7.0f }, // Neon
    { "#FFFFFF", "#DADCE0", "#FFFFFF", 0, 2.0f, 6.0f }, // GoogleLight
    { "#00A2FF", "#00A2FF", "#00A2FF", 0, 2.0f, 6.0f }, // ArcGISProModern
    { "#719C5A", "#719C5A", "#719C5A", 0, 2.0f, 6.0f }, // QGISGreen
    { "#0969DA", "#0969DA", "#0969DA", 0, 2.0f, 6.0f }, // GitHub
    { "#6750A4", "#6750A4", "#6750A4", 0, 2.0f, 6.0f }, // MaterialDesign
};

// Rows for LineSecondary, with the same widths and point sizes as the primary rows. In Blueprint,
// SatelliteOverlay and Monochrome the colours are the same too, so the two line roles cannot be
// told apart there.
constexpr StyleRow kLineSecondaryRows[kThemeCount] = {
    { "#E85D3D", "#E85D3D", "#E85D3D", 0, 2.0f, 6.0f }, // SoftProfessional
    { "#E4572E", "#E4572E", "#E4572E", 0, 2.0f, 6.0f }, // ClassicGIS
    { "#FF8A5B", "#FF8A5B", "#FF8A5B", 0, 2.0f, 6.0f }, // Dark
    { "#FF00FF", "#FF00FF", "#FF00FF", 0, 2.5f, 7.0f }, // HighContrast
    { "#FF8A5B", "#FF8A5B", "#FF8A5B", 0, 2.8f, 8.0f }, // Presentation
    { "#7EC8FF", "#7EC8FF", "#7EC8FF", 0, 2.0f, 6.0f }, // Blueprint
    { "#00FFFF", "#00FFFF", "#00FFFF", 0, 2.0f, 6.0f }, // SatelliteOverlay
    { "#B85C38", "#B85C38", "#B85C38", 0, 2.0f, 6.0f }, // VintageMap
    { "#F28C6A", "#F28C6A", "#F28C6A", 0, 2.0f, 6.0f }, // Pastel
    { "#FF8A5B", "#FF8A5B", "#FF8A5B", 0, 2.0f, 6.0f }, // MidnightBlue
    { "#000000", "#000000", "#000000", 0, 1.4f, 6.0f }, // Monochrome
    { "#FF00FF", "#FF00FF", "#FF00FF", 0, 2.3f, 7.0f }, // Neon
    { "#FBBC04", "#FBBC04", "#FBBC04", 0, 2.0f, 6.0f }, // GoogleLight
    { "#C94F3D", "#C94F3D", "#C94F3D", 0, 2.0f, 6.0f }, // ArcGISProModern
    { "#D95F02", "#D95F02", "#D95F02", 0, 2.0f, 6.0f }, // QGISGreen
    { "#CF222E", "#CF222E", "#CF222E", 0, 2.0f, 6.0f }, // GitHub
    { "#625B71", "#625B71", "#625B71", 0, 2.0f, 6.0f }, // MaterialDesign
};

// The label settings that differ between presets. The halo is switched on for all of them in
// baseLabelStyle(), so it has no field here.
struct LabelRow
{
    const char* fontFamily;
    float fontSize;
    const char* color;
    const char* haloColor;
    float haloWidth;
    bool bold;
};

// Indexed by the integer value of GisLabelPreset, so the rows must stay in enum order. Row 0 also
// serves values outside the table.
constexpr LabelRow kLabelRows[] = {
    { "Segoe UI", 10.0f, "#222222", "#FFFFFF", 1.8f, false }, // Classic
    { "Georgia", 10.0f, "#3A3A2A", "#FFF4D6", 2.0f, false }, // Cartographic
    { "Inter", 10.0f, "#1F2933", "#FFFFFF", 1.8f, true }, // Modern
    { "Segoe UI", 11.0f, "#000000", "#FFFFFF", 2.0f, true }, // HighContrast
};

// Carries the role along with the row because makeStyle() needs both, and an operation's role
// cannot be derived from its enum value.
struct OperationRow
{
    GisSymbolStyleRole role;
    StyleRow style;
};

// Indexed by the integer value of GisGeometryOperationStyle. The last row doubles as the fallback
// for values outside the table, so a row appended at the end becomes the new fallback; the
// fallback text in name() would then have to change with it.
constexpr OperationRow kOperationRows[] = {
    { GisSymbolStyleRole::LinePrimary, { "#2F80ED", "#2F80ED", "#2F80ED", 0, 2.5f, 6.0f } },
    { GisSymbolStyleRole::LineSecondary, { "#EB5757", "#EB5757", "#EB5757", 0, 2.5f, 6.0f } },
    { GisSymbolStyleRole::Point, { "#F2C94C", "#6B4E00", "#F2C94C", 255, 1.0f, 7.0f } },
    { GisSymbolStyleRole::Polygon, { "#27AE60", "#219653", "#27AE60", 46, 1.5f, 6.0f } },
    { GisSymbolStyleRole::Polygon, { "#EB5757", "#EB5757", "#EB5757", 36, 1.5f, 6.0f } },
    { GisSymbolStyleRole::Polygon, { "#00A676", "#00A676", "#00A676", 35, 2.0f, 6.0f } },
};

// Starts from a default GisLayerStyle and sets label properties only, so fill, line and point
// settings keep that type's defaults. makeStyle() copies from the result, and labelStyle() returns
// it as it is.
GisLayerStyle baseLabelStyle(GisLabelPreset preset)
{
    const auto value = static_cast<std::uint32_t>(preset);
    // The bound comes from the table's own size, and a negative preset wraps to a large unsigned
    // value, so it also lands on Classic.
    const LabelRow& row = value < std::size(kLabelRows) ? kLabelRows[value] : kLabelRows[0];
    GisLayerStyle style;
    style.setLabelFontFamily(QString::fromLatin1(row.fontFamily));
    style.setLabelFontSize(row.fontSize);
    style.setLabelColor(QString::fromLatin1(row.color));
    style.setLabelHaloColor(QString::fromLatin1(row.haloColor));
    style.setLabelHaloEnabled(true);
    style.setLabelHaloWidth(row.haloWidth);
    style.setLabelBold(row.bold);
    return style;
}

// The one place where a row becomes a style. The row supplies colours, opacity and sizes; the
// theme matters only through isDark(), and the role only for the selected outline. The row is not
// checked against theme or role, so the caller has to pass matching ones.
GisLayerStyle makeStyle(GisSymbolTheme theme, GisSymbolStyleRole role, const StyleRow& row)
{
    const bool dark = isDark(theme);
    GisLayerStyle style;

    // Only these seven label settings follow the theme; labels stay off and
    // the label field empty.
    const GisLayerStyle labels = baseLabelStyle(dark ? GisLabelPreset::HighContrast : GisLabelPreset::Modern);
    // The settings are copied one by one so that nothing else from the label style slips in. Dark
    // themes get the HighContrast preset, black text with a white halo at size 11, and the others
    // get Modern at size 10.
    style.setLabelColor(labels.labelColor());
    style.setLabelFontFamily(labels.labelFontFamily());
    style.setLabelFontSize(labels.labelFontSize());
    style.setLabelHaloColor(labels.labelHaloColor());
    style.setLabelHaloEnabled(labels.labelHaloEnabled());
    style.setLabelHaloWidth(labels.labelHaloWidth());
    style.setLabelBold(labels.labelBold());

    const QString lineColor = QString::fromLatin1(row.line);
    style.setFillColor(QString::fromLatin1(row.fill));
    style.setLineColor(lineColor);
    style.setPointColor(QString::fromLatin1(row.point));
    style.setFillOpacity(row.fillOpacity);
    style.setLineWidth(row.lineWidth);
    style.setPointSize(row.pointSize);

    // Defaults for roles that are not selections; the branch below overwrites both the colour and
    // the width, so it has to come after these two calls.
    style.setSelectedLineColor(dark ? QStringLiteral("#FFD166") : QStringLiteral("#F59E0B"));
    style.setSelectedLineWidth(3.0f);
    // A selection style outlines the selection in its own colour, a little
    // wider than its lines.
    if (role == GisSymbolStyleRole::SelectedPoint || role == GisSymbolStyleRole::Selection) {
        style.setSelectedLineColor(lineColor);
        // The SoftProfessional selection row has line width 2.2 and so gets an outline of 3.2. The
        // floor of 2.0 takes effect only for rows with lines thinner than 1.0.
        style.setSelectedLineWidth(std::max(row.lineWidth + 1.0f, 2.0f));
    }
    return style;
}

} // namespace

// Every overload without a theme argument, and geometryOperationStyle(), go through this value, so
// changing it changes them all. The fallbacks for unknown themes do not follow it: they are fixed
// to row 0 and to a literal name.
GisSymbolTheme GisDefaultSymbolStyles::defaultTheme()
{
    return GisSymbolTheme::SoftProfessional;
}

QString GisDefaultSymbolStyles::canvasColor(GisSymbolTheme theme)
{
    return QString::fromLatin1(kCanvasColors[themeIndex(theme)]);
}

QString GisDefaultSymbolStyles::canvasColor()
{
    return canvasColor(defaultTheme());
}

// Produces the comparison key for theme, role and preset names: "Soft-Professional",
// "soft_professional" and " Soft Professional " all become "softprofessional". Only plain spaces
// are removed inside the text, so an inner tab stays and prevents a match. Colour ramp names
// follow a different rule, under which hyphens and underscores count.
QString GisDefaultSymbolStyles::normalizedName(const QString& name)
{
    QString key = name.trimmed().toCaseFolded();
    key.remove(QLatin1Char(' '));
    key.remove(QLatin1Char('-'));
    key.remove(QLatin1Char('_'));
    key.remove(QLatin1Char('/'));
    return key;
}

QString GisDefaultSymbolStyles::name(GisSymbolTheme theme)
{
    return nameOf(Themes, theme, "SoftProfessional");
}

QString GisDefaultSymbolStyles::name(GisSymbolStyleRole role)
{
    return nameOf(Roles, role, "Unknown");
}

QString GisDefaultSymbolStyles::name(GisLabelPreset preset)
{
    return nameOf(LabelPresets, preset, "Classic");
}

QString GisDefaultSymbolStyles::name(GisGeometryOperationStyle style)
{
    return nameOf(GeometryOperationStyles, style, "FindDeleteLoopsResultPolygon");
}

std::optional<GisSymbolTheme> GisDefaultSymbolStyles::findThemeByName(const QString& name)
{
    return findByName(Themes, name);
}

std::optional<GisSymbolStyleRole> GisDefaultSymbolStyles::findRoleByName(const QString& name)
{
    return findByName(Roles, name);
}

std::optional<GisLabelPreset> GisDefaultSymbolStyles::findLabelPresetByName(const QString& name)
{
    return findByName(LabelPresets, name);
}

// Example: Dark with SelectedPoint reads row 2 of the selection table, giving fill "#FFD166", line
// "#FFF3B0", line width 2.4 and point size 9; makeStyle() then sets the selected outline to
// "#FFF3B0" with width 3.4.
GisLayerStyle GisDefaultSymbolStyles::style(GisSymbolTheme theme, GisSymbolStyleRole role)
{
    const int index = themeIndex(theme);
    // The area row is chosen up front, so Unknown, Polygon and any integer outside the enum still
    // get a valid row.
    const StyleRow* row = &kAreaRows[index];
    switch (role) {
    case GisSymbolStyleRole::Point:
        row = &kPointRows[index];
        break;
    case GisSymbolStyleRole::SelectedPoint:
    case GisSymbolStyleRole::Selection:
        row = &kSelectionRows[index];
        break;
    case GisSymbolStyleRole::LinePrimary:
        row = &kLinePrimaryRows[index];
        break;
    case GisSymbolStyleRole::LineSecondary:
        row = &kLineSecondaryRows[index];
        break;
    // Listed without a default label, so that a compiler can warn when a new role is not handled
    // here.
    case GisSymbolStyleRole::Unknown:
    case GisSymbolStyleRole::Polygon:
        break;
    }
    return makeStyle(theme, role, *row);
}

GisLayerStyle GisDefaultSymbolStyles::style(GisSymbolStyleRole role)
{
    return style(defaultTheme(), role);
}

// Z variants share the role of their plain shape. None and values outside the enum keep Unknown,
// which draws from the same area row as Polygon.
GisLayerStyle GisDefaultSymbolStyles::styleForShapeType(GisSymbolTheme theme, GisShapeType shapeType)
{
    GisSymbolStyleRole role = GisSymbolStyleRole::Unknown;
    switch (shapeType) {
    case GisShapeType::Point:
    case GisShapeType::MultiPoint:
    case GisShapeType::PointZ:
    case GisShapeType::MultiPointZ:
        role = GisSymbolStyleRole::Point;
        break;
    case GisShapeType::Polyline:
    case GisShapeType::PolylineZ:
        role = GisSymbolStyleRole::LinePrimary;
        break;
    case GisShapeType::Polygon:
    case GisShapeType::PolygonZ:
        role = GisSymbolStyleRole::Polygon;
        break;
    case GisShapeType::None:
        break;
    }
    return style(theme, role);
}

GisLayerStyle GisDefaultSymbolStyles::styleForShapeType(GisShapeType shapeType)
{
    return styleForShapeType(defaultTheme(), shapeType);
}

// Returns label properties without any theme colours, unlike style(), whose label settings come
// from Modern or HighContrast only.
GisLayerStyle GisDefaultSymbolStyles::labelStyle(GisLabelPreset preset)
{
    return baseLabelStyle(preset);
}

// Not themed: the default theme is passed only to settle the label preset and the outline. None of
// the operation rows has a selection role, so each of these styles keeps the outline "#F59E0B" at
// width 3.
GisLayerStyle GisDefaultSymbolStyles::geometryOperationStyle(GisGeometryOperationStyle style)
{
    const auto value = static_cast<std::uint32_t>(style);
    const OperationRow& row = value < std::size(kOperationRows)
        ? kOperationRows[value]
        : kOperationRows[std::size(kOperationRows) - 1];
    return makeStyle(defaultTheme(), row.role, row.style);
}

bool GisDefaultSymbolStyles::tryGetStyle(
    const QString& themeName, const QString& roleName, GisLayerStyle& out)
{
    const std::optional<GisSymbolTheme> theme = findThemeByName(themeName);
    const std::optional<GisSymbolStyleRole> role = findRoleByName(roleName);
    // Both names must resolve before the output is written, so a failed call leaves the caller's
    // style as it was.
    if (!theme || !role)
        return false;
    out = style(*theme, *role);
    return true;
}

bool GisDefaultSymbolStyles::tryGetLabelStyle(const QString& presetName, GisLayerStyle& out)
{
    const std::optional<GisLabelPreset> preset = findLabelPresetByName(presetName);
    // As in tryGetStyle(), a miss returns before the output is touched, where labelStyle() would
    // fall back to Classic for an unknown value.
    if (!preset)
        return false;
    out = labelStyle(*preset);
    return true;
}

// Each text in these lists can be passed back to the matching find function, since both read the
// same table.
QStringList GisDefaultSymbolStyles::themeNames()
{
    return namesOf(Themes);
}

QStringList GisDefaultSymbolStyles::roleNames()
{
    return namesOf(Roles);
}

QStringList GisDefaultSymbolStyles::labelPresetNames()
{
    return namesOf(LabelPresets);
}

QStringList GisDefaultSymbolStyles::geometryOperationStyleNames()
{
    return namesOf(GeometryOperationStyles);
}

} // namespace Quillmere::Core::Symbology

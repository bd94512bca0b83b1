#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/GisLayerStyle.h"
#include "core/shapes/GisShapeType.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace Quillmere::Core::Symbology {

// Built-in map themes. Dark, Blueprint, MidnightBlue and Neon are dark; every
// other value, SatelliteOverlay and values outside the list included, is
// light, which decides the label settings and the selected-line colour.
enum class GisSymbolTheme : std::int32_t
{
    SoftProfessional = 0,
    ClassicGIS = 1,
    Dark = 2,
    HighContrast = 3,
    Presentation = 4,
    Blueprint = 5,
    SatelliteOverlay = 6,
    VintageMap = 7,
    Pastel = 8,
    MidnightBlue = 9,
    Monochrome = 10,
    Neon = 11,
    GoogleLight = 12,
    ArcGISProModern = 13,
    QGISGreen = 14,
    GitHub = 15,
    MaterialDesign = 16,
};

// What a style of a theme is for.
enum class GisSymbolStyleRole : std::int32_t
{
    Unknown = 0,
    Point = 1,
    SelectedPoint = 2,
    LinePrimary = 3,
    LineSecondary = 4,
    Polygon = 5,
    Selection = 6,
};

enum class GisLabelPreset : std::int32_t
{
    Classic = 0,
    Cartographic = 1,
    Modern = 2,
    HighContrast = 3,
};

// Styles for showing the inputs and results of geometry operations: the two
// lines and the intersection points of a crossing search, and the valid,
// invalid and resulting polygons of a loop removal.
enum class GisGeometryOperationStyle : std::int32_t
{
    GetCrossingsLeftLine = 0,
    GetCrossingsRightLine = 1,
    GetCrossingsIntersectionPoint = 2,
    FindDeleteLoopsValidPolygon = 3,
    FindDeleteLoopsInvalidPolygon = 4,
    FindDeleteLoopsResultPolygon = 5,
};

// The catalogue of built-in symbology: per theme a canvas colour and a style
// per role, label presets and geometry-operation styles. Pure functions over
// constant tables; every style is built afresh and returned by value, and
// every operation may run on any thread.
//
// Names are the enumerator names. Lookups match after trimming, case folding
// and removing the characters ' ', '-', '_' and '/' (nothing else), so
// "high-contrast" finds HighContrast and "Midnight.Blue" finds nothing.
// Out-of-range enum values fall back: a theme to SoftProfessional, a role to
// the theme's area style, a label preset to Classic, an operation style to
// FindDeleteLoopsResultPolygon.
class QUILLMERE_CORE_EXPORT GisDefaultSymbolStyles
{
public:
    GisDefaultSymbolStyles() = delete;

    static GisSymbolTheme defaultTheme();
    // The map background colour of a theme.
    static QString canvasColor(GisSymbolTheme theme);
    static QString canvasColor();

    static QString normalizedName(const QString& name);
    static QString name(GisSymbolTheme theme);
    static QString name(GisSymbolStyleRole role);
    static QString name(GisLabelPreset preset);
    static QString name(GisGeometryOperationStyle style);
    static std::optional<GisSymbolTheme> findThemeByName(const QString& name);
    static std::optional<GisSymbolStyleRole> findRoleByName(const QString& name);
    static std::optional<GisLabelPreset> findLabelPresetByName(const QString& name);

    // Unknown, Polygon and out-of-range roles share the theme's area style;
    // SelectedPoint and Selection share its selection style.
    static Layers::GisLayerStyle style(GisSymbolTheme theme, GisSymbolStyleRole role);
    static Layers::GisLayerStyle style(GisSymbolStyleRole role);
    // Point for the point and multipoint codes, LinePrimary for polylines,
    // Polygon for polygons and Unknown for every other code.
    static Layers::GisLayerStyle styleForShapeType(GisSymbolTheme theme, Shapes::GisShapeType shapeType);
    static Layers::GisLayerStyle styleForShapeType(Shapes::GisShapeType shapeType);
    // A default style carrying only the preset's label settings.
    static Layers::GisLayerStyle labelStyle(GisLabelPreset preset);
    static Layers::GisLayerStyle geometryOperationStyle(GisGeometryOperationStyle style);

    // On a match of both names, out is replaced as a whole; otherwise it is
    // left exactly as it was.
    static bool tryGetStyle(const QString& themeName, const QString& roleName, Layers::GisLayerStyle& out);
    static bool tryGetLabelStyle(const QString& presetName, Layers::GisLayerStyle& out);

    static QStringList themeNames();
    static QStringList roleNames();
    static QStringList labelPresetNames();
    static QStringList geometryOperationStyleNames();
};

} // namespace Quillmere::Core::Symbology

/*
 * Checks the default layer styles against tables of expected values, with one row for each theme
 * and role, label preset or geometry operation. A row becomes a full GisLayerStyle through
 * expectedStyle or expectedLabelStyle, which start from a default-constructed style and set what
 * the row gives; expectSameStyle then compares it field by field with what Styles returns. The
 * integer columns are cast to the enums, so the tables also fix the enumerators' numeric values.
 * Rows stand in the order of those numbers, which golden and the label choice in expectedStyle
 * rely on. Further tests cover name lookup, shape types and values outside the lists.
 */
#include "core/symbology/GisDefaultSymbolStyles.h"

#include "tests/core/symbology/QStringPrinting.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Quillmere::Core::Symbology;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Shapes::GisShapeType;
using Styles = GisDefaultSymbolStyles;

namespace {

// Lives in the unnamed namespace, so a helper of the same name in another test source does not
// clash when linking. Decoding as UTF-8 matters for the lookup request that holds a non-ASCII
// letter.
QString q(const char* text)
{
    return QString::fromUtf8(text);
}

// Every one of the 31 fields, so a stray setter shows up as well as a missing
// one.
void expectSameStyle(const GisLayerStyle& actual, const GisLayerStyle& expected)
{
    // The comparisons are exact, widths and sizes included, and not fatal, so one call reports
    // each field that differs. A failure points to a line in this function, and the row can be
    // told only from the caller's SCOPED_TRACE. A field added to the style needs a line here too,
    // or a change in it goes unnoticed.
    EXPECT_EQ(actual.fillColor(), expected.fillColor());
    EXPECT_EQ(actual.fillOpacity(), expected.fillOpacity());
    EXPECT_EQ(actual.lineColor(), expected.lineColor());
    EXPECT_EQ(actual.lineWidth(), expected.lineWidth());
    EXPECT_EQ(actual.pointColor(), expected.pointColor());
    EXPECT_EQ(actual.pointSize(), expected.pointSize());
    EXPECT_EQ(actual.selectedLineColor(), expected.selectedLineColor());
    EXPECT_EQ(actual.selectedLineWidth(), expected.selectedLineWidth());
    EXPECT_EQ(actual.showLabels(), expected.showLabels());
    EXPECT_EQ(actual.labelField(), expected.labelField());
    EXPECT_EQ(actual.labelColor(), expected.labelColor());
    EXPECT_EQ(actual.labelFontSize(), expected.labelFontSize());
    EXPECT_EQ(actual.labelHaloEnabled(), expected.labelHaloEnabled());
    EXPECT_EQ(actual.labelHaloColor(), expected.labelHaloColor());
    EXPECT_EQ(actual.labelHaloWidth(), expected.labelHaloWidth());
    EXPECT_EQ(actual.labelFontFamily(), expected.labelFontFamily());
    EXPECT_EQ(actual.labelBold(), expected.labelBold());
    EXPECT_EQ(actual.labelItalic(), expected.labelItalic());
    EXPECT_EQ(actual.labelMinVisibleScale(), expected.labelMinVisibleScale());
    EXPECT_EQ(actual.labelMaxVisibleScale(), expected.labelMaxVisibleScale());
    EXPECT_EQ(actual.labelAllowOverlap(), expected.labelAllowOverlap());
    EXPECT_EQ(actual.labelPriority(), expected.labelPriority());
    EXPECT_EQ(actual.labelPriorityField(), expected.labelPriorityField());
    EXPECT_EQ(actual.labelAvoidObstacles(), expected.labelAvoidObstacles());
    EXPECT_EQ(actual.labelObstacleWeight(), expected.labelObstacleWeight());
    EXPECT_EQ(actual.labelMaxCandidatesPerFeature(), expected.labelMaxCandidatesPerFeature());
    EXPECT_EQ(actual.labelPlacementMode(), expected.labelPlacementMode());
    EXPECT_EQ(actual.labelOffsetX(), expected.labelOffsetX());
    EXPECT_EQ(actual.labelOffsetY(), expected.labelOffsetY());
    EXPECT_EQ(actual.labelRotationDegrees(), expected.labelRotationDegrees());
    EXPECT_EQ(actual.labelRepeatDistance(), expected.labelRepeatDistance());
}

// Expected name and canvas colour of one theme. The rows must stay in order of value, because a
// trace message below indexes the table by theme number and the list of names is compared in table
// order.
struct ThemeRow
{
    int value;
    const char* name;
    const char* canvas;
    bool dark;
};

// Expected drawing values for one theme and role. Within each theme the rows for roles 0, 5 and 7
// hold the same values, and so do those for roles 2 and 6. Roles 0 to 6 have names; role 7 lies
// just past them, and its rows show that such a value is styled like role 0.
struct StyleRow
{
    int theme;
    int role;
    const char* fill;
    const char* line;
    const char* point;
    // Lies between 0 and 255 in the rows. Roles 3 and 4 have 0 in each theme, yet their fill
    // colour is still compared and must match.
    int fillOpacity;
    float lineWidth;
    // Roles 2 and 6 are 3 larger than role 0 of the same theme, for example 9 against 6 in theme 0
    // and 11 against 8 in theme 4.
    float pointSize;
    // Roles 2 and 6 repeat their own line colour here. The other roles have #F59E0B, or #FFD166 in
    // the themes with dark label settings.
    const char* selectedLine;
    // This is 3.0 except for roles 2 and 6, where it is the row's line width plus 1: 2.2 gives 3.2
    // in theme 0, and 2.8 gives 3.8 in theme 4.
    float selectedLineWidth;
    // Chooses between two label presets: HighContrast when set, Modern otherwise. It is set for
    // themes 2, 5, 9 and 11. A dark canvas alone does not decide it: theme 6 has canvas #1B1B1B
    // and leaves it off.
    bool darkLabels;
};

// Expected text settings of one label preset. There is no column for the halo switch, because the
// expected styles turn the halo on for each preset.
struct LabelRow
{
    int value;
    const char* name;
    const char* fontFamily;
    float fontSize;
    const char* color;
    const char* haloColor;
    float haloWidth;
    bool bold;
};

// Expected drawing values of one geometry operation. The selected line colour and width have no
// columns here, since they are the same for each row and are passed as constants by the test.
struct OperationRow
{
    int value;
    const char* name;
    // Not used to build the expected style. It lets the test assert that no row has a selection
    // role, whose selected line would follow the row's own colour and width instead of the
    // constants.
    int role;
    const char* fill;
    const char* line;
    const char* point;
    int fillOpacity;
    float lineWidth;
    float pointSize;
};

// clang-format off
// value, name, canvas colour, dark
const ThemeRow kThemes[] = {
    { 0, "SoftProfessional", "#F7F9F8", false },
    { 1, "ClassicGIS", "#FFFFFF", false },
    { 2, "Dark", "#101418", true },
    { 3, "HighContrast", "#FFFFFF", false },
    { 4, "Presentation", "#F6F7FB", false },
    { 5, "Blueprint", "#0F2A44", true },
    { 6, "SatelliteOverlay", "#1B1B1B", false },
    { 7, "VintageMap", "#F8F2DE", false },
    { 8, "Pastel", "#FAFAFA", false },
    { 9, "MidnightBlue", "#08141D", true },
    { 10, "Monochrome", "#FFFFFF", false },
    { 11, "Neon", "#0B0B0B", true },
    { 12, "GoogleLight", "#F2F1EC", false },
    { 13, "ArcGISProModern", "#EEF4EF", false },
    { 14, "QGISGreen", "#E4F1D9", false },
    { 15, "GitHub", "#F6F8FA", false },
    { 16, "MaterialDesign", "#FAFAFA", false },
};

// theme, role, fill, line, point, fill opacity, line width, point size, selected line colour,
// selected line width, dark label settings
const StyleRow kThemeStyles[] = {
    { 0, 0, "#DDEBE7", "#6F8D88", "#E85D3D", 215, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 0, 1, "#E85D3D", "#8F2F20", "#E85D3D", 235, 1.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 0, 2, "#FFD166", "#A66A00", "#FFD166", 220, 2.2f, 9.0f, "#A66A00", 3.2f, false },
    { 0, 3, "#2F80ED", "#2F80ED", "#2F80ED", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 0, 4, "#E85D3D", "#E85D3D", "#E85D3D", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 0, 5, "#DDEBE7", "#6F8D88", "#E85D3D", 215, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 0, 6, "#FFD166", "#A66A00", "#FFD166", 220, 2.2f, 9.0f, "#A66A00", 3.2f, false },
    { 0, 7, "#DDEBE7", "#6F8D88", "#E85D3D", 215, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 1, 0, "#E8F0EA", "#7B8F88", "#D9534F", 220, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 1, 1, "#D9534F", "#6E1F1A", "#D9534F", 230, 1.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 1, 2, "#00AEEF", "#006F9E", "#00AEEF", 180, 2.4f, 9.0f, "#006F9E", 3.4f, false },
    { 1, 3, "#2E86DE", "#2E86DE", "#2E86DE", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 1, 4, "#E4572E", "#E4572E", "#E4572E", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 1, 5, "#E8F0EA", "#7B8F88", "#D9534F", 220, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 1, 6, "#00AEEF", "#006F9E", "#00AEEF", 180, 2.4f, 9.0f, "#006F9E", 3.4f, false },
    { 1, 7, "#E8F0EA", "#7B8F88", "#D9534F", 220, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 2, 0, "#1F2A2E", "#5F7F7A", "#FF6B4A", 225, 0.9f, 6.0f, "#FFD166", 3.0f, true },
    { 2, 1, "#FF6B4A", "#FFD0C2", "#FF6B4A", 230, 1.0f, 6.0f, "#FFD166", 3.0f, true },
    { 2, 2, "#FFD166", "#FFF3B0", "#FFD166", 210, 2.4f, 9.0f, "#FFF3B0", 3.4f, true },
    { 2, 3, "#4EA1FF", "#4EA1FF", "#4EA1FF", 0, 2.0f, 6.0f, "#FFD166", 3.0f, true },
    { 2, 4, "#FF8A5B", "#FF8A5B", "#FF8A5B", 0, 2.0f, 6.0f, "#FFD166", 3.0f, true },
    { 2, 5, "#1F2A2E", "#5F7F7A", "#FF6B4A", 225, 0.9f, 6.0f, "#FFD166", 3.0f, true },
    { 2, 6, "#FFD166", "#FFF3B0", "#FFD166", 210, 2.4f, 9.0f, "#FFF3B0", 3.4f, true },
    { 2, 7, "#1F2A2E", "#5F7F7A", "#FF6B4A", 225, 0.9f, 6.0f, "#FFD166", 3.0f, true },
    { 3, 0, "#FFFFFF", "#000000", "#FFCC00", 80, 1.4f, 7.0f, "#F59E0B", 3.0f, false },
    { 3, 1, "#FFCC00", "#000000", "#FFCC00", 255, 1.5f, 7.0f, "#F59E0B", 3.0f, false },
    { 3, 2, "#00FFFF", "#000000", "#00FFFF", 220, 2.6f, 10.0f, "#000000", 3.6f, false },
    { 3, 3, "#005BFF", "#005BFF", "#005BFF", 0, 2.5f, 7.0f, "#F59E0B", 3.0f, false },
    { 3, 4, "#FF00FF", "#FF00FF", "#FF00FF", 0, 2.5f, 7.0f, "#F59E0B", 3.0f, false },
    { 3, 5, "#FFFFFF", "#000000", "#FFCC00", 80, 1.4f, 7.0f, "#F59E0B", 3.0f, false },
    { 3, 6, "#00FFFF", "#000000", "#00FFFF", 220, 2.6f, 10.0f, "#000000", 3.6f, false },
    { 3, 7, "#FFFFFF", "#000000", "#FFCC00", 80, 1.4f, 7.0f, "#F59E0B", 3.0f, false },
    { 4, 0, "#D8F3DC", "#40916C", "#EF476F", 220, 1.2f, 8.0f, "#F59E0B", 3.0f, false },
    { 4, 1, "#EF476F", "#7F1D3A", "#EF476F", 235, 1.2f, 8.0f, "#F59E0B", 3.0f, false },
    { 4, 2, "#FFD166", "#8A5A00", "#FFD166", 220, 2.8f, 11.0f, "#8A5A00", 3.8f, false },
    { 4, 3, "#118AB2", "#118AB2", "#118AB2", 0, 2.8f, 8.0f, "#F59E0B", 3.0f, false },
    { 4, 4, "#FF8A5B", "#FF8A5B", "#FF8A5B", 0, 2.8f, 8.0f, "#F59E0B", 3.0f, false },
    { 4, 5, "#D8F3DC", "#40916C", "#EF476F", 220, 1.2f, 8.0f, "#F59E0B", 3.0f, false },
    { 4, 6, "#FFD166", "#8A5A00", "#FFD166", 220, 2.8f, 11.0f, "#8A5A00", 3.8f, false },
    { 4, 7, "#D8F3DC", "#40916C", "#EF476F", 220, 1.2f, 8.0f, "#F59E0B", 3.0f, false },
    { 5, 0, "#143E5E", "#6AB7FF", "#FFD166", 210, 1.0f, 6.0f, "#FFD166", 3.0f, true },
    { 5, 1, "#FFD166", "#8A5A00", "#FFD166", 255, 1.0f, 6.0f, "#FFD166", 3.0f, true },
    { 5, 2, "#FF595E", "#FFE1E3", "#FF595E", 230, 2.6f, 9.0f, "#FFE1E3", 3.6f, true },
    { 5, 3, "#7EC8FF", "#7EC8FF", "#7EC8FF", 0, 2.0f, 6.0f, "#FFD166", 3.0f, true },
    { 5, 4, "#7EC8FF", "#7EC8FF", "#7EC8FF", 0, 2.0f, 6.0f, "#FFD166", 3.0f, true },
    { 5, 5, "#143E5E", "#6AB7FF", "#FFD166", 210, 1.0f, 6.0f, "#FFD166", 3.0f, true },
    { 5, 6, "#FF595E", "#FFE1E3", "#FF595E", 230, 2.6f, 9.0f, "#FFE1E3", 3.6f, true },
    { 5, 7, "#143E5E", "#6AB7FF", "#FFD166", 210, 1.0f, 6.0f, "#FFD166", 3.0f, true },
    { 6, 0, "#FFFFFF", "#FFFFFF", "#FFD166", 8, 1.1f, 6.0f, "#F59E0B", 3.0f, false },
    { 6, 1, "#FFD166", "#7A4F00", "#FFD166", 255, 1.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 6, 2, "#FF9F1C", "#8A4B00", "#FF9F1C", 240, 2.6f, 9.0f, "#8A4B00", 3.6f, false },
    { 6, 3, "#00FFFF", "#00FFFF", "#00FFFF", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 6, 4, "#00FFFF", "#00FFFF", "#00FFFF", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 6, 5, "#FFFFFF", "#FFFFFF", "#FFD166", 8, 1.1f, 6.0f, "#F59E0B", 3.0f, false },
    { 6, 6, "#FF9F1C", "#8A4B00", "#FF9F1C", 240, 2.6f, 9.0f, "#8A4B00", 3.6f, false },
    { 6, 7, "#FFFFFF", "#FFFFFF", "#FFD166", 8, 1.1f, 6.0f, "#F59E0B", 3.0f, false },
    { 7, 0, "#EFE6C9", "#947E52", "#8B5E34", 230, 1.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 7, 1, "#8B5E34", "#4E3D2F", "#8B5E34", 230, 1.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 7, 2, "#B85C38", "#5A2E1C", "#B85C38", 220, 2.3f, 9.0f, "#5A2E1C", 3.3f, false },
    { 7, 3, "#7A6A45", "#7A6A45", "#7A6A45", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 7, 4, "#B85C38", "#B85C38", "#B85C38", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 7, 5, "#EFE6C9", "#947E52", "#8B5E34", 230, 1.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 7, 6, "#B85C38", "#5A2E1C", "#B85C38", 220, 2.3f, 9.0f, "#5A2E1C", 3.3f, false },
    { 7, 7, "#EFE6C9", "#947E52", "#8B5E34", 230, 1.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 8, 0, "#E8F4F0", "#95B8AF", "#F28C6A", 225, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 8, 1, "#F28C6A", "#A84C34", "#F28C6A", 230, 1.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 8, 2, "#7DCE82", "#2F7D36", "#7DCE82", 220, 2.3f, 9.0f, "#2F7D36", 3.3f, false },
    { 8, 3, "#74A9CF", "#74A9CF", "#74A9CF", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 8, 4, "#F28C6A", "#F28C6A", "#F28C6A", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 8, 5, "#E8F4F0", "#95B8AF", "#F28C6A", 225, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 8, 6, "#7DCE82", "#2F7D36", "#7DCE82", 220, 2.3f, 9.0f, "#2F7D36", 3.3f, false },
    { 8, 7, "#E8F4F0", "#95B8AF", "#F28C6A", 225, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 9, 0, "#112531", "#5B9FB2", "#FF8A5B", 230, 1.0f, 6.0f, "#FFD166", 3.0f, true },
    { 9, 1, "#FF8A5B", "#FFD0BF", "#FF8A5B", 235, 1.0f, 6.0f, "#FFD166", 3.0f, true },
    { 9, 2, "#49D6FF", "#D9F7FF", "#49D6FF", 220, 2.6f, 9.0f, "#D9F7FF", 3.6f, true },
    { 9, 3, "#49D6FF", "#49D6FF", "#49D6FF", 0, 2.0f, 6.0f, "#FFD166", 3.0f, true },
    { 9, 4, "#FF8A5B", "#FF8A5B", "#FF8A5B", 0, 2.0f, 6.0f, "#FFD166", 3.0f, true },
    { 9, 5, "#112531", "#5B9FB2", "#FF8A5B", 230, 1.0f, 6.0f, "#FFD166", 3.0f, true },
    { 9, 6, "#49D6FF", "#D9F7FF", "#49D6FF", 220, 2.6f, 9.0f, "#D9F7FF", 3.6f, true },
    { 9, 7, "#112531", "#5B9FB2", "#FF8A5B", 230, 1.0f, 6.0f, "#FFD166", 3.0f, true },
    { 10, 0, "#FFFFFF", "#000000", "#000000", 255, 1.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 10, 1, "#000000", "#000000", "#000000", 255, 1.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 10, 2, "#666666", "#000000", "#666666", 180, 2.4f, 9.0f, "#000000", 3.4f, false },
    { 10, 3, "#000000", "#000000", "#000000", 0, 1.4f, 6.0f, "#F59E0B", 3.0f, false },
    { 10, 4, "#000000", "#000000", "#000000", 0, 1.4f, 6.0f, "#F59E0B", 3.0f, false },
    { 10, 5, "#FFFFFF", "#000000", "#000000", 255, 1.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 10, 6, "#666666", "#000000", "#666666", 180, 2.4f, 9.0f, "#000000", 3.4f, false },
    { 10, 7, "#FFFFFF", "#000000", "#000000", 255, 1.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 11, 0, "#1B1B1B", "#00FFFF", "#00FF88", 230, 1.0f, 7.0f, "#FFD166", 3.0f, true },
    { 11, 1, "#00FF88", "#D5FFE8", "#00FF88", 255, 1.0f, 7.0f, "#FFD166", 3.0f, true },
    { 11, 2, "#FF00FF", "#FFD6FF", "#FF00FF", 230, 2.6f, 10.0f, "#FFD6FF", 3.6f, true },
    { 11, 3, "#00FFFF", "#00FFFF", "#00FFFF", 0, 2.3f, 7.0f, "#FFD166", 3.0f, true },
    { 11, 4, "#FF00FF", "#FF00FF", "#FF00FF", 0, 2.3f, 7.0f, "#FFD166", 3.0f, true },
    { 11, 5, "#1B1B1B", "#00FFFF", "#00FF88", 230, 1.0f, 7.0f, "#FFD166", 3.0f, true },
    { 11, 6, "#FF00FF", "#FFD6FF", "#FF00FF", 230, 2.6f, 10.0f, "#FFD6FF", 3.6f, true },
    { 11, 7, "#1B1B1B", "#00FFFF", "#00FF88", 230, 1.0f, 7.0f, "#FFD166", 3.0f, true },
    { 12, 0, "#F2F1EC", "#C9C9C9", "#EA4335", 235, 0.8f, 6.0f, "#F59E0B", 3.0f, false },
    { 12, 1, "#EA4335", "#A52714", "#EA4335", 230, 1.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 12, 2, "#4285F4", "#174EA6", "#4285F4", 220, 2.4f, 9.0f, "#174EA6", 3.4f, false },
    { 12, 3, "#FFFFFF", "#DADCE0", "#FFFFFF", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 12, 4, "#FBBC04", "#FBBC04", "#FBBC04", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 12, 5, "#F2F1EC", "#C9C9C9", "#EA4335", 235, 0.8f, 6.0f, "#F59E0B", 3.0f, false },
    { 12, 6, "#4285F4", "#174EA6", "#4285F4", 220, 2.4f, 9.0f, "#174EA6", 3.4f, false },
    { 12, 7, "#F2F1EC", "#C9C9C9", "#EA4335", 235, 0.8f, 6.0f, "#F59E0B", 3.0f, false },
    { 13, 0, "#EEF4EF", "#A3B2A4", "#C94F3D", 230, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 13, 1, "#C94F3D", "#7A241A", "#C94F3D", 230, 1.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 13, 2, "#00A2FF", "#005D92", "#00A2FF", 220, 2.4f, 9.0f, "#005D92", 3.4f, false },
    { 13, 3, "#00A2FF", "#00A2FF", "#00A2FF", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 13, 4, "#C94F3D", "#C94F3D", "#C94F3D", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 13, 5, "#EEF4EF", "#A3B2A4", "#C94F3D", 230, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 13, 6, "#00A2FF", "#005D92", "#00A2FF", 220, 2.4f, 9.0f, "#005D92", 3.4f, false },
    { 13, 7, "#EEF4EF", "#A3B2A4", "#C94F3D", 230, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 14, 0, "#E4F1D9", "#719C5A", "#D95F02", 230, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 14, 1, "#D95F02", "#7F3300", "#D95F02", 230, 1.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 14, 2, "#F3B600", "#8A6500", "#F3B600", 230, 2.4f, 9.0f, "#8A6500", 3.4f, false },
    { 14, 3, "#719C5A", "#719C5A", "#719C5A", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 14, 4, "#D95F02", "#D95F02", "#D95F02", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 14, 5, "#E4F1D9", "#719C5A", "#D95F02", 230, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 14, 6, "#F3B600", "#8A6500", "#F3B600", 230, 2.4f, 9.0f, "#8A6500", 3.4f, false },
    { 14, 7, "#E4F1D9", "#719C5A", "#D95F02", 230, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 15, 0, "#EAF2F8", "#8AA4B0", "#CF222E", 230, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 15, 1, "#CF222E", "#82071E", "#CF222E", 230, 1.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 15, 2, "#0969DA", "#033D8B", "#0969DA", 220, 2.4f, 9.0f, "#033D8B", 3.4f, false },
    { 15, 3, "#0969DA", "#0969DA", "#0969DA", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 15, 4, "#CF222E", "#CF222E", "#CF222E", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 15, 5, "#EAF2F8", "#8AA4B0", "#CF222E", 230, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 15, 6, "#0969DA", "#033D8B", "#0969DA", 220, 2.4f, 9.0f, "#033D8B", 3.4f, false },
    { 15, 7, "#EAF2F8", "#8AA4B0", "#CF222E", 230, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 16, 0, "#FAFAFA", "#79747E", "#6750A4", 230, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 16, 1, "#6750A4", "#3D2D67", "#6750A4", 230, 1.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 16, 2, "#FFB74D", "#8C5200", "#FFB74D", 220, 2.4f, 9.0f, "#8C5200", 3.4f, false },
    { 16, 3, "#6750A4", "#6750A4", "#6750A4", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 16, 4, "#625B71", "#625B71", "#625B71", 0, 2.0f, 6.0f, "#F59E0B", 3.0f, false },
    { 16, 5, "#FAFAFA", "#79747E", "#6750A4", 230, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
    { 16, 6, "#FFB74D", "#8C5200", "#FFB74D", 220, 2.4f, 9.0f, "#8C5200", 3.4f, false },
    { 16, 7, "#FAFAFA", "#79747E", "#6750A4", 230, 0.9f, 6.0f, "#F59E0B", 3.0f, false },
};

// value, name, font family, font size, label colour, halo colour, halo width, bold
const LabelRow kLabelPresets[] = {
    { 0, "Classic", "Segoe UI", 10.0f, "#222222", "#FFFFFF", 1.8f, false },
    { 1, "Cartographic", "Georgia", 10.0f, "#3A3A2A", "#FFF4D6", 2.0f, false },
    { 2, "Modern", "Inter", 10.0f, "#1F2933", "#FFFFFF", 1.8f, true },
    { 3, "HighContrast", "Segoe UI", 11.0f, "#000000", "#FFFFFF", 2.0f, true },
};

// value, name, role, fill, line, point, fill opacity, line width, point size (light theme)
const OperationRow kOperations[] = {
    { 0, "GetCrossingsLeftLine", 3, "#2F80ED", "#2F80ED", "#2F80ED", 0, 2.5f, 6.0f },
    { 1, "GetCrossingsRightLine", 4, "#EB5757", "#EB5757", "#EB5757", 0, 2.5f, 6.0f },
    { 2, "GetCrossingsIntersectionPoint", 1, "#F2C94C", "#6B4E00", "#F2C94C", 255, 1.0f, 7.0f },
    { 3, "FindDeleteLoopsValidPolygon", 5, "#27AE60", "#219653", "#27AE60", 46, 1.5f, 6.0f },
    { 4, "FindDeleteLoopsInvalidPolygon", 5, "#EB5757", "#EB5757", "#EB5757", 36, 1.5f, 6.0f },
    { 5, "FindDeleteLoopsResultPolygon", 5, "#00A676", "#00A676", "#00A676", 35, 2.0f, 6.0f },
};
// clang-format on

GisLayerStyle expectedLabelStyle(const LabelRow& row)
{
    // Starting from the default style means that what is not set below has to come back at its
    // default, drawing colours and showLabels included.
    GisLayerStyle style;
    style.setLabelFontFamily(q(row.fontFamily));
    style.setLabelFontSize(row.fontSize);
    style.setLabelColor(q(row.color));
    style.setLabelHaloColor(q(row.haloColor));
    style.setLabelHaloEnabled(true);
    style.setLabelHaloWidth(row.haloWidth);
    style.setLabelBold(row.bold);
    return style;
}

// A default style with the seven label settings of the preset a theme uses and
// the given drawing values.
GisLayerStyle expectedStyle(bool darkLabels, const char* fill, const char* line, const char* point,
    int fillOpacity, float lineWidth, float pointSize, const char* selectedLine, float selectedLineWidth)
{
    // Picks presets by array position: index 3 is HighContrast and index 2 is Modern. Reordering
    // kLabelPresets would change what the theme, shape type and operation tests expect.
    const LabelRow& labels = kLabelPresets[darkLabels ? 3 : 2];
    // Label field, label visibility, placement and the like stay at their defaults: a theme is
    // expected to decide how labels look, not whether they are shown.
    GisLayerStyle style;
    style.setLabelFontFamily(q(labels.fontFamily));
    style.setLabelFontSize(labels.fontSize);
    style.setLabelColor(q(labels.color));
    style.setLabelHaloColor(q(labels.haloColor));
    style.setLabelHaloEnabled(true);
    style.setLabelHaloWidth(labels.haloWidth);
    style.setLabelBold(labels.bold);
    style.setFillColor(q(fill));
    style.setLineColor(q(line));
    style.setPointColor(q(point));
    style.setFillOpacity(fillOpacity);
    style.setLineWidth(lineWidth);
    style.setPointSize(pointSize);
    style.setSelectedLineColor(q(selectedLine));
    style.setSelectedLineWidth(selectedLineWidth);
    return style;
}

// Unpacks a table row for the overload above. Theme and role are not passed on, since they only
// say which request the row belongs to and are not stored in the style.
GisLayerStyle expectedStyle(const StyleRow& row)
{
    return expectedStyle(row.darkLabels, row.fill, row.line, row.point, row.fillOpacity, row.lineWidth,
        row.pointSize, row.selectedLine, row.selectedLineWidth);
}

// Finds the row by arithmetic: theme 11 and role 0 give index 11 * 8 + 0 = 88. This holds only
// while the table is complete and sorted by theme, then role, with eight rows for each theme. The
// index is not range-checked, so callers must keep to themes 0 to 16 and roles 0 to 7.
const StyleRow& golden(int theme, int role)
{
    return kThemeStyles[theme * 8 + role];
}

TEST(GisDefaultSymbolStylesGolden, ThemesCanvasesAndNames)
{
    // Fixes the number of themes, which makes the 17 used further down the first value past the
    // end.
    ASSERT_EQ(std::size(kThemes), 17u);
    QStringList names;
    for (const ThemeRow& row : kThemes) {
        SCOPED_TRACE(row.name);
        const auto theme = static_cast<GisSymbolTheme>(row.value);
        names.append(q(row.name));
        EXPECT_EQ(Styles::canvasColor(theme), q(row.canvas));
        EXPECT_EQ(Styles::name(theme), q(row.name));
        // Round trip: the name a theme reports has to lead back to the same theme.
        EXPECT_EQ(Styles::findThemeByName(q(row.name)), theme);
    }
    // The names were gathered in table order, so this checks the order of the list as well as its
    // content.
    EXPECT_EQ(Styles::themeNames(), names);
    EXPECT_EQ(Styles::defaultTheme(), GisSymbolTheme::SoftProfessional);
    EXPECT_EQ(Styles::canvasColor(), q("#F7F9F8"));
    // Just past the end, just below the start, and far away: each falls back to the colour and the
    // name of SoftProfessional, so a bad value gives a usable result instead of an error.
    for (const int outside : { 17, -1, 1000 }) {
        EXPECT_EQ(Styles::canvasColor(static_cast<GisSymbolTheme>(outside)), q("#F7F9F8"));
        EXPECT_EQ(Styles::name(static_cast<GisSymbolTheme>(outside)), q("SoftProfessional"));
    }
}

TEST(GisDefaultSymbolStylesGolden, EveryThemeAndRole)
{
    // 17 themes by 8 roles make 136 rows. The check comes first and is fatal because golden
    // computes its index from this very layout.
    ASSERT_EQ(std::size(kThemeStyles), 17u * 8u);
    for (const StyleRow& row : kThemeStyles) {
        SCOPED_TRACE(testing::Message() << kThemes[row.theme].name << " role " << row.role);
        expectSameStyle(
            Styles::style(static_cast<GisSymbolTheme>(row.theme), static_cast<GisSymbolStyleRole>(row.role)),
            expectedStyle(row));
    }
    // Values outside the lists: a theme behaves as SoftProfessional, a role
    // as the area role.
    for (const int theme : { 17, -1 }) {
        // Goes through all eight roles to show that an unknown theme is replaced by theme 0 while
        // the requested role still takes effect.
        for (int role = 0; role < 8; ++role) {
            SCOPED_TRACE(testing::Message() << "theme " << theme << " role " << role);
            expectSameStyle(
                Styles::style(static_cast<GisSymbolTheme>(theme), static_cast<GisSymbolStyleRole>(role)),
                expectedStyle(golden(0, role)));
        }
    }
    // Neon is not the default theme, so this shows that an unknown role keeps the theme: the
    // expected row is 88, not row 0. The two differ in fill, for example, with #1B1B1B against
    // #DDEBE7.
    for (const int role : { -1, 99 }) {
        SCOPED_TRACE(role);
        expectSameStyle(Styles::style(GisSymbolTheme::Neon, static_cast<GisSymbolStyleRole>(role)),
            expectedStyle(golden(11, 0)));
    }
    // The overload that takes no theme has to give the rows of theme 0. The loop covers the seven
    // named roles.
    for (int role = 0; role < 7; ++role)
        expectSameStyle(Styles::style(static_cast<GisSymbolStyleRole>(role)), expectedStyle(golden(0, role)));
}

TEST(GisDefaultSymbolStylesGolden, LabelPresets)
{
    QStringList names;
    for (const LabelRow& row : kLabelPresets) {
        SCOPED_TRACE(row.name);
        const auto preset = static_cast<GisLabelPreset>(row.value);
        names.append(q(row.name));
        // Compares whole styles, so a preset that also changed a drawing colour or switched labels
        // on would fail here.
        expectSameStyle(Styles::labelStyle(preset), expectedLabelStyle(row));
        EXPECT_EQ(Styles::name(preset), q(row.name));
        EXPECT_EQ(Styles::findLabelPresetByName(q(row.name)), preset);
    }
    EXPECT_EQ(Styles::labelPresetNames(), names);
    // One below the first preset and one past the last. Both get the style and the name of
    // Classic, the preset with value 0.
    for (const int outside : { -1, 4 }) {
        expectSameStyle(
            Styles::labelStyle(static_cast<GisLabelPreset>(outside)), expectedLabelStyle(kLabelPresets[0]));
        EXPECT_EQ(Styles::name(static_cast<GisLabelPreset>(outside)), q("Classic"));
    }
}

TEST(GisDefaultSymbolStylesGolden, GeometryOperationStyles)
{
    QStringList names;
    for (const OperationRow& row : kOperations) {
        SCOPED_TRACE(row.name);
        const auto operation = static_cast<GisGeometryOperationStyle>(row.value);
        names.append(q(row.name));
        // The default theme is light and no operation row is a selection role.
        ASSERT_NE(row.role, 2);
        ASSERT_NE(row.role, 6);
        // Outside roles 2 and 6 a light theme uses #F59E0B and 3.0 for the selected line, so these
        // constants fit each row. The false asks for the Modern label settings.
        expectSameStyle(Styles::geometryOperationStyle(operation),
            expectedStyle(false, row.fill, row.line, row.point, row.fillOpacity, row.lineWidth, row.pointSize,
                "#F59E0B", 3.0f));
        EXPECT_EQ(Styles::name(operation), q(row.name));
    }
    EXPECT_EQ(Styles::geometryOperationStyleNames(), names);
    // The fallback here is the last entry, whereas themes and label presets fall back to their
    // first. 6 is the value just past the end of the table.
    for (const int outside : { 9, -1, 6 }) {
        SCOPED_TRACE(outside);
        // Compared with another call instead of a table row; the loop above has already checked
        // the result of that call against its row.
        expectSameStyle(Styles::geometryOperationStyle(static_cast<GisGeometryOperationStyle>(outside)),
            Styles::geometryOperationStyle(GisGeometryOperationStyle::FindDeleteLoopsResultPolygon));
        EXPECT_EQ(
            Styles::name(static_cast<GisGeometryOperationStyle>(outside)), q("FindDeleteLoopsResultPolygon"));
    }
}

TEST(GisDefaultSymbolStylesGolden, RoleNames)
{
    // The position in this list is the numeric value of the role, so it is also the key to the
    // role columns in the tables above: 1 is Point, 3 is LinePrimary and 5 is Polygon.
    const QStringList roles { q("Unknown"), q("Point"), q("SelectedPoint"), q("LinePrimary"),
        q("LineSecondary"), q("Polygon"), q("Selection") };
    EXPECT_EQ(Styles::roleNames(), roles);
    for (int role = 0; role < 7; ++role) {
        EXPECT_EQ(Styles::name(static_cast<GisSymbolStyleRole>(role)), roles.at(role));
        EXPECT_EQ(Styles::findRoleByName(roles.at(role)), static_cast<GisSymbolStyleRole>(role));
    }
    // Values outside the list are named Unknown, like role 0. This agrees with their style, which
    // also equals that of role 0.
    EXPECT_EQ(Styles::name(static_cast<GisSymbolStyleRole>(7)), q("Unknown"));
    EXPECT_EQ(Styles::name(static_cast<GisSymbolStyleRole>(-1)), q("Unknown"));
}

// A request is trimmed, case-folded and stripped of spaces, hyphens, underscores and slashes, and
// must then match a whole name. Tabs and line breaks go only at the ends, so a tab between
// Midnight and Blue finds nothing, while one before midnightblue does no harm. A request made of
// separators alone is left empty and matches nothing.
TEST(GisDefaultSymbolStylesLookup, MatchesAfterTrimmingFoldingAndSeparators)
{
    struct Case
    {
        const char* request;
        // No value means no match. Unlike the functions that take an enum, a lookup by name does
        // not fall back to the default theme, so the caller can tell that the name was unknown.
        std::optional<GisSymbolTheme> theme;
    };
    const Case cases[] = {
        { "  Midnight-Blue  ", GisSymbolTheme::MidnightBlue },
        { "midnight blue", GisSymbolTheme::MidnightBlue },
        { "MIDNIGHT_BLUE", GisSymbolTheme::MidnightBlue },
        { "midnight/blue", GisSymbolTheme::MidnightBlue },
        { "\tmidnightblue\n", GisSymbolTheme::MidnightBlue },
        { "m-i_d/n i g h t b l u e", GisSymbolTheme::MidnightBlue },
        { "high-contrast", GisSymbolTheme::HighContrast },
        { "High Contrast", GisSymbolTheme::HighContrast },
        { "HIGH_CONTRAST", GisSymbolTheme::HighContrast },
        { "high/contrast", GisSymbolTheme::HighContrast },
        { "arcgis pro modern", GisSymbolTheme::ArcGISProModern },
        // Case folding, not mere lower-casing: the long s folds to s.
        { "\xC5\xBF"
          "oft Professional",
            GisSymbolTheme::SoftProfessional },
        { "Midnight.Blue", std::nullopt },
        { "Midnight Blue 2", std::nullopt },
        { "Dark Mode", std::nullopt },
        { "Midnight\tBlue", std::nullopt },
        { "Midnight", std::nullopt },
        { "", std::nullopt },
        { "     ", std::nullopt },
        { "-_/ -", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(Styles::findThemeByName(q(c.request)), c.theme);
    }
    // HighContrast names both a theme and a label preset. Each lookup searches its own list, so
    // the same text gives a different enum here, and Dark, which is only a theme, finds no preset.
    EXPECT_EQ(Styles::findLabelPresetByName(q("High Contrast")), GisLabelPreset::HighContrast);
    EXPECT_EQ(Styles::findLabelPresetByName(q(" cartographic ")), GisLabelPreset::Cartographic);
    EXPECT_EQ(Styles::findLabelPresetByName(q("Dark")), std::nullopt);
    EXPECT_EQ(Styles::findRoleByName(q("selected point")), GisSymbolStyleRole::SelectedPoint);
    // A shared beginning is not enough, although both LinePrimary and LineSecondary start with
    // this word.
    EXPECT_EQ(Styles::findRoleByName(q("Line")), std::nullopt);
    EXPECT_EQ(Styles::findRoleByName(q("")), std::nullopt);
    // Shows the key itself: outer spaces, hyphen, underscore and slash are gone and the letters
    // are in lower case. The text need not name anything for this to work.
    EXPECT_EQ(Styles::normalizedName(q(" High-Contrast_Map/x ")), q("highcontrastmapx"));
}

// The shape types are given as plain numbers and cast, so their numeric codes are fixed along with
// the mapping. 1, 8, 11 and 18 lead to the Point role, 3 and 13 to LinePrimary, 5 and 15 to
// Polygon. The remaining values, -1 among them, end at role 0 instead of failing.
TEST(GisDefaultSymbolStylesLookup, ShapeTypesMapToRoles)
{
    struct Case
    {
        int shapeType;
        int role;
    };
    const Case cases[] = {
        { 0, 0 },
        { 1, 1 },
        { 8, 1 },
        { 11, 1 },
        { 18, 1 },
        { 3, 3 },
        { 13, 3 },
        { 5, 5 },
        { 15, 5 },
        { 2, 0 },
        { 31, 0 },
        { -1, 0 },
    };
    // Two themes with light label settings, 0 and 16, and two with dark ones, 5 and 11, so both
    // label presets are met.
    for (const int theme : { 0, 5, 11, 16 }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "theme " << theme << " shape type " << c.shapeType);
            expectSameStyle(Styles::styleForShapeType(
                                static_cast<GisSymbolTheme>(theme), static_cast<GisShapeType>(c.shapeType)),
                expectedStyle(golden(theme, c.role)));
            // The overload without a theme has to agree with theme 0, so it is compared only in
            // that round.
            if (theme == 0)
                expectSameStyle(Styles::styleForShapeType(static_cast<GisShapeType>(c.shapeType)),
                    expectedStyle(golden(0, c.role)));
        }
    }
}

TEST(GisDefaultSymbolStylesLookup, TryGetReplacesWholeStyleOrNothing)
{
    // Three fields are moved off the values a lookup would give: a drawing colour, the label field
    // and the label switch. They reveal a result that was merged into the old style as well as a
    // failed call that touched it.
    GisLayerStyle marked;
    marked.setFillColor(q("#123456"));
    marked.setLabelField(q("name"));
    marked.setShowLabels(true);

    GisLayerStyle out = marked;
    EXPECT_TRUE(Styles::tryGetStyle(q("Neon"), q("Line Primary"), out));
    // As out began as a copy of marked, full equality means that the label field and switch were
    // overwritten too.
    expectSameStyle(out, Styles::style(GisSymbolTheme::Neon, GisSymbolStyleRole::LinePrimary));

    // std::pair deduces const char* for both members, so literals of different lengths give one
    // type and fit into one list. The rows fail through an unknown role, an empty theme, an
    // unknown theme and an empty role: one valid half is not enough.
    for (const auto& [theme, role] : { std::pair { "Neon", "Line" }, std::pair { "", "Point" },
             std::pair { "Nope", "Point" }, std::pair { "Dark", "" } }) {
        SCOPED_TRACE(testing::Message() << theme << " / " << role);
        // Reset in each round, so that a change made in one round cannot carry over into the next.
        out = marked;
        EXPECT_FALSE(Styles::tryGetStyle(q(theme), q(role), out));
        expectSameStyle(out, marked);
    }

    out = marked;
    EXPECT_TRUE(Styles::tryGetLabelStyle(q("cartographic"), out));
    // This is the fill of a default style, not part of the preset. Finding it in place of the
    // marker #123456 shows that the whole style was replaced and not just its label settings.
    EXPECT_EQ(out.fillColor(), q("#C8D6D2"));
    EXPECT_EQ(out.labelFontFamily(), q("Georgia"));
    EXPECT_FALSE(out.showLabels());
    expectSameStyle(out, expectedLabelStyle(kLabelPresets[1]));

    out = marked;
    // An unknown and a blank name both fail. One comparison after the two calls is enough, because
    // neither may change out.
    EXPECT_FALSE(Styles::tryGetLabelStyle(q("Bold"), out));
    EXPECT_FALSE(Styles::tryGetLabelStyle(q(" "), out));
    expectSameStyle(out, marked);
}

} // namespace

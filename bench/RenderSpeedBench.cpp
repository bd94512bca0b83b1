// What a user waits for when a large polygon layer is drawn: a million small
// polygons (RenderSpeedDataset.h: about six times overdrawn, in random order,
// fields `cls`, `val` and `name`) from a GeoPackage and from a shapefile, in a
// 1920 x 1080 frame of the layer's extent grown to 16:9, with these styles:
//   fill_outline      one opaque fill and a 1 px outline (a layer style);
//   categorized       a categorized renderer on `cls`, ten opaque fills, no
//                     outline (a fully transparent line colour);
//   graduated         a graduated renderer of 7 manual ranges on `val`, a
//                     double that differs for every feature (as an area or
//                     a density does), opaque fills, no outline;
//   categorized_many  a categorized renderer on the text field `name` with
//                     100,000 categories, a fill of its own for each;
//   rule_based        5 rules on `val`, overlapping (the first that holds
//                     gives the style), opaque fills, no outline.
// Mapnik draws the first two only (a style of 100,000 rules is not how
// Mapnik is used); every style is drawn by the bare loop with the same
// classes.
//
// Files (the <format> of a case's name): gpkg and shp, the data set;
// gpkg4326, the GeoPackage converted to EPSG:4326, drawn in the same
// EPSG:3857 view, so that every vertex is reprojected; gpkg_far and
// gpkg_spread, the GeoPackage with the same rows and its last FID moved to
// 2,000,000,000, or every FID multiplied by 1,000 (the same picture, FIDs
// that are not a dense run); nc, nc_far and nc_big, North Carolina's 100
// counties in a GeoPackage with FIDs 1..100, with the last moved to
// 2,000,000,000, and with the last ten past 2^31 (fill_outline only: they
// have none of the data set's fields); gpkg_far_big and gpkg_ids, the
// GeoPackage with its last FID moved to 3,000,000,000 and with every FID a
// large id (5,000,000,000 + 37 x FID); pts50k and pts200k, 50,000 and
// 200,000 points on a 0.01 degree grid in EPSG:4326, 500 to a row, with
// FIDs 1..n, and their copies _neg (FIDs -2 .. -(n + 1)) and _ids (FIDs
// 5,000,000,000 + 37 x FID) (fill_outline only, drawn by the viewer alone:
// the bare loop draws polygons). Mapnik draws gpkg and shp only.
//
// Cases, named <family>/<format>/<style>; each is meant to run in a process
// of its own (bench/run-render-speed.sh does so), so that the peak resident
// size of a case is its own:
// - Frame_Viewer: a host of the C interface. A viewer made with
//   QuillmereViewer_Create(1920, 1080) is shown (it needs a display: run
//   under xvfb-run with a screen of at least 1920 x 1080) and left idle. The
//   timed region starts before QuillmereViewer_AddLayerFile; the host then
//   sets the view (QuillmereViewer_SetViewExtent; for gpkg4326 after
//   switching the view, which took the layer's EPSG:4326, back to EPSG:3857
//   with QuillmereViewer_SetCoordinateSystemPreset) and the style
//   (QuillmereViewer_SetLayerStyleJson, or SetLayerSymbolRendererJson, from
//   a text it writes before and drops after the call) and
//   pumps QuillmereViewer_ProcessEvents with 1 ms pauses, as a host's main
//   loop does. It ends inside the event callback, at the BusyChanged(0) of the
//   job whose commit made the current view's full frame (checked through
//   the viewer's test access: nothing of a newer generation is owed). Then a
//   pan by 10 % of the width (SetViewExtent) and a zoom x2 about the centre
//   (QuillmereViewer_ZoomIn) are timed the same way, each from the view
//   before it. The first frame is grabbed from the widget's framebuffer
//   (untimed) for the picture check.
// - Frame_BareLoop: one thread, plain OGR and QPainter: the dataset opened,
//   every feature read in file order (fields other than `cls` ignored) and
//   each polygon drawn antialiased into a 1920 x 1080 QImage, with the brush
//   and pen the viewer takes from the same style; then the pan drawn the
//   same way (all features read again, the painter clipping). For gpkg4326
//   each geometry is reprojected to EPSG:3857 with OGRGeometry::transform
//   (one transformation made beforehand) before it is drawn. Untimed, it
//   then draws the first view once more with each ring put through the
//   viewer's screen simplification (GisViewer::simplifyScreenPoints, 0.75
//   px), in record order: the reference of the picture check.
// - Frame_Mapnik: bench/mapnik_render_speed.py (python3-mapnik) in a child
//   process: map built and loaded, then rendered, for the first frame; the
//   pan and zoom rendered with the same map. Its own clocks time each view
//   (load included in the first); the child's processor time and its own
//   peak resident size (VmHWM) are reported.
// - Picture: the first frames of the three sides, as the other cases left
//   them, compared with the bare loop's: IoU of the coverage (pixels that
//   differ from the white background by more than 24 in a channel: the
//   faintest anti-aliased fringes do not count), mean colour difference
//   over the union (largest channel difference, 0..255) and the share of
//   that union differing by more than 48. The viewer's frame is also
//   compared with the reference (viewer_ref_*): the bare loop's order with
//   the viewer's ring shapes, so what differs there is how the viewer
//   stacks and places its features, not how it simplifies them;
//   ref_mean_diff is what the simplification alone changes.
//
// Counters: for the counties also layer_features and hit_in_extent (what
// QuillmereViewer_GetLayerFeatureCount and
// QuillmereViewer_HitTestFeatureCountInExtent over the layer's extent give
// after the first frame: every county there to be hit). add_layer_s: the
// wall seconds of QuillmereViewer_AddLayerFile alone. Further,
// <view>_s (wall seconds) and <view>_cpu_s (processor seconds of
// the whole process, every thread, getrusage) and <view>_cores (their
// ratio) for view first, pan and zoom; <view>_gl_cpu_s, the processor
// seconds of Mesa's software GL threads (llvmpipe-*, read from
// /proc/self/task/*/stat), which composite the shown widget and which a
// machine with a GPU does not pay, and <view>_cpu_nogl_s, the process's
// without them; peak_rss_MiB (VmHWM of the process
// at the end of its views, before any comparison); for the viewer also
// <view>_jobs (render jobs started until that frame), rss_idle_MiB (the
// shown viewer before the layer), rss_first_MiB (after the first frame),
// view_offset_px (how far the viewer's fitted view lies from the one the
// peers draw), hw_threads and affinity_cpus. The case's time is its first
// frame (manual time).
//
// Environment: QUILLMERE_RENDER_SPEED_FEATURES (polygon count, default
// 1,000,000), QUILLMERE_BENCH_DIR (where the data set is kept),
// QUILLMERE_RENDER_SPEED_FRAMES (where frames are written; default the data
// set's folder), QUILLMERE_PYTHON (default /usr/bin/python3),
// QUILLMERE_RENDER_SPEED_FIRST_ONLY (the viewer draws the first frame only:
// for a profile of it), QUILLMERE_RENDER_SPEED_WORKERS (the number of pool
// threads the viewer's jobs use instead of its own choice: 1 shows what a
// small machine waits for), QUILLMERE_RENDER_SPEED_READ_BUDGET_MB (the memory
// the viewer's layer reads may hold, in MiB, instead of its default: a lower
// one shows how a layer draws that does not fit).

#include "PeakMemory.h"
#include "RenderSpeedDataset.h"
#include "ScreenMapping.h"
#include "ShownViewerFrames.h"
#include "core/layers/GisLayerStyle.h"
#include "core/shapes/GisExtent.h"
#include "formats/gdal/GdalEnvironment.h"
#include "tests/viewer/GisViewerTestAccess.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropStyleJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace Quillmere::Bench::RenderSpeed;
using Quillmere::Bench::ScreenMapping;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropStyleJson;

// The files drawn: the data set as a GeoPackage and as a shapefile, the
// GeoPackage in EPSG:4326, the GeoPackage's two copies whose FIDs are not a
// dense run, and North Carolina's counties in three GeoPackages.
enum class Format
{
    GeoPackage,
    Shapefile,
    GeographicGeoPackage,
    GeoPackageFarFid,
    GeoPackageSpreadFids,
    Counties,
    CountiesFarFid,
    CountiesPastInt32,
    GeoPackageFarPastInt32,
    GeoPackageLargeIds,
    Points50k,
    Points50kNegative,
    Points50kLargeIds,
    Points200k,
    Points200kNegative,
    Points200kLargeIds
};
enum class Style
{
    FillOutline,
    Categorized,
    Graduated,
    CategorizedMany,
    RuleBased
};

constexpr std::array<Format, 16> kFormats = { Format::GeoPackage, Format::Shapefile,
    Format::GeographicGeoPackage, Format::GeoPackageFarFid, Format::GeoPackageSpreadFids, Format::Counties,
    Format::CountiesFarFid, Format::CountiesPastInt32, Format::GeoPackageFarPastInt32,
    Format::GeoPackageLargeIds, Format::Points50k, Format::Points50kNegative, Format::Points50kLargeIds,
    Format::Points200k, Format::Points200kNegative, Format::Points200kLargeIds };
constexpr std::array<Style, 5> kStyles
    = { Style::FillOutline, Style::Categorized, Style::Graduated, Style::CategorizedMany, Style::RuleBased };

const char* formatName(Format format)
{
    switch (format) {
    case Format::GeoPackage:
        return "gpkg";
    case Format::Shapefile:
        return "shp";
    case Format::GeographicGeoPackage:
        return "gpkg4326";
    case Format::GeoPackageFarFid:
        return "gpkg_far";
    case Format::GeoPackageSpreadFids:
        return "gpkg_spread";
    case Format::Counties:
        return "nc";
    case Format::CountiesFarFid:
        return "nc_far";
    case Format::CountiesPastInt32:
        return "nc_big";
    case Format::GeoPackageFarPastInt32:
        return "gpkg_far_big";
    case Format::GeoPackageLargeIds:
        return "gpkg_ids";
    case Format::Points50k:
        return "pts50k";
    case Format::Points50kNegative:
        return "pts50k_neg";
    case Format::Points50kLargeIds:
        return "pts50k_ids";
    case Format::Points200k:
        return "pts200k";
    case Format::Points200kNegative:
        return "pts200k_neg";
    case Format::Points200kLargeIds:
        return "pts200k_ids";
    }
    return "?";
}

bool isPoints(Format format)
{
    return format == Format::Points50k || format == Format::Points50kNegative
        || format == Format::Points50kLargeIds || format == Format::Points200k
        || format == Format::Points200kNegative || format == Format::Points200kLargeIds;
}

// The data of that format lies in another system than the view's.
bool reprojected(Format format)
{
    return format == Format::GeographicGeoPackage;
}

bool isCounties(Format format)
{
    return format == Format::Counties || format == Format::CountiesFarFid
        || format == Format::CountiesPastInt32;
}

const char* styleName(Style style)
{
    switch (style) {
    case Style::FillOutline:
        return "fill_outline";
    case Style::Categorized:
        return "categorized";
    case Style::Graduated:
        return "graduated";
    case Style::CategorizedMany:
        return "categorized_many";
    case Style::RuleBased:
        return "rule_based";
    }
    return "?";
}

// The counties have none of the data set's fields: they are drawn in one
// fill and outline.
bool drawsStyle(Format format, Style style)
{
    return (!isCounties(format) && !isPoints(format)) || style == Style::FillOutline;
}

// The files and styles Mapnik draws too.
bool mapnikDraws(Format format, Style style)
{
    return (format == Format::GeoPackage || format == Format::Shapefile)
        && (style == Style::FillOutline || style == Style::Categorized);
}

// A frame that takes longer than this is a fault of its own.
constexpr double kFrameTimeoutSeconds = 900.0;
// Colour differences above this count as a different colour.
constexpr int kColourTolerance = 48;
// A pixel is covered when a channel differs from the background by more:
// the faintest anti-aliased fringes, which the rasterizer rounds one way or
// the other with the direction a ring runs in, do not count.
constexpr int kCoverageTolerance = 24;
constexpr QRgb kBackground = 0xFFFFFFFF;

// ---- Styles, as the host hands them over -----------------------------------------

constexpr const char* kFillColour = "#8FB8DE";
constexpr const char* kOutlineColour = "#2F5C85";
// Qualitative colours, one per class.
constexpr std::array<const char*, kClassCount> kClassColours = { "#A6CEE3", "#1F78B4", "#B2DF8A", "#33A02C",
    "#FB9A99", "#E31A1C", "#FDBF6F", "#FF7F00", "#CAB2D6", "#6A3D9A" };
// No outline: a fully transparent line (#AARRGGBB), as a host says it.
constexpr const char* kNoLine = "#00000000";

QJsonObject fillOutlineStyle()
{
    return QJsonObject { { QStringLiteral("fillColor"), QLatin1String(kFillColour) },
        { QStringLiteral("fillOpacity"), 255 },
        { QStringLiteral("lineColor"), QLatin1String(kOutlineColour) },
        { QStringLiteral("lineWidth"), 1.0 } };
}

QJsonObject fillStyle(const QString& colour)
{
    return QJsonObject { { QStringLiteral("fillColor"), colour }, { QStringLiteral("fillOpacity"), 255 },
        { QStringLiteral("lineColor"), QLatin1String(kNoLine) }, { QStringLiteral("lineWidth"), 1.0 } };
}

QJsonObject classStyle(int value)
{
    return fillStyle(QLatin1String(kClassColours[std::size_t(value)]));
}

QJsonObject categorizedRenderer()
{
    QJsonArray categories;
    for (int value = 0; value < kClassCount; ++value) {
        categories.append(QJsonObject { { QStringLiteral("value"), value },
            { QStringLiteral("label"), QString::number(value) }, { QStringLiteral("enabled"), true },
            { QStringLiteral("style"), classStyle(value) } });
    }
    return QJsonObject { { QStringLiteral("type"), QStringLiteral("categorized") },
        { QStringLiteral("field"), QLatin1String(kClassField) },
        { QStringLiteral("defaultStyle"), classStyle(0) }, { QStringLiteral("categories"), categories } };
}

// The graduated style: 7 ranges of `val`, each [lower, upper) but the last,
// which holds its upper end; uneven, as manual breaks are.
constexpr std::array<double, 8> kRangeBreaks = { 0.0, 60.0, 150.0, 280.0, 450.0, 650.0, 850.0, kValueRange };
constexpr std::array<const char*, 7> kRangeColours
    = { "#FFFFCC", "#C7E9B4", "#7FCDBB", "#41B6C4", "#1D91C0", "#225EA8", "#0C2C84" };
// The default style's fill, for values no range or rule holds.
constexpr const char* kDefaultColour = "#969696";

QJsonObject graduatedRenderer()
{
    QJsonArray ranges;
    for (std::size_t i = 0; i + 1 < kRangeBreaks.size(); ++i) {
        ranges.append(QJsonObject { { QStringLiteral("lower"), kRangeBreaks[i] },
            { QStringLiteral("upper"), kRangeBreaks[i + 1] }, { QStringLiteral("lowerInclusive"), true },
            { QStringLiteral("upperInclusive"), i + 2 == kRangeBreaks.size() },
            { QStringLiteral("style"), fillStyle(QLatin1String(kRangeColours[i])) } });
    }
    return QJsonObject { { QStringLiteral("type"), QStringLiteral("graduated") },
        { QStringLiteral("field"), QLatin1String(kValueField) },
        { QStringLiteral("classificationMode"), QStringLiteral("manual") },
        { QStringLiteral("defaultStyle"), fillStyle(QLatin1String(kDefaultColour)) },
        { QStringLiteral("ranges"), ranges } };
}

// The rules on `val`, in order: the first that holds gives the style.
struct ValueRule
{
    const char* op;
    double value;
    const char* colour;
};
constexpr std::array<ValueRule, 5> kRules = { ValueRule { "lessThan", 100.0, "#D7191C" },
    ValueRule { "greaterOrEqual", 900.0, "#2C7BB6" }, ValueRule { "lessThan", 400.0, "#FDAE61" },
    ValueRule { "lessOrEqual", 650.0, "#FFFFBF" }, ValueRule { "greaterThan", 0.0, "#ABD9E9" } };

bool ruleHolds(const ValueRule& rule, double value)
{
    const std::string op(rule.op);
    if (op == "lessThan")
        return value < rule.value;
    if (op == "lessOrEqual")
        return value <= rule.value;
    if (op == "greaterThan")
        return value > rule.value;
    return value >= rule.value;
}

QJsonObject ruleBasedRenderer()
{
    QJsonArray rules;
    for (const ValueRule& rule : kRules) {
        rules.append(QJsonObject { { QStringLiteral("field"), QLatin1String(kValueField) },
            { QStringLiteral("operator"), QLatin1String(rule.op) }, { QStringLiteral("value"), rule.value },
            { QStringLiteral("style"), fillStyle(QLatin1String(rule.colour)) } });
    }
    return QJsonObject { { QStringLiteral("type"), QStringLiteral("rule-based") },
        { QStringLiteral("defaultStyle"), fillStyle(QLatin1String(kDefaultColour)) },
        { QStringLiteral("rules"), rules } };
}

// The fill of category `index` of `name`: colours spread so that
// neighbouring categories differ.
QString categoryColour(int index)
{
    const auto hash = std::uint32_t(index) * 2654435761u;
    return QColor::fromRgb(int(hash >> 24), int((hash >> 16) & 0xff), int((hash >> 8) & 0xff)).name();
}

// Category `index` of the 100,000-category renderer.
QJsonObject manyCategoriesEntry(int index)
{
    return QJsonObject { { QStringLiteral("value"), QString::fromStdString(categoryName(index)) },
        { QStringLiteral("style"), fillStyle(categoryColour(index)) } };
}

// The 100,000-category renderer with the categories given (hostText writes
// them in).
QJsonObject manyCategoriesRenderer(const QJsonArray& categories)
{
    return QJsonObject { { QStringLiteral("type"), QStringLiteral("categorized") },
        { QStringLiteral("field"), QLatin1String(kNameField) },
        { QStringLiteral("defaultStyle"), fillStyle(QLatin1String(kDefaultColour)) },
        { QStringLiteral("categories"), categories } };
}

// What the host hands to the viewer for a style (a layer style for
// fill_outline, else a renderer).
QJsonObject styleDocument(Style style)
{
    switch (style) {
    case Style::FillOutline:
        return fillOutlineStyle();
    case Style::Categorized:
        return categorizedRenderer();
    case Style::Graduated:
        return graduatedRenderer();
    case Style::CategorizedMany: {
        QJsonArray categories;
        for (int index = 0; index < kNameCategories; ++index)
            categories.append(manyCategoriesEntry(index));
        return manyCategoriesRenderer(categories);
    }
    case Style::RuleBased:
        return ruleBasedRenderer();
    }
    return {};
}

std::wstring wide(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)).toStdWString();
}

// The text a host hands to the viewer for a style. The 100,000-category
// renderer is written straight as wide text, a category at a time, the way a
// C host writes its JSON: built as a Qt document first (styleDocument), the
// document, its UTF-8 and UTF-16 forms and the wide copy would lie in memory
// at once, and the process's high-water mark would rise by some 90 MB before
// the viewer saw any of it. The text is that document's compact form.
std::wstring hostText(Style style)
{
    if (style != Style::CategorizedMany)
        return wide(styleDocument(style));
    const auto append
        = [](std::wstring& text, const QByteArray& ascii) { text.append(ascii.cbegin(), ascii.cend()); };
    const auto compact
        = [](const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); };
    // The renderer without categories, cut where they go.
    const QByteArray shell = compact(manyCategoriesRenderer(QJsonArray()));
    constexpr QByteArrayView kEmpty = "\"categories\":[]";
    const qsizetype at = shell.indexOf(kEmpty) + kEmpty.size() - 1;
    std::wstring text;
    text.reserve(std::size_t(kNameCategories) * 110);
    append(text, shell.left(at));
    for (int index = 0; index < kNameCategories; ++index) {
        if (index > 0)
            text.push_back(L',');
        append(text, compact(manyCategoriesEntry(index)));
    }
    append(text, shell.mid(at));
    return text;
}

// The brush and pen the viewer draws a style with, for the peers.
struct Look
{
    QColor fill;
    QPen pen;
    bool outline = false;
};

Look lookOf(const QJsonObject& styleJson)
{
    const GisLayerStyle style = InteropStyleJson::styleFromJson(styleJson, GisLayerStyle());
    Look look;
    look.fill = GisViewer::polygonFillColor(style);
    look.pen = GisViewer::makeLinePen(style);
    look.outline = look.pen.color().alpha() > 0;
    return look;
}

// The looks the bare loop draws a style with, and which of them draws a
// feature (from the one field the style reads).
struct StyleLooks
{
    std::vector<Look> looks;
    // The field read, or -1 (fill_outline).
    const char* field = nullptr;
    // Categories of `name` by their text (categorized_many).
    QHash<QByteArray, int> categories;
    int defaultLook = 0;
};

StyleLooks styleLooks(Style style)
{
    StyleLooks result;
    switch (style) {
    case Style::FillOutline:
        result.looks.push_back(lookOf(fillOutlineStyle()));
        break;
    case Style::Categorized:
        for (int value = 0; value < kClassCount; ++value)
            result.looks.push_back(lookOf(classStyle(value)));
        result.field = kClassField;
        break;
    case Style::Graduated:
        for (const char* colour : kRangeColours)
            result.looks.push_back(lookOf(fillStyle(QLatin1String(colour))));
        result.field = kValueField;
        break;
    case Style::RuleBased:
        for (const ValueRule& rule : kRules)
            result.looks.push_back(lookOf(fillStyle(QLatin1String(rule.colour))));
        result.field = kValueField;
        break;
    case Style::CategorizedMany:
        result.looks.reserve(kNameCategories);
        for (int index = 0; index < kNameCategories; ++index) {
            result.looks.push_back(lookOf(fillStyle(categoryColour(index))));
            result.categories.insert(QByteArray::fromStdString(categoryName(index)), index);
        }
        result.field = kNameField;
        break;
    }
    result.defaultLook = int(result.looks.size());
    result.looks.push_back(lookOf(fillStyle(QLatin1String(kDefaultColour))));
    if (style == Style::Categorized)
        result.defaultLook = 0;
    return result;
}

// The look of a feature whose field (index `field` of its definition) holds
// that, as the viewer's renderer decides it.
int lookOfFeature(const StyleLooks& styles, Style style, const OGRFeature& feature, int field)
{
    switch (style) {
    case Style::FillOutline:
        return 0;
    case Style::Categorized: {
        const int value = feature.GetFieldAsInteger(field);
        return value >= 0 && value < kClassCount ? value : styles.defaultLook;
    }
    case Style::Graduated: {
        if (!feature.IsFieldSetAndNotNull(field))
            return styles.defaultLook;
        const double value = feature.GetFieldAsDouble(field);
        for (std::size_t i = 0; i + 1 < kRangeBreaks.size(); ++i) {
            if (value >= kRangeBreaks[i]
                && (value < kRangeBreaks[i + 1]
                    || (i + 2 == kRangeBreaks.size() && value == kRangeBreaks[i + 1])))
                return int(i);
        }
        return styles.defaultLook;
    }
    case Style::RuleBased: {
        if (!feature.IsFieldSetAndNotNull(field))
            return styles.defaultLook;
        const double value = feature.GetFieldAsDouble(field);
        for (std::size_t i = 0; i < kRules.size(); ++i) {
            if (ruleHolds(kRules[i], value))
                return int(i);
        }
        return styles.defaultLook;
    }
    case Style::CategorizedMany:
        return styles.categories.value(QByteArray(feature.GetFieldAsString(field)), styles.defaultLook);
    }
    return styles.defaultLook;
}

// ---- Clocks and memory ----------------------------------------------------------------

// Processor time of each of the process's threads that Mesa's software GL
// (llvmpipe) runs, by thread id, in clock ticks.
std::vector<std::pair<long, long long>> glThreadTicks()
{
    std::vector<std::pair<long, long long>> ticks;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& name : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(name + QStringLiteral("/stat")));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // "tid (comm) state ...": the name may hold blanks and brackets, so
        // the fields are counted from the last ')'.
        const QByteArray stat = file.readAll();
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < open || !stat.mid(open + 1, close - open - 1).startsWith("llvmpipe-"))
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        // utime and stime are fields 14 and 15 of the line, 12 and 13 after
        // the name.
        if (fields.size() < 13)
            continue;
        ticks.emplace_back(name.toLong(), fields.at(11).toLongLong() + fields.at(12).toLongLong());
    }
    return ticks;
}

struct Sample
{
    double wall = 0.0;
    double cpu = 0.0;
    std::vector<std::pair<long, long long>> glTicks;
};

// A sample of the clocks; of the GL threads too with withGl (reading every
// thread's statistics takes far longer than a look at the clock: only the
// ends of a span take it, not the host's loop).
Sample sampleNow(bool withGl = false)
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return { double(now.tv_sec) + double(now.tv_nsec) * 1e-9,
        seconds(usage.ru_utime) + seconds(usage.ru_stime),
        withGl ? glThreadTicks() : std::vector<std::pair<long, long long>>() };
}

// Processor seconds the GL threads spent between two samples (a thread
// that was not there at the start counts from nothing).
double glSeconds(const Sample& start, const Sample& end)
{
    long long ticks = 0;
    for (const auto& [thread, spent] : end.glTicks) {
        long long before = 0;
        for (const auto& [startThread, startSpent] : start.glTicks) {
            if (startThread == thread)
                before = startSpent;
        }
        ticks += std::max(spent - before, 0LL);
    }
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

void reportSpan(benchmark::State& state, const std::string& view, const Sample& start, const Sample& end)
{
    const double wall = end.wall - start.wall;
    const double cpu = end.cpu - start.cpu;
    const double gl = glSeconds(start, end);
    state.counters[view + "_s"] = wall;
    state.counters[view + "_cpu_s"] = cpu;
    state.counters[view + "_cores"] = wall > 0.0 ? cpu / wall : 0.0;
    state.counters[view + "_gl_cpu_s"] = gl;
    state.counters[view + "_cpu_nogl_s"] = cpu - gl;
}

int affinityCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// ---- Files -------------------------------------------------------------------------------

// What a case draws: the file, its layer as OGR names it, the union of its
// features' bounds and their count. The files are written on first use.
struct Source
{
    QString path;
    QString layer;
    GisExtent extent;
    int count = 0;
};

Source sourceOf(Format format)
{
    if (isCounties(format)) {
        const Counties layout = format == Format::Counties ? Counties::Dense
            : format == Format::CountiesFarFid             ? Counties::OneFar
                                                           : Counties::PastInt32;
        const QString path = countiesGeoPackage(layout);
        return { path, QString::fromLatin1(kCountiesLayer), layerExtentOf(path), kCountyCount };
    }
    if (isPoints(format)) {
        const int count = format == Format::Points50k || format == Format::Points50kNegative
                || format == Format::Points50kLargeIds
            ? 50000
            : 200000;
        const PointFids layout = format == Format::Points50k || format == Format::Points200k
            ? PointFids::Dense
            : format == Format::Points50kNegative || format == Format::Points200kNegative
            ? PointFids::Negative
            : PointFids::LargeIds;
        const QString path = pointsGeoPackage(count, layout);
        return { path, QString::fromLatin1(kPointsLayer), layerExtentOf(path), count };
    }
    const Dataset data = dataset();
    Source source { data.geoPackage, QString::fromLatin1(kLayerName), data.layerExtent, data.count };
    switch (format) {
    case Format::Shapefile:
        source.path = data.shapefile;
        source.layer = data.shapefileLayerName();
        break;
    case Format::GeographicGeoPackage:
        source.path = geographicGeoPackage(data);
        break;
    case Format::GeoPackageFarFid:
        source.path = sparseGeoPackage(data, SparseFids::OneFar);
        break;
    case Format::GeoPackageSpreadFids:
        source.path = sparseGeoPackage(data, SparseFids::TimesThousand);
        break;
    case Format::GeoPackageFarPastInt32:
        source.path = idGeoPackage(data, IdFids::OnePastInt32);
        break;
    case Format::GeoPackageLargeIds:
        source.path = idGeoPackage(data, IdFids::LargeIds);
        break;
    default:
        break;
    }
    return source;
}

QDir framesFolder()
{
    if (!qEnvironmentVariableIsSet("QUILLMERE_RENDER_SPEED_FRAMES"))
        return cacheFolder();
    const QDir folder(qEnvironmentVariable("QUILLMERE_RENDER_SPEED_FRAMES"));
    QDir().mkpath(folder.path());
    return folder;
}

QString framePath(const char* side, Format format, Style style)
{
    return framesFolder().filePath(QStringLiteral("frame-%1-%2-%3-%4.png")
                                       .arg(QLatin1String(side), QLatin1String(formatName(format)),
                                           QLatin1String(styleName(style)), QString::number(featureCount())));
}

// ---- The viewer through the C interface -------------------------------------------

struct ViewerHost
{
    QuillmereViewerHandle handle = nullptr;
    GisViewer* viewer = nullptr;
    int jobsStarted = 0;
    bool waiting = false;
    bool done = false;
    Sample end;

    // The frame of the current view is complete and nothing newer is owed:
    // the busy signal that ends a job is emitted after its commit.
    bool currentFrameComplete() const { return Quillmere::Bench::currentFrameComplete(*viewer); }
};

void onViewerEvent(const QuillmereViewerEventData* data, const wchar_t*, void* user)
{
    auto* host = static_cast<ViewerHost*>(user);
    if (Quillmere::Bench::jobEndedWithAwaitedFrame(
            *data, *host->viewer, host->waiting && !host->done, host->jobsStarted)) {
        host->end = sampleNow(true);
        host->done = true;
    }
}

void pause(long microseconds)
{
    const timespec pause { 0, microseconds * 1000 };
    nanosleep(&pause, nullptr);
}

// Pumps the host's loop until the frame is done; false on time-out.
bool waitForFrame(ViewerHost& host)
{
    const double deadline = sampleNow().wall + kFrameTimeoutSeconds;
    while (!host.done) {
        QuillmereViewer_ProcessEvents();
        if (host.done)
            break;
        if (sampleNow().wall > deadline)
            return false;
        pause(1000);
    }
    host.waiting = false;
    return true;
}

// Runs a change of the view and times it to its full frame.
bool timeFrame(
    benchmark::State& state, ViewerHost& host, const std::string& view, const std::function<void()>& change)
{
    host.jobsStarted = 0;
    host.done = false;
    host.waiting = true;
    const Sample start = sampleNow(true);
    change();
    if (!waitForFrame(host)) {
        state.SkipWithError(("no full frame for the " + view + " within the time-out").c_str());
        return false;
    }
    reportSpan(state, view, start, host.end);
    state.counters[view + "_jobs"] = host.jobsStarted;
    return true;
}

// Pumps events for a while and until no render runs or is owed.
void settle(ViewerHost& host, double minimumSeconds)
{
    Quillmere::Bench::settleViewer(*host.viewer, minimumSeconds);
}

double viewOffsetPixels(QuillmereViewerHandle handle, const GisExtent& expected)
{
    double extent[4] = {};
    if (!QuillmereViewer_GetViewExtent(handle, extent))
        return -1.0;
    const double unitsPerPixel = expected.width() / kWidth;
    return std::max({ std::abs(extent[0] - expected.xMin()), std::abs(extent[1] - expected.yMin()),
               std::abs(extent[2] - expected.xMax()), std::abs(extent[3] - expected.yMax()) })
        / unitsPerPixel;
}

void Frame_Viewer(benchmark::State& state, Format format, Style style)
{
    const Source source = sourceOf(format);
    const GisExtent first = fullView(source.extent);
    const GisExtent pan = pannedView(first);
    const std::wstring path = source.path.toStdWString();

    for (auto _ : state) {
        ViewerHost host;
        host.handle = QuillmereViewer_Create(kWidth, kHeight);
        host.viewer = InteropBridge::viewerFrom(host.handle);
        if (host.viewer == nullptr) {
            state.SkipWithError("the C interface made no viewer");
            break;
        }
        if (const int workers = qEnvironmentVariableIntValue("QUILLMERE_RENDER_SPEED_WORKERS"); workers > 0)
            GisViewerTestAccess::setRenderWorkerCount(*host.viewer, workers);
        if (const int budget = qEnvironmentVariableIntValue("QUILLMERE_RENDER_SPEED_READ_BUDGET_MB");
            budget > 0)
            GisViewer::setLayerReadMemoryBudget(qint64(budget) << 20);
        QuillmereViewer_SetMapBackgroundColor(host.handle, kBackground);
        QuillmereViewer_SetEventCallback(host.handle, &onViewerEvent, &host);
        QuillmereViewer_Show(host.handle);
        settle(host, 1.0);
        if (host.viewer->width() != kWidth || host.viewer->height() != kHeight || !host.viewer->isVisible()) {
            state.SkipWithError(
                "the viewer is not shown at 1920 x 1080 (run under xvfb-run with a large screen)");
            QuillmereViewer_Destroy(host.handle);
            break;
        }

        // What the shown, empty viewer holds already (the GL context and
        // the pool threads), for what the layer adds to it.
        state.counters["rss_idle_MiB"] = Quillmere::Bench::memoryMiB("VmHWM:");
        // The host's text, dropped once the viewer has taken the style.
        std::wstring styleText = hostText(style);
        bool ok = timeFrame(state, host, "first", [&] {
            // The open alone, within the first frame's time.
            const double opening = sampleNow().wall;
            QuillmereViewer_AddLayerFile(host.handle, path.c_str());
            state.counters["add_layer_s"] = sampleNow().wall - opening;
            // The view took the layer's system; the map is a Web Mercator
            // one all the same.
            if (reprojected(format))
                QuillmereViewer_SetCoordinateSystemPreset(host.handle, L"epsg:3857");
            QuillmereViewer_SetViewExtent(
                host.handle, first.xMin(), first.yMin(), first.xMax(), first.yMax());
            if (style == Style::FillOutline)
                QuillmereViewer_SetLayerStyleJson(host.handle, 0, styleText.c_str());
            else
                QuillmereViewer_SetLayerSymbolRendererJson(host.handle, 0, styleText.c_str());
            std::wstring().swap(styleText);
        });
        if (ok) {
            state.SetIterationTime(state.counters["first_s"]);
            state.counters["rss_first_MiB"] = Quillmere::Bench::memoryMiB("VmHWM:");
            state.counters["view_offset_px"] = viewOffsetPixels(host.handle, first);
            const QImage frame = host.viewer->grabFramebuffer();
            frame.save(framePath("viewer", format, style));
            settle(host, 0.2);
            // Whether every feature is there to be hit, as a host counts
            // them (for the counties only: a million hits would weigh on the
            // process's peak memory).
            if (isCounties(format)) {
                state.counters["layer_features"] = QuillmereViewer_GetLayerFeatureCount(host.handle, 0);
                state.counters["hit_in_extent"] = QuillmereViewer_HitTestFeatureCountInExtent(host.handle,
                    source.extent.xMin(), source.extent.yMin(), source.extent.xMax(), source.extent.yMax());
            }
        }
        // A profile of the first frame alone stops here.
        ok = ok && !qEnvironmentVariableIsSet("QUILLMERE_RENDER_SPEED_FIRST_ONLY");
        ok = ok && timeFrame(state, host, "pan", [&] {
            QuillmereViewer_SetViewExtent(host.handle, pan.xMin(), pan.yMin(), pan.xMax(), pan.yMax());
        });
        ok = ok && timeFrame(state, host, "zoom", [&] { QuillmereViewer_ZoomIn(host.handle, 2.0); });
        if (ok) {
            state.counters["peak_rss_MiB"] = Quillmere::Bench::memoryMiB("VmHWM:");
            // What the layer and its drawing added to the shown, empty viewer
            // (the host's text of its style counts while the viewer takes it).
            state.counters["peak_over_idle_MiB"]
                = state.counters["peak_rss_MiB"] - state.counters["rss_idle_MiB"];
        }
        QuillmereViewer_SetEventCallback(host.handle, nullptr, nullptr);
        QuillmereViewer_Destroy(host.handle);
    }
    state.counters["hw_threads"] = double(std::thread::hardware_concurrency());
    state.counters["forced_workers"] = qEnvironmentVariableIntValue("QUILLMERE_RENDER_SPEED_WORKERS");
    state.counters["read_budget_MiB"] = double(GisViewer::layerReadMemoryBudget() >> 20);
    state.counters["affinity_cpus"] = affinityCpus();
    state.counters["features"] = source.count;
    state.SetLabel(std::string(formatName(format)) + ", " + styleName(style));
}

// ---- The bare loop --------------------------------------------------------------------

// The screen simplification the viewer applies to polygon rings (pixels).
constexpr double kViewerRingTolerance = 0.75;

// With simplify, each ring goes through the viewer's own screen
// simplification first: the reference that tells the viewer's shapes from
// its stacking.
// The looks are made by the caller, outside the time: a loop of its own
// would have them as constants. With reproject, each geometry is converted
// to EPSG:3857 first, by one transformation from the layer's own system.
void drawBare(const QString& path, const QString& layer, Style style, const StyleLooks& styles,
    const GisExtent& view, QImage& image, bool reproject, bool simplify = false)
{
    GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
        GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
    OGRLayer* ogrLayer = dataset ? dataset->GetLayerByName(layer.toUtf8().constData()) : nullptr;
    if (ogrLayer == nullptr)
        fail(QStringLiteral("OGR does not open %1").arg(path));
    const OGRFeatureDefn* definition = ogrLayer->GetLayerDefn();
    const int styleField = styles.field != nullptr ? definition->GetFieldIndex(styles.field) : -1;
    // Only the field the loop reads is parsed.
    std::vector<const char*> ignored;
    for (int i = 0; i < definition->GetFieldCount(); ++i) {
        if (i != styleField)
            ignored.push_back(definition->GetFieldDefn(i)->GetNameRef());
    }
    ignored.push_back(nullptr);
    ogrLayer->SetIgnoredFields(ignored.data());
    std::unique_ptr<OGRCoordinateTransformation, decltype(&OGRCoordinateTransformation::DestroyCT)>
        toMercator(nullptr, &OGRCoordinateTransformation::DestroyCT);
    if (reproject) {
        OGRSpatialReference mercator;
        mercator.importFromEPSG(3857);
        mercator.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        OGRSpatialReference own(*ogrLayer->GetSpatialRef());
        own.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        toMercator.reset(OGRCreateCoordinateTransformation(&own, &mercator));
        if (!toMercator)
            fail(QStringLiteral("OGR cannot convert %1 to EPSG:3857").arg(path));
    }

    const auto mapping = ScreenMapping::fitted(view, kWidth, kHeight);
    image.fill(kBackground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    int current = -1;
    QPolygonF ring;
    ogrLayer->ResetReading();
    for (;;) {
        OGRFeatureUniquePtr feature(ogrLayer->GetNextFeature());
        if (!feature)
            break;
        OGRGeometry* geometry = feature->GetGeometryRef();
        const OGRwkbGeometryType type
            = geometry != nullptr ? wkbFlatten(geometry->getGeometryType()) : wkbNone;
        if (type != wkbPolygon && type != wkbMultiPolygon)
            continue;
        if (toMercator && geometry->transform(toMercator.get()) != OGRERR_NONE)
            continue;
        const int look = lookOfFeature(styles, style, *feature, styleField);
        if (look != current) {
            const Look& chosen = styles.looks[std::size_t(look)];
            painter.setBrush(chosen.fill);
            if (chosen.outline)
                painter.setPen(chosen.pen);
            else
                painter.setPen(Qt::NoPen);
            current = look;
        }
        const OGRPolygon* polygon = type == wkbPolygon ? geometry->toPolygon() : nullptr;
        if (polygon != nullptr && polygon->getNumInteriorRings() == 0) {
            mapping.screenRing(*polygon->getExteriorRing(), ring);
            if (simplify)
                ring = GisViewer::simplifyScreenPoints(ring, kViewerRingTolerance, true);
            painter.drawPolygon(ring, Qt::WindingFill);
            continue;
        }
        // Rings of a polygon with holes, or of every polygon of a
        // multipolygon (the counties), as one path.
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        const auto addRings = [&](const OGRPolygon& each) {
            for (const OGRLinearRing* part : each) {
                mapping.screenRing(*part, ring);
                if (simplify)
                    ring = GisViewer::simplifyScreenPoints(ring, kViewerRingTolerance, true);
                path.addPolygon(ring);
                path.closeSubpath();
            }
        };
        if (polygon != nullptr) {
            addRings(*polygon);
        } else {
            for (const OGRPolygon* each : *geometry->toMultiPolygon())
                addRings(*each);
        }
        painter.drawPath(path);
    }
}

void Frame_BareLoop(benchmark::State& state, Format format, Style style)
{
    const Source source = sourceOf(format);
    const GisExtent first = fullView(source.extent);
    const QString& path = source.path;
    const QString& layer = source.layer;
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    const StyleLooks styles = styleLooks(style);
    for (auto _ : state) {
        const Sample start = sampleNow(true);
        drawBare(path, layer, style, styles, first, image, reprojected(format));
        const Sample drawn = sampleNow(true);
        reportSpan(state, "first", start, drawn);
        state.SetIterationTime(drawn.wall - start.wall);
        image.save(framePath("bare", format, style));
        const Sample panStart = sampleNow(true);
        drawBare(path, layer, style, styles, pannedView(first), image, reprojected(format));
        reportSpan(state, "pan", panStart, sampleNow(true));
        state.counters["peak_rss_MiB"] = Quillmere::Bench::memoryMiB("VmHWM:");
        drawBare(path, layer, style, styles, first, image, reprojected(format), true);
        image.save(framePath("reference", format, style));
    }
    state.counters["features"] = source.count;
    state.SetLabel(std::string(formatName(format)) + ", " + styleName(style));
}

// ---- Mapnik in a child process ----------------------------------------------------

QString mapnikScript()
{
    return QDir::cleanPath(QStringLiteral(QUILLMERE_TEST_DATA_DIR "/../../bench/mapnik_render_speed.py"));
}

// Runs a program and gives its exit status (-1 when it did not run) and what
// it wrote to its standard output.
int runProgram(const std::vector<std::string>& arguments, std::string& output)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, std::size_t(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

QJsonObject mapnikRule(const Look& look, int value)
{
    QJsonObject rule { { QStringLiteral("value"), value < 0 ? QJsonValue() : QJsonValue(value) },
        { QStringLiteral("fill"), QColor(look.fill.rgb()).name() },
        { QStringLiteral("fill_opacity"), look.fill.alphaF() } };
    if (look.outline) {
        rule.insert(QStringLiteral("stroke"), QColor(look.pen.color().rgb()).name());
        rule.insert(QStringLiteral("stroke_width"), look.pen.widthF());
    }
    return rule;
}

QString extentText(const GisExtent& extent)
{
    return QStringLiteral("%1,%2,%3,%4")
        .arg(extent.xMin(), 0, 'g', 17)
        .arg(extent.yMin(), 0, 'g', 17)
        .arg(extent.xMax(), 0, 'g', 17)
        .arg(extent.yMax(), 0, 'g', 17);
}

void Frame_Mapnik(benchmark::State& state, Format format, Style style)
{
    const Source source = sourceOf(format);
    const GisExtent first = fullView(source.extent);
    const GisExtent pan = pannedView(first);
    const StyleLooks styles = styleLooks(style);
    QJsonArray rules;
    if (style == Style::FillOutline) {
        rules.append(mapnikRule(styles.looks.front(), -1));
    } else {
        for (int value = 0; value < kClassCount; ++value)
            rules.append(mapnikRule(styles.looks[std::size_t(value)], value));
    }
    const QJsonObject description { { QStringLiteral("background"), QColor(kBackground).name() },
        { QStringLiteral("field"), QLatin1String(kClassField) }, { QStringLiteral("rules"), rules } };
    const std::string python = qEnvironmentVariableIsSet("QUILLMERE_PYTHON")
        ? qEnvironmentVariable("QUILLMERE_PYTHON").toStdString()
        : std::string("/usr/bin/python3");
    const std::vector<std::string> arguments = { python, mapnikScript().toStdString(), "--file",
        source.path.toStdString(), "--layer", source.layer.toStdString(), "--style",
        QJsonDocument(description).toJson(QJsonDocument::Compact).toStdString(), "--width",
        std::to_string(kWidth), "--height", std::to_string(kHeight), "--simplify", "0.75", "--view",
        "first=" + extentText(first).toStdString(), "--view", "pan=" + extentText(pan).toStdString(),
        "--view", "zoom=" + extentText(zoomedView(pan)).toStdString(), "--png",
        framePath("mapnik", format, style).toStdString() };

    for (auto _ : state) {
        std::string output;
        const Sample start = sampleNow();
        const int status = runProgram(arguments, output);
        const double processSeconds = sampleNow().wall - start.wall;
        if (status != 0) {
            state.SkipWithError(status == 3 ? "the mapnik module is missing: run scripts/setup-bench.sh"
                                            : "mapnik_render_speed.py failed");
            break;
        }
        const QByteArray last = QByteArray::fromStdString(output).trimmed().split('\n').constLast();
        const QJsonObject answer = QJsonDocument::fromJson(last).object();
        for (const QJsonValue& value : answer.value(QStringLiteral("views")).toArray()) {
            const QJsonObject view = value.toObject();
            const std::string name = view.value(QStringLiteral("name")).toString().toStdString();
            const double wall = view.value(QStringLiteral("wall_s")).toDouble();
            const double cpu = view.value(QStringLiteral("cpu_s")).toDouble();
            state.counters[name + "_s"] = wall;
            state.counters[name + "_cpu_s"] = cpu;
            state.counters[name + "_cores"] = wall > 0.0 ? cpu / wall : 0.0;
        }
        if (!(state.counters["first_s"] > 0.0)) {
            state.SkipWithError("mapnik_render_speed.py gave no time");
            break;
        }
        state.SetIterationTime(state.counters["first_s"]);
        state.counters["peak_rss_MiB"] = answer.value(QStringLiteral("max_rss_kib")).toDouble() / 1024.0;
        state.counters["process_s"] = processSeconds;
    }
    state.counters["features"] = source.count;
    state.SetLabel(std::string(formatName(format)) + ", " + styleName(style));
}

// ---- Pictures -------------------------------------------------------------------------

struct Comparison
{
    double iou = 0.0;
    double meanDifference = 0.0;
    double differentShare = 0.0;
    double coverage = 0.0;
};

// Largest difference of a channel, 0..255.
int colourDifference(QRgb a, QRgb b)
{
    return std::max(
        { std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)) });
}

// Coverage: pixels that differ from the background by more than
// kCoverageTolerance. Differences are taken over the union of both
// coverages.
std::optional<Comparison> compare(const QImage& a, const QImage& b)
{
    if (a.isNull() || b.isNull() || a.size() != b.size())
        return std::nullopt;
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    const QRgb empty = QColor(kBackground).rgb();
    qint64 both = 0;
    qint64 either = 0;
    qint64 covered = 0;
    qint64 different = 0;
    double difference = 0.0;
    for (int row = 0; row < left.height(); ++row) {
        const auto* lineA = reinterpret_cast<const QRgb*>(left.constScanLine(row));
        const auto* lineB = reinterpret_cast<const QRgb*>(right.constScanLine(row));
        for (int column = 0; column < left.width(); ++column) {
            const QRgb pa = lineA[column];
            const QRgb pb = lineB[column];
            const bool coveredA = colourDifference(pa, empty) > kCoverageTolerance;
            const bool coveredB = colourDifference(pb, empty) > kCoverageTolerance;
            covered += coveredA ? 1 : 0;
            if (!coveredA && !coveredB)
                continue;
            ++either;
            both += coveredA && coveredB ? 1 : 0;
            const int d = colourDifference(pa, pb);
            difference += d;
            different += d > kColourTolerance ? 1 : 0;
        }
    }
    Comparison result;
    result.coverage = double(covered) / (double(left.width()) * left.height());
    if (either == 0)
        return result;
    result.iou = double(both) / double(either);
    result.meanDifference = difference / double(either);
    result.differentShare = double(different) / double(either);
    return result;
}

void Picture(benchmark::State& state, Format format, Style style)
{
    const QImage bare(framePath("bare", format, style));
    for (auto _ : state) {
        state.SetIterationTime(1e-9);
        if (bare.isNull()) {
            state.SkipWithError("no bare loop frame: run Frame_BareLoop first");
            break;
        }
        state.counters["bare_coverage"] = compare(bare, bare)->coverage;
        const QImage reference(framePath("reference", format, style));
        const QImage viewer(framePath("viewer", format, style));
        if (const std::optional<Comparison> result = compare(viewer, reference)) {
            state.counters["viewer_ref_iou"] = result->iou;
            state.counters["viewer_ref_mean_diff"] = result->meanDifference;
            state.counters["viewer_ref_diff_share"] = result->differentShare;
        }
        if (const std::optional<Comparison> result = compare(reference, bare))
            state.counters["ref_mean_diff"] = result->meanDifference;
        for (const char* side : { "viewer", "mapnik" }) {
            const std::optional<Comparison> result = compare(QImage(framePath(side, format, style)), bare);
            if (!result)
                continue;
            const std::string prefix(side);
            state.counters[prefix + "_iou"] = result->iou;
            state.counters[prefix + "_mean_diff"] = result->meanDifference;
            state.counters[prefix + "_diff_share"] = result->differentShare;
            state.counters[prefix + "_coverage"] = result->coverage;
        }
    }
    state.SetLabel(std::string(formatName(format)) + ", " + styleName(style));
}

// Writes the data set and the files made from it when they are missing;
// nothing to time.
void Generate(benchmark::State& state)
{
    for (auto _ : state) {
        const Dataset data = dataset();
        for (const Format format : kFormats) {
            // Written by Generate_Geographic, for the cases that draw it.
            if (format != Format::GeographicGeoPackage)
                sourceOf(format);
        }
        state.SetIterationTime(1e-9);
        state.counters["features"] = data.count;
        state.counters["mean_area_px"] = data.meanAreaPixels;
        state.counters["overdraw"] = data.overdraw;
    }
}

// Writes the EPSG:4326 copy of the GeoPackage when it is missing.
void GenerateGeographic(benchmark::State& state)
{
    for (auto _ : state) {
        const Dataset data = dataset();
        geographicGeoPackage(data);
        state.SetIterationTime(1e-9);
        state.counters["features"] = data.count;
    }
}

void registerCases()
{
    benchmark::RegisterBenchmark("Generate", &Generate)->Iterations(1)->UseManualTime();
    benchmark::RegisterBenchmark("Generate_Geographic", &GenerateGeographic)->Iterations(1)->UseManualTime();
    using Case = void (*)(benchmark::State&, Format, Style);
    const std::array<std::pair<const char*, Case>, 4> families = { std::pair<const char*, Case> {
                                                                       "Frame_Viewer", &Frame_Viewer },
        { "Frame_BareLoop", &Frame_BareLoop }, { "Frame_Mapnik", &Frame_Mapnik }, { "Picture", &Picture } };
    for (const auto& [family, run] : families) {
        for (Format format : kFormats) {
            for (Style style : kStyles) {
                if (!drawsStyle(format, style) || (run == &Frame_Mapnik && !mapnikDraws(format, style)))
                    continue;
                const std::string name
                    = std::string(family) + "/" + formatName(format) + "/" + styleName(style);
                benchmark::RegisterBenchmark(name.c_str(), run, format, style)
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // No application object is made here: the viewer's C interface makes its
    // own, as it does for any host.
    Quillmere::Formats::Common::Gdal::registerGdalVectorDrivers();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerCases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

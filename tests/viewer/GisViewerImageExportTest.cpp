#include "GdalRasterizeOracle.h"
#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "core/shapes/GisShapePolygon.h"
#include "support/TestBinaryChild.h"
#include "support/TestData.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/QtPainterRenderBackend.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <QTimer>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Tests::copySample;
using Quillmere::Tests::Viewer::coverageIoU;
using Quillmere::Tests::Viewer::rasterizeGeometries;
using Quillmere::Tests::Viewer::readLayerGeometries;
using Quillmere::Tests::Viewer::squareLayer;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Rendering::QtPainterRenderBackend;

namespace {

const QColor background(228, 228, 228);
const QColor red(0xC0, 0x20, 0x20);
const QColor blue(0x20, 0x40, 0xC0);
constexpr double inf = std::numeric_limits<double>::infinity();

const QString beginFailure
    = QStringLiteral("Qt painter render backend could not begin the offscreen render.");

// ---- The begin failure, in a child process that cannot allocate ----

// Set in the environment of the child that exports under the limit.
constexpr const char* limitedChildVariable = "QUILLMERE_EXPORT_LIMITED_CHILD";

// The process's address space in bytes as the kernel counts it for
// RLIMIT_AS; 0 when unknown.
unsigned long long addressSpaceBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').constFirst().toULongLong() * 1024ULL;
    }
    return 0;
}

// The child's part: a viewer exports an image of 1.6 GB with only half a
// gigabyte of address space to spare. Exit code 0: the export failed with
// the begin text; 2: it gave an image; 3: another or no text; 4: no limit.
[[noreturn]] void exportUnderAddressSpaceLimit()
{
    GisViewer viewer;
    const unsigned long long used = addressSpaceBytes();
    rlimit limit {};
    limit.rlim_cur = limit.rlim_max = used + (512ULL << 20);
    if (used == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        _exit(4);
    QString message;
    const QImage image = viewer.renderToImage(QSize(20000, 20000), GisExtent(0.0, 0.0, 1.0, 1.0), &message);
    _exit(!image.isNull() ? 2 : message == beginFailure ? 0 : 3);
}

// Runs this test binary again in a child, filtered to the named test and
// marked as the limited child; the exit code of the child, or -1. The child
// is a fresh process because the sanitizers read their options only at
// start: allocations that fail must come back as null there rather than end
// the process.
int runLimitedChild(const std::string& testName)
{
    std::vector<std::string> environment;
    bool asan = false;
    bool tsan = false;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        if (text.rfind("ASAN_OPTIONS=", 0) == 0) {
            text += ":allocator_may_return_null=1";
            asan = true;
        } else if (text.rfind("TSAN_OPTIONS=", 0) == 0) {
            text += ":allocator_may_return_null=1";
            tsan = true;
        }
        environment.push_back(text);
    }
    if (!asan)
        environment.emplace_back("ASAN_OPTIONS=allocator_may_return_null=1");
    if (!tsan)
        environment.emplace_back("TSAN_OPTIONS=allocator_may_return_null=1");
    environment.push_back(std::string(limitedChildVariable) + "=1");
    return Quillmere::Tests::runTestBinaryInChild(testName, environment);
}

// ---- Fixtures ----

GisLayerStyle fillOnly(const QString& fill)
{
    GisLayerStyle style;
    style.setFillColor(fill);
    style.setFillOpacity(255);
    style.setLineColor(QStringLiteral("#00000000"));
    return style;
}

std::unique_ptr<OGRLinearRing> boxRing(double x0, double y0, double x1, double y1)
{
    auto ring = std::make_unique<OGRLinearRing>();
    ring->addPoint(x0, y0);
    ring->addPoint(x0, y1);
    ring->addPoint(x1, y1);
    ring->addPoint(x1, y0);
    ring->addPoint(x0, y0);
    return ring;
}

// A GeoPackage of twelve squares, each with a square hole of half its size
// in the middle; the holes' centres are returned.
QString writeHoledSquares(const QTemporaryDir& folder, std::vector<GisShapePoint>& holeCentres)
{
    GDALAllRegister();
    const QString path = folder.filePath(QStringLiteral("holes.gpkg"));
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    std::unique_ptr<GDALDataset> dataset(
        driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset)
        return {};
    OGRLayer* layer = dataset->CreateLayer("holes", nullptr, wkbPolygon, nullptr);
    if (layer == nullptr)
        return {};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            const double x0 = column * 250.0;
            const double y0 = row * 250.0;
            OGRPolygon polygon;
            polygon.addRingDirectly(boxRing(x0, y0, x0 + 200.0, y0 + 200.0).release());
            polygon.addRingDirectly(boxRing(x0 + 50.0, y0 + 50.0, x0 + 150.0, y0 + 150.0).release());
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetGeometry(&polygon);
            if (layer->CreateFeature(&feature) != OGRERR_NONE)
                return {};
            holeCentres.emplace_back(x0 + 100.0, y0 + 100.0);
        }
    }
    return path;
}

// The export smooths edges: a pixel counts as drawn when its colour is
// nearer the fill than the background, as the rasterizer burns a pixel whose
// centre is inside.
QImage coverageOf(const QImage& image, const QColor& fill)
{
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    for (int y = 0; y < result.height(); ++y) {
        for (int x = 0; x < result.width(); ++x) {
            const QColor colour = result.pixelColor(x, y);
            result.setPixelColor(
                x, y, distance(colour, fill) < distance(colour, background) ? fill : background);
        }
    }
    return result;
}

// Every signal of the viewer starts the timer (its start() slot takes no
// argument, so any signal can call it): an active timer means that some
// signal was emitted.
void connectEverySignal(const GisViewer& viewer, QTimer& timer)
{
    timer.setInterval(3600000);
    const QMetaMethod start = timer.metaObject()->method(timer.metaObject()->indexOfSlot("start()"));
    const QMetaObject* meta = viewer.metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal)
            ASSERT_TRUE(QObject::connect(&viewer, method, &timer, start))
                << method.methodSignature().toStdString();
    }
}

} // namespace

TEST(GisViewerImageExport, FailuresNameTheirReasonAndGiveNoImage)
{
    if (qEnvironmentVariableIsSet(limitedChildVariable))
        exportUnderAddressSpaceLimit();

    GisViewer empty;
    GisViewer withLayer;
    withLayer.addLayer(squareLayer(0.0, 0.0, 10.0, 10.0, QStringLiteral("#C02020")));
    struct Case
    {
        const char* label;
        const GisViewer* viewer;
        QSize size;
        GisExtent extent;
        QString expected;
    };
    const GisExtent unit(0.0, 0.0, 1.0, 1.0);
    const std::vector<Case> cases {
        { "no width", &withLayer, QSize(0, 100), unit,
            QStringLiteral("Render image size must be greater than zero.") },
        { "no height", &withLayer, QSize(100, 0), unit,
            QStringLiteral("Render image size must be greater than zero.") },
        { "negative", &withLayer, QSize(-5, -5), unit,
            QStringLiteral("Render image size must be greater than zero.") },
        { "empty extent, no layers", &empty, QSize(10, 10), GisExtent(),
            QStringLiteral("Render extent is empty and no layer extent is available.") },
        { "infinite corner", &withLayer, QSize(10, 10), GisExtent(0.0, 0.0, inf, 1.0),
            QStringLiteral("Render extent contains non-finite coordinates.") },
        { "infinite below", &withLayer, QSize(10, 10), GisExtent(0.0, -inf, 1.0, 1.0),
            QStringLiteral("Render extent contains non-finite coordinates.") },
        { "width overflows", &withLayer, QSize(10, 10), GisExtent(-1e308, 0.0, 1e308, 1.0),
            QStringLiteral("Render extent could not be mapped to the requested image size.") },
        { "scale overflows", &withLayer, QSize(10, 10), GisExtent(0.0, 0.0, 1e-320, 1e-320),
            QStringLiteral("Render extent could not be mapped to the requested image size.") },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        QString message = QStringLiteral("left over");
        EXPECT_TRUE(row.viewer->renderToImage(row.size, row.extent, &message).isNull());
        EXPECT_EQ(message, row.expected);
        EXPECT_TRUE(row.viewer->renderToImage(row.size, row.extent, nullptr).isNull());
    }

    // An image the process cannot allocate leaves the backend nothing to
    // begin on.
    const std::string testName = std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name())
        + "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    EXPECT_EQ(runLimitedChild(testName), 0);

    // Success clears a given message.
    QString message = QStringLiteral("left over");
    EXPECT_FALSE(withLayer.renderToImage(QSize(1, 1), unit, &message).isNull());
    EXPECT_TRUE(message.isEmpty());
}

// Counties from a shapefile and holed squares from a GeoPackage, loaded as a
// host loads them, cover in the exported image what GDAL's rasterizer burns
// on the same grid, and the holes show the background.
TEST(GisViewerImageExport, ExportedPolygonsCoverWhatGdalRasterizes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::vector<GisShapePoint> holeCentres;
    const QString holes = writeHoledSquares(folder, holeCentres);
    ASSERT_FALSE(holes.isEmpty());
    struct Case
    {
        const char* label;
        QString path;
        QSize size;
    };
    const std::vector<Case> cases {
        { "counties", copySample(folder, QStringLiteral("vector/nc.shp")), QSize(900, 400) },
        { "holes", holes, QSize(300, 300) },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        GisViewer viewer;
        QString error;
        ASSERT_TRUE(viewer.addLayerFromPath(row.path, &error)) << error.toStdString();
        const QColor fill(0x80, 0x40, 0xC0);
        viewer.layerAt(0)->style() = fillOnly(fill.name());
        const GisExtent extent = viewer.calculateFullExtent();
        const QImage image = viewer.renderToImage(row.size, extent, &error);
        ASSERT_EQ(image.size(), row.size);
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);

        // The grid of the export: one scale for both axes, the extent
        // centred in the image.
        const double scale = std::min(row.size.width() / extent.width(), row.size.height() / extent.height());
        const double left = extent.xMin() - (row.size.width() - scale * extent.width()) / 2.0 / scale;
        const double top = extent.yMax() + (row.size.height() - scale * extent.height()) / 2.0 / scale;
        const GisExtent grid(left, top - row.size.height() / scale, left + row.size.width() / scale, top);
        std::vector<std::unique_ptr<OGRGeometry>> geometries = readLayerGeometries(row.path);
        std::vector<OGRGeometry*> burnt;
        for (const auto& geometry : geometries)
            burnt.push_back(geometry.get());
        EXPECT_GE(coverageIoU(
                      coverageOf(image, fill), rasterizeGeometries(burnt, row.size, grid, scale), background),
            0.98);

        if (QLatin1String(row.label) == QLatin1String("holes")) {
            for (const GisShapePoint& centre : holeCentres) {
                const QPoint pixel(int((centre.x() - left) * scale), int((top - centre.y()) * scale));
                EXPECT_EQ(image.pixelColor(pixel), background) << pixel.x() << "," << pixel.y();
            }
        }
    }
}

// Where the extent lands in the image: centred with background bands, a
// point-like extent as a unit square, the layers' full extent for an empty
// one, a single pixel; and the view's extent for the widget's size as the
// widget draws it. None of it touches the viewer's render state.
TEST(GisViewerImageExport, ExtentIsCentredAndTheViewerIsLeftAlone)
{
    GisViewer viewer;
    viewer.resize(120, 80);
    viewer.addLayer(squareLayer(20.0, 0.0, 30.0, 10.0, blue.name()));
    viewer.addLayer(squareLayer(0.0, 0.0, 10.0, 10.0, red.name()));
    viewer.setViewExtent(GisExtent(-2.0, -1.0, 12.0, 9.0));

    const int generation = GisViewerTestAccess::renderGeneration(viewer);
    QTimer anySignal;
    connectEverySignal(viewer, anySignal);

    struct Probe
    {
        QPoint pixel;
        QColor colour;
    };
    struct Case
    {
        const char* label;
        QSize size;
        GisExtent extent;
        std::vector<Probe> probes;
    };
    const std::vector<Case> cases {
        // 30 x 10 units into 300 x 300 pixels: 10 pixels a unit, the map
        // 100 pixels high between bands of 100.
        { "bands", QSize(300, 300), GisExtent(0.0, 0.0, 30.0, 10.0),
            { { { 50, 2 }, background }, { { 50, 97 }, background }, { { 50, 102 }, red },
                { { 50, 197 }, red }, { { 150, 150 }, background }, { { 250, 150 }, blue },
                { { 50, 202 }, background }, { { 250, 297 }, background } } },
        // The point (10, 10) widened to 9.5..10.5 on both axes: the red
        // square's corner is in the middle.
        { "point-like", QSize(100, 100), GisExtent(10.0, 10.0, 10.0, 10.0),
            { { { 25, 75 }, red }, { { 75, 25 }, background }, { { 75, 75 }, background },
                { { 25, 25 }, background } } },
        // 0..30 x 0..10 into 300 x 100 pixels.
        { "full extent", QSize(300, 100), GisExtent(),
            { { { 2, 50 }, red }, { { 97, 50 }, red }, { { 150, 50 }, background }, { { 250, 2 }, blue },
                { { 297, 97 }, blue } } },
        { "one pixel", QSize(1, 1), GisExtent(0.0, 0.0, 10.0, 10.0), { { { 0, 0 }, red } } },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        QString message = QStringLiteral("left over");
        const QImage image = viewer.renderToImage(row.size, row.extent, &message);
        ASSERT_EQ(image.size(), row.size);
        EXPECT_TRUE(message.isEmpty());
        for (const Probe& probe : row.probes)
            EXPECT_EQ(image.pixelColor(probe.pixel), probe.colour)
                << probe.pixel.x() << "," << probe.pixel.y();
    }

    // The view at the widget's size is the widget's own render.
    const QImage view = viewer.renderToImage(viewer.size(), nullptr);
    QImage widget(viewer.size(), QImage::Format_ARGB32_Premultiplied);
    QtPainterRenderBackend backend;
    ASSERT_TRUE(backend.begin(widget));
    backend.setAntialiasing(true);
    viewer.renderMap(backend, viewer.createRenderContext(generation));
    backend.end();
    EXPECT_EQ(view, widget);

    EXPECT_FALSE(anySignal.isActive());
    EXPECT_EQ(GisViewerTestAccess::renderGeneration(viewer), generation);
    EXPECT_TRUE(GisViewerTestAccess::committedSnapshot(viewer).image.isNull());
    EXPECT_TRUE(GisViewerTestAccess::renderTileCacheKeys(viewer).isEmpty());
    // The watch itself sees signals.
    viewer.setViewExtent(GisExtent(0.0, 0.0, 5.0, 5.0));
    EXPECT_TRUE(anySignal.isActive());
}

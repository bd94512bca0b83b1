#include "core/coordinate_systems/CoordinateTransformer.h"

#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "support/GdalMessages.h"
#include "support/TestData.h"
#include "support/Watchdog.h"

#include <QFile>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gtest/gtest.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::CoordinateSystems::CoordinateSystem;
using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::CoordinateSystems::CoordinateTransformer;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Tests::testDataPath;

std::shared_ptr<CoordinateSystem> epsg(int code)
{
    auto crs = CoordinateSystemFactory::fromEpsg(code);
    EXPECT_NE(crs, nullptr) << code;
    return crs;
}

std::string failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no exception";
}

// GDAL's batched transformation of the same point, set up independently from
// EPSG codes or text, as the oracle.
GisShapePoint gdalTransform(const char* source, const char* target, double x, double y)
{
    OGRSpatialReference from;
    OGRSpatialReference to;
    EXPECT_EQ(from.SetFromUserInput(source), OGRERR_NONE);
    EXPECT_EQ(to.SetFromUserInput(target), OGRERR_NONE);
    from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> transformation(
        OGRCreateCoordinateTransformation(&from, &to));
    EXPECT_NE(transformation, nullptr);
    EXPECT_TRUE(transformation->Transform(1, &x, &y));
    return GisShapePoint(x, y);
}

TEST(CoordinateTransformer, TakesLongitudeFirstFromWgs84ToWebMercatorAndBack)
{
    const CoordinateTransformer forward(*epsg(4326), *epsg(3857));
    GisShapePoint input(10, 50);
    input.setId(7);
    input.attributes().insert(QStringLiteral("name"), 1);
    const GisShapePoint projected = forward.transform(input);
    EXPECT_NEAR(projected.x(), 1113194.9079327357, 1e-6);
    EXPECT_NEAR(projected.y(), 6446275.841017158, 1e-6);
    EXPECT_EQ(projected.id(), 0);
    EXPECT_TRUE(projected.attributes().isEmpty());

    const CoordinateTransformer backward(*epsg(3857), *epsg(4326));
    const GisShapePoint back = backward.transform(projected);
    EXPECT_NEAR(back.x(), 10, 1e-9);
    EXPECT_NEAR(back.y(), 50, 1e-9);
}

TEST(CoordinateTransformer, TransformsBetweenDegreesMetresAndUsFeet)
{
    struct Case
    {
        int source;
        int target;
        double x;
        double y;
    };
    const Case cases[] = {
        { 4326, 2263, -73.9857, 40.7484 }, // Manhattan into NY Long Island ftUS
        { 3857, 2263, -8236000, 4975000 }, // Web Mercator metres into US feet
        { 2263, 4326, 988000, 211000 }, // and back to degrees
        { 4326, 2264, -78.6382, 35.7796 }, // Raleigh into NC ftUS
        { 4267, 4326, -78.6382, 35.7796 }, // NAD27 into WGS 84
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.target));
        const CoordinateTransformer transformer(*epsg(c.source), *epsg(c.target));
        const GisShapePoint result = transformer.transform(GisShapePoint(c.x, c.y));
        const GisShapePoint expected = gdalTransform(("EPSG:" + std::to_string(c.source)).c_str(),
            ("EPSG:" + std::to_string(c.target)).c_str(), c.x, c.y);
        EXPECT_NEAR(result.x(), expected.x(), 1e-9 * std::max(1.0, std::abs(expected.x())));
        EXPECT_NEAR(result.y(), expected.y(), 1e-9 * std::max(1.0, std::abs(expected.y())));

        const CoordinateTransformer inverse(*epsg(c.target), *epsg(c.source));
        const GisShapePoint back = inverse.transform(result);
        const double tolerance = epsg(c.source)->isGeographic() ? 1e-7 : 1e-3;
        EXPECT_NEAR(back.x(), c.x, tolerance);
        EXPECT_NEAR(back.y(), c.y, tolerance);
    }

    // A foot is shorter than a metre: the same distance has more feet.
    const CoordinateTransformer toFeet(*epsg(4326), *epsg(2263));
    const CoordinateTransformer toMetres(*epsg(4326), *epsg(32618));
    const double feet
        = toFeet.transform(GisShapePoint(-73.9, 40.7)).x() - toFeet.transform(GisShapePoint(-73.8, 40.7)).x();
    const double metres = toMetres.transform(GisShapePoint(-73.9, 40.7)).x()
        - toMetres.transform(GisShapePoint(-73.8, 40.7)).x();
    EXPECT_NEAR(feet * 1200.0 / 3937.0, metres, std::abs(metres) * 1e-3);
}

// The .prj of nc.shp (ESRI WKT of NAD27) as a definition: the transformer sets
// it up from the text and shifts the datum by at most a few tens of metres.
TEST(CoordinateTransformer, TransformsFromTheNorthCarolinaProjectionFile)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.prj");
    QFile prj(testDataPath("vector/nc.prj"));
    ASSERT_TRUE(prj.open(QIODevice::ReadOnly));
    const QByteArray wkt = prj.readAll();
    const auto nc = CoordinateSystemFactory::fromUserInput(QString::fromUtf8(wkt));
    ASSERT_NE(nc, nullptr);

    const GisShapePoint raleigh(-78.6382, 35.7796);
    const GisShapePoint wgs84 = CoordinateTransformer(*nc, *epsg(4326)).transform(raleigh);
    const GisShapePoint expected = gdalTransform(wkt.constData(), "EPSG:4326", raleigh.x(), raleigh.y());
    EXPECT_NEAR(wgs84.x(), expected.x(), 1e-9);
    EXPECT_NEAR(wgs84.y(), expected.y(), 1e-9);
    EXPECT_NEAR(wgs84.x(), raleigh.x(), 1e-3);
    EXPECT_NEAR(wgs84.y(), raleigh.y(), 1e-3);

    const GisShapePoint mercator = CoordinateTransformer(*nc, *epsg(3857)).transform(raleigh);
    EXPECT_NEAR(mercator.x(), -8754000, 5000);
    EXPECT_NEAR(mercator.y(), 4270000, 5000);
}

TEST(CoordinateTransformer, SameSystemLeavesPointsUnchanged)
{
    const CoordinateTransformer identity(*epsg(3857), *epsg(3857));
    const GisShapePoint result = identity.transform(GisShapePoint(1234.5, -6789.25));
    EXPECT_EQ(result.x(), 1234.5);
    EXPECT_EQ(result.y(), -6789.25);
}

// The transformer prefers the definition; the factory prefers the code.
TEST(CoordinateTransformer, DefinitionTakesPrecedenceOverTheCode)
{
    OGRSpatialReference mercator;
    ASSERT_EQ(mercator.importFromEPSG(3857), OGRERR_NONE);
    char* wkt = nullptr;
    mercator.exportToWkt(&wkt);
    const CoordinateSystem mislabelled(
        4326, QStringLiteral("odd"), true, QString::fromUtf8(wkt), std::nullopt);
    CPLFree(wkt);

    const GisShapePoint result = CoordinateTransformer(mislabelled, *epsg(4326))
                                     .transform(GisShapePoint(1113194.9079327357, 6446275.841017158));
    EXPECT_NEAR(result.x(), 10, 1e-9);
    EXPECT_NEAR(result.y(), 50, 1e-9);
}

TEST(CoordinateTransformer, SetUpFailuresThrowFixedTexts)
{
    const auto wgs84 = epsg(4326);
    const CoordinateSystem nothing(0, QStringLiteral("Nothing"), true, QString(), std::nullopt);
    const CoordinateSystem garbage(
        4326, QStringLiteral("Garbage"), true, QStringLiteral("not a CRS"), std::nullopt);
    EXPECT_EQ(failureOf([&] { CoordinateTransformer(nothing, *wgs84); }),
        "Unable to initialize CRS 'Nothing' (EPSG:0) with GDAL/PROJ.");
    // The source is reported before the target is looked at.
    EXPECT_EQ(failureOf([&] { CoordinateTransformer(garbage, nothing); }),
        "Unable to initialize CRS 'Garbage' (EPSG:4326) with GDAL/PROJ.");
    EXPECT_EQ(failureOf([&] { CoordinateTransformer(*wgs84, garbage); }),
        "Unable to initialize CRS 'Garbage' (EPSG:4326) with GDAL/PROJ.");

    // Hand-made values of kinds the factory refuses (vertical, geocentric):
    // GDAL decides whether they transform; the transformer either gives a point
    // or throws one of its fixed texts, and never crashes.
    const CoordinateSystem height(5703, QStringLiteral("NAVD88 height"), false, QString(), 1.0);
    const CoordinateSystem geocentric(4978, QStringLiteral("WGS 84 geocentric"), false, QString(), 1.0);
    for (const CoordinateSystem* unusual : { &height, &geocentric }) {
        SCOPED_TRACE(unusual->name().toStdString());
        try {
            const CoordinateTransformer transformer(*unusual, *epsg(3857));
            try {
                (void)transformer.transform(GisShapePoint(10, 50));
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "GDAL/PROJ coordinate transformation failed.");
            }
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                "GDAL/PROJ could not create transformation from '" + unusual->name().toStdString()
                    + "' to 'WGS 84 / Pseudo-Mercator'.");
        }
    }
}

TEST(CoordinateTransformer, FailedPointThrowsAndTransformerStaysUsable)
{
    const Quillmere::Tests::GdalMessages gdal;
    std::vector<std::size_t> reports;
    {
        CoordinateTransformer transformer(*epsg(4326), *epsg(3857));
        transformer.setFailureReport([&reports](std::size_t points) { reports.push_back(points); });
        EXPECT_EQ(failureOf([&] { (void)transformer.transform(GisShapePoint(0, 91)); }),
            "GDAL/PROJ coordinate transformation failed.");
        EXPECT_EQ(transformer.failedPoints(), 1u);
        const GisShapePoint after = transformer.transform(GisShapePoint(10, 50));
        EXPECT_NEAR(after.x(), 1113194.9079327357, 1e-6);
        EXPECT_THROW((void)transformer.transform(GisShapePoint(0, -95)), std::runtime_error);
        EXPECT_EQ(transformer.failedPoints(), 2u);
        // Reported once, when the transformer goes.
        EXPECT_TRUE(reports.empty());
    }
    EXPECT_EQ(reports, std::vector<std::size_t>({ 2u }));
    // PROJ's "webmerc: Invalid latitude" and GDAL's own line reach no
    // handler: the failure is the caller's to report.
    EXPECT_EQ(gdal.messages(), QStringList());
    EXPECT_EQ(CPLGetLastErrorType(), CE_None);

    // Without failures, no report.
    {
        CoordinateTransformer transformer(*epsg(4326), *epsg(3857));
        transformer.setFailureReport([&reports](std::size_t points) { reports.push_back(points); });
        (void)transformer.transform(GisShapePoint(10, 50));
    }
    EXPECT_EQ(reports.size(), 1u);
}

// Many points at once give each point what it gives alone, across systems
// in degrees, metres and US feet; a point a system cannot take (a latitude
// beyond the pole, not a number) is NaN and marked failed, and its
// neighbours in the same call are transformed all the same.
TEST(CoordinateTransformer, ManyPointsAtOnceGiveWhatEachGivesAlone)
{
    struct Case
    {
        int source;
        int target;
        std::vector<std::pair<double, double>> points;
        // Indexes of the points the target cannot take.
        std::vector<std::size_t> failing;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        { 4326, 3857,
            { { 10, 50 }, { -179.5, -84 }, { 0, 91 }, { 45.5, 0.25 }, { nan, 10 }, { 12, -95 }, { 1, 1 } },
            { 2, 4, 5 } },
        { 3857, 4326, { { 1113194.9, 6446275.8 }, { -8236000, 4975000 }, { 0, 0 } }, {} },
        { 4326, 2263, { { -73.9857, 40.7484 }, { -73.8, 40.7 }, { -74.1, 40.6 } }, {} },
        { 4267, 4326, { { -78.6382, 35.7796 }, { -80, 36 } }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.target));
        const CoordinateTransformer transformer(*epsg(c.source), *epsg(c.target));
        std::vector<double> x;
        std::vector<double> y;
        for (const auto& [px, py] : c.points) {
            x.push_back(px);
            y.push_back(py);
        }
        const auto ok = std::make_unique<bool[]>(c.points.size());
        const std::size_t done = transformer.transform(x.data(), y.data(), x.size(), ok.get());
        EXPECT_EQ(done, c.points.size() - c.failing.size());
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            SCOPED_TRACE(i);
            const bool failing = std::find(c.failing.begin(), c.failing.end(), i) != c.failing.end();
            EXPECT_EQ(ok[i], !failing);
            if (failing) {
                EXPECT_TRUE(std::isnan(x[i]) && std::isnan(y[i]));
                EXPECT_THROW(
                    (void)transformer.transform(GisShapePoint(c.points[i].first, c.points[i].second)),
                    std::runtime_error);
                continue;
            }
            const GisShapePoint alone
                = transformer.transform(GisShapePoint(c.points[i].first, c.points[i].second));
            EXPECT_EQ(x[i], alone.x());
            EXPECT_EQ(y[i], alone.y());
        }
    }
    // No points, and no success flags asked for.
    const CoordinateTransformer transformer(*epsg(4326), *epsg(3857));
    EXPECT_EQ(transformer.transform(nullptr, nullptr, 0), 0U);
    double x = 0;
    double y = 91;
    EXPECT_EQ(transformer.transform(&x, &y, 1), 0U);
    EXPECT_TRUE(std::isnan(x) && std::isnan(y));
}

// A point that fails is an answer, not an error to report: GDAL's error
// handler (whose default writes a line per point to the standard error)
// hears nothing, and the thread's last error is what it was before.
TEST(CoordinateTransformer, FailedPointsReportNothingToGdal)
{
    const CoordinateTransformer transformer(*epsg(4326), *epsg(3857));
    static std::atomic<int> reports { 0 };
    reports = 0;
    CPLPushErrorHandler([](CPLErr, CPLErrorNum, const char*) { ++reports; });
    CPLErrorSetState(CE_Warning, CPLE_AppDefined, "before");
    std::vector<double> x { 10, 10, 20, 30 };
    std::vector<double> y { 95, 50, -91, 92 };
    EXPECT_EQ(transformer.transform(x.data(), y.data(), x.size()), 1U);
    EXPECT_EQ(failureOf([&] { (void)transformer.transform(GisShapePoint(0, 91)); }),
        "GDAL/PROJ coordinate transformation failed.");
    EXPECT_EQ(CPLGetLastErrorType(), CE_Warning);
    EXPECT_STREQ(CPLGetLastErrorMsg(), "before");
    CPLPopErrorHandler();
    CPLErrorReset();
    EXPECT_EQ(reports.load(), 0);
}

// A point far beyond any place of its system fails at once, as a point
// outside the target's domain does, and never reaches GDAL: PROJ brings a
// longitude into range a turn at a time, which from Web Mercator took
// seconds at 1e17 m, hours at 1e20 m and never ended at -1e300 m or at minus
// infinity. Its neighbours in the same call are transformed all the same,
// and a point at the limit still is.
TEST(CoordinateTransformer, PointsFarBeyondTheirSystemFailAtOnce)
{
    const Quillmere::Tests::Watchdog watchdog(std::chrono::seconds(120), "far points");
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        int source;
        int target;
        double x;
        double y;
        bool transformed;
    };
    const Case cases[] = {
        { 3857, 4326, -1e300, 0, false },
        { 3857, 4326, 1e300, 1e300, false },
        { 3857, 4326, -1e20, 0, false },
        { 3857, 4326, -1e17, 1e6, false },
        { 3857, 4326, -infinity, 0, false },
        { 3857, 4326, 0, -1e300, false },
        { 3857, 4326, -1e12, 0, true },
        { 3857, 4267, -1e300, 0, false },
        { 2263, 4326, -1e20, 0, false },
        { 4326, 3857, -1e300, 10, false },
        { 4326, 4267, 1e7, 10, false },
        { 4326, 4267, -1e6, 10, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.target) + " at "
            + std::to_string(c.x) + ", " + std::to_string(c.y));
        const CoordinateTransformer transformer(*epsg(c.source), *epsg(c.target));
        // The far point between two ordinary ones of the source system.
        const GisShapePoint near
            = c.source == 3857 || c.source == 2263 ? GisShapePoint(1e6, 2e6) : GisShapePoint(-78, 35);
        std::vector<double> x { near.x(), c.x, near.x() };
        std::vector<double> y { near.y(), c.y, near.y() };
        bool ok[3] = { false, false, false };
        EXPECT_EQ(transformer.transform(x.data(), y.data(), x.size(), ok), c.transformed ? 3U : 2U);
        EXPECT_EQ(ok[1], c.transformed);
        if (!c.transformed) {
            EXPECT_TRUE(std::isnan(x[1]) && std::isnan(y[1]));
            EXPECT_THROW((void)transformer.transform(GisShapePoint(c.x, c.y)), std::runtime_error);
        }
        const GisShapePoint alone = transformer.transform(near);
        for (const std::size_t i : { 0U, 2U }) {
            EXPECT_TRUE(ok[i]);
            EXPECT_EQ(x[i], alone.x());
            EXPECT_EQ(y[i], alone.y());
        }
    }
}

TEST(CoordinateTransformer, LimitsFollowTheKindAndUnitOfTheSystem)
{
    EXPECT_EQ(CoordinateTransformer::coordinateLimit(*epsg(4326)), 1e6);
    EXPECT_EQ(CoordinateTransformer::coordinateLimit(*epsg(4267)), 1e6);
    EXPECT_EQ(CoordinateTransformer::coordinateLimit(*epsg(3857)), 1e12);
    // New York's state plane in US survey feet.
    EXPECT_DOUBLE_EQ(CoordinateTransformer::coordinateLimit(*epsg(2263)), 1e12 / (1200.0 / 3937.0));
    OGRSpatialReference feet;
    ASSERT_EQ(feet.importFromEPSG(2263), OGRERR_NONE);
    EXPECT_DOUBLE_EQ(CoordinateTransformer::coordinateLimit(feet), 1e12 / (1200.0 / 3937.0));
    EXPECT_EQ(CoordinateTransformer(*epsg(3857), *epsg(4326)).sourceLimit(), 1e12);
    EXPECT_EQ(CoordinateTransformer(*epsg(4326), *epsg(3857)).sourceLimit(), 1e6);
}

// The guard wrapped around a GDAL transformation, for code that hands GDAL
// whole geometries and bounds: ordinary points come out as GDAL's own
// transformation puts them, a geometry with a far vertex fails at once, and
// its inverse and clones are guarded as well.
TEST(CoordinateTransformer, GuardedGdalTransformationRefusesFarPointsAndBounds)
{
    const Quillmere::Tests::Watchdog watchdog(std::chrono::seconds(120), "guarded transformation");
    const CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    OGRSpatialReference webMercator;
    OGRSpatialReference wgs84;
    ASSERT_EQ(webMercator.importFromEPSG(3857), OGRERR_NONE);
    ASSERT_EQ(wgs84.importFromEPSG(4326), OGRERR_NONE);
    webMercator.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    const std::unique_ptr<OGRCoordinateTransformation> plain(
        OGRCreateCoordinateTransformation(&webMercator, &wgs84));
    ASSERT_NE(plain, nullptr);
    const std::unique_ptr<OGRCoordinateTransformation> guarded
        = CoordinateTransformer::guarded(std::unique_ptr<OGRCoordinateTransformation>(
            OGRCreateCoordinateTransformation(&webMercator, &wgs84)));
    ASSERT_NE(guarded, nullptr);
    EXPECT_EQ(CoordinateTransformer::guarded(nullptr), nullptr);
    EXPECT_TRUE(guarded->GetSourceCS()->IsSame(&webMercator));
    EXPECT_TRUE(guarded->GetTargetCS()->IsSame(&wgs84));

    OGRLineString ordinary;
    ordinary.addPoint(1e6, 2e6);
    ordinary.addPoint(-3e6, 5e6);
    std::unique_ptr<OGRLineString> expected(ordinary.clone());
    ASSERT_EQ(expected->transform(plain.get()), OGRERR_NONE);
    ASSERT_EQ(ordinary.transform(guarded.get()), OGRERR_NONE);
    EXPECT_TRUE(ordinary.Equals(expected.get()));

    OGRLineString far;
    far.addPoint(1e6, 2e6);
    far.addPoint(-1e300, 0);
    EXPECT_NE(far.transform(guarded.get()), OGRERR_NONE);

    double x[] = { 1e6, -1e300, -std::numeric_limits<double>::infinity(), 1e6 };
    double y[] = { 2e6, 0, 0, 2e13 };
    int ok[] = { 0, 1, 1, 1 };
    EXPECT_TRUE(guarded->Transform(4, x, y, nullptr, nullptr, ok));
    EXPECT_EQ(std::vector<int>(ok, ok + 4), std::vector<int>({ 1, 0, 0, 0 }));
    EXPECT_NEAR(x[0], gdalTransform("EPSG:3857", "EPSG:4326", 1e6, 2e6).x(), 1e-9);
    int errors[] = { 0, 0 };
    double x2[] = { -1e300, 1e6 };
    double y2[] = { 0, 2e6 };
    EXPECT_TRUE(guarded->TransformWithErrorCodes(2, x2, y2, nullptr, nullptr, errors));
    EXPECT_NE(errors[0], 0);
    EXPECT_EQ(errors[1], 0);

    double bounds[4] = {};
    EXPECT_FALSE(
        guarded->TransformBounds(-1e300, -1, 1, 1, &bounds[0], &bounds[1], &bounds[2], &bounds[3], 21));
    EXPECT_TRUE(
        guarded->TransformBounds(-1e6, -1e6, 1e6, 1e6, &bounds[0], &bounds[1], &bounds[2], &bounds[3], 21));
    EXPECT_NEAR(bounds[2], 8.98315284, 1e-6);

    // The inverse's source is the geographic system: a longitude of 1e7
    // degrees is beyond it; and the inverse of the inverse takes metres again.
    const std::unique_ptr<OGRCoordinateTransformation> inverse(guarded->GetInverse());
    ASSERT_NE(inverse, nullptr);
    double longitude = 1e7;
    double latitude = 0;
    int inverseOk = 1;
    inverse->Transform(1, &longitude, &latitude, nullptr, nullptr, &inverseOk);
    EXPECT_EQ(inverseOk, 0);
    const std::unique_ptr<OGRCoordinateTransformation> back(inverse->GetInverse());
    const std::unique_ptr<OGRCoordinateTransformation> clone(guarded->Clone());
    for (OGRCoordinateTransformation* copy : { back.get(), clone.get() }) {
        ASSERT_NE(copy, nullptr);
        OGRLineString again;
        again.addPoint(-1e300, 0);
        EXPECT_NE(again.transform(copy), OGRERR_NONE);
    }
}

} // namespace

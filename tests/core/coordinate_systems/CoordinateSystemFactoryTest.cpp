/*
 * Checks how coordinate systems are built from EPSG codes and from free text, and what the factory
 * then reports about them: name, kind, unit length, equivalence and area of use. Real systems
 * known to GDAL serve as the reference, and some objects are built by hand with a code and
 * definition that disagree or are empty, to show which of the two decides. The last test covers
 * text that names a file or URL instead of describing a system.
 */
#include "core/coordinate_systems/CoordinateSystemFactory.h"

#include "support/TestData.h"

#include <QFile>
#include <cpl_conv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <optional>

namespace {

using Quillmere::Core::CoordinateSystems::CoordinateSystem;
using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Tests::testDataPath;

// Gives an empty string when the file cannot be opened, so a caller sees that as unusable text and
// not as a separate error.
QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Produces WKT straight from GDAL, independent of the factory under test. An unknown code gives an
// empty string.
QString epsgWkt(int code)
{
    OGRSpatialReference reference;
    if (reference.importFromEPSG(code) != OGRERR_NONE)
        return {};
    char* wkt = nullptr;
    reference.exportToWkt(&wkt);
    const QString text = QString::fromUtf8(wkt);
    // GDAL allocates the exported text and leaves it to the caller, so it is copied into the
    // QString first and then released with CPLFree.
    CPLFree(wkt);
    return text;
}

TEST(CoordinateSystemFactory, FromEpsgDescribesGeographicAndProjectedSystems)
{
    struct Case
    {
        int code;
        bool geographic;
        const char* name;
        std::optional<double> metersPerUnit;
    };
    // Geographic systems are measured in degrees and have no length per unit, hence nullopt. The
    // two ftUS systems use the US survey foot, 1200/3937 = 0.3048006 m. It differs from the
    // international foot of 0.3048 m by about 6e-7, which the 1e-12 tolerance below tells apart.
    const Case cases[] = {
        { 4326, true, "WGS 84", std::nullopt },
        { 3857, false, "WGS 84 / Pseudo-Mercator", 1.0 },
        { 2263, false, "NAD83 / New York Long Island (ftUS)", 1200.0 / 3937.0 },
        { 2264, false, "NAD83 / North Carolina (ftUS)", 1200.0 / 3937.0 },
        { 4267, true, "NAD27", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto crs = CoordinateSystemFactory::fromEpsg(c.code);
        ASSERT_NE(crs, nullptr);
        EXPECT_EQ(crs->epsgCode(), c.code);
        EXPECT_EQ(crs->name(), QString::fromUtf8(c.name));
        EXPECT_EQ(crs->isGeographic(), c.geographic);
        EXPECT_EQ(crs->isProjected(), !c.geographic);
        EXPECT_FALSE(crs->definition().isEmpty());
        // Asserted before the value is read, because dereferencing an empty optional is undefined.
        ASSERT_EQ(crs->metersPerUnit().has_value(), c.metersPerUnit.has_value());
        if (c.metersPerUnit)
            EXPECT_NEAR(*crs->metersPerUnit(), *c.metersPerUnit, 1e-12);
    }
}

// Codes GDAL does not know and systems that are neither geographic nor
// projected give no value, never an exception or a crash.
TEST(CoordinateSystemFactory, UnusableCodesAndTextsGiveNull)
{
    for (const int code : { 0, -1, 999999, 4978 /* geocentric */, 5703 /* vertical */ }) {
        SCOPED_TRACE(code);
        EXPECT_EQ(CoordinateSystemFactory::fromEpsg(code), nullptr);
    }
    // Empty and blank text, nonsense, and a geocentric system given both as a PROJ string and as a
    // code all end in the same null result.
    for (const char* text : { "", "   \t\n", "no such system", "+proj=geocent +datum=WGS84", "EPSG:4978" }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CoordinateSystemFactory::fromUserInput(QString::fromUtf8(text)), nullptr);
    }
}

TEST(CoordinateSystemFactory, FromUserInputAcceptsCodesWktAndProjectionFiles)
{
    // Blanks and a line break around the code must not matter.
    const auto padded = CoordinateSystemFactory::fromUserInput(QStringLiteral("  EPSG:4326 \n"));
    ASSERT_NE(padded, nullptr);
    EXPECT_EQ(padded->epsgCode(), 4326);
    EXPECT_TRUE(padded->isGeographic());

    // The exported WKT carries its EPSG authority, which is how the code 3857 can be recovered
    // from text alone.
    const auto fromWkt = CoordinateSystemFactory::fromUserInput(epsgWkt(3857));
    ASSERT_NE(fromWkt, nullptr);
    EXPECT_EQ(fromWkt->epsgCode(), 3857);
    EXPECT_TRUE(fromWkt->isProjected());
    EXPECT_EQ(fromWkt->metersPerUnit(), 1.0);

    // The ESRI-style WKT of nc.shp: NAD27 without an authority code.
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.prj");
    // The content of the file is passed here, not its path.
    const auto nc = CoordinateSystemFactory::fromUserInput(readText(testDataPath("vector/nc.prj")));
    ASSERT_NE(nc, nullptr);
    EXPECT_TRUE(nc->isGeographic());
    EXPECT_EQ(nc->name(), QStringLiteral("NAD27"));
    EXPECT_FALSE(nc->metersPerUnit().has_value());
}

TEST(CoordinateSystemFactory, UnnamedSystemsGetAFixedName)
{
    // The name in the WKT is empty and there is no authority entry, so the fixed name is used and
    // the code is reported as 0.
    const auto geographic = CoordinateSystemFactory::fromUserInput(QStringLiteral(
        R"(GEOGCS["",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])"));
    ASSERT_NE(geographic, nullptr);
    EXPECT_EQ(geographic->name(), QStringLiteral("Unnamed geographic CRS"));
    EXPECT_EQ(geographic->epsgCode(), 0);

    const auto projected = CoordinateSystemFactory::fromUserInput(QStringLiteral(
        R"(PROJCS["",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],PARAMETER["false_northing",0],UNIT["foot",0.3048]])"));
    ASSERT_NE(projected, nullptr);
    EXPECT_EQ(projected->name(), QStringLiteral("Unnamed projected CRS"));
    // A missing unit would become 0 and fail the comparison. The tight tolerance requires the
    // international foot to come through unchanged.
    EXPECT_NEAR(projected->metersPerUnit().value_or(0), 0.3048, 1e-15);
}

TEST(CoordinateSystemFactory, AreEquivalentComparesThroughGdal)
{
    const auto wgs84 = CoordinateSystemFactory::fromEpsg(4326);
    // The same system reached by the text route, so equivalence is tested between two separately
    // built objects.
    const auto again = CoordinateSystemFactory::fromUserInput(QStringLiteral("EPSG:4326"));
    const auto mercator = CoordinateSystemFactory::fromEpsg(3857);
    ASSERT_TRUE(wgs84 && again && mercator);
    EXPECT_TRUE(CoordinateSystemFactory::areEquivalent(*wgs84, *again));
    EXPECT_FALSE(CoordinateSystemFactory::areEquivalent(*wgs84, *mercator));

    // With code 0 and an empty definition there is nothing to compare, so such a system is not
    // equivalent even to itself.
    const CoordinateSystem nothing(0, QStringLiteral("Nothing"), true, QString(), std::nullopt);
    EXPECT_FALSE(CoordinateSystemFactory::areEquivalent(nothing, *wgs84));
    EXPECT_FALSE(CoordinateSystemFactory::areEquivalent(*wgs84, nothing));
    EXPECT_FALSE(CoordinateSystemFactory::areEquivalent(nothing, nothing));

    // The factory trusts the code over the definition.
    const CoordinateSystem mislabelled(4326, QStringLiteral("odd"), true, epsgWkt(3857), std::nullopt);
    EXPECT_TRUE(CoordinateSystemFactory::areEquivalent(mislabelled, *wgs84));
    EXPECT_FALSE(CoordinateSystemFactory::areEquivalent(mislabelled, *mercator));
}

TEST(CoordinateSystemFactory, AreaOfUseInDegrees)
{
    const auto wgs84 = CoordinateSystemFactory::areaOfUse(*CoordinateSystemFactory::fromEpsg(4326));
    ASSERT_TRUE(wgs84.has_value());
    EXPECT_EQ(wgs84->xMin(), -180);
    EXPECT_EQ(wgs84->yMin(), -90);
    EXPECT_EQ(wgs84->xMax(), 180);
    EXPECT_EQ(wgs84->yMax(), 90);

    // Coordinates in this system are in feet, yet its area of use is expected as longitudes and
    // latitudes, here about 74.26 W to 71.8 W.
    const auto longIsland = CoordinateSystemFactory::areaOfUse(*CoordinateSystemFactory::fromEpsg(2263));
    ASSERT_TRUE(longIsland.has_value());
    EXPECT_NEAR(longIsland->xMin(), -74.26, 0.01);
    EXPECT_NEAR(longIsland->yMin(), 40.47, 0.01);
    EXPECT_NEAR(longIsland->xMax(), -71.8, 0.01);
    EXPECT_NEAR(longIsland->yMax(), 41.3, 0.01);

    // The code decides for the factory, whatever the definition says.
    const CoordinateSystem mislabelled(4326, QStringLiteral("odd"), true, epsgWkt(2263), std::nullopt);
    const auto mislabelledArea = CoordinateSystemFactory::areaOfUse(mislabelled);
    ASSERT_TRUE(mislabelledArea.has_value());
    // The definition alone would give a western edge near -74.26, so -180 shows that the code was
    // used.
    EXPECT_EQ(mislabelledArea->xMin(), -180);

    // Code 0 leaves only the definition, and one made of blanks yields no area.
    const CoordinateSystem nothing(0, QStringLiteral("Nothing"), true, QStringLiteral("  "), std::nullopt);
    EXPECT_FALSE(CoordinateSystemFactory::areaOfUse(nothing).has_value());
}

// PDC Mercator's area runs from 98.69 E eastwards across the antimeridian to
// 68 W. Ordering those longitudes would give the band outside the area, so the
// extent spans every longitude between the area's latitudes instead.
TEST(CoordinateSystemFactory, AreaCrossingTheAntimeridianCoversAllLongitudes)
{
    const auto pdc = CoordinateSystemFactory::fromEpsg(3832);
    ASSERT_NE(pdc, nullptr);
    const auto area = CoordinateSystemFactory::areaOfUse(*pdc);
    ASSERT_TRUE(area.has_value());
    EXPECT_EQ(area->xMin(), -180);
    EXPECT_EQ(area->xMax(), 180);
    EXPECT_NEAR(area->yMin(), -60, 0.01);
    EXPECT_NEAR(area->yMax(), 66.67, 0.01);
    // One point on each side of the antimeridian. Sorting the two longitudes would give -68 to
    // 98.69, which contains neither 179 nor -179.
    EXPECT_TRUE(area->contains(179.0, 0.0));
    EXPECT_TRUE(area->contains(-179.0, 0.0));
}

} // namespace

// A CRS text comes from data and project files: naming a file or a URL must not
// make GDAL read that file or go to the network.
TEST(CoordinateSystemFactory, TextNamingAFileOrUrlIsNotFollowed)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.prj");
    // A control: plain GDAL opens this path and succeeds, so the null expected from the factory
    // below cannot be blamed on a missing or unreadable file.
    OGRSpatialReference unrestricted;
    ASSERT_EQ(
        unrestricted.SetFromUserInput(testDataPath("vector/nc.prj").toUtf8().constData()), OGRERR_NONE)
        << "GDAL itself reads a .prj path given as user input";

    EXPECT_EQ(CoordinateSystemFactory::fromUserInput(testDataPath("vector/nc.prj")), nullptr);
    EXPECT_EQ(CoordinateSystemFactory::fromUserInput(QStringLiteral("http://127.0.0.1:9/crs.prj")), nullptr);

    // Code 0 makes the definition the only source, so this checks that areaOfUse does not follow a
    // path either, even when the object was built without the factory.
    const CoordinateSystem pointingAtFile(
        0, QStringLiteral("file"), true, testDataPath("vector/nc.prj"), {});
    EXPECT_FALSE(CoordinateSystemFactory::areaOfUse(pointingAtFile).has_value());
}

/*
 * Checks the pure arithmetic that turns a tile's zoom, column and row into bounding boxes, a
 * subdomain letter, a quadkey and finally a request URL. Tables of fixed texts cover chosen tiles
 * and templates, while loops compare the subdomain with a separate calculation and quadkeys with
 * those of their parent tiles. No server is started and nothing is downloaded, and the tests share
 * only constant tables, so they can run in any order.
 */
#include "formats/web/XyzTileGeometry.h"
#include "formats/web/XyzTileProvider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace Quillmere::Formats::Raster::Xyz;

namespace {

// One tile with its expected texts. Boxes list the lower corner before the upper one, while rows
// count from the north. For 2/1/2 a tile is 40075016.68 / 4 = 10018754.17 m wide, so west is
// -20037508.34 + 10018754.17 = -10018754.17, north is 20037508.34 - 2 * 10018754.17 = 0 and south
// lies one tile lower.
struct BoxRow
{
    int z, x, y;
    const char* mercator;
    const char* lonLat;
    // The same box as lonLat with the two numbers of each corner swapped.
    const char* latLon;
    const char* subdomain;
    // One digit per zoom level, highest bit first, each the column bit plus twice the row bit. For
    // 3/3/5 the column is 011 and the row 101, which gives 2, 1, 3. Zoom 0 has no digits, hence
    // the empty text.
    const char* quadKey;
};

// Expected texts worked out independently (IEEE doubles, the same order of
// operations) and, for zoom 0 to 3, as published for the tile scheme.
const BoxRow kBoxes[] = {
    { 0, 0, 0, "-20037508.34278924,-20037508.34278924,20037508.34278924,20037508.34278924",
        "-180.00000000,-85.05112878,180.00000000,85.05112878", "-85.05112878,-180.00000000,85.05112878,180.00000000",
        "a", "" },
    { 1, 0, 0, "-20037508.34278924,0.00000000,0.00000000,20037508.34278924",
        "-180.00000000,0.00000000,0.00000000,85.05112878", "0.00000000,-180.00000000,85.05112878,0.00000000", "c", "0" },
    { 1, 1, 1, "0.00000000,-20037508.34278924,20037508.34278924,0.00000000",
        "0.00000000,-85.05112878,180.00000000,0.00000000", "-85.05112878,0.00000000,0.00000000,180.00000000", "c", "3" },
    { 2, 1, 2, "-10018754.17139462,-10018754.17139462,0.00000000,0.00000000",
        "-90.00000000,-66.51326044,0.00000000,0.00000000", "-66.51326044,-90.00000000,0.00000000,0.00000000", "b",
        "21" },
    { 3, 3, 5, "-5009377.08569731,-10018754.17139462,0.00000000,-5009377.08569731",
        "-45.00000000,-66.51326044,0.00000000,-40.97989807", "-66.51326044,-45.00000000,-40.97989807,0.00000000", "c",
        "213" },
    { 21, 1048576, 697000, "0.00000000,6718337.05484021,19.10925707,6718356.16409728",
        "0.00000000,51.54537426,0.00017166,51.54548102", "51.54537426,0.00000000,51.54548102,0.00017166", "b",
        "120202020002020202000" },
    { 21, 2097151, 0, "20037489.23353217,20037489.23353217,20037508.34278924,20037508.34278924",
        "179.99982834,85.05111397,180.00000000,85.05112878", "85.05111397,179.99982834,85.05112878,180.00000000", "b",
        "111111111111111111111" },
    { 21, 0, 2097151, "-20037508.34278924,-20037508.34278924,-20037489.23353217,-20037489.23353217",
        "-180.00000000,-85.05112878,-179.99982834,-85.05111397", "-85.05112878,-180.00000000,-85.05111397,-179.99982834",
        "b", "222222222222222222222" },
};

} // namespace

TEST(XyzTileGeometry, BoxesSubdomainsAndQuadKeys)
{
    for (const BoxRow& row : kBoxes) {
        // Names the tile in a failure message, as the expectations below are shared by all rows
        // and do not stop the loop.
        SCOPED_TRACE(testing::Message() << row.z << "/" << row.x << "/" << row.y);
        EXPECT_EQ(tileBboxWebMercator(row.z, row.x, row.y), QString::fromLatin1(row.mercator));
        EXPECT_EQ(tileBboxGeographicLonLat(row.z, row.x, row.y), QString::fromLatin1(row.lonLat));
        EXPECT_EQ(tileBboxGeographicLatLon(row.z, row.x, row.y), QString::fromLatin1(row.latLon));
        EXPECT_EQ(XyzTileProvider::subdomainForTile(row.z, row.x, row.y), QString::fromLatin1(row.subdomain));
        EXPECT_EQ(XyzTileProvider::quadKeyForTile(row.z, row.x, row.y), QString::fromLatin1(row.quadKey));
    }
}

TEST(XyzTileGeometry, CoordinateTextAndRowLatitude)
{
    EXPECT_EQ(formatCoordinate(0.0), QStringLiteral("0.00000000"));
    EXPECT_EQ(formatCoordinate(-20037508.342789244), QStringLiteral("-20037508.34278924"));
    EXPECT_EQ(formatCoordinate(1234567.125), QStringLiteral("1234567.12500000")); // no separators
    // The second argument numbers row edges rather than rows, so it may reach 2^z. At zoom 1, edge
    // 1 is the equator; the loop below goes up to edge 8 at zoom 3, the southern limit.
    EXPECT_DOUBLE_EQ(tileLatitudeDegrees(1, 1), 0.0);
    // The edge shared by two rows is one latitude, from above and from below.
    for (int y = 0; y < 8; ++y)
        EXPECT_LT(tileLatitudeDegrees(3, y + 1), tileLatitudeDegrees(3, y));
    EXPECT_NEAR(tileLatitudeDegrees(0, 0), 85.0511287798, 1e-9);
}

// The hash in 64-bit arithmetic reduced by hand to 32 bits: an oracle for
// the wrapping products, including values whose hash is negative.
TEST(XyzTileGeometry, SubdomainHashWrapsLikeThirtyTwoBitIntegers)
{
    const auto oracle = [](int z, int x, int y) {
        // Each product is cut to 32 bits before the XOR. With zoom up to 21 and coordinates below
        // 2^21 the products stay under 2^48, so the 64-bit arithmetic itself cannot overflow.
        const std::uint64_t mask = 0xffffffffu;
        const std::uint64_t h = ((std::uint64_t(z) * 73856093u) & mask) ^ ((std::uint64_t(x) * 19349663u) & mask)
            ^ ((std::uint64_t(y) * 83492791u) & mask);
        // Reads the 32 bits as a two's complement number. A row product for y = 977 is
        // 81572456807, which the mask cuts to 4263045479; that is at least 2^31, so it stands for
        // -31921817.
        const std::int64_t signedHash = h >= (std::uint64_t(1) << 31) ? std::int64_t(h) - (std::int64_t(1) << 32)
                                                                         : std::int64_t(h);
        // The absolute value comes before the remainder, because a negative remainder would give a
        // character before 'a'. Taken in 64 bits it also holds for -2^31. For 1/0/0 the hash is
        // 73856093, its remainder is 2 and the letter is "c".
        return QString(QChar(u'a' + int(std::llabs(signedHash) % 3)));
    };
    // Far columns and rows make the products wrap past 2^31 and 2^32.
    const int values[] = { 0, 1, 2, 3, 5, 8, 13, 977, 4099, 65535, 524287, 1048575, 2097151 };
    int seen[3] = { 0, 0, 0 };
    for (int z = 0; z <= 21; ++z) {
        for (const int x : values) {
            for (const int y : values) {
                // Zoom z has 2^z columns and rows, so at zoom 0 only tile 0/0 is left.
                if (x >= (1 << z) || y >= (1 << z))
                    continue;
                const QString actual = XyzTileProvider::subdomainForTile(z, x, y);
                // An assertion that stops the test, since the letter indexes seen on the next line
                // and anything but a, b or c would fall outside the array.
                ASSERT_EQ(actual, oracle(z, x, y)) << z << "/" << x << "/" << y;
                ++seen[actual[0].unicode() - u'a'];
            }
        }
    }
    // Agreement alone could come from a sample that reaches one letter only; this makes sure all
    // three occur.
    for (int count : seen)
        EXPECT_GT(count, 0);
}

TEST(XyzTileGeometry, QuadKeysOfChildrenExtendTheirParent)
{
    for (int z = 1; z <= 21; ++z) {
        // Shifting a fixed zoom 21 tile right gives its ancestor at zoom z. Zoom 1 yields 1/0 with
        // key "1", zoom 2 yields 2/1 with key "12", and so on down to the full key.
        const int x = (0x15A3C7 >> (21 - z));
        const int y = (0x0B7E21 >> (21 - z));
        const QString key = XyzTileProvider::quadKeyForTile(z, x, y);
        ASSERT_EQ(key.size(), z);
        // Halving column and row gives the parent, whose key must be the child's without the last
        // digit. At zoom 1 both sides are empty.
        EXPECT_EQ(key.left(z - 1), XyzTileProvider::quadKeyForTile(z - 1, x >> 1, y >> 1));
        EXPECT_EQ(key.back().unicode() - u'0', (x & 1) + 2 * (y & 1));
    }
}

namespace {

struct UrlRow
{
    const char* urlTemplate;
    int tileSize;
    int z, x, y;
    const char* expected;
};

// Covers an empty template, a placeholder used twice, a quadkey that is empty at zoom 0, and one
// tile size filling three placeholders. The plain {bbox} gives the same Mercator box as
// {bbox-epsg-3857}, and {bbox-epsg-4326} without a suffix puts longitude first.
const UrlRow kUrls[] = {
    { "", 256, 3, 3, 5, "" },
    { "http://h/{z}/{x}/{y}.png", 256, 3, 3, 5, "http://h/3/3/5.png" },
    { "http://h/{z}/{z}/{x}/{y}", 256, 3, 3, 5, "http://h/3/3/3/5" },
    { "http://{s}.h/{z}/{y}/{x}", 256, 2, 1, 2, "http://b.h/2/2/1" },
    { "http://h/a{q}.jpeg?g=1", 256, 3, 3, 5, "http://h/a213.jpeg?g=1" },
    { "http://h/a{q}.jpeg", 256, 0, 0, 0, "http://h/a.jpeg" },
    { "w={width}&h={height}&t={tileSize}", 512, 1, 0, 0, "w=512&h=512&t=512" },
    { "BBOX={bbox}", 256, 0, 0, 0,
        "BBOX=-20037508.34278924,-20037508.34278924,20037508.34278924,20037508.34278924" },
    { "BBOX={bbox-epsg-3857}", 256, 2, 1, 2, "BBOX=-10018754.17139462,-10018754.17139462,0.00000000,0.00000000" },
    { "BBOX={bbox-epsg-4326}", 256, 2, 1, 2, "BBOX=-90.00000000,-66.51326044,0.00000000,0.00000000" },
    { "BBOX={bbox-epsg-4326-lonlat}", 256, 0, 0, 0, "BBOX=-180.00000000,-85.05112878,180.00000000,85.05112878" },
    { "BBOX={bbox-epsg-4326-latlon}", 256, 0, 0, 0, "BBOX=-85.05112878,-180.00000000,85.05112878,180.00000000" },
    // Unknown placeholders and other letter case stay as written.
    { "http://h/{style}/{tileMatrixSet}/{Z}/{X}/{y}", 256, 3, 3, 5, "http://h/{style}/{tileMatrixSet}/{Z}/{X}/5" },
    { "{BBOX}{Bbox-EPSG-4326}{q }", 256, 1, 0, 0, "{BBOX}{Bbox-EPSG-4326}{q }" },
    // Nothing is escaped, and negative coordinates are written as numbers.
    { "http://h/{z}/{x}/{y}?n=a b&m=ü", 256, 3, -1, -2, "http://h/3/-1/-2?n=a b&m=ü" },
};

} // namespace

TEST(XyzTileUrl, ExpandsEveryPlaceholder)
{
    for (const UrlRow& row : kUrls) {
        SCOPED_TRACE(row.urlTemplate);
        // The templates are read as UTF-8 because one row holds a non-ASCII letter. A new provider
        // per row keeps a tile size from carrying over to the next.
        XyzTileProvider provider(QString::fromUtf8(row.urlTemplate));
        provider.setTileSize(row.tileSize);
        EXPECT_EQ(provider.tileUrl(row.z, row.x, row.y), QString::fromUtf8(row.expected));
    }
}

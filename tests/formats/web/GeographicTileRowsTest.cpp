#include "formats/web/GeographicTileRows.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace Quillmere::Formats::Raster::Xyz;

TEST(GeographicTileRows, OnlyDegreeBoxTemplatesAreResampled)
{
    EXPECT_TRUE(templateHasGeographicRows(QStringLiteral("http://h/wms?BBOX={bbox-epsg-4326}&W=1")));
    EXPECT_TRUE(templateHasGeographicRows(QStringLiteral("http://h/wms?BBOX={bbox-epsg-4326-lonlat}")));
    EXPECT_TRUE(templateHasGeographicRows(QStringLiteral("http://h/wms?BBOX={bbox-epsg-4326-latlon}")));
    EXPECT_FALSE(templateHasGeographicRows(QStringLiteral("http://h/wms?BBOX={bbox-epsg-3857}")));
    EXPECT_FALSE(templateHasGeographicRows(QStringLiteral("http://h/wms?BBOX={bbox}")));
    EXPECT_FALSE(templateHasGeographicRows(QStringLiteral("http://h/{z}/{x}/{y}.png")));
}

// Rows move from latitude to Web Mercator: on the zoom-0 tile the server's
// row a quarter of the image down (42.2° N) lies 37 % of the way down the
// grid's tile. Alpha stays premultiplied, so a blend with a transparent row
// takes no colour from it.
TEST(GeographicTileRows, RowsMoveToTheirMercatorPlaces)
{
    const int size = 256;
    QImage server(size, size, QImage::Format_ARGB32);
    server.fill(Qt::transparent);
    // One opaque blue row in the server's image at latitude 85.0511 − 170.1 × 64.5 / 256 ≈ 42.2° N.
    for (int column = 0; column < size; ++column)
        server.setPixelColor(column, 64, Qt::blue);
    const QImage grid = geographicTileToMercatorRows(server, 0, 0);
    ASSERT_EQ(grid.size(), server.size());
    EXPECT_EQ(grid.format(), QImage::Format_ARGB32_Premultiplied);
    // 42.2° N in Web Mercator: y = ln(tan(45° + 21.1°)) = 0.816 of π, row
    // 128 × (1 − 0.816 / π) ≈ 94.8.
    int strongest = -1;
    int alpha = 0;
    for (int row = 0; row < size; ++row) {
        const QColor colour = grid.pixelColor(10, row);
        EXPECT_EQ(colour.red(), 0);
        EXPECT_EQ(colour.green(), 0);
        if (colour.alpha() > alpha) {
            alpha = colour.alpha();
            strongest = row;
        }
    }
    EXPECT_NEAR(strongest, 94, 1);

    // Opaque images stay opaque; images without rows to move come back as
    // they are, as does a zoom beyond the grid.
    QImage opaque(size, size, QImage::Format_RGB32);
    opaque.fill(Qt::green);
    EXPECT_EQ(geographicTileToMercatorRows(opaque, 3, 1).format(), QImage::Format_RGB32);
    EXPECT_EQ(geographicTileToMercatorRows(opaque, 3, 1), opaque);
    EXPECT_TRUE(geographicTileToMercatorRows(QImage(), 0, 0).isNull());
    const QImage oneRow = server.copy(0, 64, size, 1);
    EXPECT_EQ(geographicTileToMercatorRows(oneRow, 0, 0), oneRow);
    EXPECT_EQ(geographicTileToMercatorRows(server, 5000, 0), server);
}

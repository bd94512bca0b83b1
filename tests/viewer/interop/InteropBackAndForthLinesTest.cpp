// A line that goes back and forth over the same ground (a walker's track, a
// boat at anchor, a jittering sensor), added by a host as a shape and as a
// file layer: the viewer draws its frame, and the frame shows the ground the
// line covers.

#include "InteropTestSupport.h"
#include "support/OgrTestFiles.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <cstdio>
#include <string>

namespace {

using Quillmere::Tests::createVectorDataset;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::Interop::InteropViewer;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;

constexpr int pointCount = 200000;
// The two places, in EPSG:3857 metres; each visit 1 mm further north.
constexpr double west = 0.0;
constexpr double east = 4000.0;

double pointX(int i)
{
    return i % 2 ? east : west;
}

double pointY(int i)
{
    return i / 1000.0;
}

std::wstring lineWkt()
{
    std::string text = "LINESTRING(";
    char buffer[64];
    for (int i = 0; i < pointCount; ++i) {
        std::snprintf(buffer, sizeof buffer, "%s%.3f %.3f", i ? "," : "", pointX(i), pointY(i));
        text += buffer;
    }
    text += ")";
    return std::wstring(text.begin(), text.end());
}

bool writeLineFile(const QString& path)
{
    GDALDatasetUniquePtr dataset = createVectorDataset("GPKG", path);
    if (!dataset)
        return false;
    OGRSpatialReference mercator;
    mercator.importFromEPSG(3857);
    OGRLayer* layer = dataset->CreateLayer("track", &mercator, wkbLineString, nullptr);
    if (layer == nullptr)
        return false;
    OGRLineString line;
    line.setNumPoints(pointCount, FALSE);
    for (int i = 0; i < pointCount; ++i)
        line.setPoint(i, pointX(i), pointY(i));
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetGeometry(&line);
    return layer->CreateFeature(&feature) == OGRERR_NONE;
}

TEST(InteropBackAndForthLines, ALineThatGoesBackAndForthDrawsItsFrame)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("track.gpkg"));
    ASSERT_TRUE(writeLineFile(path));
    const std::wstring wkt = lineWkt();

    for (const bool asShape : { true, false }) {
        SCOPED_TRACE(asShape ? "shape" : "file layer");
        InteropViewer viewer(400, 300);
        GisViewer& widget = viewer.widget();
        const QColor background(10, 20, 30);
        QuillmereViewer_SetMapBackgroundColor(viewer.handle, 0xff0a141eU);
        if (asShape) {
            QuillmereViewer_SetCoordinateSystemPreset(viewer.handle, L"epsg:3857");
            ASSERT_TRUE(QuillmereViewer_AddWktShape(viewer.handle, wkt.c_str()));
        } else {
            ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, path.toStdWString().c_str()));
        }
        QuillmereViewer_SetViewExtent(viewer.handle, -400, -50, 4400, 250);
        widget.requestAsyncRender();
        // Far longer than the frame takes on any machine; the simplification
        // that split such a line one point at a time took minutes.
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return !GisViewerTestAccess::renderInProgress(widget)
                    && !GisViewerTestAccess::fullRenderPending(widget)
                    && !GisViewerTestAccess::renderDebounceTimer(widget).isActive()
                    && GisViewerTestAccess::frameIsCurrent(widget);
            },
            60000))
            << "no frame within a minute";
        const QImage frame
            = GisViewerTestAccess::committedSnapshot(widget).image.convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(frame.isNull());

        // The band the line covers between the two places is drawn across,
        // and nothing beyond them.
        double westX = 0.0;
        double eastX = 0.0;
        double top = 0.0;
        double bottom = 0.0;
        ASSERT_TRUE(QuillmereViewer_WorldToScreen(viewer.handle, &westX, &bottom, west, 0.0));
        ASSERT_TRUE(QuillmereViewer_WorldToScreen(viewer.handle, &eastX, &top, east, pointY(pointCount - 1)));
        const double scaleX = double(frame.width()) / widget.width();
        const double scaleY = double(frame.height()) / widget.height();
        const int row = int((top + bottom) / 2 * scaleY);
        ASSERT_GT(bottom - top, 8.0) << "the band is a few pixels high";
        const auto drawn
            = [&](double x, int y) { return frame.pixelColor(int(x * scaleX), y) != background; };
        for (double x = westX + 2; x <= eastX - 2; x += 1.0)
            ASSERT_TRUE(drawn(x, row)) << "x " << x << " of " << westX << " .. " << eastX;
        EXPECT_FALSE(drawn(westX - 10, row));
        EXPECT_FALSE(drawn(eastX + 10, row));
        EXPECT_FALSE(drawn((westX + eastX) / 2, int((top - 10) * scaleY)));
        EXPECT_FALSE(drawn((westX + eastX) / 2, int((bottom + 10) * scaleY)));
    }
}

} // namespace

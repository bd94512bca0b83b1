#pragma once

// Road nets written through OGR for the routing tests, and the viewer rows of
// the routing channel read back from a private log file.

#include "core/common/Logger.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/layers/GisLayer.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/vector/geopackage/GisLayerGPKG.h"
#include "formats/vector/shapefile/GisLayerSHP.h"
#include "support/OgrTestFiles.h"
#include "viewer/GisViewer.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Quillmere::Tests::Routing {

using XY = std::pair<double, double>;

struct Road
{
    std::vector<XY> points;
    // km/h; none leaves the SPEED field unset.
    std::optional<double> speed;
};

// One table of a dataset: roads, or points when `points` is set.
struct Table
{
    const char* name;
    std::vector<Road> roads;
    std::vector<XY> points;
};

// Writes the tables in order with the given EPSG code (0: no coordinate
// system), the speeds in the named field. Shapefiles hold only the first
// table.
inline void writeTables(const char* driver, const QString& path, const std::vector<Table>& tables, int epsg,
    const char* speedField = "SPEED")
{
    GDALDatasetUniquePtr dataset = createVectorDataset(driver, path);
    ASSERT_TRUE(dataset);
    OGRSpatialReference srs;
    if (epsg != 0) {
        srs.importFromEPSG(epsg);
        srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    }
    for (const Table& table : tables) {
        const bool points = !table.points.empty();
        OGRLayer* layer = dataset->CreateLayer(
            table.name, epsg != 0 ? &srs : nullptr, points ? wkbPoint : wkbLineString, nullptr);
        ASSERT_NE(layer, nullptr);
        OGRFieldDefn speed(speedField, OFTReal);
        ASSERT_EQ(layer->CreateField(&speed), OGRERR_NONE);
        for (const XY& xy : table.points) {
            OGRFeature feature(layer->GetLayerDefn());
            OGRPoint point(xy.first, xy.second);
            feature.SetGeometry(&point);
            ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        }
        for (const Road& road : table.roads) {
            OGRFeature feature(layer->GetLayerDefn());
            if (road.speed)
                feature.SetField(0, *road.speed);
            OGRLineString line;
            for (const XY& xy : road.points)
                line.addPoint(xy.first, xy.second);
            feature.SetGeometry(&line);
            ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        }
    }
}

// The data set as a listed layer the viewer owns, with the given coordinate
// system (0: none at all); -2 leaves the layer's source layer index as it is.
inline Core::Layers::GisLayer* addGdalLayer(
    Viewer::GisViewer& viewer, const QString& path, int epsg, int sourceLayerIndex = -2)
{
    std::unique_ptr<Formats::Common::Gdal::GisLayerGdalVector> layer;
    if (path.endsWith(QStringLiteral(".gpkg")))
        layer = std::make_unique<Formats::Vector::GeoPackage::GisLayerGPKG>(path);
    else
        layer = std::make_unique<Formats::Vector::Shapefile::GisLayerSHP>(path);
    if (sourceLayerIndex != -2)
        layer->setSourceLayerIndex(sourceLayerIndex);
    layer->open();
    // Format layers stand in WGS 84 for a dataset without a system; 0 takes
    // even that away.
    layer->setCoordinateSystem(
        epsg != 0 ? Core::CoordinateSystems::CoordinateSystemFactory::fromEpsg(epsg) : nullptr);
    Core::Layers::GisLayer* raw = layer.get();
    const int before = viewer.layerCount();
    viewer.addLayer(std::unique_ptr<Core::Layers::GisLayer>(std::move(layer)));
    EXPECT_EQ(viewer.layerCount(), before + 1) << path.toStdString();
    return raw;
}

// One row of the log: its level, event, elapsed time and fields.
struct LogRow
{
    QString level;
    QString event;
    QString elapsed;
    QString fields;
};

// Sends the process log to a private file in verbose mode for the life of the
// object.
class RoutingLog
{
public:
    RoutingLog()
    {
        m_previousPath = Core::Common::Logger::logPath();
        m_previousMode = Core::Common::Logger::mode();
        m_path = m_dir.filePath(QStringLiteral("log.tsv"));
        Core::Common::Logger::setLogPath(m_path);
        Core::Common::Logger::setMode(Core::Common::LoggingMode::Verbose);
    }
    ~RoutingLog()
    {
        Core::Common::Logger::setLogPath(m_previousPath);
        Core::Common::Logger::setMode(m_previousMode);
    }

    // The "viewer.routing" rows written since the last call.
    std::vector<LogRow> take()
    {
        std::vector<LogRow> rows;
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return rows;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (qsizetype i = m_consumed; i < lines.size(); ++i) {
            const QStringList columns = lines.at(i).split(QLatin1Char('\t'));
            if (!columns.contains(QStringLiteral("viewer.routing")) || columns.size() < 7)
                continue;
            const qsizetype n = columns.size();
            rows.push_back(LogRow { columns.at(n - 7), columns.at(n - 4), columns.at(n - 2), columns.at(n - 1) });
        }
        m_consumed = lines.size();
        return rows;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    QString m_previousPath;
    Core::Common::LoggingMode m_previousMode = Core::Common::LoggingMode::None;
    qsizetype m_consumed = 0;
};

} // namespace Quillmere::Tests::Routing

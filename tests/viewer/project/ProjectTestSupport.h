#pragma once

// Data files and project documents for the project tests, all written in
// the test's own temporary folder, and styles and renderers as the XML a
// project holds them in.

#include "support/OgrSquare.h"
#include "support/OgrTestFiles.h"
#include "viewer/GisViewer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QXmlStreamWriter>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <vector>

namespace Quillmere::Tests::Viewer::Project {

// A vector file of `count` unit squares in a row from (x, y), in WGS 84
// unless another EPSG code is given, with an integer KIND (i % 3), a real
// AREA (i + 0.5) and a NAME ("f<i>").
inline void writeSquares(
    const char* driver, const QString& path, double x, double y, int count, int epsg = 4326)
{
    GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset(driver, path);
    ASSERT_TRUE(dataset);
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(epsg);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRLayer* layer = dataset->CreateLayer(
        QFileInfo(path).completeBaseName().toUtf8().constData(), &wgs84, wkbPolygon, nullptr);
    ASSERT_NE(layer, nullptr);
    OGRFieldDefn kind("KIND", OFTInteger);
    OGRFieldDefn area("AREA", OFTReal);
    OGRFieldDefn name("NAME", OFTString);
    ASSERT_EQ(layer->CreateField(&kind), OGRERR_NONE);
    ASSERT_EQ(layer->CreateField(&area), OGRERR_NONE);
    ASSERT_EQ(layer->CreateField(&name), OGRERR_NONE);
    for (int i = 0; i < count; ++i) {
        OGRFeatureUniquePtr feature(OGRFeature::CreateFeature(layer->GetLayerDefn()));
        feature->SetField("KIND", i % 3);
        feature->SetField("AREA", i + 0.5);
        feature->SetField("NAME", QStringLiteral("f%1").arg(i).toUtf8().constData());
        const OGRPolygon polygon = ogrSquare(x + i * 1.5, y, 1);
        feature->SetGeometry(&polygon);
        ASSERT_EQ(layer->CreateFeature(feature.get()), OGRERR_NONE);
    }
}

// A 20 x 20 single-band GeoTIFF in WGS 84 covering (x, y)-(x + 2, y + 2).
inline void writeGeoTiff(const QString& path, double x, double y)
{
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    ASSERT_NE(driver, nullptr);
    GDALDatasetUniquePtr dataset(driver->Create(path.toUtf8().constData(), 20, 20, 1, GDT_Byte, nullptr));
    ASSERT_TRUE(dataset);
    double transform[6] = { x, 0.1, 0.0, y + 2.0, 0.0, -0.1 };
    dataset->SetGeoTransform(transform);
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    dataset->SetSpatialRef(&wgs84);
    std::vector<GByte> pixels(400);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<GByte>(i % 251);
    ASSERT_EQ(dataset->GetRasterBand(1)->RasterIO(
                  GF_Write, 0, 0, 20, 20, pixels.data(), 20, 20, GDT_Byte, 0, 0, nullptr),
        CE_None);
}

inline bool writeText(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.toUtf8()) == text.toUtf8().size();
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every element of the name, with its content, in document order; the
// elements of one writer compare as text.
inline QStringList elementsNamed(const QString& document, const QString& name)
{
    QStringList result;
    const QRegularExpression pattern(QStringLiteral("<%1\\b[^>]*/>|<%1\\b.*?</%1>").arg(name),
        QRegularExpression::DotMatchesEverythingOption);
    auto match = pattern.globalMatch(document);
    while (match.hasNext())
        result << match.next().captured(0);
    return result;
}

// A style and a renderer as a project writes them; two compare as text.
inline QString styleXml(const Core::Layers::GisLayerStyle& style)
{
    QString text;
    QXmlStreamWriter writer(&text);
    Quillmere::Viewer::GisViewer::writeStyleXml(writer, style);
    return text;
}

inline QString symbologyXml(const Core::Symbology::GisSymbolRenderer& renderer)
{
    QString text;
    QXmlStreamWriter writer(&text);
    Quillmere::Viewer::GisViewer::writeSymbologyXml(writer, renderer);
    return text;
}

} // namespace Quillmere::Tests::Viewer::Project

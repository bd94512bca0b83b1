#pragma once

// Vector fixtures written through GDAL, and OGR as the oracle for what a
// GDAL vector layer reads from them.

#include "formats/gdal/GisLayerGdalVector.h"
#include "support/OgrTestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QVariant>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <set>
#include <string>
#include <vector>

namespace Quillmere::Tests {

struct FieldFixture
{
    const char* name;
    OGRFieldType type;
};

struct FeatureFixture
{
    // Null: no geometry at all.
    const char* wkt;
    // One text per field, converted by GDAL; null leaves the field unset.
    std::vector<const char*> values;
};

struct LayerFixture
{
    const char* name;
    OGRwkbGeometryType type;
    std::vector<FieldFixture> fields;
    std::vector<FeatureFixture> features;
};

// A new dataset of the driver at the path holding the layers.
inline void writeVectorLayers(
    const char* driverName, const QString& path, const std::vector<LayerFixture>& layers)
{
    GDALDatasetUniquePtr dataset = createVectorDataset(driverName, path);
    ASSERT_TRUE(dataset);
    for (const LayerFixture& fixture : layers) {
        OGRLayer* layer = dataset->CreateLayer(fixture.name, nullptr, fixture.type, nullptr);
        ASSERT_NE(layer, nullptr) << fixture.name;
        for (const FieldFixture& field : fixture.fields) {
            OGRFieldDefn definition(field.name, field.type);
            ASSERT_EQ(layer->CreateField(&definition), OGRERR_NONE) << field.name;
        }
        for (const FeatureFixture& featureFixture : fixture.features) {
            OGRFeature feature(layer->GetLayerDefn());
            for (std::size_t i = 0; i < featureFixture.values.size(); ++i) {
                if (featureFixture.values[i])
                    feature.SetField(static_cast<int>(i), featureFixture.values[i]);
            }
            if (featureFixture.wkt) {
                OGRGeometry* geometry = nullptr;
                ASSERT_EQ(
                    OGRGeometryFactory::createFromWkt(featureFixture.wkt, nullptr, &geometry), OGRERR_NONE)
                    << featureFixture.wkt;
                feature.SetGeometryDirectly(geometry);
            }
            ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE) << fixture.name;
        }
    }
}

inline void writeTextFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(text), text.size());
}

// The CSV open options spelled out here, apart from the code under test.
inline CPLStringList csvOpenOptions()
{
    CPLStringList options;
    options.AddString("AUTODETECT_TYPE=YES");
    options.AddString("GEOM_POSSIBLE_NAMES=WKT,wkt,geometry,geom,the_geom,mygeom,*geometry,*geom*");
    options.AddString(
        "X_POSSIBLE_NAMES=x,X,lon,Lon,LON,longitude,Longitude,LONGITUDE,coordx,CoordX,POINT_X,POINT_X*");
    options.AddString(
        "Y_POSSIBLE_NAMES=y,Y,lat,Lat,LAT,latitude,Latitude,LATITUDE,coordy,CoordY,POINT_Y,POINT_Y*");
    options.AddString("KEEP_GEOM_COLUMNS=YES");
    return options;
}

// The dataset as OGR opens it, with the CSV options for a csv suffix.
inline GDALDatasetUniquePtr openWithOgr(const QString& path)
{
    GDALAllRegister();
    CPLStringList options;
    if (QFileInfo(path).suffix().compare("csv", Qt::CaseInsensitive) == 0)
        options = csvOpenOptions();
    return GDALDatasetUniquePtr(GDALDataset::FromHandle(
        GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, options.List(), nullptr)));
}

// One feature with a present, non-empty geometry, as OGR reads it.
struct OgrRow
{
    int layerIndex;
    OGRFeatureUniquePtr feature;
};

// The features that take rows, in row order, found by plain OGR loops over
// the selected layers (every layer for a negative index).
inline std::vector<OgrRow> ogrRows(const QString& path, int sourceLayerIndex)
{
    std::vector<OgrRow> rows;
    GDALDatasetUniquePtr dataset = openWithOgr(path);
    EXPECT_TRUE(dataset) << path.toStdString();
    if (!dataset)
        return rows;
    for (int index = 0; index < dataset->GetLayerCount(); ++index) {
        if (sourceLayerIndex >= 0 && index != sourceLayerIndex)
            continue;
        for (auto& feature : *dataset->GetLayer(index)) {
            const OGRGeometry* geometry = feature->GetGeometryRef();
            if (geometry && !geometry->IsEmpty())
                rows.push_back({ index, OGRFeatureUniquePtr(feature.release()) });
        }
    }
    return rows;
}

// The value read for one field against OGR's own getters.
inline void expectOgrValue(const QVariant& value, const OGRFeature& feature, int index)
{
    const OGRFieldDefn* field = feature.GetFieldDefnRef(index);
    SCOPED_TRACE(std::string("field ") + field->GetNameRef());
    if (!feature.IsFieldSetAndNotNull(index)) {
        EXPECT_FALSE(value.isValid());
        return;
    }
    switch (field->GetType()) {
    case OFTInteger:
        EXPECT_EQ(value.typeId(), QMetaType::Int);
        EXPECT_EQ(value.toInt(), feature.GetFieldAsInteger(index));
        break;
    case OFTInteger64:
        EXPECT_EQ(value.typeId(), QMetaType::LongLong);
        EXPECT_EQ(value.toLongLong(), feature.GetFieldAsInteger64(index));
        break;
    case OFTReal:
        EXPECT_EQ(value.typeId(), QMetaType::Double);
        EXPECT_DOUBLE_EQ(value.toDouble(), feature.GetFieldAsDouble(index));
        break;
    case OFTDate:
    case OFTDateTime: {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zone = 0;
        ASSERT_TRUE(feature.GetFieldAsDateTime(index, &year, &month, &day, &hour, &minute, &second, &zone));
        const QDateTime dateTime = value.toDateTime();
        EXPECT_EQ(dateTime.date(), QDate(year, month, day));
        if (field->GetType() == OFTDateTime)
            EXPECT_EQ(dateTime.time(), QTime(hour, minute, second));
        break;
    }
    default:
        EXPECT_EQ(value.toString().toStdString(), std::string(feature.GetFieldAsString(index)));
        break;
    }
}

// A whole attribute hash against OGR's feature: one key per field name, each
// value as OGR reads it.
template <typename Attributes>
void expectOgrAttributes(const Attributes& attributes, const OGRFeature& feature)
{
    EXPECT_EQ(attributes.size(), feature.GetFieldCount());
    for (int i = 0; i < feature.GetFieldCount(); ++i) {
        const QString name = QString::fromUtf8(feature.GetFieldDefnRef(i)->GetNameRef());
        ASSERT_TRUE(attributes.contains(name)) << name.toStdString();
        expectOgrValue(attributes.value(name), feature, i);
    }
}

// The names of the layer's attribute definitions.
inline QStringList fieldNames(const Formats::Common::Gdal::GisLayerGdalVector& layer)
{
    QStringList names;
    for (const auto& definition : layer.attributeDefinitions())
        names.append(definition.name);
    return names;
}

// The checks of one dataset: every field of every row through
// attributeValueForRow (the name upper-cased and padded, which the layer
// trims and GDAL matches ignoring case), whole rows through attributesForRow
// and attributesForFeatureId at a few places, and nothing past the end.
inline void expectLayerRowsMatchOgr(const QString& path, int sourceLayerIndex)
{
    const std::vector<OgrRow> rows = ogrRows(path, sourceLayerIndex);
    Formats::Common::Gdal::GisLayerGdalVector layer(path, "test", QString());
    layer.setSourceLayerIndex(sourceLayerIndex);
    layer.open();
    const int count = static_cast<int>(rows.size());

    for (const QString& name : fieldNames(layer)) {
        const QString asked = ' ' + name.toUpper() + ' ';
        const QByteArray ogrName = name.toUpper().toUtf8();
        for (int row = 0; row < count; ++row) {
            SCOPED_TRACE(QString("row %1 field %2").arg(row).arg(asked).toStdString());
            const QVariant value = layer.attributeValueForRow(row, asked);
            const OGRFeature& feature = *rows[row].feature;
            const int index = feature.GetDefnRef()->GetFieldIndex(ogrName.constData());
            if (index < 0)
                EXPECT_FALSE(value.isValid());
            else
                expectOgrValue(value, feature, index);
        }
        EXPECT_FALSE(layer.attributeValueForRow(count, name).isValid());
    }

    const std::set<int> sampled = { 0, 1, count / 2, count - 1 };
    for (const int row : sampled) {
        if (row < 0 || row >= count)
            continue;
        SCOPED_TRACE(row);
        expectOgrAttributes(layer.attributesForRow(row), *rows[row].feature);
        expectOgrAttributes(layer.attributesForFeatureId(row + 1), *rows[row].feature);
    }
    EXPECT_TRUE(layer.attributesForRow(count).isEmpty());
    EXPECT_TRUE(layer.attributesForRow(-1).isEmpty());
    EXPECT_TRUE(layer.attributesForFeatureId(0).isEmpty());
    EXPECT_FALSE(layer.attributeValueForRow(-1, fieldNames(layer).value(0)).isValid());
    EXPECT_FALSE(layer.attributeValueForRow(0, "  ").isValid());
}

// Sets the feature count a GeoPackage states for every layer, which GDAL
// reports as the layer's count without reading the features.
inline void stateGeoPackageFeatureCount(const QString& path, qint64 count)
{
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    ASSERT_TRUE(dataset);
    const QByteArray sql = QString("UPDATE gpkg_ogr_contents SET feature_count = %1").arg(count).toUtf8();
    dataset->ExecuteSQL(sql.constData(), nullptr, nullptr);
}

// How many file descriptors of this process refer to files in the folder.
inline int openFilesUnder(const QString& folder)
{
    const QString root = QFileInfo(folder).canonicalFilePath() + '/';
    int count = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& entry : descriptors.entryList(QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(descriptors.filePath(entry)).startsWith(root))
            ++count;
    }
    return count;
}

} // namespace Quillmere::Tests

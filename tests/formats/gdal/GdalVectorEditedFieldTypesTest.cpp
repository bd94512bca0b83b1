// Attribute edits written back into typed fields: every field keeps its type
// through a copy, a commit and a save-as; an edit value the type cannot take
// leaves the copied value, and only an integer beyond 32 bits or a text
// longer than the field's width widens a field.

#include "core/shapes/GisShapePoint.h"
#include "formats/gdal/GdalVectorLayer.h"
#include "formats/vector/geopackage/GisLayerGPKG.h"
#include "formats/vector/shapefile/GisLayerSHP.h"
#include "support/OgrTestFiles.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTime>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisAttributes;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Formats::Common::Gdal::copyVectorDataset;
using Quillmere::Formats::Common::Gdal::GdalVectorDatasetEdits;
using Quillmere::Formats::Common::Gdal::GisLayerGdalVector;
using Quillmere::Formats::Vector::GeoPackage::GisLayerGPKG;
using Quillmere::Formats::Vector::Shapefile::GisLayerSHP;

// One field of the fixture: its type, width and source text (the same in
// every feature), and per edited row the value set and OGR's text of what
// must be read back (null: the source text, the copied value kept).
struct FieldCase
{
    const char* name;
    OGRFieldType type;
    int width;
    const char* source;
    std::vector<std::pair<QVariant, const char*>> edits;
};

struct Format
{
    const char* driver;
    const char* suffix;
    bool geoPackage;
};

constexpr Format kGeoPackage { "GPKG", "gpkg", true };
constexpr Format kShapefile { "ESRI Shapefile", "shp", false };

// Rows 0 to 2 take the edits of the cases, the last row none.
constexpr int kRows = 4;

void writeFixture(const Format& format, const QString& path, const std::vector<FieldCase>& fields)
{
    GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset(format.driver, path);
    ASSERT_TRUE(dataset);
    OGRLayer* layer = dataset->CreateLayer(
        QFileInfo(path).completeBaseName().toUtf8().constData(), nullptr, wkbPoint, nullptr);
    ASSERT_NE(layer, nullptr);
    for (const FieldCase& field : fields) {
        OGRFieldDefn definition(field.name, field.type);
        definition.SetWidth(field.width);
        ASSERT_EQ(layer->CreateField(&definition), OGRERR_NONE) << field.name;
    }
    for (int row = 0; row < kRows; ++row) {
        OGRFeature feature(layer->GetLayerDefn());
        for (std::size_t i = 0; i < fields.size(); ++i)
            feature.SetField(static_cast<int>(i), fields[i].source);
        feature.SetGeometryDirectly(new OGRPoint(row, row));
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
}

std::unique_ptr<GisLayerGdalVector> openLayer(const Format& format, const QString& path)
{
    std::unique_ptr<GisLayerGdalVector> layer;
    if (format.geoPackage)
        layer = std::make_unique<GisLayerGPKG>(path);
    else
        layer = std::make_unique<GisLayerSHP>(path);
    layer->open();
    return layer;
}

// The edits of the cases by row.
QHash<int, GisAttributes> editsByRow(const std::vector<FieldCase>& fields)
{
    QHash<int, GisAttributes> rows;
    for (const FieldCase& field : fields) {
        for (std::size_t row = 0; row < field.edits.size(); ++row) {
            if (field.edits[row].first.isValid())
                rows[static_cast<int>(row)].insert(QString::fromLatin1(field.name), field.edits[row].first);
        }
    }
    return rows;
}

enum class Route
{
    Copy,
    Commit,
    SaveAs
};

const char* routeName(Route route)
{
    switch (route) {
    case Route::Copy:
        return "copy";
    case Route::Commit:
        return "commit";
    case Route::SaveAs:
        return "save-as";
    }
    return "";
}

// Writes the edits into the source by the route; returns the dataset that
// holds the result. `added`, when given, becomes an in-memory shape of the
// layer (commit and save-as).
QString writeEdits(Route route, const Format& format, const QString& source, const QString& folder,
    const QHash<int, GisAttributes>& edits, const GisAttributes& added = {})
{
    const QString target = folder + QStringLiteral("/target.") + QString::fromLatin1(format.suffix);
    if (route == Route::Copy) {
        GdalVectorDatasetEdits datasetEdits;
        datasetEdits.attributeEdits = edits;
        copyVectorDataset(
            source, target, QString::fromLatin1(format.driver), QStringLiteral("target"), datasetEdits);
        return target;
    }
    std::unique_ptr<GisLayerGdalVector> layer = openLayer(format, source);
    EXPECT_TRUE(layer->beginEdit());
    for (auto it = edits.cbegin(); it != edits.cend(); ++it)
        EXPECT_TRUE(layer->setProviderFeatureAttributesEdit(it.key() + 1, it.value()));
    if (!added.isEmpty()) {
        auto shape = std::make_unique<GisShapePoint>(9, 9);
        shape->attributes() = added;
        EXPECT_TRUE(layer->addShape(std::move(shape)));
    }
    if (route == Route::Commit) {
        EXPECT_TRUE(layer->commitEdit());
        return source;
    }
    if (auto* shapefile = dynamic_cast<GisLayerSHP*>(layer.get()))
        shapefile->saveAs(target);
    else
        static_cast<GisLayerGPKG&>(*layer).saveAs(target);
    return target;
}

// Opens the written dataset; null (with a failure) when OGR cannot.
GDALDatasetUniquePtr openWritten(const QString& path)
{
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    EXPECT_TRUE(dataset && dataset->GetLayerCount() > 0) << path.toStdString();
    return dataset && dataset->GetLayerCount() > 0 ? std::move(dataset) : nullptr;
}

void expectFieldText(const OGRFeature& feature, int index, OGRFieldType type, const char* expected)
{
    ASSERT_TRUE(feature.IsFieldSetAndNotNull(index));
    // A shapefile writes reals with its field's precision: compare numbers.
    if (type == OFTReal)
        EXPECT_DOUBLE_EQ(feature.GetFieldAsDouble(index), std::atof(expected));
    else
        EXPECT_STREQ(feature.GetFieldAsString(index), expected);
}

// Every field has its source type (or `widened` where given), every row
// the value the cases expect.
void expectWritten(const QString& path, const std::vector<FieldCase>& fields,
    const std::map<std::string, OGRFieldType>& widened = {})
{
    GDALDatasetUniquePtr dataset = openWritten(path);
    if (!dataset)
        return;
    OGRLayer* layer = dataset->GetLayer(0);
    const OGRFeatureDefn* definition = layer->GetLayerDefn();
    std::vector<int> indexes;
    for (const FieldCase& field : fields) {
        const int index = definition->GetFieldIndex(field.name);
        ASSERT_GE(index, 0) << field.name;
        const auto wider = widened.find(field.name);
        EXPECT_EQ(
            definition->GetFieldDefn(index)->GetType(), wider == widened.end() ? field.type : wider->second)
            << field.name;
        indexes.push_back(index);
    }
    int row = 0;
    for (auto& feature : *layer) {
        if (row >= kRows)
            break;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            SCOPED_TRACE(std::string(fields[i].name) + " row " + std::to_string(row));
            const char* expected = static_cast<std::size_t>(row) < fields[i].edits.size()
                    && fields[i].edits[static_cast<std::size_t>(row)].second
                ? fields[i].edits[static_cast<std::size_t>(row)].second
                : fields[i].source;
            expectFieldText(*feature, indexes[i], fields[i].type, expected);
        }
        ++row;
    }
    EXPECT_GE(row, kRows);
}

// Writes the fields' fixture in the format, saves their edits by the route
// and checks the result with expectWritten. GDAL warns of nothing on the
// way: a warning would mean a value cut or clamped to its field.
void expectEditsWritten(const Format& format, Route route, const std::vector<FieldCase>& fields,
    const std::map<std::string, OGRFieldType>& widened = {})
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString source = folder.filePath(QStringLiteral("source.") + QString::fromLatin1(format.suffix));
    writeFixture(format, source, fields);
    CPLErrorReset();
    const QString written = writeEdits(route, format, source, folder.path(), editsByRow(fields));
    EXPECT_NE(CPLGetLastErrorType(), CE_Warning) << CPLGetLastErrorMsg();
    expectWritten(written, fields, widened);
}

// Per field type: row 0 a value of the type, row 1 one that converts to it,
// row 2 a null edit of the text field, which leaves the copied value.
std::vector<FieldCase> fieldCases(const Format& format)
{
    const QVariant none;
    std::vector<FieldCase> fields = {
        { "I", OFTInteger, 0, "1", { { QVariant(7), "7" }, { QVariant(QStringLiteral(" 42 ")), "42" } } },
        { "I64", OFTInteger64, 0, "10000000000",
            { { QVariant(qlonglong(20000000000)), "20000000000" }, { QVariant(2.6), "3" } } },
        { "R", OFTReal, 0, "1.5",
            { { QVariant(2.25), "2.25" }, { QVariant(QStringLiteral("3.5")), "3.5" } } },
        { "S", OFTString, 12, "src",
            { { QVariant(QStringLiteral("fit")), "fit" }, { QVariant(99), "99" }, { none, nullptr } } },
        { "D", OFTDate, 0, "2000/01/01",
            { { QVariant(QDate(2001, 2, 3)), "2001/02/03" },
                { QVariant(QStringLiteral("2002-03-04")), "2002/03/04" } } },
    };
    // A shapefile has no date-time fields.
    if (format.geoPackage) {
        fields.push_back({ "DT", OFTDateTime, 0, "2000/01/01 12:00:00",
            { { QVariant(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6))), "2001/02/03 04:05:06" },
                { QVariant(QDate(2002, 3, 4)), "2002/03/04 00:00:00" } } });
    }
    return fields;
}

// The cases with the source values in every row.
std::vector<FieldCase> withoutEdits(std::vector<FieldCase> fields)
{
    for (FieldCase& field : fields)
        field.edits.clear();
    return fields;
}

TEST(GdalVectorEditedFieldTypes, AFieldKeepsItsTypeThroughEveryRoute)
{
    GDALAllRegister();
    for (const Format& format : { kGeoPackage, kShapefile }) {
        const std::vector<FieldCase> fields = fieldCases(format);
        for (const Route route : { Route::Copy, Route::Commit, Route::SaveAs }) {
            SCOPED_TRACE(std::string(format.driver) + " " + routeName(route));
            expectEditsWritten(format, route, fields);
        }
    }
}

// An edit value a field's type cannot take (text that is no number or no
// date) is not dropped while the write reports the edit stored: the write
// fails naming the field, and nothing is written, by every route. An edit
// call that refuses the value already is as good.
TEST(GdalVectorEditedFieldTypes, AValueAFieldCannotTakeFailsTheWriteAndWritesNothing)
{
    GDALAllRegister();
    for (const Format& format : { kGeoPackage, kShapefile }) {
        const std::vector<FieldCase> fields = fieldCases(format);
        std::vector<std::pair<const char*, QString>> unfit
            = { { "I", "abc" }, { "I64", "abc" }, { "R", "abc" }, { "D", "n/a" } };
        if (format.geoPackage)
            unfit.push_back({ "DT", "not a date" });
        for (const auto& [field, value] : unfit) {
            for (const Route route : { Route::Copy, Route::Commit, Route::SaveAs }) {
                SCOPED_TRACE(std::string(format.driver) + " " + routeName(route) + " " + field);
                QTemporaryDir folder;
                ASSERT_TRUE(folder.isValid());
                const QString source
                    = folder.filePath(QStringLiteral("source.") + QString::fromLatin1(format.suffix));
                writeFixture(format, source, fields);
                const GisAttributes edit { { QString::fromLatin1(field), value } };
                const QString target
                    = folder.filePath(QStringLiteral("target.") + QString::fromLatin1(format.suffix));
                std::string error;
                if (route == Route::Copy) {
                    GdalVectorDatasetEdits edits;
                    edits.attributeEdits.insert(2, edit);
                    try {
                        copyVectorDataset(source, target, QString::fromLatin1(format.driver),
                            QStringLiteral("target"), edits);
                    } catch (const std::runtime_error& e) {
                        error = e.what();
                    }
                    EXPECT_NE(error.find(std::string("Field ") + field), std::string::npos) << error;
                    EXPECT_FALSE(QFileInfo::exists(target));
                    continue;
                }
                std::unique_ptr<GisLayerGdalVector> layer = openLayer(format, source);
                ASSERT_TRUE(layer->beginEdit());
                if (!layer->setProviderFeatureAttributesEdit(3, edit))
                    continue;
                if (route == Route::Commit) {
                    EXPECT_FALSE(layer->commitEdit());
                    EXPECT_TRUE(layer->isEditing());
                    layer.reset();
                    expectWritten(source, withoutEdits(fields));
                    continue;
                }
                try {
                    if (auto* shapefile = dynamic_cast<GisLayerSHP*>(layer.get()))
                        shapefile->saveAs(target);
                    else
                        static_cast<GisLayerGPKG&>(*layer).saveAs(target);
                } catch (const std::runtime_error& e) {
                    error = e.what();
                }
                EXPECT_NE(error.find(std::string("Field ") + field), std::string::npos) << error;
                EXPECT_FALSE(QFileInfo::exists(target));
            }
        }
    }
}

// A new shape of the layer, written into the existing fields, gets nothing
// for values the fields cannot take, and the fields keep their types.
TEST(GdalVectorEditedFieldTypes, ANewShapeLeavesFieldsItCannotFillEmpty)
{
    GDALAllRegister();
    for (const Format& format : { kGeoPackage, kShapefile }) {
        const std::vector<FieldCase> fields = fieldCases(format);
        for (const Route route : { Route::Commit, Route::SaveAs }) {
            SCOPED_TRACE(std::string(format.driver) + " " + routeName(route));
            QTemporaryDir folder;
            const QString source
                = folder.filePath(QStringLiteral("source.") + QString::fromLatin1(format.suffix));
            writeFixture(format, source, fields);
            GisAttributes added { { "I", QStringLiteral("abc") }, { "R", QStringLiteral("abc") },
                { "D", QStringLiteral("n/a") }, { "S", QStringLiteral("new") } };
            if (format.geoPackage)
                added.insert("DT", QStringLiteral("not a date"));
            const QString written = writeEdits(route, format, source, folder.path(), {}, added);
            expectWritten(written, withoutEdits(fields));
            GDALDatasetUniquePtr dataset = openWritten(written);
            ASSERT_TRUE(dataset);
            OGRLayer* layer = dataset->GetLayer(0);
            ASSERT_EQ(layer->GetFeatureCount(), kRows + 1);
            OGRFeatureUniquePtr last;
            for (auto& feature : *layer)
                last.reset(feature.release());
            ASSERT_TRUE(last);
            const OGRFeatureDefn* definition = layer->GetLayerDefn();
            EXPECT_STREQ(last->GetFieldAsString(definition->GetFieldIndex("S")), "new");
            for (const char* name : { "I", "R", "D", "DT" }) {
                const int index = definition->GetFieldIndex(name);
                if (index >= 0)
                    EXPECT_FALSE(last->IsFieldSetAndNotNull(index)) << name;
            }
        }
    }
}

// The two fall-backs that widen a field: an integer beyond 32 bits makes a
// 32-bit field a 64-bit one, and a text longer than a field's width makes
// the field wider; the copied values stay whole.
TEST(GdalVectorEditedFieldTypes, OnlyALargerIntegerOrALongerTextWidensAField)
{
    GDALAllRegister();
    const std::string longText(30, 'x');
    const std::vector<FieldCase> fields = {
        { "I", OFTInteger, 9, "123456789", { { QVariant(qlonglong(5000000000)), "5000000000" } } },
        { "S", OFTString, 12, "twelve chars",
            { { QVariant(QString::fromStdString(longText)), longText.c_str() } } },
    };
    for (const Format& format : { kGeoPackage, kShapefile }) {
        for (const Route route : { Route::Copy, Route::Commit, Route::SaveAs }) {
            SCOPED_TRACE(std::string(format.driver) + " " + routeName(route));
            // A GeoPackage's commit writes into its own table as it is.
            if (std::string(format.driver) == kGeoPackage.driver && route == Route::Commit)
                continue;
            expectEditsWritten(format, route, fields, { { "I", OFTInteger64 } });
        }
    }

    // There the 32-bit field refuses the larger integer at the edit, and a
    // commit of it fails and writes nothing, rather than cut it to 32 bits.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString source = folder.filePath(QStringLiteral("source.gpkg"));
    writeFixture(kGeoPackage, source, fields);
    const std::unique_ptr<GisLayerGdalVector> layer = openLayer(kGeoPackage, source);
    const GisAttributes larger { { QStringLiteral("I"), QVariant(qlonglong(5000000000)) } };
    EXPECT_TRUE(layer->attributeEditRefusal(larger).contains(QStringLiteral("32 bits")));
    ASSERT_TRUE(layer->beginEdit());
    ASSERT_TRUE(layer->setProviderFeatureAttributesEdit(1, larger));
    EXPECT_FALSE(layer->commitEdit());
    EXPECT_TRUE(layer->isEditing());
    GDALDatasetUniquePtr written = openWritten(source);
    ASSERT_TRUE(written);
    OGRFeatureUniquePtr first(written->GetLayer(0)->GetNextFeature());
    ASSERT_TRUE(first);
    EXPECT_STREQ(first->GetFieldAsString("I"), "123456789");
}

// A date-time field saved into a shapefile, which has none, becomes text
// wide enough for the copied date-times, whatever the length of an edit.
TEST(GdalVectorEditedFieldTypes, ADateTimeSavedWhereNoneCanBeCreatedKeepsItsCopiedTextWhole)
{
    GDALAllRegister();
    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("source.gpkg"));
    const std::vector<FieldCase> fields
        = { { "DT", OFTDateTime, 0, "2000/01/01 12:00:00", { { QVariant(QStringLiteral("x")), "x" } } } };
    writeFixture(kGeoPackage, source, fields);
    std::unique_ptr<GisLayerGdalVector> layer = openLayer(kGeoPackage, source);
    ASSERT_TRUE(layer->beginEdit());
    ASSERT_TRUE(layer->setProviderFeatureAttributesEdit(1, { { "DT", QStringLiteral("x") } }));
    const QString target = folder.filePath(QStringLiteral("saved.shp"));
    layer->saveGdalVectorAs(target, QStringLiteral("ESRI Shapefile"),
        { QStringLiteral(".shp"), QStringLiteral(".shx"), QStringLiteral(".dbf"), QStringLiteral(".prj"),
            QStringLiteral(".cpg") },
        {});

    GDALDatasetUniquePtr dataset = openWritten(target);
    ASSERT_TRUE(dataset);
    OGRLayer* written = dataset->GetLayer(0);
    ASSERT_EQ(written->GetLayerDefn()->GetFieldDefn(0)->GetType(), OFTString);
    int row = 0;
    for (auto& feature : *written) {
        SCOPED_TRACE(row);
        EXPECT_STREQ(feature->GetFieldAsString(0), row == 0 ? "x" : "2000/01/01 12:00:00");
        ++row;
    }
    EXPECT_EQ(row, kRows);
}

} // namespace

#pragma once

// What plain OGR reads from a written dataset, as values that compare whole:
// the oracle of the writer tests.

#include <QDir>
#include <QString>
#include <QStringList>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace Quillmere::Tests {

// A geometry as WKT with single polygons and lines promoted to their multi
// forms, since a shapefile reads a one-part multi-polygon back as a polygon;
// empty for none.
inline std::string normalizedWkt(const OGRGeometry* geometry)
{
    if (geometry == nullptr || geometry->IsEmpty())
        return {};
    std::unique_ptr<OGRGeometry> copy(geometry->clone());
    switch (wkbFlatten(copy->getGeometryType())) {
    case wkbPolygon:
        copy.reset(OGRGeometryFactory::forceToMultiPolygon(copy.release()));
        break;
    case wkbLineString:
        copy.reset(OGRGeometryFactory::forceToMultiLineString(copy.release()));
        break;
    default:
        break;
    }
    copy->flattenTo2D();
    char* text = nullptr;
    copy->exportToWkt(&text, wkbVariantIso);
    std::string result = text ? text : "";
    CPLFree(text);
    return result;
}

inline std::string normalizedWkt(const char* wkt)
{
    OGRGeometry* geometry = nullptr;
    EXPECT_EQ(OGRGeometryFactory::createFromWkt(wkt, nullptr, &geometry), OGRERR_NONE) << wkt;
    const std::unique_ptr<OGRGeometry> owned(geometry);
    return normalizedWkt(owned.get());
}

// One feature: its id, its set and non-null fields in GDAL's text form, its
// geometry.
struct OgrRecord
{
    GIntBig fid = OGRNullFID;
    std::map<std::string, std::string> fields;
    std::string geometry;
};

inline std::ostream& operator<<(std::ostream& out, const OgrRecord& record)
{
    out << "{fid " << record.fid << ", ";
    for (const auto& [name, value] : record.fields)
        out << name << '=' << value << ' ';
    return out << ", " << record.geometry << '}';
}

// A layer's features in read order.
struct OgrTable
{
    std::string name;
    std::vector<OgrRecord> records;
};

inline GDALDatasetUniquePtr openOgr(const QString& path, const CPLStringList& options = {},
    const QStringList& drivers = {})
{
    GDALAllRegister();
    CPLStringList allowed;
    for (const QString& driver : drivers)
        allowed.AddString(driver.toUtf8().constData());
    return GDALDatasetUniquePtr(GDALDataset::FromHandle(GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR,
        drivers.isEmpty() ? nullptr : allowed.List(), options.List(), nullptr)));
}

inline OgrTable ogrTable(OGRLayer& layer)
{
    OgrTable table;
    table.name = layer.GetName();
    layer.ResetReading();
    for (auto& feature : layer) {
        OgrRecord record;
        record.fid = feature->GetFID();
        for (int i = 0; i < feature->GetFieldCount(); ++i) {
            if (feature->IsFieldSetAndNotNull(i))
                record.fields[feature->GetFieldDefnRef(i)->GetNameRef()] = feature->GetFieldAsString(i);
        }
        record.geometry = normalizedWkt(feature->GetGeometryRef());
        table.records.push_back(std::move(record));
    }
    return table;
}

// Every layer of the dataset at the path, in dataset order.
inline std::vector<OgrTable> ogrTables(
    const QString& path, const CPLStringList& options = {}, const QStringList& drivers = {})
{
    std::vector<OgrTable> tables;
    GDALDatasetUniquePtr dataset = openOgr(path, options, drivers);
    EXPECT_TRUE(dataset) << path.toStdString();
    if (!dataset)
        return tables;
    for (int i = 0; i < dataset->GetLayerCount(); ++i)
        tables.push_back(ogrTable(*dataset->GetLayer(i)));
    return tables;
}

// The records of two tables, compared feature by feature in order; ids only
// when asked.
inline void expectSameRecords(const std::vector<OgrRecord>& actual, const std::vector<OgrRecord>& expected,
    bool compareIds)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("feature " + std::to_string(i));
        EXPECT_EQ(actual[i].fields, expected[i].fields);
        EXPECT_EQ(actual[i].geometry, expected[i].geometry);
        if (compareIds)
            EXPECT_EQ(actual[i].fid, expected[i].fid);
    }
}

// The entries of a folder, hidden ones included, sorted.
inline QStringList folderEntries(const QString& folder)
{
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    entries.sort();
    return entries;
}

} // namespace Quillmere::Tests

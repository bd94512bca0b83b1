#pragma once

#include <QFile>
#include <QString>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

namespace Quillmere::Tests {

// A new, empty dataset written by the named GDAL driver at the path; null
// (with a failure recorded) when the driver is missing or refuses.
inline GDALDatasetUniquePtr createVectorDataset(const char* driverName, const QString& path)
{
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
    if (driver == nullptr) {
        ADD_FAILURE() << "GDAL has no driver " << driverName;
        return nullptr;
    }
    GDALDatasetUniquePtr dataset(driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    EXPECT_TRUE(dataset) << driverName << " cannot create " << path.toStdString();
    return dataset;
}

// A coordinate-system file holding the WKT of the EPSG code, as a shapefile's
// .prj does; false (with a failure recorded) when it cannot be written.
inline bool writeProjectionFile(const QString& path, int epsg)
{
    OGRSpatialReference reference;
    char* wkt = nullptr;
    const bool made = reference.importFromEPSG(epsg) == OGRERR_NONE && reference.exportToWkt(&wkt) == OGRERR_NONE;
    QFile file(path);
    const bool written = made && file.open(QIODevice::WriteOnly) && file.write(wkt) > 0;
    CPLFree(wkt);
    EXPECT_TRUE(written) << "cannot write " << path.toStdString();
    return written;
}

} // namespace Quillmere::Tests

#pragma once

#include <QString>
#include <gdal_priv.h>
#include <gtest/gtest.h>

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

} // namespace Quillmere::Tests

/*
 * Constructing the struct does all the work: it creates both files, draws each feature once for
 * the shapefile and copies it into the GeoPackage. A step that reports failure ends the process,
 * so a finished object has both paths ready to open.
 */
#pragma once

// The polygon datasets of the vector benchmarks: the same features
// (PolygonFeatures.h, fixed seed) written to a shapefile (index 0) and a
// GeoPackage (index 1) in a temporary folder (BenchFolder.h), once per
// process.

#include "BenchFolder.h"
#include "PolygonFeatures.h"
#include "formats/gdal/GdalEnvironment.h"

#include <QString>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace Quillmere::Bench {

struct PolygonDatasets
{
    // Owns the files: they are deleted with this object, so the paths are usable only while it
    // lives.
    QTemporaryDir folder;
    QString paths[2];

    // `prefix` names the temporary folder ("<prefix>-XXXXXX", BenchFolder.h).
    PolygonDatasets(const char* prefix, int featureCount)
        : folder(benchFolderTemplate(prefix))
    {
        Formats::Common::Gdal::registerGdalVectorDrivers();
        paths[0] = folder.filePath("polygons.shp");
        paths[1] = folder.filePath("polygons.gpkg");
        const char* drivers[2] = { "ESRI Shapefile", "GPKG" };
        // Closed when the constructor returns, which flushes both files before a reader opens
        // them.
        GDALDatasetUniquePtr datasets[2];
        OGRLayer* layers[2] = {};
        for (int i = 0; i < 2; ++i) {
            GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(drivers[i]);
            datasets[i].reset(driver->Create(paths[i].toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
            if (!datasets[i])
                fail();
            layers[i] = datasets[i]->CreateLayer("polygons", nullptr, wkbPolygon, nullptr);
            if (layers[i] == nullptr || !createPolygonFields(*layers[i]))
                fail();
        }
        // Without a transaction, SQLite would commit each insert on its own.
        if (layers[1]->StartTransaction() != OGRERR_NONE)
            fail();
        // One generator runs through all features, so a smaller count yields the first features of
        // a larger one.
        std::mt19937_64 random(20240611);
        for (int i = 0; i < featureCount; ++i) {
            OGRFeature feature(layers[0]->GetLayerDefn());
            fillPolygonFeature(feature, i, random);
            if (layers[0]->CreateFeature(&feature) != OGRERR_NONE)
                fail();
            // Copied, since a second fillPolygonFeature call would draw new numbers and the files
            // would differ.
            OGRFeature copy(layers[1]->GetLayerDefn());
            copy.SetFrom(&feature);
            // With no FID set, the GeoPackage assigns its own.
            copy.SetFID(OGRNullFID);
            if (layers[1]->CreateFeature(&copy) != OGRERR_NONE)
                fail();
        }
        if (layers[1]->CommitTransaction() != OGRERR_NONE)
            fail();
    }

    [[noreturn]] static void fail()
    {
        std::fprintf(stderr, "cannot write the benchmark datasets\n");
        std::abort();
    }
};

} // namespace Quillmere::Bench

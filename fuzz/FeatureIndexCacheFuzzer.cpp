// Feeds arbitrary bytes to a feature source as the index cache file beside
// its data, as a damaged or hostile file would lie there. The data is a
// shapefile of three points written at start-up; each input follows the
// header that names that file as it is (so the checks behind the header are
// reached), and the source opens with its R-tree. Whatever happens, the open
// must not crash or allocate out of proportion to the file. A rejected file
// ends the open at the rebuild (cancelled there, to keep runs fast); an
// accepted one must describe a consistent table: every query answer
// ascending, within the records, and the records all reachable.
//
// The seeds in fuzz/corpus/FeatureIndexCacheFuzzer hold the bytes after the
// header of cache files of this data.

#include "core/shapes/GisExtent.h"
#include "core/spatial/SpatialIndexType.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Spatial::SpatialIndexType;
using Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource;
using Quillmere::Viewer::FeatureSources::GisFeatureGeometry;
using Quillmere::Viewer::FeatureSources::SpatialIndexPreparationState;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

struct Fixture
{
    QTemporaryDir dir;
    QString data;
    QString cache;
    QByteArray header;

    Fixture()
    {
        GDALAllRegister();
        data = dir.filePath(QStringLiteral("data.shp"));
        cache = dir.filePath(QStringLiteral("data.nqidx"));
        {
            GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
            require(driver != nullptr);
            GDALDatasetUniquePtr dataset(
                driver->Create(data.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
            require(dataset != nullptr);
            OGRLayer* layer = dataset->CreateLayer("data", nullptr, wkbPoint, nullptr);
            require(layer != nullptr);
            const double points[3][2] = { { 1, 1 }, { 2, 3 }, { 5, 4 } };
            for (const auto& xy : points) {
                OGRFeature feature(layer->GetLayerDefn());
                OGRPoint point(xy[0], xy[1]);
                feature.SetGeometry(&point);
                require(layer->CreateFeature(&feature) == OGRERR_NONE);
            }
        }
        // A sound file for the data, whose header each input follows.
        GdalShapefileFeatureSource source(data, SpatialIndexType::RTree, true, {}, {}, {}, -1);
        require(source.open());
        QFile file(cache);
        require(file.open(QIODevice::ReadOnly));
        header = file.read(24);
        require(header.size() == 24);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    {
        QFile file(fixture.cache);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        QByteArray bytes = fixture.header;
        bytes.append(reinterpret_cast<const char*>(data), qsizetype(size));
        if (file.write(bytes) != bytes.size())
            return 0;
    }

    bool rebuilding = false;
    GdalShapefileFeatureSource source(
        fixture.data, SpatialIndexType::RTree, true, {},
        [&rebuilding](SpatialIndexPreparationState state) {
            if (state == SpatialIndexPreparationState::BuildingLocator)
                rebuilding = true;
        },
        [&rebuilding] { return rebuilding; }, -1);
    const bool opened = source.open();
    if (!opened) {
        require(rebuilding);
        require(source.featureCount() == 0);
        return 0;
    }

    const int count = source.featureCount();
    require(count >= 0 && source.isSpatialIndexReady());
    const QList<int> all = source.query(GisExtent());
    require(all.size() == count);
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const GisExtent& window :
        { GisExtent(-inf, -inf, inf, inf), GisExtent(0, 0, 3, 3), GisExtent(5, 4, 5, 4), GisExtent(-1e300, 0, 0, 1) }) {
        const QList<int> records = source.query(window);
        require(std::is_sorted(records.cbegin(), records.cend()));
        for (const int record : records)
            require(record >= 0 && record < count);
    }
    require(source.query(GisExtent(-inf, -inf, inf, inf)).size() == count);
    for (int record = 0; record < std::min(count, 64); ++record) {
        GisFeatureGeometry geometry;
        if (source.readGeometry(record, geometry)) {
            require(!geometry.points.isEmpty());
            for (const int start : geometry.partStarts)
                require(start >= 0 && start < geometry.points.size());
        }
        source.record(record);
    }
    return 0;
}

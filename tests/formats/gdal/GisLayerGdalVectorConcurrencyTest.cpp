// Row and column queries from several threads at once, as render workers
// make them, while another thread replaces the pending edits and drops the
// column cache, as editing on the GUI thread does. Every answer must be the
// serial answer under either the edits before or those after a change: never
// a table half changed, never a freed geometry. Once more with a shape added
// while editing, which takes the row after the file's last and makes each
// query place its row first. Built once under ThreadSanitizer
// (QUILLMERE_TSAN) as well.

#include "core/shapes/GisShapePolygon.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/gdal/VectorTestSupport.h"
#include "support/TestData.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace {

using namespace Quillmere::Formats::Common::Gdal;
using namespace Quillmere::Tests;
using Quillmere::Core::Shapes::GisAttributes;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;

class EditableLayer : public GisLayerGdalVector
{
public:
    using GisLayerGdalVector::GisLayerGdalVector;
    using GisLayerGdalVector::replaceProviderEdits;
};

constexpr int kDeletedRow = 5;
constexpr int kEditedRow = 7;
constexpr int kReshapedRow = 9;

GdalVectorDatasetEdits someEdits()
{
    GdalVectorDatasetEdits edits;
    edits.deletedRows.insert(kDeletedRow);
    edits.attributeEdits.insert(kEditedRow, { { "NAME", "edited" } });
    auto polygon = std::make_shared<GisShapePolygon>();
    polygon->parts().append(
        { GisShapePoint(0, 0), GisShapePoint(4, 0), GisShapePoint(4, 3), GisShapePoint(0, 0) });
    edits.geometryEdits.insert(kReshapedRow, polygon);
    return edits;
}

TEST(GisLayerGdalVectorConcurrency, QueriesFromSeveralThreadsAgreeWithASerialRead)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
    const QString path = testDataPath("vector/nc.shp");
    const QStringList fields = { "NAME", "AREA", "BIR74", "FIPS", "absent" };
    const std::vector<int> wholeRows = { 0, kDeletedRow, kEditedRow, 50, 99 };

    // The serial answers, from a layer of its own without edits.
    std::map<QString, std::vector<QVariant>> columns;
    std::map<int, GisAttributes> rows;
    int rowCount = 0;
    {
        GisLayerGdalVector serial(path, "shapefile", QString());
        serial.open();
        rowCount = static_cast<int>(ogrRows(path, -1).size());
        for (const QString& field : fields) {
            for (int row = 0; row < rowCount; ++row)
                columns[field].push_back(serial.attributeValueForRow(row, field));
        }
        for (const int row : wholeRows)
            rows[row] = serial.attributesForRow(row);
    }
    ASSERT_EQ(rowCount, 100);
    GisAttributes editedRow = rows[kEditedRow];
    editedRow.insert("NAME", "edited");

    const GisAttributes addedRow = { { "NAME", "added" } };
    for (const bool withAddedShape : { false, true }) {
        SCOPED_TRACE(withAddedShape ? "with an added shape" : "file rows only");
        EditableLayer layer(path, "shapefile", QString());
        layer.open();
        if (withAddedShape) {
            auto shape = std::make_unique<GisShapePoint>(-80, 35);
            shape->attributes() = addedRow;
            ASSERT_TRUE(layer.addShape(std::move(shape)));
        }
        // The row after the file's: the added shape, or nothing.
        const int lastRow = withAddedShape ? rowCount + 1 : rowCount;
        const GdalVectorDatasetEdits edits = someEdits();

        QMutex failuresMutex;
        QStringList failures;
        const auto fail = [&](const QString& what) {
            QMutexLocker locker(&failuresMutex);
            if (failures.size() < 10)
                failures.append(what);
        };

        constexpr int kReaders = 4;
        constexpr int kPasses = 3;
        std::atomic<int> readersDone { 0 };
        std::vector<std::thread> threads;
        for (int reader = 0; reader < kReaders; ++reader) {
            threads.emplace_back([&, reader] {
                for (int pass = 0; pass < kPasses; ++pass) {
                    for (int f = 0; f < fields.size(); ++f) {
                        const QString& field = fields[(f + reader) % fields.size()];
                        for (int row = 0; row < lastRow; ++row) {
                            const QVariant value = layer.attributeValueForRow(row, field);
                            const QVariant expected
                                = row < rowCount ? columns.at(field)[row] : addedRow.value(field);
                            const bool ok = value == expected || (row == kDeletedRow && !value.isValid())
                                || (row == kEditedRow && field == "NAME" && value == "edited");
                            if (!ok)
                                fail(QString("row %1 field %2: %3").arg(row).arg(field, value.toString()));
                        }
                    }
                    for (const int row : wholeRows) {
                        const GisAttributes attributes = layer.attributesForRow(row);
                        const bool ok = attributes == rows.at(row)
                            || (row == kDeletedRow && attributes.isEmpty())
                            || (row == kEditedRow && attributes == editedRow);
                        if (!ok)
                            fail(QString("whole row %1").arg(row));
                    }
                    if (withAddedShape && layer.attributesForRow(rowCount) != addedRow)
                        fail("the added shape's row");
                    // Drawing reads a pending geometry from its own snapshot.
                    const auto snapshot = layer.providerEditSnapshot();
                    if (const auto shape = snapshot->geometryEdits.value(kReshapedRow)) {
                        if (shape->extent().xMax() != 4.0 || !snapshot->deletedRows.contains(kDeletedRow))
                            fail("snapshot");
                    }
                }
                readersDone.fetch_add(1);
            });
        }
        // The editing thread: edits in, cache dropped, edits out, until the
        // readers are through.
        threads.emplace_back([&] {
            for (int round = 0; readersDone.load() < kReaders; ++round) {
                layer.replaceProviderEdits(round % 2 == 0 ? edits : GdalVectorDatasetEdits());
                if (round % 3 == 0)
                    layer.clearAttributeValueCache();
                std::this_thread::yield();
            }
        });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();
    }
}

} // namespace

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

// Edits, undos and redos change the pending edits in place while no reader
// holds them. Readers that take snapshots meanwhile, as drawing does, must
// each see one state that stays as it was for as long as they hold it (the
// edit after a snapshot goes to a copy), and the queries that take none see
// a row either before or after an edit.
TEST(GisLayerGdalVectorConcurrency, SnapshotsStayAsTakenWhileEditsChangeInPlace)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
    GisLayerGdalVector layer(testDataPath("vector/nc.shp"), "shapefile", QString());
    layer.open();
    ASSERT_TRUE(layer.beginEdit());
    constexpr int kRows = 100;
    constexpr int kRounds = 30;

    QMutex failuresMutex;
    QStringList failures;
    const auto fail = [&](const QString& what) {
        QMutexLocker locker(&failuresMutex);
        if (failures.size() < 10)
            failures.append(what);
    };
    // What a snapshot holds, summed so that any change of it shows.
    const auto summary = [](const GdalVectorDatasetEdits& edits) {
        qint64 sum = edits.deletedRows.size() * 1000003LL;
        for (auto it = edits.attributeEdits.cbegin(); it != edits.attributeEdits.cend(); ++it)
            sum += it.key() * 31 + it.value().value("NAME").toString().size();
        for (const int row : edits.deletedRows)
            sum += row * 7;
        return sum;
    };

    std::atomic<bool> editing { true };
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 3; ++reader) {
        readers.emplace_back([&] {
            while (editing.load()) {
                const auto snapshot = layer.providerEditSnapshot();
                const qint64 taken = summary(*snapshot);
                for (auto it = snapshot->attributeEdits.cbegin(); it != snapshot->attributeEdits.cend();
                     ++it) {
                    if (snapshot->deletedRows.contains(it.key()))
                        fail(QString("row %1 deleted and edited").arg(it.key()));
                }
                std::this_thread::yield();
                if (summary(*snapshot) != taken)
                    fail("a snapshot changed while held");
                const auto edit = layer.providerRowEdit(kEditedRow);
                if (edit.deleted && !edit.attributes.isEmpty())
                    fail("a row read deleted and edited");
            }
        });
    }
    // The editing thread: every row edited, a few deleted, then all undone,
    // redone and undone again through the layer's history, round after round.
    for (int round = 0; round < kRounds; ++round) {
        for (int row = 0; row < kRows; ++row) {
            if (!layer.setProviderFeatureAttributesEdit(row + 1, { { "NAME", QString("r%1").arg(round) } }))
                fail(QString("edit of row %1").arg(row));
        }
        for (int row = 0; row < kRows; row += 9) {
            if (!layer.deleteProviderFeatureEdit(row + 1))
                fail(QString("deletion of row %1").arg(row));
        }
        while (layer.undoEdit()) { }
        if (layer.hasProviderEditChanges())
            fail("edits left after undoing all");
        while (layer.redoEdit()) { }
        if (!layer.isProviderRowDeleted(0)
            || layer.attributeValueForRow(1, "NAME") != QString("r%1").arg(round))
            fail(QString("round %1 redone").arg(round));
        while (layer.undoEdit()) { }
    }
    editing.store(false);
    for (std::thread& thread : readers)
        thread.join();
    EXPECT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();
    EXPECT_FALSE(layer.hasProviderEditChanges());
}

} // namespace

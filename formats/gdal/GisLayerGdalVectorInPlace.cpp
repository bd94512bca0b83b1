// Writing the edits of a layer over a table of a database file (a
// GeoPackage, an SQLite or SpatiaLite file) into that table itself, and
// telling which such tables can take them.

#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GdalVectorDatasetOpening.h"
#include "formats/gdal/GdalVectorDatasetWriter.h"
#include "formats/gdal/GdalVectorRowScan.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <sqlite3.h>
#include <stdexcept>

namespace Quillmere::Formats::Common::Gdal {

namespace {

// Whether the table of that name is a view in the database (asked of
// SQLite's own schema, the name given as an SQL literal).
bool isView(GDALDataset& dataset, const char* name)
{
    const QByteArray literal = QByteArray(name).replace('\'', "''");
    const QByteArray sql = "SELECT type FROM sqlite_master WHERE name = '" + literal + "'";
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    OGRLayer* result = dataset.ExecuteSQL(sql.constData(), nullptr, nullptr);
    if (result == nullptr)
        return false;
    bool view = false;
    if (OGRFeatureUniquePtr row { result->GetNextFeature() })
        view = EQUAL(row->GetFieldAsString(0), "view");
    dataset.ReleaseResultSet(result);
    return view;
}

// Why GDAL cannot write the table's features in place, empty when it can:
// a commit updates, adds and deletes features.
QString tableRefusal(GDALDataset& dataset, OGRLayer& layer, const QString& path)
{
    const QString name = QString::fromUtf8(layer.GetName());
    if (isView(dataset, layer.GetName()))
        return QStringLiteral("table %1 of %2 is a view, whose rows cannot be written").arg(name, path);
    // The SQLite driver knows a table's id column, which deleting needs,
    // only once it has read the table's definition.
    layer.GetLayerDefn();
    QStringList lacking;
    for (const char* capability : { OLCRandomWrite, OLCSequentialWrite, OLCDeleteFeature }) {
        if (!layer.TestCapability(capability))
            lacking.append(QString::fromLatin1(capability));
    }
    if (lacking.isEmpty())
        return {};
    return QStringLiteral("GDAL cannot write table %1 of %2 (no %3)")
        .arg(name, path, lacking.join(QStringLiteral(", ")));
}

} // namespace

QString GisLayerGdalVector::tableWriteRefusal() const
{
    QMutexLocker lock(&m_fieldCapacitiesMutex);
    if (m_tableWriteRefusal)
        return *m_tableWriteRefusal;
    QString refusal;
    if (!path().isEmpty() && GdalVectorDatasetWriter::updatesInPlace(path())) {
        registerGdalVectorDrivers();
        CPLErrorReset();
        GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(GDALOpenEx(
            path().toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr)));
        if (!dataset) {
            refusal = QStringLiteral("%1 cannot be opened for writing (%2)")
                          .arg(path(), QString::fromUtf8(CPLGetLastErrorMsg()));
        } else {
            for (const auto& [index, layer] :
                GdalVectorRowScan::selectedLayers(*dataset, m_sourceLayerIndex)) {
                refusal = tableRefusal(*dataset, *layer, path());
                if (!refusal.isEmpty())
                    break;
            }
        }
    }
    m_tableWriteRefusal = refusal;
    return refusal;
}

QString GisLayerGdalVector::editRefusal() const
{
    if (canEdit())
        return {};
    const QString table = tableWriteRefusal();
    if (!table.isEmpty())
        return table;
    const QString loss = rewriteLossReason();
    if (!loss.isEmpty())
        return loss;
    return QStringLiteral("%1 cannot be written back here: GDAL has no writer of its format, or its files "
                          "or folder are read-only")
        .arg(path());
}

GdalVectorDatasetEdits GisLayerGdalVector::editsByFeatureId() const
{
    // Throws when another program changed the file and the edits cannot be
    // placed for sure.
    GdalVectorDatasetEdits edits = editsToWrite();
    const GdalVectorDatasetEdits recorded = providerDatasetEdits();
    for (auto it = recorded.featureKeys.cbegin(); it != recorded.featureKeys.cend(); ++it)
        edits.featureKeys.insert(it.key(), it.value());
    QList<int> missing;
    const auto need = [&](int row) {
        if (!edits.featureKeys.contains(row))
            missing.append(row);
    };
    for (const int row : edits.deletedRows)
        need(row);
    for (auto it = edits.attributeEdits.cbegin(); it != edits.attributeEdits.cend(); ++it)
        need(it.key());
    for (auto it = edits.geometryEdits.cbegin(); it != edits.geometryEdits.cend(); ++it)
        need(it.key());
    if (missing.isEmpty())
        return edits;

    // Rows that recorded no id are those of the file as the layer read it
    // (editsToWrite refused a changed one): their features are found by
    // numbering that file's rows.
    QMutexLocker locker(&m_featureKeysMutex);
    if (!m_featureKeys.complete) {
        if (datasetFileState() != m_readFileState)
            throw std::runtime_error(
                QStringLiteral("Rows of %1 cannot be matched to its features").arg(path()).toStdString());
        GDALDatasetUniquePtr dataset = openGdalVectorDataset(path());
        if (!dataset)
            throw std::runtime_error(
                QStringLiteral("Cannot open source vector dataset with GDAL: %1").arg(path()).toStdString());
        m_featureKeys = readFeatureKeys(*dataset);
    }
    for (const int row : missing) {
        const std::optional<FeatureKey> key = m_featureKeys.at(static_cast<std::size_t>(row));
        if (!key)
            throw std::runtime_error(
                QStringLiteral("Rows of %1 cannot be matched to its features").arg(path()).toStdString());
        edits.featureKeys.insert(row, *key);
    }
    return edits;
}

void GisLayerGdalVector::rollBackInterruptedWrite() const
{
    // A commit cut short in the middle of its transaction (the process
    // killed, the power gone) leaves SQLite's rollback journal beside the
    // file. SQLite puts the file back from it at the next write access;
    // a read-only open, as every read here is, would instead be refused.
    const QString journal = path() + QStringLiteral("-journal");
    if (path().isEmpty() || QFileInfo(journal).size() <= 0
        || !GdalVectorDatasetWriter::updatesInPlace(path()))
        return;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path()).constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
        == SQLITE_OK)
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void GisLayerGdalVector::writeEditsInPlace(const QString& target, const ProgressCallback& progress) const
{
    GdalVectorDatasetWriter::update(target, editsByFeatureId(), items(), attributeDefinitions(), progress);
}

} // namespace Quillmere::Formats::Common::Gdal

// Writing a GDAL vector layer to a dataset: the copy, the temporary names and
// the swap that puts a written dataset in place of the old one.

#include "core/shapes/GisShape.h"
#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GdalVectorLayer.h"
#include "formats/gdal/GdalVectorRowScan.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace Quillmere::Formats::Common::Gdal {

using Core::Layers::Defs::GisAttributeDefinition;
using Core::Shapes::GisShape;

namespace {

const QLatin1String tempMarker(".__quillmere_edit_tmp");
const QLatin1String backupMarker(".__quillmere_edit_bak");

[[noreturn]] void throwError(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

// The text with GDAL's last error message in parentheses, when there is one.
[[noreturn]] void throwWithGdalReason(const QString& text)
{
    const QString reason = QString::fromUtf8(CPLGetLastErrorMsg());
    throwError(reason.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, reason));
}

GDALDriver* vectorDriver(const QString& name)
{
    registerGdalVectorDrivers();
    return name.isEmpty() ? nullptr : GetGDALDriverManager()->GetDriverByName(name.toUtf8().constData());
}

bool createsVectorDatasets(GDALDriver& driver)
{
    return CPLTestBool(CSLFetchNameValueDef(driver.GetMetadata(), GDAL_DCAP_VECTOR, "NO"))
        && CPLTestBool(CSLFetchNameValueDef(driver.GetMetadata(), GDAL_DCAP_CREATE, "NO"));
}

GDALDriver& writableDriver(const QString& name)
{
    GDALDriver* driver = vectorDriver(name);
    if (driver == nullptr)
        throwError(QStringLiteral("GDAL driver is not available: %1").arg(name));
    if (!createsVectorDatasets(*driver))
        throwError(QStringLiteral("GDAL driver cannot write vector datasets: %1").arg(name));
    return *driver;
}

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

bool pathExists(const QString& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(fsPath(path), error));
}

// Same file by device and inode when both exist (a symlink, "./" or a hard
// link reach the same file), else by the cleaned absolute path, with case.
bool sameFile(const QString& a, const QString& b)
{
    struct stat first
    {
    };
    struct stat second
    {
    };
    if (::stat(QFile::encodeName(a).constData(), &first) == 0
        && ::stat(QFile::encodeName(b).constData(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath())
        == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

// Flushes a written file, or every file of a written folder, and the folder
// itself to the disk, so that the renames that follow never expose a name
// whose contents are still only in the page cache.
void syncToDisk(const QString& path)
{
    const auto syncOne = [](const QString& one) {
        const int fd = ::open(QFile::encodeName(one).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    };
    if (QFileInfo(path).isDir()) {
        QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            syncOne(it.next());
    }
    syncOne(path);
}

// A file or folder of one dataset: its name in the folder and its suffix, the
// part after the dataset's base name (".shp"), spelled as on disk.
struct DatasetEntry
{
    QString name;
    QString suffix;
};

// The entries of the folder named by the base name, matched exactly, and one
// of the suffixes, matched without regard to case: GDAL writes lower-case
// companions even beside an upper-case main file.
QList<DatasetEntry> datasetEntries(const QString& folder, const QString& base, const QList<QString>& suffixes)
{
    QList<DatasetEntry> entries;
    const QStringList names = QDir(folder).entryList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!name.startsWith(base))
            continue;
        const QString suffix = name.mid(base.size());
        for (const QString& wanted : suffixes) {
            if (suffix.compare(wanted, Qt::CaseInsensitive) == 0) {
                entries.append({ name, suffix });
                break;
            }
        }
    }
    return entries;
}

// The base name of a dataset path as the swap matches it: the complete base
// name, or the whole file name of a temporary path without a suffix.
QString datasetBase(const QFileInfo& info)
{
    return info.fileName().endsWith(tempMarker) ? info.fileName() : info.completeBaseName();
}

bool hasSidecarSuffix(const QString& path, const QList<QString>& sidecars)
{
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty())
        return false;
    for (const QString& sidecar : sidecars) {
        if (sidecar.compare(QLatin1Char('.') + suffix, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A journal beside a SQLite database holds changes that are not in the file
// yet; a new file put in its place would have it applied to the wrong pages.
void refuseHotJournal(const QString& target)
{
    for (const char* journal : { "-wal", "-journal" }) {
        const QFileInfo info(target + QLatin1String(journal));
        if (info.exists() && info.size() > 0)
            throwError(
                QStringLiteral("Cannot replace a dataset whose SQLite journal is in use: %1").arg(target));
    }
}

// Copies one layer into the dataset under the name: its spatial reference,
// geometry type and fields, and every feature in read order. The features
// are created anew, without their old ids (drivers number their own; MapInfo
// and file geodatabases refuse an id 0), with each field mapped by the index
// the driver gave it, since drivers may rename fields (a shapefile cuts names
// to ten characters) or keep a schema of their own. Drivers with transactions
// write the layer in one.
//
// wktField names a text field that is to hold each feature's geometry as
// WKT: the column a CSV's geometry was read from, which would otherwise keep
// the old geometry of edited rows and none for new ones.
//
// Fields named in madeNullable lose a NOT NULL constraint.
OGRLayer& copyLayer(GDALDataset& to, OGRLayer& from, const char* name, CSLConstList options,
    const char* wktField = nullptr, const QSet<QString>& madeNullable = {})
{
    OGRLayer* layer
        = to.CreateLayer(name, from.GetSpatialRef(), from.GetGeomType(), const_cast<char**>(options));
    if (layer == nullptr)
        throwWithGdalReason(QStringLiteral("Cannot create vector layer: %1").arg(QString::fromUtf8(name)));
    OGRFeatureDefn* definition = from.GetLayerDefn();
    std::vector<int> fieldMap(static_cast<std::size_t>(definition->GetFieldCount()), -1);
    for (int i = 0; i < definition->GetFieldCount(); ++i) {
        const int before = layer->GetLayerDefn()->GetFieldCount();
        OGRFieldDefn field(definition->GetFieldDefn(i));
        if (madeNullable.contains(QString::fromUtf8(field.GetNameRef())))
            field.SetNullable(TRUE);
        if (layer->CreateField(&field) != OGRERR_NONE)
            continue;
        // A new field is the last one, whatever name the driver gave it; a
        // driver with a fixed schema (GPX) accepts its own fields without
        // adding them.
        fieldMap[static_cast<std::size_t>(i)] = layer->GetLayerDefn()->GetFieldCount() == before + 1
            ? before
            : layer->GetLayerDefn()->GetFieldIndex(field.GetNameRef());
    }
    const int wktIndex = wktField ? layer->GetLayerDefn()->GetFieldIndex(wktField) : -1;
    const bool transaction = to.TestCapability(ODsCTransactions) && to.StartTransaction() == OGRERR_NONE;
    from.ResetReading();
    for (OGRFeatureUniquePtr feature(from.GetNextFeature()); feature; feature.reset(from.GetNextFeature())) {
        OGRFeature copy(layer->GetLayerDefn());
        copy.SetFrom(feature.get(), fieldMap.data(), TRUE);
        if (wktIndex >= 0 && feature->GetGeometryRef() != nullptr)
            copy.SetField(wktIndex, feature->GetGeometryRef()->exportToWkt().c_str());
        if (layer->CreateFeature(&copy) != OGRERR_NONE) {
            if (transaction)
                to.RollbackTransaction();
            throwWithGdalReason(
                QStringLiteral("Cannot write vector feature: %1").arg(QString::fromUtf8(name)));
        }
    }
    if (transaction && to.CommitTransaction() != OGRERR_NONE)
        throwWithGdalReason(QStringLiteral("Cannot write vector layer: %1").arg(QString::fromUtf8(name)));
    return *layer;
}

// The fields of the layer that some of the shapes, appended to it, would
// leave empty: they cannot keep a NOT NULL constraint (a GML layer's gml_id).
QSet<QString> fieldsLeftEmpty(OGRLayer& layer, const QList<GisShape*>& shapes)
{
    QList<GisAttributeDefinition> fields;
    const OGRFeatureDefn* definition = layer.GetLayerDefn();
    for (int i = 0; i < definition->GetFieldCount(); ++i)
        fields.append(attributeDefinitionFromOgrField(definition->GetFieldDefn(i)));
    QSet<QString> empty;
    for (const Core::Shapes::GisAttributes& row : createRows(shapes, fields)) {
        for (const GisAttributeDefinition& field : fields) {
            if (row.value(field.name).isNull())
                empty.insert(field.name);
        }
    }
    return empty;
}

// A copy of every layer of the source in GDAL's in-memory driver, in the
// source's order and with its features in read order, so that the copy
// numbers its rows as the source does; the layer the shapes go to keeps no
// NOT NULL constraint they would break. Null source: no layers.
GDALDatasetUniquePtr copyToMemory(GDALDataset* source, int sourceLayerIndex, const QList<GisShape*>& shapes)
{
    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("Memory");
    GDALDatasetUniquePtr staged(memory ? memory->Create("", 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
    if (!staged)
        throwWithGdalReason(QStringLiteral("Cannot stage vector dataset in memory"));
    if (source == nullptr)
        return staged;
    const auto selected = GdalVectorRowScan::selectedLayers(*source, sourceLayerIndex);
    const int appendIndex = selected.empty() || shapes.isEmpty() ? -1 : selected.front().first;
    for (int i = 0; i < source->GetLayerCount(); ++i) {
        OGRLayer* from = source->GetLayer(i);
        if (from != nullptr)
            copyLayer(*staged, *from, from->GetName(), nullptr, nullptr,
                i == appendIndex ? fieldsLeftEmpty(*from, shapes) : QSet<QString>());
    }
    return staged;
}

// Applies the pending edits to the rows of the staged copy, found with the
// scan that numbered them.
void applyEdits(GDALDataset& staged, int sourceLayerIndex, const GdalVectorDatasetEdits& edits)
{
    struct Target
    {
        OGRLayer* layer;
        GIntBig fid;
        int row;
    };
    std::vector<Target> targets;
    {
        GdalVectorRowScan scan(staged, sourceLayerIndex);
        while (scan.next()) {
            const int row = scan.row();
            if (edits.deletedRows.contains(row) || edits.attributeEdits.contains(row)
                || edits.geometryEdits.contains(row))
                targets.push_back({ staged.GetLayer(scan.layerIndex()), scan.feature()->GetFID(), row });
        }
    }
    for (const Target& target : targets) {
        if (edits.deletedRows.contains(target.row)) {
            if (target.layer->DeleteFeature(target.fid) != OGRERR_NONE)
                throwWithGdalReason(QStringLiteral("Cannot stage vector edit"));
            continue;
        }
        OGRFeatureUniquePtr feature(target.layer->GetFeature(target.fid));
        if (!feature)
            continue;
        const auto attributes = edits.attributeEdits.constFind(target.row);
        if (attributes != edits.attributeEdits.cend()) {
            for (auto it = attributes->cbegin(); it != attributes->cend(); ++it) {
                const int index = feature->GetFieldIndex(it.key().toUtf8().constData());
                if (index < 0)
                    continue;
                if (it.value().isNull())
                    feature->SetFieldNull(index);
                else
                    setOgrFieldValue(feature.get(), index,
                        attributeDefinitionFromOgrField(feature->GetFieldDefnRef(index)), it.value());
            }
        }
        const auto geometry = edits.geometryEdits.constFind(target.row);
        if (geometry != edits.geometryEdits.cend() && geometry.value())
            feature->SetGeometryDirectly(ogrGeometryFromShape(*geometry.value()).release());
        if (target.layer->SetFeature(feature.get()) != OGRERR_NONE)
            throwWithGdalReason(QStringLiteral("Cannot stage vector edit"));
    }
}

// Appends the shapes to the layer the layer reads first, or to a new layer
// when the staged copy has none (a layer without a file of its own).
void appendShapes(GDALDataset& staged, int sourceLayerIndex, const QList<GisShape*>& shapes,
    QList<GisAttributeDefinition> definitions, const QString& layerName)
{
    const auto selected = GdalVectorRowScan::selectedLayers(staged, sourceLayerIndex);
    OGRLayer* layer = selected.empty() ? nullptr : selected.front().second;
    if (layer == nullptr) {
        layer = staged.CreateLayer(layerName.toUtf8().constData(), nullptr,
            ogrGeometryTypeForShapeType(inferShapeType(shapes)), nullptr);
        if (layer == nullptr)
            throwWithGdalReason(QStringLiteral("Cannot stage vector layer: %1").arg(layerName));
        if (definitions.isEmpty())
            definitions = inferAttributeDefinitions(shapes);
        for (const GisAttributeDefinition& definition : definitions) {
            OGRFieldDefn field(
                definition.name.toUtf8().constData(), ogrFieldTypeForAttributeDefinition(definition));
            field.SetWidth(definition.length);
            field.SetPrecision(definition.decimalCount);
            layer->CreateField(&field);
        }
    }
    const OGRFeatureDefn* layerDefinition = layer->GetLayerDefn();
    QList<GisAttributeDefinition> fields;
    for (int i = 0; i < layerDefinition->GetFieldCount(); ++i)
        fields.append(attributeDefinitionFromOgrField(layerDefinition->GetFieldDefn(i)));
    const QList<Core::Shapes::GisAttributes> rows = createRows(shapes, fields);
    for (qsizetype s = 0; s < shapes.size(); ++s) {
        OGRFeature feature(layer->GetLayerDefn());
        for (int i = 0; i < fields.size(); ++i)
            setOgrFieldValue(&feature, i, fields[i], rows[s].value(fields[i].name));
        if (shapes[s] != nullptr)
            feature.SetGeometryDirectly(ogrGeometryFromShape(*shapes[s]).release());
        if (layer->CreateFeature(&feature) != OGRERR_NONE)
            throwWithGdalReason(QStringLiteral("Cannot stage vector feature"));
    }
}

bool hasFieldNamed(OGRLayer& layer, const char* name)
{
    return layer.GetLayerDefn()->GetFieldIndex(name) >= 0;
}

// Writes the selected layers of the dataset with the driver at the path; the
// only layer written takes the new name.
void writeLayers(GDALDataset& from, int sourceLayerIndex, GDALDriver& driver, const QString& path,
    const QString& layerName, const GisLayerGdalVector::ProgressCallback& progress)
{
    const auto layers = GdalVectorRowScan::selectedLayers(from, sourceLayerIndex);
    if (layers.empty())
        throwError(QStringLiteral("Vector dataset has no readable GDAL layer: %1").arg(path));
    CPLErrorReset();
    GDALDatasetUniquePtr out(driver.Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!out)
        throwWithGdalReason(QStringLiteral("Cannot create vector dataset with GDAL: %1").arg(path));
    const QByteArray newName = layerName.toUtf8();
    const QString driverName = QString::fromUtf8(driver.GetDescription());
    for (std::size_t i = 0; i < layers.size(); ++i) {
        OGRLayer& layer = *layers[i].second;
        CPLStringList options;
        // Text is UTF-8 inside GDAL; the shapefile driver would otherwise
        // recode it to Latin-1 and lose every other character.
        if (driverName == QLatin1String("ESRI Shapefile"))
            options.SetNameValue("ENCODING", "UTF-8");
        // A CSV keeps its geometry as WKT: in the WKT column it was read
        // from, else in a new one.
        const bool csv = driverName == QLatin1String("CSV");
        const bool wktColumn = csv && hasFieldNamed(layer, "WKT");
        if (csv && !wktColumn)
            options.SetNameValue("GEOMETRY", "AS_WKT");
        copyLayer(*out, layer, layers.size() == 1 ? newName.constData() : layer.GetName(), options.List(),
            wktColumn ? "WKT" : nullptr);
        if (progress)
            progress(static_cast<int>((i + 1) * 100 / layers.size()));
    }
    CPLErrorReset();
    out.reset();
    if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal)
        throwWithGdalReason(QStringLiteral("Cannot write vector dataset with GDAL: %1").arg(path));
}

bool renamePath(const QString& from, const QString& to)
{
    std::error_code error;
    std::filesystem::rename(fsPath(from), fsPath(to), error);
    return !error;
}

void removePath(const QString& path)
{
    std::error_code error;
    std::filesystem::remove_all(fsPath(path), error);
}

} // namespace

bool GisLayerGdalVector::canEdit() const
{
    if (!GisLayerVector::canEdit())
        return false;
    const QString driverName = writebackDriverName();
    if (driverName.isEmpty())
        return true;
    GDALDriver* driver = vectorDriver(driverName);
    return driver != nullptr && createsVectorDatasets(*driver) && !writebackSidecars().isEmpty();
}

QString GisLayerGdalVector::writebackTempPath(const QString& path) const
{
    const QFileInfo info(path);
    QString temp = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + tempMarker;
    if (!info.suffix().isEmpty())
        temp += QLatin1Char('.') + info.suffix();
    return temp;
}

void GisLayerGdalVector::cleanupWritebackTemp(const QString& path, const QList<QString>& sidecars) const
{
    const QFileInfo info(path);
    for (const DatasetEntry& entry : datasetEntries(info.absolutePath(), datasetBase(info), sidecars))
        removePath(info.absolutePath() + QLatin1Char('/') + entry.name);
}

void GisLayerGdalVector::replaceDatasetSidecars(
    const QString& tempPath, const QString& targetPath, const QList<QString>& sidecars) const
{
    const QFileInfo tempInfo(tempPath);
    const QFileInfo targetInfo(targetPath);
    const QString tempFolder = tempInfo.absolutePath() + QLatin1Char('/');
    const QString folder = targetInfo.absolutePath() + QLatin1Char('/');
    const QString base = targetInfo.completeBaseName();
    const QString mainSuffix = QLatin1Char('.') + targetInfo.suffix();
    const auto fail = [](const QString& path) {
        throwError(QStringLiteral("Cannot replace vector sidecar: %1").arg(path));
    };

    const QList<DatasetEntry> written
        = datasetEntries(tempInfo.absolutePath(), datasetBase(tempInfo), sidecars);
    if (written.isEmpty())
        fail(targetInfo.absoluteFilePath());
    const bool multiFile = written.size() > 1;
    QList<QString> suffixes = sidecars;
    // Spatial indexes other tools leave beside a shapefile, which GDAL reads
    // when there is no .qix: stale ones would index the old features.
    if (multiFile)
        suffixes << QStringLiteral(".sbn") << QStringLiteral(".sbx");
    QList<DatasetEntry> existing = datasetEntries(targetInfo.absolutePath(), base, suffixes);
    // Another dataset's main file that differs only in case is no part of
    // this one.
    existing.removeIf([&](const DatasetEntry& entry) {
        return entry.suffix.compare(mainSuffix, Qt::CaseInsensitive) == 0
            && entry.name != targetInfo.fileName();
    });

    // Each written entry goes to the target's own name for the main file,
    // else to the existing companion of that suffix in whatever case it has,
    // else to the base name and the written suffix.
    QList<QPair<QString, QString>> installs;
    QSet<QString> replacedNames;
    for (const DatasetEntry& entry : written) {
        QString name = base + entry.suffix;
        if (entry.suffix.compare(mainSuffix, Qt::CaseInsensitive) == 0) {
            name = targetInfo.fileName();
        } else {
            for (const DatasetEntry& old : existing) {
                if (old.suffix.compare(entry.suffix, Qt::CaseInsensitive) == 0) {
                    name = old.name;
                    break;
                }
            }
        }
        replacedNames.insert(name);
        installs.append({ tempFolder + entry.name, folder + name });
    }
    // Old entries move aside: those replaced, and for a dataset of several
    // files every companion the new one lacks (a single-file dataset leaves
    // x.json beside x.geojson alone).
    QList<QPair<QString, QString>> backups;
    for (const DatasetEntry& old : existing) {
        if (!replacedNames.contains(old.name) && !multiFile)
            continue;
        const QString backup = folder + base + backupMarker + old.suffix;
        if (pathExists(backup))
            fail(backup);
        backups.append({ folder + old.name, backup });
    }

    for (const auto& install : installs)
        syncToDisk(install.first);
    QList<QPair<QString, QString>> moved;
    const auto rollBack = [&moved] {
        for (auto it = moved.crbegin(); it != moved.crend(); ++it)
            renamePath(it->second, it->first);
    };
    for (const auto& move : backups + installs) {
        if (!renamePath(move.first, move.second)) {
            rollBack();
            fail(move.second);
        }
        moved.append(move);
    }
    syncToDisk(targetInfo.absolutePath());
    for (const auto& backup : backups)
        removePath(backup.second);
}

void GisLayerGdalVector::saveGdalVectorAs(const QString& path, const QString& driverName,
    const QList<QString>& sidecars, const ProgressCallback& progress) const
{
    GDALDriver& driver = writableDriver(driverName);
    if (!hasSidecarSuffix(path, sidecars))
        throwError(QStringLiteral("Vector dataset path has no suffix of its format: %1").arg(path));
    // A symlinked target is replaced where it points.
    const QFileInfo targetInfo(path);
    const QString target
        = targetInfo.isSymLink() && targetInfo.exists() ? targetInfo.canonicalFilePath() : path;

    const QList<GisShape*> shapes = items();
    const std::shared_ptr<const GdalVectorDatasetEdits> edits = providerEditSnapshot();
    const bool pending = !shapes.isEmpty() || !edits->isEmpty();
    const QString source = this->path();
    const bool sourceExists = !source.isEmpty() && pathExists(source);
    if (!pending && sourceExists && sameFile(source, target)) {
        if (progress)
            progress(100);
        return;
    }
    refuseHotJournal(target);
    if (progress)
        progress(0);

    GDALDatasetUniquePtr sourceDataset;
    if (sourceExists || !pending) {
        sourceDataset = openGdalVectorDataset(source);
        if (!sourceDataset)
            throwWithGdalReason(QStringLiteral("Cannot open vector dataset with GDAL: %1").arg(source));
    }
    const QString layerName = writebackLayerName(target);
    GDALDatasetUniquePtr staged;
    if (pending) {
        // Until the streaming writer takes over, edits are applied to a copy
        // held in memory.
        staged = copyToMemory(sourceDataset.get(), sourceLayerIndex(), shapes);
        sourceDataset.reset();
        if (!edits->isEmpty())
            applyEdits(*staged, sourceLayerIndex(), *edits);
        if (!shapes.isEmpty())
            appendShapes(*staged, sourceLayerIndex(), shapes, attributeDefinitions(), layerName);
    }
    GDALDataset& from = staged ? *staged : *sourceDataset;

    const QString temp = writebackTempPath(target);
    cleanupWritebackTemp(temp, sidecars);
    try {
        writeLayers(
            from, staged && !sourceExists ? -1 : sourceLayerIndex(), driver, temp, layerName, progress);
        afterWriteback(temp);
        replaceDatasetSidecars(temp, target, sidecars);
    } catch (...) {
        cleanupWritebackTemp(temp, sidecars);
        throw;
    }
    cleanupWritebackTemp(temp, sidecars);
    afterWriteback(target);
    if (progress)
        progress(100);
}

} // namespace Quillmere::Formats::Common::Gdal

/*
 * Copies a vector dataset to another path through a temporary dataset beside the target.
 * saveGdalVectorCopy checks the layer's edits, the driver and the two paths, then writeCopy fills
 * the temporary dataset layer by layer and closes it, and moveIntoPlace renames its files over the
 * target's. The steps share one naming scheme: datasetPrefix plus a sidecar suffix names each file
 * to move, so the list of suffixes must also hold that of the main file, which has no move of its
 * own.
 */
#include "formats/gdal/GdalVectorSaveCopy.h"

#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

namespace Quillmere::Formats::Common::Gdal {

namespace {

// Puts the argument in place of %1 and throws. As it never returns, callers use a pointer right
// after their null check.
[[noreturn]] void fail(const char* text, const QString& argument)
{
    throw std::runtime_error(QString::fromLatin1(text).arg(argument).toStdString());
}

// The same canonical path (links, "." and ".." resolved) or the same device
// and inode (hard links); paths that do not exist compare in absolute form.
bool isSameFile(const QString& a, const QString& b)
{
    const QFileInfo infoA(a);
    const QFileInfo infoB(b);
    if (infoA.absoluteFilePath() == infoB.absoluteFilePath())
        return true;
    // With a file missing there is nothing to resolve or stat, so the comparison of absolute paths
    // above decides.
    if (!infoA.exists() || !infoB.exists())
        return false;
    if (infoA.canonicalFilePath() == infoB.canonicalFilePath())
        return true;
    struct stat statA
    {
    };
    struct stat statB
    {
    };
    // If either stat fails, the files count as different and the copy goes ahead.
    return ::stat(QFile::encodeName(a).constData(), &statA) == 0
        && ::stat(QFile::encodeName(b).constData(), &statB) == 0 && statA.st_dev == statB.st_dev
        && statA.st_ino == statB.st_ino;
}

// The folder, a slash and the complete base name: the files of the dataset
// are this prefix followed by a sidecar suffix.
QString datasetPrefix(const QString& path)
{
    const QFileInfo info(path);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName();
}

// For "/data/roads.shp" this gives "/data/roads.__quillmere_edit_tmp.shp", whose datasetPrefix is
// "/data/roads.__quillmere_edit_tmp"; a sidecar ".dbf" is then looked for under that prefix.
// Staying in the target's folder keeps both names on one file system, which a rename needs.
QString temporaryPath(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    return datasetPrefix(path) + QStringLiteral(".__quillmere_edit_tmp")
        + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

void removeTemporaryFiles(const QString& temporary, const QList<QString>& sidecars)
{
    const QString prefix = datasetPrefix(temporary);
    QFile::remove(temporary);
    for (const QString& suffix : sidecars)
        QFile::remove(prefix + suffix);
}

// Reads the source and fills the temporary dataset; target serves the error messages alone, so
// that they name the path the user chose.
void writeCopy(GDALDriver& driver, const QString& source, const QString& temporary, const QString& target,
    const QString& singleLayerName)
{
    const GDALDatasetUniquePtr input(GDALDataset::Open(
        source.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!input)
        fail("Cannot open source vector dataset with GDAL: %1", source);
    // Zero width, height and bands with an unknown pixel type ask the driver for a dataset without
    // raster data.
    GDALDatasetUniquePtr output(driver.Create(temporary.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!output)
        fail("Cannot create target vector dataset with GDAL: %1", target);
    const int count = input->GetLayerCount();
    for (int i = 0; i < count; ++i) {
        OGRLayer* layer = input->GetLayer(i);
        if (layer == nullptr)
            continue;
        const QByteArray name = count == 1 ? singleLayerName.toUtf8() : QByteArray(layer->GetName());
        if (output->CopyLayer(layer, name.constData(), nullptr) == nullptr)
            fail("GDAL failed to create copied vector layer: %1", target);
    }
    // Drivers that build the whole file on close (the workbook writers)
    // report their failures only here.
    CPLErrorReset();
    output.reset();
    // The error state was cleared just before the close, so a failure found here comes from the
    // close and not from an earlier call. A warning does not fail the save.
    if (CPLGetLastErrorType() >= CE_Failure)
        fail("GDAL failed to write vector dataset: %1", target);
}

// Each file the copy produced replaces its counterpart by one rename, which
// swaps the file atomically; nothing is removed beforehand.
void moveIntoPlace(const QString& temporary, const QString& target, const QList<QString>& sidecars)
{
    const QString from = datasetPrefix(temporary);
    const QString to = datasetPrefix(target);
    for (const QString& suffix : sidecars) {
        if (!QFileInfo::exists(from + suffix))
            continue;
        // std::rename replaces an existing file on POSIX systems, where QFile::rename would refuse
        // to.
        if (std::rename(
                QFile::encodeName(from + suffix).constData(), QFile::encodeName(to + suffix).constData())
            != 0)
            fail("Cannot replace vector sidecar: %1", to + suffix);
    }
}

} // namespace

void saveGdalVectorCopy(const GisLayerGdalVector& layer, const QString& target, const QString& driverName,
    const QList<QString>& sidecars, const std::function<void(int)>& progress)
{
    if (progress)
        progress(0);
    if (!layer.items().isEmpty() || !layer.providerEditSnapshot()->isEmpty())
        fail("Cannot save pending edits of vector layer: %1", layer.path());
    registerGdalVectorDrivers();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName.toUtf8().constData());
    if (driver == nullptr)
        fail("GDAL driver is not available: %1", driverName);
    // For the layer's own file both the copy and afterWriteback are skipped, and progress still
    // reaches 100.
    if (!isSameFile(layer.path(), target)) {
        const QString temporary = temporaryPath(target);
        // Files left by an interrupted save would otherwise get in the way of the new dataset or
        // be moved into place with it.
        removeTemporaryFiles(temporary, sidecars);
        try {
            writeCopy(*driver, layer.path(), temporary, target, layer.writebackLayerName(target));
            moveIntoPlace(temporary, target, sidecars);
        } catch (...) {
            // Both datasets are local to writeCopy, so unwinding has closed them before their
            // files are removed.
            removeTemporaryFiles(temporary, sidecars);
            throw;
        }
        // Called after the last rename and outside the try block, so it finds the new files under
        // their final names.
        layer.afterWriteback(target);
    }
    if (progress)
        progress(100);
}

} // namespace Quillmere::Formats::Common::Gdal

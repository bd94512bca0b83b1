#pragma once

#include "formats/QuillmereFormatsExport.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace Quillmere::Formats::Common::Gdal {

// A dataset written aside and moved into place only once it is complete, and
// the swap that moves it: the one way every written dataset reaches its
// final names.
//
// The writer creates the dataset at stagedPath(), in a private folder made
// beside the target (same file system, so every move is a rename), under the
// target's own file name: names that drivers store inside files (a GML
// file's schema, a layer named after its file) are already the final ones.
// commit() then swaps every file GDAL wrote into the target's folder; until
// it does, the target is untouched, and a staging object that is destroyed
// without a commit takes its folder and everything in it along.
//
// The swap (swapIn) survives a crash or a power cut at any point: the new
// files are flushed to disk first, a journal naming every move is written
// and flushed before the first file is touched, each replaced or removed
// file is kept under a backup name (a hard link, so the old file stays in
// place until the new one replaces it in one rename(2)), and the backups go
// only after a second, atomic mark says the new set is complete. recover()
// reads what an interrupted swap left: before that mark it puts every old
// file back and removes the new ones, after it it only deletes the backups.
// Either way the folder then holds exactly the old dataset or exactly the new
// one. Writers and layers call recover() before they read or write a
// dataset.
class QUILLMERE_FORMATS_EXPORT GdalDatasetStaging
{
public:
    // One file (or folder) moved into place.
    struct Move
    {
        QString from;
        QString to;
    };

    // Creates the private folder; isValid() tells whether that worked. No
    // folder is made for a target GDAL cannot name (gdalCanName).
    explicit GdalDatasetStaging(const QString& targetPath);
    ~GdalDatasetStaging();
    GdalDatasetStaging(const GdalDatasetStaging&) = delete;
    GdalDatasetStaging& operator=(const GdalDatasetStaging&) = delete;

    bool isValid() const { return m_folder && m_folder->isValid(); }
    // Where the writer creates the dataset.
    QString stagedPath() const { return m_stagedPath; }

    // Swaps every written file into the target's folder under its own name
    // (a replaced file keeps its permissions for the new one); the files of
    // staleFiles that no moved file replaces (companions of the earlier
    // dataset that the new one lacks, such as a spatial index that would no
    // longer match) are removed with the same guarantees. Throws
    // std::runtime_error "Cannot replace vector dataset file: <file>" after
    // putting everything back, and, touching nothing, when nothing was
    // written in the folder (or there is none).
    void commit(const QStringList& staleFiles);

    // Moves each file of moves into place and removes every file of removed,
    // so that the folder of targetPath holds either all of the old files or
    // all of the new ones, whatever happens (see above). A destination that
    // is a folder is replaced whole. Every path is absolute and in the folder
    // of targetPath, except the sources, which may lie in a folder below it;
    // stagingFolder, when not empty, is deleted with a rolled-back swap's
    // leftovers. A failure puts every file back and throws std::runtime_error
    // with failureText, its %1 being the path that could not be moved; a
    // leftover backup that no journal explains is never overwritten (it may
    // hold the only copy of an earlier dataset) and fails the same way.
    static void swapIn(const QString& targetPath, const QList<Move>& moves, const QStringList& removed,
        const QString& failureText, const QString& stagingFolder = QString());

    // Finishes or undoes a swap to targetPath that was interrupted; nothing
    // when none was. Throws std::runtime_error "Cannot recover interrupted
    // vector write: <journal>" when the files cannot be put in order.
    static void recover(const QString& targetPath);

    // Whether GDAL can name every file of a dataset written for targetPath
    // (the path of the staged main file, with room for the longest suffix
    // GDAL puts after a dataset's base name, in at most 2,047 bytes of
    // UTF-8). GDAL forms the names of a dataset's files (the folder of a
    // path, a shapefile's .shx and .dbf) in buffers of 2,048 bytes and makes
    // an empty text of a longer one: the files of a dataset at a longer path
    // would be written, under cut names, into the process's working folder.
    static bool gdalCanName(const QString& targetPath);
    // Whether GDAL can name every file of the dataset at datasetPath itself,
    // by the same measure: the companions it looks for or makes beside a main
    // file (a .prj, a world file, an .ovr, an .aux.xml). At a longer path
    // GDAL opens the main file alone, so a read would give a shapefile
    // without its coordinate system or a raster without its world file, and
    // an overview built for it would never be found again.
    static bool gdalCanNameFilesOf(const QString& datasetPath);
    // Throws std::runtime_error "Vector dataset path is too long for GDAL to
    // name its files: <targetPath>" when gdalCanName is false. Writers call
    // it before they touch anything.
    static void requireGdalCanName(const QString& targetPath);

    // Called with the name of each step of a swap as it is reached
    // ("start", "journal", "backup", "install", "complete", "cleaned"): lets
    // tests stop the process at each boundary. Empty by default.
    static void setStepHook(std::function<void(const char*)> hook);
    // Calls the step hook: a write made in place, inside a database's own
    // transaction, reports its steps to it too ("update.begin",
    // "update.written", "update.committed").
    static void reportStep(const char* name);

private:
    std::optional<QTemporaryDir> m_folder;
    QString m_targetPath;
    QString m_stagedPath;
};

} // namespace Quillmere::Formats::Common::Gdal

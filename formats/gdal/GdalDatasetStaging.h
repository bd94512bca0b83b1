#pragma once

#include "formats/QuillmereFormatsExport.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace Quillmere::Formats::Common::Gdal {

// A dataset written aside and moved into place only once it is complete. The
// writer creates the dataset at stagedPath(), in a private folder made beside
// the target (same file system, so every move is a rename), under the
// target's own file name: names that drivers store inside files (a GML
// file's schema, a layer named after its file) are already the final ones.
// commit() then moves every file GDAL wrote into the target's folder; until
// it does, the target is untouched, and a staging object that is destroyed
// without a commit takes its folder and everything in it along.
//
// Each file moves by rename(2), which replaces an existing file of the same
// name in one step. The files replaced are kept (as hard links) until every
// file has moved, so that a failed move puts the earlier dataset back.
class QUILLMERE_FORMATS_EXPORT GdalDatasetStaging
{
public:
    // Creates the private folder; isValid() tells whether that worked.
    explicit GdalDatasetStaging(const QString& targetPath);
    ~GdalDatasetStaging();
    GdalDatasetStaging(const GdalDatasetStaging&) = delete;
    GdalDatasetStaging& operator=(const GdalDatasetStaging&) = delete;

    bool isValid() const { return m_folder.isValid(); }
    // Where the writer creates the dataset.
    QString stagedPath() const { return m_stagedPath; }

    // Flushes the written files to disk, moves each into the target's folder
    // (a replaced file keeps its permissions for the new one), then deletes
    // the files of staleFiles that no moved file replaced: companions of the
    // earlier dataset that the new one does not have (a spatial index file
    // that would no longer match). When a move fails, the files already moved
    // are taken back and the replaced ones restored, and std::runtime_error
    // "Cannot replace vector dataset file: <file>" is thrown.
    void commit(const QStringList& staleFiles);

private:
    QTemporaryDir m_folder;
    QString m_targetFolder;
    QString m_stagedPath;
};

} // namespace Quillmere::Formats::Common::Gdal

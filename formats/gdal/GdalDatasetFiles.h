#pragma once

#include "formats/QuillmereFormatsExport.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace Quillmere::Formats::Common::Gdal {

// Which files beside a dataset's main file belong to that dataset. A dataset
// at dir/name.ext may have companions named dir/name plus another suffix
// (.shx, .dbf, .prj beside a .shp; .xsd beside a .gml), but a file with the
// same base name may just as well be another dataset of its own (x.json
// beside x.geojson, x.db beside x.sqlite, x.xml beside x.rss): deleting or
// replacing it with the dataset would destroy a user's file.
//
// A file counts as the dataset's own when it is the main file itself, when
// GDAL lists it among the files of the dataset opened from the main file, or
// when its suffix is one no data format uses (neither GDAL's drivers nor the
// formats the system reads) and GDAL recognises no dataset in it (a .qix,
// .cpg, .xsd or .csvt). Everything else is left alone.
//
// Nothing here writes; every call opens what it looks at and closes it again.
class QUILLMERE_FORMATS_EXPORT GdalDatasetFiles
{
public:
    // The files GDAL reads as the vector dataset at the path (its file list),
    // absolute; empty when GDAL cannot open it.
    static QStringList listedFiles(const QString& path);

    // Of the files named by the path's absolute folder, its complete base
    // name and each suffix (each with its dot, as in ".shx"), those that exist
    // and belong to the dataset at the path, in suffix order, each once.
    static QStringList ownSidecars(const QString& path, const QList<QString>& suffixes);

    // The suffix (".json") is used by a data format for datasets of their own.
    static bool isDatasetSuffix(const QString& suffix);
};

} // namespace Quillmere::Formats::Common::Gdal

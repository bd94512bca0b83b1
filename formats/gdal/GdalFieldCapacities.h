#pragma once

#include "formats/QuillmereFormatsExport.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <ogr_core.h>

class GDALDataset;

namespace Quillmere::Formats::Common::Gdal {

// What the fields of a dataset can hold, for refusing an attribute edit
// whose value a write-back would cut or drop (setOgrFieldValue writes
// nothing for text that is no date or number; the shapefile driver cuts text
// to 254 bytes and turns characters its encoding lacks into '?'). Read once
// from the field definitions of the selected layers; immutable afterwards,
// so any number of threads may ask one at once.
class QUILLMERE_FORMATS_EXPORT GdalFieldCapacities
{
public:
    // The fields of the layers GdalVectorRowScan selects (the first of each
    // name), the text limit and encoding of the dataset's driver. The
    // writeback driver is the one a commit writes with, which decides what
    // the written file can take: a 32-bit integer field grows to 64 bits
    // where that driver creates such fields.
    static GdalFieldCapacities read(
        GDALDataset& dataset, int sourceLayerIndex, const QString& writebackDriver);

    // Empty when the field holds the value, when the value is null (the
    // field is emptied) and for a name no field of the file has (an
    // attribute the layer defines itself, created at the commit to hold its
    // values). Otherwise "field=<name>;why=<text>" naming what the field
    // cannot hold. Field names are matched exactly, as the write-back does.
    QString refusal(const QString& fieldName, const QVariant& value) const;

private:
    struct Field
    {
        OGRFieldType type = OFTString;
        OGRFieldSubType subtype = OFSTNone;
    };

    QString textRefusal(const QString& text) const;

    QHash<QString, Field> m_fields;
    // Bytes a text value may take in the file; 0 for no limit.
    int m_maxTextBytes = 0;
    // The file's declared encoding when it is not UTF-8; empty otherwise.
    QByteArray m_encoding;
    bool m_widensIntegers = true;
};

} // namespace Quillmere::Formats::Common::Gdal

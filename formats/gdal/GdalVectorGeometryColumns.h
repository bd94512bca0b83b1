#pragma once

#include "core/shapes/GisShape.h"
#include "formats/QuillmereFormatsExport.h"

#include <QList>
#include <QPair>
#include <QString>

class GDALDataset;
class OGRFeature;
class OGRLayer;

namespace Quillmere::Formats::Common::Gdal {

// Where a table keeps geometry in ordinary columns: a CSV file read with the
// CSV open options, or a workbook sheet read through its virtual dataset.
// GDAL builds the geometry from the columns on reading and writes none back,
// so whoever changes such a geometry has to change the columns: the WKT text,
// or the X and Y values of a point.
class QUILLMERE_FORMATS_EXPORT GdalVectorGeometryColumns
{
public:
    enum class Kind
    {
        // The table keeps no geometry in columns.
        None,
        // One column of WKT text.
        Wkt,
        // An X and a Y column.
        Point,
    };

    GdalVectorGeometryColumns() = default;
    static GdalVectorGeometryColumns wkt(QString field);
    static GdalVectorGeometryColumns point(QString xField, QString yField);

    // The columns GDAL's CSV driver built the layer's geometry from, for a
    // layer of a dataset opened with the CSV open options: the column of the
    // first geometry field, else a column named WKT (in any case), else the
    // first columns whose names match the X and Y names of those options.
    static GdalVectorGeometryColumns ofCsvLayer(GDALDataset& dataset, OGRLayer& layer);
    // The layers of a workbook's virtual dataset file, in dataset order: the
    // sheet each reads (its layer name in the workbook) and the columns its
    // geometry field names; empty when the file cannot be read.
    static QList<QPair<QString, GdalVectorGeometryColumns>> ofVirtualDataset(const QString& path);

    Kind kind() const { return m_kind; }
    // The column names, as in the file; empty where the kind has none.
    const QString& wktField() const { return m_wktField; }
    const QString& xField() const { return m_xField; }
    const QString& yField() const { return m_yField; }
    // The names of the columns, in the order WKT, or X and Y.
    QList<QString> fields() const;

    // Whether the columns can hold the shape: any point, polyline or polygon
    // as WKT, only a point as X and Y.
    bool canStore(const Core::Shapes::GisShape& shape) const;
    // The column values that store the shape, in fields() order.
    QList<QString> textsFor(const Core::Shapes::GisShape& shape) const;
    // Writes the shape into the columns of the feature, found by name in its
    // definition; false (nothing written) when the shape cannot be stored or
    // a column is missing.
    bool store(OGRFeature& feature, const Core::Shapes::GisShape& shape) const;
    // Whether the feature's columns, read as this kind, give exactly the
    // feature's geometry: the check that the columns were told right.
    bool describes(const OGRFeature& feature) const;

private:
    Kind m_kind = Kind::None;
    QString m_wktField;
    QString m_xField;
    QString m_yField;
};

} // namespace Quillmere::Formats::Common::Gdal

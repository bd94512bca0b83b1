/*
 * Finds which ordinary table columns hold a layer's geometry and moves shapes into those columns.
 * The columns are worked out from an open CSV layer and its open options, or from the XML of a
 * virtual dataset, and are kept as a kind plus column names. Writing goes through one chain: store
 * asks fields for the names and textsFor for the values, textsFor asks canStore first, and the two
 * lists pair up by position. A result of kind None has no fields, stores nothing and describes no
 * feature.
 */
#include "formats/gdal/GdalVectorGeometryColumns.h"

#include "core/shapes/GisShapePoint.h"
#include "formats/gdal/OgrFeatureConversion.h"

#include <QLocale>
#include <cpl_minixml.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <utility>

namespace Quillmere::Formats::Common::Gdal {

using Core::Shapes::GisShape;
using Core::Shapes::GisShapePoint;

namespace {

// GDAL's CSV driver matches a column name against its possible names without
// regard to case: exactly, or by a leading and/or trailing '*' wildcard.
bool matchesPossibleName(const QString& name, const QString& pattern)
{
    const bool leading = pattern.startsWith('*');
    const bool trailing = pattern.size() > 1 && pattern.endsWith('*');
    // The text between the wildcards: "*lon*" gives "lon", "lat*" gives "lat". A lone "*" counts
    // as leading only, so its core is empty and any non-empty name ends with it, whereas "**" has
    // both wildcards and an empty core, which the next test turns into no match.
    const QString core = pattern.mid(leading ? 1 : 0, pattern.size() - (leading ? 1 : 0) - (trailing ? 1 : 0));
    if (leading && trailing)
        return !core.isEmpty() && name.contains(core, Qt::CaseInsensitive);
    if (leading)
        return name.endsWith(core, Qt::CaseInsensitive);
    if (trailing)
        return name.startsWith(core, Qt::CaseInsensitive);
    return name.compare(pattern, Qt::CaseInsensitive) == 0;
}

// An option that is not set gives an empty list, which matches no column. Empty entries are
// dropped, so "X,,Lon" gives two names; blanks around a name stay part of it.
QStringList possibleNames(GDALDataset& dataset, const char* option)
{
    const char* value = CSLFetchNameValue(dataset.GetOpenOptions(), option);
    return value ? QString::fromUtf8(value).split(',', Qt::SkipEmptyParts) : QStringList();
}

// The order of the columns outranks the order of the patterns: with columns "lon", "x" and
// patterns "x", "lon" the result is "lon". An empty string means no match.
QString firstMatchingField(const OGRFeatureDefn& definition, const QStringList& patterns)
{
    for (int i = 0; i < definition.GetFieldCount(); ++i) {
        const QString name = QString::fromUtf8(definition.GetFieldDefn(i)->GetNameRef());
        for (const QString& pattern : patterns) {
            if (matchesPossibleName(name, pattern))
                return name;
        }
    }
    return {};
}

QString shortestText(double value)
{
    // The shortest digits that read back as the same double: 0.1 becomes "0.1", with no coordinate
    // precision lost to a fixed number of digits.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

GdalVectorGeometryColumns GdalVectorGeometryColumns::wkt(QString field)
{
    GdalVectorGeometryColumns columns;
    columns.m_kind = Kind::Wkt;
    columns.m_wktField = std::move(field);
    return columns;
}

GdalVectorGeometryColumns GdalVectorGeometryColumns::point(QString xField, QString yField)
{
    GdalVectorGeometryColumns columns;
    columns.m_kind = Kind::Point;
    columns.m_xField = std::move(xField);
    columns.m_yField = std::move(yField);
    return columns;
}

GdalVectorGeometryColumns GdalVectorGeometryColumns::ofCsvLayer(GDALDataset& dataset, OGRLayer& layer)
{
    const OGRFeatureDefn* definition = layer.GetLayerDefn();
    if (definition == nullptr || definition->GetGeomFieldCount() < 1)
        return {};
    // A column named by the geometry possible names becomes a geometry field
    // of the same name; GDAL's own WKT column and a point from X and Y give
    // an unnamed one.
    const char* geometryName = definition->GetGeomFieldDefn(0)->GetNameRef();
    if (geometryName != nullptr && *geometryName != '\0') {
        // The lookup by name ignores case, so the name is taken again from the field definition to
        // keep the column's own spelling.
        const int index = definition->GetFieldIndex(geometryName);
        if (index < 0)
            return {};
        return wkt(QString::fromUtf8(definition->GetFieldDefn(index)->GetNameRef()));
    }
    for (int i = 0; i < definition->GetFieldCount(); ++i) {
        const QString name = QString::fromUtf8(definition->GetFieldDefn(i)->GetNameRef());
        if (name.compare(QLatin1String("WKT"), Qt::CaseInsensitive) == 0)
            return wkt(name);
    }
    const QString x = firstMatchingField(*definition, possibleNames(dataset, "X_POSSIBLE_NAMES"));
    const QString y = firstMatchingField(*definition, possibleNames(dataset, "Y_POSSIBLE_NAMES"));
    // One coordinate column alone makes no point, so half a match counts as none.
    if (x.isEmpty() || y.isEmpty())
        return {};
    return point(x, y);
}

QList<QPair<QString, GdalVectorGeometryColumns>> GdalVectorGeometryColumns::ofVirtualDataset(const QString& path)
{
    QList<QPair<QString, GdalVectorGeometryColumns>> sheets;
    // The closer frees the whole tree on return. The nodes used below point into it, which is why
    // every value is copied into a QString.
    const CPLXMLTreeCloser root(CPLParseXMLFile(path.toUtf8().constData()));
    // The leading "=" makes the search start at the root node and its siblings instead of its
    // children, so the element is found behind an XML declaration too.
    const CPLXMLNode* source = root.get() ? CPLGetXMLNode(root.get(), "=OGRVRTDataSource") : nullptr;
    if (source == nullptr)
        return sheets;
    for (const CPLXMLNode* node = source->psChild; node != nullptr; node = node->psNext) {
        // The child list also links attributes, text and comments, which are not layers.
        if (node->eType != CXT_Element || !EQUAL(node->pszValue, "OGRVRTLayer"))
            continue;
        // Stays of kind None when the layer has no geometry field or another encoding; the sheet
        // is listed all the same.
        GdalVectorGeometryColumns columns;
        if (const CPLXMLNode* field = CPLGetXMLNode(node, "GeometryField")) {
            const QString encoding = QString::fromUtf8(CPLGetXMLValue(field, "encoding", ""));
            if (encoding == QLatin1String("WKT"))
                columns = wkt(QString::fromUtf8(CPLGetXMLValue(field, "field", "")));
            else if (encoding == QLatin1String("PointFromColumns"))
                columns = point(QString::fromUtf8(CPLGetXMLValue(field, "x", "")),
                    QString::fromUtf8(CPLGetXMLValue(field, "y", "")));
        }
        sheets.append({ QString::fromUtf8(CPLGetXMLValue(node, "SrcLayer", "")), columns });
    }
    return sheets;
}

// X comes before Y, and both textsFor and store rely on that order.
QList<QString> GdalVectorGeometryColumns::fields() const
{
    switch (m_kind) {
    case Kind::Wkt:
        return { m_wktField };
    case Kind::Point:
        return { m_xField, m_yField };
    case Kind::None:
        break;
    }
    return {};
}

bool GdalVectorGeometryColumns::canStore(const GisShape& shape) const
{
    switch (m_kind) {
    case Kind::Wkt:
        // Found out by a trial conversion whose result is thrown away; textsFor converts again for
        // the text.
        return ogrGeometryFromShape(shape) != nullptr;
    case Kind::Point:
        return dynamic_cast<const GisShapePoint*>(&shape) != nullptr && !shape.isEmpty();
    case Kind::None:
        break;
    }
    return false;
}

QList<QString> GdalVectorGeometryColumns::textsFor(const GisShape& shape) const
{
    // This check carries the rest of the method: it makes the cast to a point valid and the
    // converted geometry non-null.
    if (!canStore(shape))
        return {};
    if (m_kind == Kind::Point) {
        const auto& point = static_cast<const GisShapePoint&>(shape);
        return { shortestText(point.x()), shortestText(point.y()) };
    }
    const std::unique_ptr<OGRGeometry> geometry = ogrGeometryFromShape(shape);
    char* text = nullptr;
    // The ISO variant marks the dimensions in the text, as in "POINT Z (1 2 3)". GDAL allocates
    // the text, so it has to be released with CPLFree on both paths.
    if (geometry->exportToWkt(&text, wkbVariantIso) != OGRERR_NONE) {
        CPLFree(text);
        return {};
    }
    const QString wktText = QString::fromUtf8(text);
    CPLFree(text);
    return { wktText };
}

bool GdalVectorGeometryColumns::store(OGRFeature& feature, const GisShape& shape) const
{
    const QList<QString> names = fields();
    const QList<QString> texts = textsFor(shape);
    // No texts means that the shape does not fit the columns or that there are none.
    if (texts.isEmpty() || texts.size() != names.size())
        return false;
    std::vector<int> indexes;
    // All columns are looked up before the first value is set, so a missing Y column cannot leave
    // a feature with only its X changed.
    for (const QString& name : names) {
        const int index = feature.GetFieldIndex(name.toUtf8().constData());
        if (index < 0)
            return false;
        indexes.push_back(index);
    }
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const OGRFieldType type = feature.GetFieldDefnRef(indexes[i])->GetType();
        // Numeric columns take the number itself, without a detour through text. The cast holds
        // because textsFor gives texts for this kind only when the shape is a point.
        if (m_kind == Kind::Point && (type == OFTReal || type == OFTInteger || type == OFTInteger64)) {
            const auto& point = static_cast<const GisShapePoint&>(shape);
            feature.SetField(indexes[i], i == 0 ? point.x() : point.y());
        } else {
            feature.SetField(indexes[i], texts[static_cast<int>(i)].toUtf8().constData());
        }
    }
    return true;
}

bool GdalVectorGeometryColumns::describes(const OGRFeature& feature) const
{
    const OGRGeometry* geometry = feature.GetGeometryRef();
    if (geometry == nullptr)
        return false;
    if (m_kind == Kind::Wkt) {
        const int index = feature.GetFieldIndex(m_wktField.toUtf8().constData());
        // A null column is not the same as empty text: without a value there is nothing to
        // compare.
        if (index < 0 || !feature.IsFieldSetAndNotNull(index))
            return false;
        OGRGeometry* parsed = nullptr;
        const char* text = feature.GetFieldAsString(index);
        if (OGRGeometryFactory::createFromWkt(text, nullptr, &parsed) != OGRERR_NONE)
            return false;
        // The parsed geometry belongs to the caller and is owned from here on.
        const std::unique_ptr<OGRGeometry> owned(parsed);
        return owned->Equals(geometry);
    }
    if (m_kind == Kind::Point) {
        // Flattening drops the Z and M flags, so a point with a height still counts as a point.
        if (wkbFlatten(geometry->getGeometryType()) != wkbPoint)
            return false;
        const int x = feature.GetFieldIndex(m_xField.toUtf8().constData());
        const int y = feature.GetFieldIndex(m_yField.toUtf8().constData());
        // Unset and null fields read as 0 and would otherwise pass for a point at 0, 0.
        if (x < 0 || y < 0 || !feature.IsFieldSetAndNotNull(x) || !feature.IsFieldSetAndNotNull(y))
            return false;
        const OGRPoint* point = geometry->toPoint();
        // Compared without a tolerance, since a geometry built from these columns has the very
        // same numbers.
        return feature.GetFieldAsDouble(x) == point->getX() && feature.GetFieldAsDouble(y) == point->getY();
    }
    return false;
}

} // namespace Quillmere::Formats::Common::Gdal

#include "formats/gdal/GdalVectorDatasetWriter.h"

#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "formats/gdal/GdalColumnTable.h"
#include "formats/gdal/GdalDatasetFiles.h"
#include "formats/gdal/GdalDatasetStaging.h"
#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GdalTableSystems.h"
#include "formats/gdal/GdalVectorDatasetOpening.h"
#include "formats/gdal/GdalVectorGeometryColumns.h"
#include "formats/gdal/GdalVectorRowScan.h"
#include "formats/gdal/OgrFeatureConversion.h"
#include "formats/gdal/OgrFieldValueConversion.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTime>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_featurestyle.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Quillmere::Formats::Common::Gdal {

using Core::Layers::Defs::GisAttributeDefinition;
using Core::Layers::Defs::GisAttributeType;
using Core::Shapes::GisAttributes;
using Core::Shapes::GisShape;

namespace {

// Transactions group this many features, as ogr2ogr does: one per feature
// would make every insert into a GeoPackage a disk sync.
constexpr int kFeaturesPerTransaction = 100000;

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// The message with GDAL's own account of the failure that caused it
// ("database or disk is full", "database is locked"), which would otherwise
// reach only the standard error stream, never the host.
QString withGdalReason(const QString& message)
{
    const CPLErr type = CPLGetLastErrorType();
    const QString reason = QString::fromUtf8(CPLGetLastErrorMsg()).trimmed();
    if ((type != CE_Failure && type != CE_Fatal) || reason.isEmpty() || message.contains(reason))
        return message;
    return QStringLiteral("%1 (%2)").arg(message, reason);
}

[[noreturn]] void failWithGdalReason(const QString& message)
{
    fail(withGdalReason(message));
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// ---- Drivers ---------------------------------------------------------------

GDALDriver* driverByName(const QString& name)
{
    registerGdalVectorDrivers();
    return GetGDALDriverManager()->GetDriverByName(utf8(name).constData());
}

bool isDriver(const GDALDriver& driver, const char* name)
{
    return EQUAL(driver.GetDescription(), name);
}

// MBTiles and MapML write several layers into one file without saying so.
// The others (a shapefile, CSV) create a second layer as a second file beside
// the first, which could overwrite an unrelated file of that name.
bool holdsSeveralLayers(GDALDriver& driver)
{
    const char* multiple = driver.GetMetadataItem(GDAL_DCAP_MULTIPLE_VECTOR_LAYERS);
    return (multiple != nullptr && CPLTestBool(multiple)) || isDriver(driver, "MBTiles")
        || isDriver(driver, "MapML");
}

bool offersOption(GDALDriver& driver, const char* list, const char* option)
{
    const char* options = driver.GetMetadataItem(list);
    return options != nullptr
        && std::strstr(options, QByteArray("name='").append(option).append('\'')) != nullptr;
}

// Layers a driver derives from others when reading and would write twice:
// GPX route and track points repeat the vertices of the routes and tracks.
bool isDerivedLayer(GDALDataset& dataset, OGRLayer& layer)
{
    const GDALDriver* driver = dataset.GetDriver();
    return driver != nullptr && isDriver(*driver, "GPX")
        && (EQUAL(layer.GetName(), "route_points") || EQUAL(layer.GetName(), "track_points"));
}

CPLStringList datasetCreationOptions(GDALDriver& driver)
{
    CPLStringList options;
    // Without extensions the GPX and GeoRSS writers refuse every field
    // outside their schemas.
    if (isDriver(driver, "GPX"))
        options.SetNameValue("GPX_USE_EXTENSIONS", "YES");
    if (isDriver(driver, "GeoRSS"))
        options.SetNameValue("USE_EXTENSIONS", "YES");
    return options;
}

// MapInfo stores coordinates as integers over the layer's bounds, and its
// default bounds (by coordinate system, or for none) are so wide that
// coordinates come back rounded to centimetres or worse. Bounds a little
// wider than what is written keep them.
void addMapInfoBounds(CPLStringList& options, GDALDriver& driver, const Core::Shapes::GisExtent& extent)
{
    if (!isDriver(driver, "MapInfo File") || extent.isEmpty()
        || !offersOption(driver, GDAL_DS_LAYER_CREATIONOPTIONLIST, "BOUNDS"))
        return;
    const double margin = std::max({ extent.width(), extent.height(), 1.0 }) * 0.01;
    const Core::Shapes::GisExtent bounds = extent.inflate(margin, margin);
    const QString text = QStringLiteral("%1,%2,%3,%4")
                             .arg(bounds.xMin(), 0, 'g', 17)
                             .arg(bounds.yMin(), 0, 'g', 17)
                             .arg(bounds.xMax(), 0, 'g', 17)
                             .arg(bounds.yMax(), 0, 'g', 17);
    options.SetNameValue("BOUNDS", utf8(text).constData());
}

// ---- What a copy carries besides the features ---------------------------------

// A style string as the driver is to write it. GDAL's LIBKML writer fails an
// assertion, ending the process, on a symbol with a colour but no icon, angle
// or size, which is what it reads from a KML <IconStyle> holding only a
// <color>: such a symbol is written with KML's default scale, 1. Any other
// style is written as it is.
QByteArray styleForDriver(const GDALDriver& driver, const char* style)
{
    if (style == nullptr || style[0] == '@' || !isDriver(driver, "LIBKML"))
        return QByteArray(style);
    OGRStyleMgr parts;
    if (!parts.InitStyleString(style))
        return QByteArray(style);
    OGRStyleMgr written;
    bool changed = false;
    for (int i = 0; i < parts.GetPartCount(); ++i) {
        const std::unique_ptr<OGRStyleTool> tool(parts.GetPart(i));
        if (!tool)
            continue;
        if (tool->GetType() == OGRSTCSymbol) {
            auto* symbol = static_cast<OGRStyleSymbol*>(tool.get());
            GBool missing = TRUE;
            symbol->Id(missing);
            const bool noIcon = missing;
            symbol->Angle(missing);
            const bool noAngle = missing;
            symbol->Size(missing);
            const bool noSize = missing;
            symbol->Color(missing);
            if (!missing && noIcon && noAngle && noSize) {
                symbol->SetSize(1.0);
                changed = true;
            }
        }
        written.AddPart(tool.get());
    }
    return changed ? QByteArray(written.GetStyleString()) : QByteArray(style);
}

// The named styles of a table as the driver is to write them; null for none.
std::unique_ptr<OGRStyleTable> styleTableForDriver(OGRStyleTable* table, const GDALDriver& driver)
{
    if (table == nullptr)
        return nullptr;
    auto copy = std::make_unique<OGRStyleTable>();
    bool any = false;
    table->ResetStyleStringReading();
    while (const char* style = table->GetNextStyle()) {
        const char* name = table->GetLastStyleName();
        if (name != nullptr && copy->AddStyle(name, styleForDriver(driver, style).constData()))
            any = true;
    }
    return any ? std::move(copy) : nullptr;
}

QList<QPair<QByteArray, QByteArray>> namedStyles(OGRStyleTable* table)
{
    QList<QPair<QByteArray, QByteArray>> styles;
    if (table == nullptr)
        return styles;
    table->ResetStyleStringReading();
    while (const char* style = table->GetNextStyle())
        styles.append({ QByteArray(table->GetLastStyleName()), QByteArray(style) });
    return styles;
}

// Drivers that store the metadata GDAL gives them and read it back as it
// was: a GeoPackage keeps it in its metadata tables. Others drop it or, like
// the SQLite driver, write it to a .aux.xml file beside the dataset, which
// no list of the dataset's files names.
bool storesMetadata(const GDALDriver& driver)
{
    return isDriver(driver, "GPKG");
}

// Every metadata domain of one object copied onto another, but for those
// the driver makes up itself or that are carried another way (the native
// data goes as layer creation options).
void copyMetadata(GDALMajorObject& from, GDALMajorObject& to)
{
    const CPLStringList domains(from.GetMetadataDomainList(), TRUE);
    for (int i = 0; i < domains.size(); ++i) {
        const char* domain = domains[i];
        if (EQUAL(domain, "NATIVE_DATA") || EQUAL(domain, "IMAGE_STRUCTURE") || EQUAL(domain, "SUBDATASETS")
            || EQUAL(domain, "DERIVED_SUBDATASETS") || EQUAL(domain, "GEOPACKAGE")
            || STARTS_WITH_CI(domain, "xml:"))
            continue;
        char** items = from.GetMetadata(domain);
        if (items != nullptr && items[0] != nullptr)
            to.SetMetadata(items, domain[0] == '\0' ? nullptr : domain);
    }
}

// A shape as the geometry of a feature of the layer. Lines and polygons are
// written as multi geometries, except into a GeoPackage layer declared for
// single lines or polygons, which a multi geometry would make non-conformant:
// there a one-part shape goes as its one part.
std::unique_ptr<OGRGeometry> geometryForLayer(
    const GisShape& shape, OGRLayer& layer, const GDALDriver& driver)
{
    std::unique_ptr<OGRGeometry> geometry = ogrGeometryFromShape(shape);
    if (!geometry || !isDriver(driver, "GPKG"))
        return geometry;
    const OGRwkbGeometryType declared = wkbFlatten(layer.GetGeomType());
    const OGRwkbGeometryType type = wkbFlatten(geometry->getGeometryType());
    if ((declared == wkbPolygon && type == wkbMultiPolygon)
        || (declared == wkbLineString && type == wkbMultiLineString)) {
        const OGRGeometryCollection* parts = geometry->toGeometryCollection();
        if (parts->getNumGeometries() == 1)
            return std::unique_ptr<OGRGeometry>(parts->getGeometryRef(0)->clone());
    }
    return geometry;
}

Core::Shapes::GisExtent extentOf(const QList<GisShape*>& shapes)
{
    Core::Shapes::GisExtent extent;
    for (const GisShape* shape : shapes) {
        if (shape && !shape->isEmpty())
            extent = extent.expand(shape->extent());
    }
    return extent;
}

// ---- Field types -------------------------------------------------------------

bool hasValue(const QVariant& value)
{
    return value.isValid() && !value.isNull();
}

// The integer setOgrFieldValue writes for a value under the attribute type,
// if it writes one: a Boolean attribute writes 1 or 0.
std::optional<qlonglong> writtenInteger(GisAttributeType writtenAs, const QVariant& value)
{
    if (!hasValue(value))
        return std::nullopt;
    if (writtenAs == GisAttributeType::Boolean)
        return value.toBool() ? 1 : 0;
    if (writtenAs == GisAttributeType::Integer)
        return integerFieldValue(value);
    return std::nullopt;
}

bool beyond32Bits(qlonglong value)
{
    return value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max();
}

// Whether what setOgrFieldValue writes for a value under a DateTime
// attribute has no time of day (whole seconds; a value that is no date
// writes nothing and needs none either).
bool writesNoTimeOfDay(const QVariant& value)
{
    if (!hasValue(value))
        return true;
    const QDateTime dateTime = value.toDateTime();
    if (!dateTime.isValid())
        return true;
    const QTime time = dateTime.time();
    return time.hour() == 0 && time.minute() == 0 && time.second() == 0;
}

// The type, from the given one, of a field that must hold every value
// whole: coordinates written into the columns a table keeps its geometry in
// (the text of a number, or WKT), where a value cut to the field's type would
// move the geometry. An integer field grows to 64 bits, then to a real one;
// a field of any other type that cannot hold them becomes text.
OGRFieldType typeHolding(OGRFieldType type, const QList<QVariant>& held)
{
    const auto isNumber = [](OGRFieldType candidate) {
        return candidate == OFTInteger || candidate == OFTInteger64 || candidate == OFTReal;
    };
    for (const QVariant& value : held) {
        if (!hasValue(value) || type == OFTString)
            continue;
        const QString text = value.toString().trimmed();
        bool ok = false;
        const qlonglong integer = text.toLongLong(&ok);
        if (ok) {
            if (type == OFTInteger && beyond32Bits(integer))
                type = OFTInteger64;
            else if (!isNumber(type))
                type = OFTString;
            continue;
        }
        text.toDouble(&ok);
        if (ok && isNumber(type))
            type = OFTReal;
        else
            type = OFTString;
    }
    return type;
}

bool listsName(const char* list, const char* name)
{
    if (list == nullptr)
        return true;
    const CPLStringList names(CSLTokenizeString2(list, " ", 0));
    return names.FindString(name) >= 0;
}

bool createsType(GDALDriver& driver, OGRFieldType type)
{
    return listsName(
        driver.GetMetadataItem(GDAL_DMD_CREATIONFIELDDATATYPES), OGRFieldDefn::GetFieldTypeName(type));
}

struct FieldPlan
{
    OGRFieldType type;
    OGRFieldSubType subtype;
    int width;
    int precision;
};

// The width a text field gets from GDAL's shapefile writer when created
// without one.
constexpr int kDefaultTextWidth = 80;

// How a field is created so that the driver accepts it and every value
// written holds. A field keeps its type: a written value the type cannot
// take (text that is no number or date) writes nothing, and the field keeps
// the copied value, rather than every copied value of the field turning into
// text. Only two things change it: a 32-bit integer field that is to receive
// an integer beyond 32 bits becomes a 64-bit one, and a type the driver does
// not list as creatable gives way to the nearest one it lists. Narrowing there
// (a 64-bit integer into 32 bits, a date-time into a date) happens only when
// every value the field will hold is known and fits. Text and integer widths
// grow to the longest value written. `written` are attribute values, written
// under the attribute type `writtenAs`; `held` are the texts of geometry
// written into the field, which it must hold whole (typeHolding).
FieldPlan planField(GDALDriver& driver, OGRFieldType type, OGRFieldSubType subtype, int width, int precision,
    GisAttributeType writtenAs, const QList<QVariant>& written, const QList<QVariant>& held,
    bool allValuesKnown)
{
    const OGRFieldType asked = type;
    const auto within32Bits = [&] {
        return std::none_of(written.cbegin(), written.cend(), [writtenAs](const QVariant& value) {
            const std::optional<qlonglong> integer = writtenInteger(writtenAs, value);
            return integer && beyond32Bits(*integer);
        });
    };
    if (type == OFTInteger && !within32Bits())
        type = OFTInteger64;
    type = typeHolding(type, held);

    if (!createsType(driver, type)) {
        std::vector<OGRFieldType> candidates;
        switch (type) {
        case OFTInteger:
            candidates = { OFTInteger64, OFTReal };
            break;
        case OFTInteger64:
            if (allValuesKnown && within32Bits())
                candidates.push_back(OFTInteger);
            candidates.push_back(OFTReal);
            break;
        case OFTDate:
            candidates = { OFTDateTime };
            break;
        case OFTDateTime:
            if (allValuesKnown && std::all_of(written.cbegin(), written.cend(), writesNoTimeOfDay))
                candidates.push_back(OFTDate);
            break;
        default:
            break;
        }
        candidates.push_back(OFTString);
        for (const OGRFieldType candidate : candidates) {
            if (createsType(driver, candidate)) {
                type = candidate;
                break;
            }
        }
    }

    // A wider integer still holds every copied value within the width.
    const bool keepsWidth = type == asked || (asked == OFTInteger && type == OFTInteger64);
    if (type != asked)
        subtype = OFSTNone;
    if (!keepsWidth) {
        width = 0;
        precision = 0;
    } else if (subtype != OFSTNone
        && !listsName(driver.GetMetadataItem(GDAL_DMD_CREATIONFIELDDATASUBTYPES),
            OGRFieldDefn::GetFieldSubTypeName(subtype))) {
        subtype = OFSTNone;
    }

    const bool sized = type == OFTString || type == OFTInteger || type == OFTInteger64;
    if (sized) {
        int longest = 0;
        for (const QVariant& value : written) {
            QByteArray text;
            if (type == OFTString && hasValue(value))
                text = value.toString().toUtf8();
            else if (const std::optional<qlonglong> integer = writtenInteger(writtenAs, value))
                text = QByteArray::number(*integer);
            longest = std::max(longest, static_cast<int>(text.size()));
        }
        for (const QVariant& value : held) {
            if (hasValue(value))
                longest = std::max(longest, static_cast<int>(value.toString().trimmed().toUtf8().size()));
        }
        if (keepsWidth) {
            if (width > 0)
                width = std::max(width, longest);
        } else if (allValuesKnown || longest > kDefaultTextWidth) {
            width = longest;
        }
        // Otherwise the copied values, in a type of the driver's choosing,
        // are not known here: the driver's own default width holds them.
    }
    return { type, subtype, std::max(width, 0), precision };
}

// ---- Layer creation options -------------------------------------------------

bool isUtf8(const QString& encoding)
{
    return encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0
        || encoding.compare(QLatin1String("UTF8"), Qt::CaseInsensitive) == 0;
}

bool survivesEncoding(const QString& text, const QByteArray& encoding)
{
    const QByteArray original = text.toUtf8();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    char* encoded = CPLRecode(original.constData(), CPL_ENC_UTF8, encoding.constData());
    char* decoded = CPLRecode(encoded, encoding.constData(), CPL_ENC_UTF8);
    CPLPopErrorHandler();
    const bool same = original == decoded;
    CPLFree(encoded);
    CPLFree(decoded);
    return same;
}

// The text encoding of a written shapefile: the one the source shapefile
// declared, so that its text stays byte for byte, or UTF-8 when it declared
// none, or when a text to be written has characters the declared encoding
// cannot hold (rewriting everything in UTF-8 then loses nothing). GDAL's own
// default, a Latin-1 code page, turns every other character into '?'.
QString shapefileEncoding(GDALDataset& dataset, OGRLayer* source, const QList<QVariant>& texts)
{
    // Only a shapefile's own: another format (a GeoPackage converted from a
    // shapefile) may carry the item among its metadata while its text is
    // UTF-8.
    const GDALDriver* driver = dataset.GetDriver();
    const bool fromShapefile = driver != nullptr && isDriver(*driver, "ESRI Shapefile");
    const char* declared
        = source && fromShapefile ? source->GetMetadataItem("SOURCE_ENCODING", "SHAPEFILE") : nullptr;
    const QString encoding = declared ? QString::fromUtf8(declared) : QString();
    if (encoding.isEmpty() || isUtf8(encoding))
        return QStringLiteral("UTF-8");
    const QByteArray name = encoding.toUtf8();
    for (const QVariant& value : texts) {
        if (value.isValid() && !value.isNull() && !survivesEncoding(value.toString(), name))
            return QStringLiteral("UTF-8");
    }
    return encoding;
}

// ---- Messages ----------------------------------------------------------------

// The failure texts of one kind of write.
struct Messages
{
    // %1: target path.
    const char* createDataset;
    const char* createLayer;
    const char* writeFeature;
    // %1: field name, %2: target path; without %2 only the path is filled in.
    const char* createField;
};

const Messages kCopyMessages
    = { "Cannot create target vector dataset with GDAL: %1", "GDAL failed to create copied vector layer: %1",
          "GDAL failed to copy vector feature: %1", "GDAL failed to copy vector field: %1" };
const Messages kAppendMessages = { "Cannot open target vector dataset for append with GDAL: %1",
    "Target vector dataset has no writable layer: %1", "GDAL failed to append vector feature: %1",
    "GDAL failed to create append field '%1': %2" };
const Messages kWriteMessages
    = { "Cannot create vector dataset with GDAL: %1", "Cannot create vector layer with GDAL: %1",
          "GDAL failed to write vector feature: %1", "GDAL failed to create field '%1': %2" };

[[noreturn]] void failField(const char* text, const QString& field, const QString& target)
{
    const QString message = QString::fromLatin1(text);
    fail(message.contains(QLatin1String("%2")) ? message.arg(field, target) : message.arg(target));
}

// ---- Shapes appended to a layer ----------------------------------------------

struct AppendedShapes
{
    QList<GisShape*> shapes;
    QList<GisAttributeDefinition> definitions;
    QList<GisAttributes> rows;
    std::function<void(int)> progress;

    bool isEmpty() const { return shapes.isEmpty(); }

    // The values written under a definition name, for planning its field.
    QList<QVariant> valuesOf(const QString& name) const
    {
        QList<QVariant> values;
        values.reserve(rows.size());
        for (const GisAttributes& row : rows)
            values.append(row.value(name));
        return values;
    }
};

// Creates a field and returns the index the layer gave it: the driver may
// rename it (a shapefile cuts names at 10 characters) or, for the fields of
// its fixed schema (GPX), keep the one it has.
int createField(OGRLayer& layer, OGRFieldDefn& field)
{
    OGRFeatureDefn* definition = layer.GetLayerDefn();
    const int before = definition->GetFieldCount();
    if (layer.CreateField(&field, TRUE) != OGRERR_NONE)
        return -1;
    definition = layer.GetLayerDefn();
    if (definition->GetFieldCount() > before)
        return definition->GetFieldCount() - 1;
    return definition->GetFieldIndex(field.GetNameRef());
}

// Writes shapes as new features of a layer: the definitions' fields that the
// layer lacks are created first (by exact name), then one feature per shape
// that is not null and not empty, reporting progress after every 1000th shape
// and the last one.
class ShapeAppender
{
public:
    ShapeAppender(GDALDriver& driver, OGRLayer& layer, const AppendedShapes& appended,
        const GdalVectorGeometryColumns& columns, const Messages& messages, QString target)
        : m_driver(driver)
        , m_layer(layer)
        , m_appended(appended)
        , m_columns(columns)
        , m_messages(messages)
        , m_target(std::move(target))
    {
    }

    // Creates the missing fields, after a WKT column when the layer is a table
    // that keeps its geometry in columns but has none (first in a new table,
    // so that readers take it before any later column of a similar name).
    void prepareFields(bool columnTable)
    {
        QHash<QString, int> existing;
        QSet<QString> folded;
        const OGRFeatureDefn* definition = m_layer.GetLayerDefn();
        for (int i = 0; i < definition->GetFieldCount(); ++i) {
            const QString name = QString::fromUtf8(definition->GetFieldDefn(i)->GetNameRef());
            existing.insert(name, i);
            folded.insert(name.toCaseFolded());
        }
        if (columnTable && m_columns.kind() == GdalVectorGeometryColumns::Kind::None) {
            for (const GisAttributeDefinition& attribute : m_appended.definitions)
                folded.insert(attribute.name.toCaseFolded());
            const QString name = GdalColumnTable::freeWktColumnName(folded);
            OGRFieldDefn field(utf8(name).constData(), OFTString);
            if (createField(m_layer, field) < 0)
                failField(m_messages.createField, name, m_target);
            m_columns = GdalVectorGeometryColumns::wkt(name);
        }
        for (const GisAttributeDefinition& attribute : m_appended.definitions) {
            int index = existing.value(attribute.name, -1);
            // Drivers that launder names (SQLite lower-cases them) or compare
            // them without case refuse a second field that differs in case
            // only: such a field is the same one.
            if (index < 0)
                index = m_layer.GetLayerDefn()->GetFieldIndex(utf8(attribute.name).constData());
            if (index < 0) {
                const FieldPlan plan = planField(m_driver, ogrFieldTypeForAttributeDefinition(attribute),
                    OFSTNone, attribute.length > 0 ? attribute.length : 0,
                    attribute.decimalCount > 0 ? attribute.decimalCount : 0, attribute.type,
                    m_appended.valuesOf(attribute.name), {}, true);
                OGRFieldDefn field(utf8(attribute.name).constData(), plan.type);
                field.SetSubType(plan.subtype);
                field.SetWidth(plan.width);
                field.SetPrecision(plan.precision);
                index = createField(m_layer, field);
                if (index < 0)
                    failField(m_messages.createField, attribute.name, m_target);
                existing.insert(attribute.name, index);
                folded.insert(attribute.name.toCaseFolded());
            }
            m_fieldIndexes.push_back(index);
        }
    }

    // Every shape the layer can take, in order.
    void write(const std::function<void()>& afterFeature)
    {
        const qsizetype count = m_appended.shapes.size();
        for (qsizetype i = 0; i < count; ++i) {
            const GisShape* shape = m_appended.shapes[i];
            if (shape == nullptr || shape->isEmpty())
                continue;
            OGRFeature feature(m_layer.GetLayerDefn());
            const GisAttributes& row = m_appended.rows[i];
            for (qsizetype k = 0; k < m_appended.definitions.size(); ++k) {
                const GisAttributeDefinition& attribute = m_appended.definitions[k];
                if (m_fieldIndexes[k] >= 0)
                    setOgrFieldValue(&feature, m_fieldIndexes[k], attribute, row.value(attribute.name));
            }
            if (m_columns.kind() != GdalVectorGeometryColumns::Kind::None) {
                m_columns.store(feature, *shape);
            } else if (std::unique_ptr<OGRGeometry> geometry = geometryForLayer(*shape, m_layer, m_driver)) {
                feature.SetGeometryDirectly(geometry.release());
            }
            if (m_layer.CreateFeature(&feature) != OGRERR_NONE)
                failWithGdalReason(QString::fromLatin1(m_messages.writeFeature).arg(m_target));
            if (afterFeature)
                afterFeature();
            if (m_appended.progress && (i % 1000 == 0 || i == count - 1))
                m_appended.progress(static_cast<int>((i + 1) * 95.0 / count));
        }
    }

private:
    GDALDriver& m_driver;
    OGRLayer& m_layer;
    const AppendedShapes& m_appended;
    GdalVectorGeometryColumns m_columns;
    const Messages& m_messages;
    QString m_target;
    std::vector<int> m_fieldIndexes;
};

// ---- Addressing rows -------------------------------------------------------------

// How the rows of a dataset, numbered by GdalVectorRowScan over what the
// layer reads, reach the features of the file that is copied.
//
// A dataset that stores its geometry is read as it is: the copy counts the
// rows itself while reading the same file the same way. A CSV file or a
// workbook gets its geometry only through the CSV open options or the
// workbook's virtual dataset, while the copy has to read the file itself
// (the virtual dataset cannot be written back, and the options would retype
// the columns): there the rows are found once beforehand in what the layer
// reads, and carried to the file's features by feature id, which both read
// alike (the CSV line, the sheet row; GdalColumnTable::addressRows).
struct RowAddressing
{
    // The raw file's features are numbered while copying.
    bool countRows = true;
    int sourceLayerIndex = -1;
    // Otherwise: per raw layer index, the row of each feature id that has an
    // edit.
    QHash<int, QHash<GIntBig, int>> rowsByFeatureId;
    int addressedRows = 0;
    // Per raw layer index, where a layer that keeps geometry in columns has
    // it.
    QHash<int, GdalVectorGeometryColumns> columns;
    // The raw layers the rows run over.
    QSet<int> selectedLayers;
    // The rows were carried by the feature ids the edits recorded: a feature
    // not found was deleted by another program since the edit.
    bool byKeptIds = false;
};

// The file behind a data path as the writer reads and rewrites it: a table
// that keeps its geometry in columns as the table has it (GdalColumnTable); a
// GTFS feed under its GDAL name; anything else as it is, with the features'
// own JSON where the driver keeps it (a GeoJSON feature's id and foreign
// members survive).
GDALDatasetUniquePtr openRawDataset(
    const QString& path, const std::optional<GdalColumnTable>& table, bool update)
{
    if (table)
        return table->openFile(update);
    registerGdalVectorDrivers();
    CPLStringList options;
    const QString name = gdalVectorDatasetPath(path);
    if (GDALDriver* identified = GDALDriver::FromHandle(
            GDALIdentifyDriverEx(utf8(name).constData(), GDAL_OF_VECTOR, nullptr, nullptr))) {
        if (offersOption(*identified, GDAL_DMD_OPENOPTIONLIST, "NATIVE_DATA"))
            options.SetNameValue("NATIVE_DATA", "YES");
    }
    CPLErrorReset();
    return GDALDatasetUniquePtr(GDALDataset::FromHandle(GDALOpenEx(utf8(name).constData(),
        GDAL_OF_VECTOR | (update ? GDAL_OF_UPDATE : 0), nullptr, options.List(), nullptr)));
}

// The rows of a copy's source: found beforehand in a table, else counted
// while copying over the layers the edits select.
RowAddressing rowAddressing(
    const std::optional<GdalColumnTable>& table, GDALDataset& raw, const GdalVectorDatasetEdits& edits)
{
    RowAddressing addressing;
    addressing.sourceLayerIndex = edits.sourceLayerIndex;
    if (table) {
        GdalColumnTable::Rows rows = table->addressRows(raw, edits);
        addressing.countRows = false;
        addressing.rowsByFeatureId = std::move(rows.rowsByFeatureId);
        addressing.addressedRows = rows.addressedRows;
        addressing.columns = std::move(rows.columns);
        addressing.selectedLayers = std::move(rows.selectedLayers);
        return addressing;
    }
    for (const auto& selected : GdalVectorRowScan::selectedLayers(raw, edits.sourceLayerIndex))
        addressing.selectedLayers.insert(selected.first);
    if (!edits.featureKeys.isEmpty()) {
        // Each edited row goes to the feature it was made on, found by the id
        // the format keeps with it, wherever another program has moved it
        // since; rows whose edits were all undone need not be found.
        addressing.countRows = false;
        addressing.byKeptIds = true;
        for (auto it = edits.featureKeys.cbegin(); it != edits.featureKeys.cend(); ++it) {
            const int row = it.key();
            if (!edits.deletedRows.contains(row) && !edits.attributeEdits.contains(row)
                && !edits.geometryEdits.contains(row))
                continue;
            addressing.rowsByFeatureId[it.value().first].insert(it.value().second, row);
            ++addressing.addressedRows;
        }
    }
    return addressing;
}

// ---- Edited features --------------------------------------------------------------

// Lays the pending edits of a row on its feature, for a copy and for an
// update in place alike.
class RowEditor
{
public:
    RowEditor(
        GDALDataset& dataset, GDALDriver& driver, const GdalVectorDatasetEdits& edits, QString sourcePath)
        : m_driver(driver)
        , m_edits(edits)
        , m_sourcePath(std::move(sourcePath))
    {
        // A new geometry is in the layer's system; a table in another one
        // takes it in its own.
        if (!edits.geometryEdits.isEmpty())
            m_tableSystems = GdalTableSystems::of(dataset, edits.sourceLayerIndex);
    }

    // The row's attribute edits, each into the field the layer read under
    // its name (editIndex), and its geometry edit, into the feature of the
    // table at the dataset index: as a geometry, or into the columns that
    // hold it.
    void apply(OGRFeature& feature, int sourceIndex, OGRLayer& layer, int row,
        const QHash<QString, int>& editIndex, const GdalVectorGeometryColumns* columns)
    {
        const auto attributes = m_edits.attributeEdits.constFind(row);
        if (attributes != m_edits.attributeEdits.cend()) {
            for (auto it = attributes->cbegin(); it != attributes->cend(); ++it) {
                const int index = editIndex.value(it.key(), -1);
                const OGRFieldDefn* field = index >= 0 ? feature.GetFieldDefnRef(index) : nullptr;
                if (field == nullptr)
                    continue;
                // A value the field's type cannot take (text that is no date
                // in a date field) writes nothing: the feature would keep its
                // old value while the edit was reported stored.
                const bool given = hasValue(it.value());
                if (given)
                    feature.UnsetField(index);
                setOgrFieldValue(&feature, index,
                    { QString::fromUtf8(field->GetNameRef()), attributeTypeFromOgrType(field->GetType()),
                        field->GetWidth(), field->GetPrecision() },
                    it.value());
                // OGR keeps a larger integer in a 32-bit field as its
                // nearest 32-bit value; a field written as it is (a table
                // updated in place) refuses it.
                const std::optional<qlonglong> integer
                    = field->GetType() == OFTInteger && field->GetSubType() != OFSTBoolean
                    ? writtenInteger(GisAttributeType::Integer, it.value())
                    : std::nullopt;
                if ((given && !feature.IsFieldSetAndNotNull(index)) || (integer && beyond32Bits(*integer))) {
                    QString text = it.value().toString();
                    if (text.size() > 60)
                        text = text.left(57) + QStringLiteral("...");
                    const QString why = integer && beyond32Bits(*integer)
                        ? QStringLiteral("beyond the 32 bits of the field")
                        : QStringLiteral("not a %1")
                              .arg(QString::fromLatin1(OGRFieldDefn::GetFieldTypeName(field->GetType()))
                                       .toLower());
                    fail(QStringLiteral(
                        "Field %1 of %2 cannot hold the value \"%3\" (%4); nothing was written")
                             .arg(QString::fromUtf8(field->GetNameRef()), m_sourcePath, text, why));
                }
            }
        }
        std::shared_ptr<const GisShape> shape = m_edits.geometryEdits.value(row);
        if (!shape)
            return;
        if (m_tableSystems && m_tableSystems->converts(sourceIndex))
            shape = inTableSystem(*shape, sourceIndex, layer);
        if (columns) {
            columns->store(feature, *shape);
        } else if (std::unique_ptr<OGRGeometry> geometry = geometryForLayer(*shape, layer, m_driver)) {
            if (feature.GetGeomFieldCount() > 0)
                feature.SetGeometryDirectly(geometry.release());
        }
    }

    // Runs the write of an edited feature; its result. Drivers only warn
    // when they cut a value to fit its field (a shapefile's text beyond its
    // width, a number wider than its field): the feature would be stored with
    // another value than the one given, so the write fails instead, with the
    // driver's words, which name the field.
    bool write(const std::function<bool()>& writeFeature) const
    {
        QStringList cut;
        CPLPushErrorHandlerEx(
            [](CPLErr type, CPLErrorNum number, const char* message) {
                auto* found = static_cast<QStringList*>(CPLGetErrorHandlerUserData());
                const QString text = QString::fromUtf8(message);
                if (type == CE_Warning
                    && (text.contains(QLatin1String("truncated"), Qt::CaseInsensitive)
                        || text.contains(QLatin1String("not successfully written"), Qt::CaseInsensitive)))
                    found->append(text.trimmed());
                else
                    CPLDefaultErrorHandler(type, number, message);
            },
            &cut);
        bool written = false;
        try {
            written = writeFeature();
        } catch (...) {
            CPLPopErrorHandler();
            throw;
        }
        CPLPopErrorHandler();
        if (!cut.isEmpty())
            fail(QStringLiteral("An edited value does not fit its field in %1: %2; nothing was written")
                     .arg(m_sourcePath, cut.join(QStringLiteral("; "))));
        return written;
    }

private:
    // A shape of the layer's system carried into the system of the table at
    // the source index. A shape that cannot be carried over fails the write:
    // written as it is, it would land elsewhere on the map.
    std::shared_ptr<const GisShape> inTableSystem(const GisShape& shape, int sourceIndex, OGRLayer& layer)
    {
        std::unique_ptr<OGRCoordinateTransformation>& transform = m_toTableSystem[sourceIndex];
        if (!transform)
            transform = m_tableSystems->toTableSystem(sourceIndex);
        const std::unique_ptr<OGRGeometry> geometry = ogrGeometryFromShape(shape);
        std::unique_ptr<GisShape> carried;
        if (transform && geometry && geometry->transform(transform.get()) == OGRERR_NONE)
            carried = shapeFromOgrGeometry(geometry.get());
        if (!carried)
            fail(QStringLiteral(
                "An edited geometry of layer %1 cannot be carried into its coordinate system: %2")
                     .arg(QString::fromUtf8(layer.GetName()), m_sourcePath));
        return carried;
    }

    GDALDriver& m_driver;
    const GdalVectorDatasetEdits& m_edits;
    QString m_sourcePath;
    std::shared_ptr<const GdalTableSystems> m_tableSystems;
    std::map<int, std::unique_ptr<OGRCoordinateTransformation>> m_toTableSystem;
};

// ---- The copy ------------------------------------------------------------------

// Copies the layers of an opened raw dataset into a new dataset, applying
// pending edits to the rows they address and appending shapes to one layer.
class DatasetCopier
{
public:
    DatasetCopier(GDALDataset& source, QString sourcePath, GDALDriver& driver, QString target,
        const Messages& messages, const GdalVectorDatasetEdits& edits, const RowAddressing& addressing)
        : m_source(source)
        , m_sourcePath(std::move(sourcePath))
        , m_driver(driver)
        , m_target(std::move(target))
        , m_messages(messages)
        , m_edits(edits)
        , m_addressing(addressing)
        , m_writesTable(GdalColumnTable::isWrittenBy(driver))
        , m_rowEditor(source, driver, edits, m_sourcePath)
    {
        // One lookup per feature tells whether its row has any edit at all.
        for (const int row : edits.deletedRows)
            m_editedRows.insert(row);
        for (auto it = edits.attributeEdits.cbegin(); it != edits.attributeEdits.cend(); ++it)
            m_editedRows.insert(it.key());
        for (auto it = edits.geometryEdits.cbegin(); it != edits.geometryEdits.cend(); ++it)
            m_editedRows.insert(it.key());
    }

    // The layer (raw index) that takes appended shapes, with the shapes.
    void appendTo(int layerIndex, const AppendedShapes* appended)
    {
        m_appendLayer = layerIndex;
        m_appended = appended;
    }

    // The raw layers to copy, in dataset order: every layer when the target
    // holds several, else the one layer the rows run over. A single copied
    // layer takes the given name; several keep their own.
    std::vector<int> layersToCopy(const QString& sourcePath) const
    {
        std::vector<int> all;
        std::vector<int> selected;
        for (int i = 0; i < m_source.GetLayerCount(); ++i) {
            OGRLayer* layer = m_source.GetLayer(i);
            if (layer == nullptr || isDerivedLayer(m_source, *layer))
                continue;
            all.push_back(i);
            if (m_addressing.selectedLayers.contains(i))
                selected.push_back(i);
        }
        if (all.size() <= 1 || holdsSeveralLayers(m_driver))
            return all;
        if (selected.size() == 1)
            return selected;
        fail(QStringLiteral("GDAL driver %1 writes one layer per dataset and cannot hold the layers of %2")
                 .arg(QString::fromUtf8(m_driver.GetDescription()), sourcePath));
    }

    void copyInto(GDALDataset& target, const std::vector<int>& copied, const QString& singleLayerName)
    {
        m_transactions = target.TestCapability(ODsCTransactions) != 0;
        // The styles features name ("@red", a KML styleUrl) and the
        // dataset's metadata, before any layer: a KML writer puts the shared
        // styles at the top of the document.
        if (const std::unique_ptr<OGRStyleTable> styles
            = styleTableForDriver(m_source.GetStyleTable(), m_driver))
            target.SetStyleTable(styles.get());
        if (keepsMetadata())
            copyMetadata(m_source, target);
        for (int index = 0; index < m_source.GetLayerCount(); ++index) {
            OGRLayer* layer = m_source.GetLayer(index);
            if (layer == nullptr)
                continue;
            if (std::find(copied.begin(), copied.end(), index) != copied.end()) {
                const QString name
                    = copied.size() == 1 ? singleLayerName : QString::fromUtf8(layer->GetName());
                copyLayer(target, index, *layer, name);
            } else if (m_addressing.countRows && m_addressing.selectedLayers.contains(index)) {
                skipLayer(index, *layer);
            }
        }
        if (!m_addressing.countRows && m_matchedRows != m_addressing.addressedRows) {
            if (m_addressing.byKeptIds)
                fail(QStringLiteral("A feature edited in this session is no longer in %1: another program "
                                    "deleted it since it was read; nothing was written")
                         .arg(m_sourcePath));
            fail(QStringLiteral("Rows of %1 cannot be matched to its features").arg(m_sourcePath));
        }
    }

private:
    // Metadata is copied into a dataset of the source's own format that
    // stores it: another format would store it under other rules, or not.
    bool keepsMetadata() const
    {
        const GDALDriver* sourceDriver = m_source.GetDriver();
        return storesMetadata(m_driver) && sourceDriver != nullptr
            && isDriver(m_driver, sourceDriver->GetDescription());
    }

    const GdalVectorGeometryColumns* columnsOf(int index) const
    {
        const auto found = m_addressing.columns.constFind(index);
        return found == m_addressing.columns.cend() || found->kind() == GdalVectorGeometryColumns::Kind::None
            ? nullptr
            : &found.value();
    }

    // The row a feature takes, or -1.
    int rowOf(int layerIndex, const OGRFeature& feature, const QHash<GIntBig, int>* rowsById)
    {
        if (m_addressing.countRows) {
            if (!m_addressing.selectedLayers.contains(layerIndex) || !hasDrawableGeometry(&feature)
                || m_rowCounter + 1 == std::numeric_limits<int>::max())
                return -1;
            return ++m_rowCounter;
        }
        if (rowsById == nullptr)
            return -1;
        const auto found = rowsById->constFind(feature.GetFID());
        if (found == rowsById->cend())
            return -1;
        ++m_matchedRows;
        return found.value();
    }

    bool isEdited(int row) const
    {
        return m_edits.deletedRows.contains(row) || m_edits.attributeEdits.contains(row)
            || m_edits.geometryEdits.contains(row);
    }

    // A selected layer that is not written (derived from another) still
    // takes its rows; an edit of one of them could not be written.
    void skipLayer(int index, OGRLayer& layer)
    {
        layer.SetSpatialFilter(nullptr);
        layer.SetAttributeFilter(nullptr);
        layer.ResetReading();
        while (OGRFeatureUniquePtr feature { layer.GetNextFeature() }) {
            const int row = rowOf(index, *feature, nullptr);
            if (row >= 0 && isEdited(row))
                fail(QStringLiteral("Edits of layer %1 cannot be written back: %2")
                         .arg(QString::fromUtf8(layer.GetName()), m_sourcePath));
        }
    }

    // Every value the layer's fields receive besides the file's own, by
    // source field index, for planning the fields: attribute values, and the
    // texts of geometry written into the columns that hold it.
    struct WrittenValues
    {
        QHash<int, QList<QVariant>> attributes;
        QHash<int, QList<QVariant>> geometry;
    };

    WrittenValues writtenValues(int index, OGRLayer& layer, const GdalVectorGeometryColumns* columns)
    {
        WrittenValues written;
        const OGRFeatureDefn* definition = layer.GetLayerDefn();
        const bool mayBeEdited = m_addressing.countRows ? m_addressing.selectedLayers.contains(index)
                                                        : m_addressing.rowsByFeatureId.contains(index);
        const auto fieldIndex = [definition](const QString& name) {
            for (int i = 0; i < definition->GetFieldCount(); ++i) {
                if (QString::fromUtf8(definition->GetFieldDefn(i)->GetNameRef()) == name)
                    return i;
            }
            return -1;
        };
        // The rows of this layer where that is known beforehand; with rows
        // running over several layers of a dataset that stores geometry,
        // every row counts.
        const bool rowsKnown = !m_addressing.countRows;
        QSet<int> rows;
        if (rowsKnown && mayBeEdited) {
            for (const int row : m_addressing.rowsByFeatureId.value(index))
                rows.insert(row);
        }
        const auto inLayer = [&](int row) { return !rowsKnown || rows.contains(row); };
        if (mayBeEdited) {
            for (auto row = m_edits.attributeEdits.cbegin(); row != m_edits.attributeEdits.cend(); ++row) {
                if (!inLayer(row.key()))
                    continue;
                for (auto it = row->cbegin(); it != row->cend(); ++it) {
                    const int field = fieldIndex(it.key());
                    if (field >= 0)
                        written.attributes[field].append(it.value());
                }
            }
        }
        const auto addGeometry = [&](const GisShape& shape) {
            const QList<QString> names = columns->fields();
            const QList<QString> texts = columns->textsFor(shape);
            for (int i = 0; i < texts.size() && i < names.size(); ++i) {
                const int field = fieldIndex(names[i]);
                if (field >= 0)
                    written.geometry[field].append(texts[i]);
            }
        };
        if (mayBeEdited && columns) {
            for (auto edit = m_edits.geometryEdits.cbegin(); edit != m_edits.geometryEdits.cend(); ++edit) {
                if (edit.value() && inLayer(edit.key()))
                    addGeometry(*edit.value());
            }
        }
        if (m_appended && index == m_appendLayer) {
            for (const GisAttributeDefinition& attribute : m_appended->definitions) {
                const int field = fieldIndex(attribute.name);
                if (field >= 0)
                    written.attributes[field].append(m_appended->valuesOf(attribute.name));
            }
            if (columns) {
                for (const GisShape* shape : m_appended->shapes) {
                    if (shape && !shape->isEmpty())
                        addGeometry(*shape);
                }
            }
        }
        return written;
    }

    // The extent of what the layer will hold: the source's features, the
    // geometry edits and the appended shapes.
    Core::Shapes::GisExtent writtenExtent(int index, OGRLayer& source) const
    {
        Core::Shapes::GisExtent extent = ogrLayerExtent(source, true).value_or(Core::Shapes::GisExtent());
        for (const auto& shape : m_edits.geometryEdits) {
            if (shape && !shape->isEmpty())
                extent = extent.expand(shape->extent());
        }
        if (m_appended && index == m_appendLayer)
            extent = extent.expand(extentOf(m_appended->shapes));
        return extent;
    }

    // Text the layer receives, for choosing a shapefile's encoding.
    static QList<QVariant> writtenTexts(const WrittenValues& written)
    {
        QList<QVariant> texts;
        for (const QList<QVariant>& values : written.attributes)
            texts.append(values);
        for (const QList<QVariant>& values : written.geometry)
            texts.append(values);
        return texts;
    }

    void copyLayer(GDALDataset& target, int index, OGRLayer& source, const QString& name)
    {
        const OGRwkbGeometryType type = m_writesTable ? wkbNone : source.GetGeomType();
        const OGRFeatureDefn* sourceDefinition = source.GetLayerDefn();
        // A table written from a layer that stores its geometry gets the
        // geometry as WKT in a column of its own, first.
        const GdalVectorGeometryColumns* columns = columnsOf(index);
        std::optional<GdalVectorGeometryColumns> geometryAsText;
        if (m_writesTable && columns == nullptr && source.GetGeomType() != wkbNone) {
            QSet<QString> folded;
            for (int i = 0; i < sourceDefinition->GetFieldCount(); ++i)
                folded.insert(
                    QString::fromUtf8(sourceDefinition->GetFieldDefn(i)->GetNameRef()).toCaseFolded());
            geometryAsText = GdalVectorGeometryColumns::wkt(GdalColumnTable::freeWktColumnName(folded));
            columns = &*geometryAsText;
        }
        const WrittenValues written = writtenValues(index, source, columns);

        CPLStringList options;
        if (isDriver(m_driver, "ESRI Shapefile"))
            options.SetNameValue(
                "ENCODING", utf8(shapefileEncoding(m_source, &source, writtenTexts(written))).constData());
        GdalColumnTable::keepLayout(options, m_driver, m_source, m_sourcePath);
        // Feature ids are kept where the source names an id column and the
        // target can take one: other layers refer to them.
        const QByteArray fidColumn = source.GetFIDColumn();
        const bool keepIds
            = !fidColumn.isEmpty() && offersOption(m_driver, GDAL_DS_LAYER_CREATIONOPTIONLIST, "FID");
        if (keepIds)
            options.SetNameValue("FID", fidColumn.constData());
        if (type != wkbNone && isDriver(m_driver, "MapInfo File"))
            addMapInfoBounds(options, m_driver, writtenExtent(index, source));
        const QByteArray geometryColumn = source.GetGeometryColumn();
        if (type != wkbNone && !geometryColumn.isEmpty()
            && offersOption(m_driver, GDAL_DS_LAYER_CREATIONOPTIONLIST, "GEOMETRY_NAME"))
            options.SetNameValue("GEOMETRY_NAME", geometryColumn.constData());
        // What the source keeps of its layer beside the features (a GeoJSON
        // collection's own members, its "crs"), as GDAL read it.
        const char* nativeData = source.GetMetadataItem("NATIVE_DATA", "NATIVE_DATA");
        const char* nativeType = source.GetMetadataItem("NATIVE_MEDIA_TYPE", "NATIVE_DATA");
        if (nativeData != nullptr && nativeData[0] != '\0' && nativeType != nullptr
            && offersOption(m_driver, GDAL_DS_LAYER_CREATIONOPTIONLIST, "NATIVE_DATA")) {
            options.SetNameValue("NATIVE_DATA", nativeData);
            options.SetNameValue("NATIVE_MEDIA_TYPE", nativeType);
        }

        OGRLayer* layer
            = target.CreateLayer(utf8(name).constData(), source.GetSpatialRef(), type, options.List());
        if (layer == nullptr)
            fail(QString::fromLatin1(m_messages.createLayer).arg(m_target));
        // The layer's own styles, where they are not the dataset's (a KML
        // folder's, beside the document's), which would then be written twice.
        OGRStyleTable* layerStyles = source.GetStyleTable();
        if (layerStyles != nullptr && namedStyles(layerStyles) != namedStyles(m_source.GetStyleTable())) {
            if (const std::unique_ptr<OGRStyleTable> styles = styleTableForDriver(layerStyles, m_driver))
                layer->SetStyleTable(styles.get());
        }
        if (keepsMetadata())
            copyMetadata(source, *layer);

        int geometryTextField = -1;
        if (geometryAsText) {
            OGRFieldDefn field(utf8(geometryAsText->wktField()).constData(), OFTString);
            geometryTextField = createField(*layer, field);
            if (geometryTextField < 0)
                failField(m_messages.createField, geometryAsText->wktField(), m_target);
        }
        if (type != wkbNone) {
            for (int i = 1; i < sourceDefinition->GetGeomFieldCount(); ++i) {
                OGRGeomFieldDefn field(sourceDefinition->GetGeomFieldDefn(i));
                if (!layer->TestCapability(OLCCreateGeomField)
                    || layer->CreateGeomField(&field) != OGRERR_NONE)
                    failField(m_messages.createField, QString::fromUtf8(field.GetNameRef()), m_target);
            }
        }

        // Fields in source order; the index each got in the target, by
        // position rather than by name, so that a field the driver renames
        // keeps its values.
        std::vector<int> fieldMap(static_cast<std::size_t>(sourceDefinition->GetFieldCount()), -1);
        QHash<QString, int> editIndex;
        for (int i = 0; i < sourceDefinition->GetFieldCount(); ++i) {
            const OGRFieldDefn* sourceField = sourceDefinition->GetFieldDefn(i);
            if (sourceField == nullptr)
                continue;
            const FieldPlan plan = planField(m_driver, sourceField->GetType(), sourceField->GetSubType(),
                std::max(sourceField->GetWidth(), 0), sourceField->GetPrecision(),
                attributeTypeFromOgrType(sourceField->GetType()), written.attributes.value(i),
                written.geometry.value(i), false);
            OGRFieldDefn field(sourceField->GetNameRef(), plan.type);
            field.SetSubType(plan.subtype);
            field.SetWidth(plan.width);
            field.SetPrecision(plan.precision);
            const int created = createField(*layer, field);
            if (created < 0)
                failField(m_messages.createField, QString::fromUtf8(sourceField->GetNameRef()), m_target);
            fieldMap[static_cast<std::size_t>(i)] = created;
            editIndex.insert(QString::fromUtf8(sourceField->GetNameRef()), created);
        }

        std::optional<ShapeAppender> appender;
        if (m_appended && index == m_appendLayer) {
            appender.emplace(m_driver, *layer, *m_appended, columns ? *columns : GdalVectorGeometryColumns(),
                m_messages, m_target);
            appender->prepareFields(m_writesTable);
        }

        const OGRFeatureDefn* definition = layer->GetLayerDefn();
        // Attribute edits name fields as the layer read them: the source's
        // names first, then the target's own.
        for (int i = 0; i < definition->GetFieldCount(); ++i) {
            const QString fieldName = QString::fromUtf8(definition->GetFieldDefn(i)->GetNameRef());
            if (!editIndex.contains(fieldName))
                editIndex.insert(fieldName, i);
        }

        const QHash<GIntBig, int>* rowsById = nullptr;
        if (!m_addressing.countRows) {
            const auto found = m_addressing.rowsByFeatureId.constFind(index);
            if (found != m_addressing.rowsByFeatureId.cend())
                rowsById = &found.value();
        }

        beginTransaction(target);
        source.SetSpatialFilter(nullptr);
        source.SetAttributeFilter(nullptr);
        source.ResetReading();
        while (OGRFeatureUniquePtr feature { source.GetNextFeature() }) {
            const int row = rowOf(index, *feature, rowsById);
            const bool edited = row >= 0 && m_editedRows.contains(row);
            if (edited && m_edits.deletedRows.contains(row))
                continue;

            OGRFeature copy(layer->GetLayerDefn());
            const bool copied = (fieldMap.empty() ? copy.SetFrom(feature.get(), TRUE)
                                                  : copy.SetFrom(feature.get(), fieldMap.data(), TRUE))
                == OGRERR_NONE;
            if (copy.GetGeomFieldCount() > 0 && copy.GetGeomFieldRef(0) == nullptr
                && feature->GetGeomFieldCount() > 0 && feature->GetGeomFieldRef(0) != nullptr)
                copy.SetGeomField(0, feature->GetGeomFieldRef(0));
            if (geometryTextField >= 0)
                GdalColumnTable::writeGeometryText(copy, geometryTextField, feature->GetGeometryRef());
            copy.SetFID(keepIds ? feature->GetFID() : OGRNullFID);
            if (const char* style = copy.GetStyleString()) {
                const QByteArray written = styleForDriver(m_driver, style);
                if (written != style)
                    copy.SetStyleString(written.constData());
            }
            feature.reset();
            if (!copied)
                fail(QString::fromLatin1(m_messages.writeFeature).arg(m_target));
            if (edited) {
                m_rowEditor.apply(copy, index, *layer, row, editIndex, columns);
                if (!m_rowEditor.write([&] { return createFeature(*layer, copy); }))
                    failWithGdalReason(QString::fromLatin1(m_messages.writeFeature).arg(m_target));
            } else if (!createFeature(*layer, copy)) {
                failWithGdalReason(QString::fromLatin1(m_messages.writeFeature).arg(m_target));
            }
            countFeature(target);
        }
        if (appender)
            appender->write([this, &target] { countFeature(target); });
        commitTransaction(target);
    }

    // A driver that cannot take a kept feature id writes the feature under
    // one of its own.
    static bool createFeature(OGRLayer& layer, OGRFeature& feature)
    {
        if (layer.CreateFeature(&feature) == OGRERR_NONE)
            return true;
        if (feature.GetFID() == OGRNullFID)
            return false;
        feature.SetFID(OGRNullFID);
        return layer.CreateFeature(&feature) == OGRERR_NONE;
    }

    void beginTransaction(GDALDataset& target)
    {
        if (m_transactions && !m_inTransaction)
            m_inTransaction = target.StartTransaction(FALSE) == OGRERR_NONE;
        m_featuresInTransaction = 0;
    }

    void commitTransaction(GDALDataset& target)
    {
        if (!m_inTransaction)
            return;
        m_inTransaction = false;
        CPLErrorReset();
        if (target.CommitTransaction() != OGRERR_NONE)
            failWithGdalReason(QString::fromLatin1(m_messages.writeFeature).arg(m_target));
    }

    void countFeature(GDALDataset& target)
    {
        if (m_inTransaction && ++m_featuresInTransaction >= kFeaturesPerTransaction) {
            commitTransaction(target);
            beginTransaction(target);
        }
    }

    GDALDataset& m_source;
    QString m_sourcePath;
    GDALDriver& m_driver;
    QString m_target;
    const Messages& m_messages;
    const GdalVectorDatasetEdits& m_edits;
    const RowAddressing& m_addressing;
    // The target is a table that keeps its geometry in columns.
    const bool m_writesTable;
    QSet<int> m_editedRows;
    RowEditor m_rowEditor;
    int m_appendLayer = -1;
    const AppendedShapes* m_appended = nullptr;
    int m_rowCounter = -1;
    int m_matchedRows = 0;
    bool m_transactions = false;
    bool m_inTransaction = false;
    int m_featuresInTransaction = 0;
};

// The name of the one layer a copy writes: the source layer's own (a
// GeoJSON collection's "name", a KML document's, a database table's, a
// workbook's sheet), so that whatever names the layer still finds it after
// the rewrite. The given name where the source layer's is its file's base
// name, which drivers give a layer that has no name of its own (a
// shapefile's, a CSV file's), and where several layers are copied, each
// under its own name.
QString keptLayerName(
    GDALDataset& source, const std::vector<int>& layers, const QString& sourcePath, const QString& given)
{
    if (layers.size() != 1)
        return given;
    OGRLayer* layer = source.GetLayer(layers.front());
    const QString own = layer != nullptr ? QString::fromUtf8(layer->GetName()) : QString();
    if (own.isEmpty() || own == QFileInfo(sourcePath).completeBaseName())
        return given;
    return own;
}

// Closes a written dataset; a driver that fails to flush it reports the
// failure only through GDAL's error state.
void closeWritten(GDALDatasetUniquePtr& dataset, const QString& message)
{
    CPLErrorReset();
    dataset.reset();
    if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal)
        failWithGdalReason(message);
}

// The files of the dataset now at the path, which a new one replaces.
QStringList replacedFiles(const QString& path)
{
    QStringList files = GdalDatasetFiles::listedFiles(path);
    if (QFileInfo::exists(path) && !files.contains(QFileInfo(path).absoluteFilePath()))
        files.append(QFileInfo(path).absoluteFilePath());
    return files;
}

} // namespace

void GdalVectorDatasetWriter::copy(const QString& source, const QString& target, const QString& driverName,
    const QString& layerName, const GdalVectorDatasetEdits& edits)
{
    GdalDatasetStaging::requireGdalCanName(target);
    registerGdalVectorDrivers();
    GDALDriver* driver = driverByName(driverName);
    if (driver == nullptr)
        fail(QStringLiteral("GDAL driver is not available: %1").arg(driverName));
    GdalDatasetStaging::recover(source);
    GdalDatasetStaging::recover(target);

    const std::optional<GdalColumnTable> table = GdalColumnTable::atPath(source);
    GDALDatasetUniquePtr raw = openRawDataset(source, table, false);
    if (!raw)
        fail(QStringLiteral("Cannot open source vector dataset with GDAL: %1").arg(source));
    if (firstLayer(raw.get()) == nullptr)
        fail(QStringLiteral("Source vector dataset has no readable layer: %1").arg(source));

    const RowAddressing addressing = rowAddressing(table, *raw, edits);

    DatasetCopier copier(*raw, source, *driver, target, kCopyMessages, edits, addressing);
    const std::vector<int> layers = copier.layersToCopy(source);
    const QStringList replaced = replacedFiles(target);
    GdalDatasetStaging staging(target);
    if (!staging.isValid())
        fail(QString::fromLatin1(kCopyMessages.createDataset).arg(target));
    GDALDatasetUniquePtr written(driver->Create(utf8(staging.stagedPath()).constData(), 0, 0, 0, GDT_Unknown,
        datasetCreationOptions(*driver).List()));
    if (!written)
        fail(QString::fromLatin1(kCopyMessages.createDataset).arg(target));
    copier.copyInto(*written, layers, keptLayerName(*raw, layers, source, layerName));
    closeWritten(written, QString::fromLatin1(kCopyMessages.writeFeature).arg(target));
    raw.reset();
    staging.commit(replaced);
}

void GdalVectorDatasetWriter::append(const QString& target, int sourceLayerIndex,
    const QList<GisShape*>& shapes, const QList<GisAttributeDefinition>& definitions,
    const std::function<void(int)>& progress)
{
    GdalDatasetStaging::requireGdalCanName(target);
    if (progress)
        progress(0);
    if (shapes.isEmpty()) {
        if (progress)
            progress(100);
        return;
    }
    registerGdalVectorDrivers();
    GdalDatasetStaging::recover(target);
    const std::optional<GdalColumnTable> table = GdalColumnTable::atPath(target);
    GDALDatasetUniquePtr raw = openRawDataset(target, table, false);
    if (!raw)
        fail(QString::fromLatin1(kAppendMessages.createDataset).arg(target));

    // The layer the shapes go into: the one the layer reads (the first when
    // it reads every layer), found in the file as for a copy.
    RowAddressing addressing;
    int layerIndex = -1;
    const int wanted = std::max(sourceLayerIndex, 0);
    if (table) {
        const std::optional<GdalColumnTable::Layer> mapped = table->layerAt(*raw, wanted);
        if (!mapped)
            fail(QString::fromLatin1(kAppendMessages.createDataset).arg(target));
        layerIndex = mapped->fileIndex;
        if (layerIndex >= 0)
            addressing.columns.insert(layerIndex, mapped->columns);
    } else if (raw->GetLayer(wanted) != nullptr) {
        layerIndex = wanted;
    }
    if (layerIndex < 0)
        fail(QString::fromLatin1(kAppendMessages.createLayer).arg(target));
    addressing.selectedLayers.insert(layerIndex);

    AppendedShapes appended;
    appended.shapes = shapes;
    appended.definitions = definitions.isEmpty() ? inferAttributeDefinitions(shapes) : definitions;
    appended.rows = createRows(shapes, appended.definitions);
    appended.progress = progress;

    const GdalVectorGeometryColumns columns = addressing.columns.value(layerIndex);
    if (columns.kind() != GdalVectorGeometryColumns::Kind::None) {
        for (const GisShape* shape : shapes) {
            if (shape && !shape->isEmpty() && !columns.canStore(*shape))
                fail(QStringLiteral(
                    "Shapes that are not points cannot be stored in the coordinate columns of %1")
                         .arg(target));
        }
    }

    GDALDriver* driver = raw->GetDriver();
    // A dataset with transactions takes the shapes in place, all or nothing.
    raw.reset();
    if (GDALDatasetUniquePtr updated = openRawDataset(target, table, true)) {
        OGRLayer* layer = updated->GetLayer(layerIndex);
        if (layer && updated->TestCapability(ODsCTransactions)
            && updated->StartTransaction(FALSE) == OGRERR_NONE) {
            try {
                ShapeAppender appender(*driver, *layer, appended, columns, kAppendMessages, target);
                appender.prepareFields(GdalColumnTable::isWrittenBy(*driver));
                appender.write({});
            } catch (...) {
                updated->RollbackTransaction();
                throw;
            }
            CPLErrorReset();
            if (updated->CommitTransaction() != OGRERR_NONE)
                failWithGdalReason(QString::fromLatin1(kAppendMessages.writeFeature).arg(target));
            closeWritten(updated, QString::fromLatin1(kAppendMessages.writeFeature).arg(target));
            if (progress)
                progress(100);
            return;
        }
    }

    // Any other dataset is rewritten with the shapes added and moved into
    // place: many drivers cannot update in place at all, and an in-place
    // append that fails half-way would leave half the shapes behind.
    raw = openRawDataset(target, table, false);
    if (!raw)
        fail(QString::fromLatin1(kAppendMessages.createDataset).arg(target));
    const GdalVectorDatasetEdits noEdits;
    DatasetCopier copier(*raw, target, *driver, target, kAppendMessages, noEdits, addressing);
    copier.appendTo(layerIndex, &appended);
    std::vector<int> layers;
    for (int i = 0; i < raw->GetLayerCount(); ++i) {
        if (OGRLayer* layer = raw->GetLayer(i); layer && !isDerivedLayer(*raw, *layer))
            layers.push_back(i);
    }
    const QStringList replaced = replacedFiles(target);
    GdalDatasetStaging staging(target);
    if (!staging.isValid())
        fail(QString::fromLatin1(kAppendMessages.createDataset).arg(target));
    GDALDatasetUniquePtr written(driver->Create(utf8(staging.stagedPath()).constData(), 0, 0, 0, GDT_Unknown,
        datasetCreationOptions(*driver).List()));
    if (!written)
        fail(QString::fromLatin1(kAppendMessages.createDataset).arg(target));
    // Every layer keeps its own name: the rewrite changes nothing but the
    // shapes added.
    const QString ownName
        = layers.size() == 1 ? QString::fromUtf8(raw->GetLayer(layers.front())->GetName()) : QString();
    copier.copyInto(*written, layers, ownName);
    closeWritten(written, QString::fromLatin1(kAppendMessages.writeFeature).arg(target));
    raw.reset();
    staging.commit(replaced);
    if (progress)
        progress(100);
}

void GdalVectorDatasetWriter::write(const QString& target, const QString& driverName,
    const QString& layerName, const QList<GisShape*>& shapes,
    const QList<GisAttributeDefinition>& definitions, const QList<QString>& sidecars,
    const std::function<void(int)>& progress,
    const Core::CoordinateSystems::CoordinateSystem* coordinateSystem)
{
    GdalDatasetStaging::requireGdalCanName(target);
    if (progress)
        progress(0);
    registerGdalVectorDrivers();
    GDALDriver* driver = driverByName(driverName);
    if (driver == nullptr)
        fail(QStringLiteral("GDAL driver is not available: %1").arg(driverName));

    AppendedShapes appended;
    appended.shapes = shapes;
    appended.definitions = definitions.isEmpty() ? inferAttributeDefinitions(shapes) : definitions;
    appended.rows = createRows(shapes, appended.definitions);
    appended.progress = progress;

    // The dataset now at the target goes only once the new one is complete.
    GdalDatasetStaging::recover(target);
    const QStringList replaced = GdalDatasetFiles::ownSidecars(target, sidecars);
    GdalDatasetStaging staging(target);
    if (!staging.isValid())
        fail(QString::fromLatin1(kWriteMessages.createDataset).arg(target));
    GDALDatasetUniquePtr written(driver->Create(utf8(staging.stagedPath()).constData(), 0, 0, 0, GDT_Unknown,
        datasetCreationOptions(*driver).List()));
    if (!written)
        fail(QString::fromLatin1(kWriteMessages.createDataset).arg(target));
    const OGRwkbGeometryType type = ogrGeometryTypeForShapeType(inferShapeType(shapes));

    const bool columnTable = GdalColumnTable::isWrittenBy(*driver);
    CPLStringList options;
    if (isDriver(*driver, "ESRI Shapefile"))
        options.SetNameValue("ENCODING", "UTF-8");
    addMapInfoBounds(options, *driver, extentOf(shapes));
    // The driver records the system as its format does (a shapefile's .prj,
    // a GeoPackage's spatial reference table); a table of columns has no
    // geometry column to record it for.
    OGRSpatialReference reference;
    const bool withSystem = coordinateSystem != nullptr && !columnTable
        && Core::CoordinateSystems::CoordinateSystemFactory::toSpatialReference(*coordinateSystem, reference);
    OGRLayer* layer = written->CreateLayer(utf8(layerName).constData(), withSystem ? &reference : nullptr,
        columnTable ? wkbNone : type, options.List());
    if (layer == nullptr)
        fail(QString::fromLatin1(kWriteMessages.createLayer).arg(target));

    ShapeAppender appender(*driver, *layer, appended, GdalVectorGeometryColumns(), kWriteMessages, target);
    appender.prepareFields(columnTable);
    appender.write({});
    closeWritten(written, QString::fromLatin1(kWriteMessages.writeFeature).arg(target));
    staging.commit(replaced);
    if (progress)
        progress(100);
}

namespace {

// How long an update waits for the file while another connection reads it
// (another map drawing it holds it for a statement): long enough for any
// read to end, short of leaving the user without an answer.
constexpr int kUpdateBusyMilliseconds = 10000;

// The rows with an edit, in order.
QList<int> editedRows(const GdalVectorDatasetEdits& edits)
{
    QSet<int> rows = edits.deletedRows;
    for (auto it = edits.attributeEdits.cbegin(); it != edits.attributeEdits.cend(); ++it)
        rows.insert(it.key());
    for (auto it = edits.geometryEdits.cbegin(); it != edits.geometryEdits.cend(); ++it)
        rows.insert(it.key());
    QList<int> sorted(rows.cbegin(), rows.cend());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// The field of each name as the layer read it, by its index in the table.
QHash<QString, int> fieldIndexes(OGRLayer& layer)
{
    QHash<QString, int> indexes;
    const OGRFeatureDefn* definition = layer.GetLayerDefn();
    for (int i = 0; definition != nullptr && i < definition->GetFieldCount(); ++i)
        indexes.insert(QString::fromUtf8(definition->GetFieldDefn(i)->GetNameRef()), i);
    return indexes;
}

[[noreturn]] void failFeatureGone(const QString& path)
{
    fail(QStringLiteral("A feature edited in this session is no longer in %1: another program deleted it "
                        "since it was read; nothing was written")
             .arg(path));
}

// Writes each edited row into its feature, found by the id the edit
// recorded: deleted, or read, edited and set back.
void updateEditedFeatures(GDALDataset& dataset, const QString& path, const GdalVectorDatasetEdits& edits)
{
    GDALDriver* driver = dataset.GetDriver();
    RowEditor editor(dataset, *driver, edits, path);
    QHash<int, QHash<QString, int>> fieldsOfLayer;
    for (const int row : editedRows(edits)) {
        const auto key = edits.featureKeys.constFind(row);
        OGRLayer* layer = key == edits.featureKeys.cend() ? nullptr : dataset.GetLayer(key->first);
        if (layer == nullptr)
            fail(QStringLiteral("Rows of %1 cannot be matched to its features").arg(path));
        const GIntBig fid = key->second;
        const QString where = QStringLiteral("feature %1 of layer %2 in %3")
                                  .arg(QString::number(fid), QString::fromUtf8(layer->GetName()), path);
        if (edits.deletedRows.contains(row)) {
            CPLErrorReset();
            const OGRErr deleted = layer->DeleteFeature(fid);
            if (deleted == OGRERR_NON_EXISTING_FEATURE)
                failFeatureGone(path);
            if (deleted != OGRERR_NONE)
                failWithGdalReason(QStringLiteral("GDAL failed to delete %1").arg(where));
            continue;
        }
        OGRFeatureUniquePtr feature(layer->GetFeature(fid));
        if (!feature)
            failFeatureGone(path);
        auto fields = fieldsOfLayer.find(key->first);
        if (fields == fieldsOfLayer.end())
            fields = fieldsOfLayer.insert(key->first, fieldIndexes(*layer));
        editor.apply(*feature, key->first, *layer, row, *fields, nullptr);
        CPLErrorReset();
        if (!editor.write([&] { return layer->SetFeature(feature.get()) == OGRERR_NONE; }))
            failWithGdalReason(QStringLiteral("GDAL failed to write %1").arg(where));
    }
}

} // namespace

bool GdalVectorDatasetWriter::updatesInPlace(const QString& path)
{
    registerGdalVectorDrivers();
    static const char* const drivers[] = { "GPKG", "SQLite", nullptr };
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    return GDALIdentifyDriverEx(utf8(path).constData(), GDAL_OF_VECTOR, drivers, nullptr) != nullptr;
}

void GdalVectorDatasetWriter::update(const QString& path, const GdalVectorDatasetEdits& edits,
    const QList<GisShape*>& shapes, const QList<GisAttributeDefinition>& definitions,
    const std::function<void(int)>& progress)
{
    registerGdalVectorDrivers();
    static const char* const drivers[] = { "GPKG", "SQLite", nullptr };
    CPLErrorReset();
    GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
        GDALOpenEx(utf8(path).constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, drivers, nullptr, nullptr)));
    if (!dataset)
        failWithGdalReason(QStringLiteral("Cannot open vector dataset for update with GDAL: %1").arg(path));
    const QByteArray busy = "PRAGMA busy_timeout = " + QByteArray::number(kUpdateBusyMilliseconds);
    if (OGRLayer* result = dataset->ExecuteSQL(busy.constData(), nullptr, nullptr))
        dataset->ReleaseResultSet(result);
    // One transaction: SQLite's journal makes it whole or nothing, whatever
    // fails (a trigger's ABORT, a full disk) or however the process ends.
    CPLErrorReset();
    if (dataset->StartTransaction(FALSE) != OGRERR_NONE)
        failWithGdalReason(QStringLiteral("Cannot start a transaction in %1").arg(path));
    try {
        GdalDatasetStaging::reportStep("update.begin");
        updateEditedFeatures(*dataset, path, edits);
        if (!shapes.isEmpty()) {
            OGRLayer* layer = dataset->GetLayer(std::max(edits.sourceLayerIndex, 0));
            if (layer == nullptr)
                fail(QString::fromLatin1(kAppendMessages.createLayer).arg(path));
            AppendedShapes appended;
            appended.shapes = shapes;
            appended.definitions = definitions.isEmpty() ? inferAttributeDefinitions(shapes) : definitions;
            appended.rows = createRows(shapes, appended.definitions);
            appended.progress = progress;
            ShapeAppender appender(
                *dataset->GetDriver(), *layer, appended, GdalVectorGeometryColumns(), kAppendMessages, path);
            appender.prepareFields(false);
            appender.write({});
        }
        GdalDatasetStaging::reportStep("update.written");
        CPLErrorReset();
        if (dataset->CommitTransaction() != OGRERR_NONE)
            failWithGdalReason(QStringLiteral("Cannot commit the edits to %1").arg(path));
    } catch (...) {
        // A commit that failed (the file busy) may leave the transaction
        // open: it is rolled back too.
        CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
        dataset->RollbackTransaction();
        dataset.reset();
        throw;
    }
    // The edits are in the file: what the driver writes as it closes (the
    // table's bounds in a GeoPackage's contents) is no part of them, and a
    // failure there must not have them written again.
    GdalDatasetStaging::reportStep("update.committed");
    dataset.reset();
}

} // namespace Quillmere::Formats::Common::Gdal

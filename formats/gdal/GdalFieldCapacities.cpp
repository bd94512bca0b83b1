/*
 * Decides whether an attribute value fits the field it would be written to, and says why when it
 * does not. A reading step turns the dataset's layer definitions and drivers into a small table of
 * field types plus a text limit, an encoding and an integer rule. Each later question looks up the
 * field by name and tests the value by the field's type, with text going through the encoding
 * first and the byte limit second. The dataset is not needed once the table is built.
 */
#include "formats/gdal/GdalFieldCapacities.h"

#include "formats/gdal/GdalVectorRowScan.h"
#include "formats/gdal/OgrFieldValueConversion.h"

#include <QDateTime>
#include <QStringList>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <limits>
#include <optional>

namespace Quillmere::Formats::Common::Gdal {

namespace {

// The dBASE table of a shapefile holds at most 254 bytes in a character
// field; GDAL's driver cuts longer text there with a warning only.
constexpr int kShapefileTextBytes = 254;

// Both spellings count as UTF-8, for which no encoding is stored and text is measured without
// recoding.
bool isUtf8Name(const QByteArray& encoding)
{
    return encoding.compare("UTF-8", Qt::CaseInsensitive) == 0
        || encoding.compare("UTF8", Qt::CaseInsensitive) == 0;
}

bool hasValue(const QVariant& value)
{
    return value.isValid() && !value.isNull();
}

// The text in the encoding, or nothing when a character of it has no place
// there (the round trip differs).
std::optional<QByteArray> encoded(const QString& text, const QByteArray& encoding)
{
    // Converts to the encoding and back, then compares: a character the encoding lacks comes back
    // as something else or not at all. GDAL's warnings are silenced because a lossy result is an
    // expected answer here. Both buffers come from CPLRecode and must be released with CPLFree,
    // after the bytes are copied.
    const QByteArray original = text.toUtf8();
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    char* recoded = CPLRecode(original.constData(), CPL_ENC_UTF8, encoding.constData());
    char* decoded = CPLRecode(recoded, encoding.constData(), CPL_ENC_UTF8);
    const QByteArray bytes(recoded);
    const bool same = original == decoded;
    CPLFree(recoded);
    CPLFree(decoded);
    if (!same)
        return std::nullopt;
    return bytes;
}

// Without a driver name, a registered driver or a type list there is nothing to judge by, and
// 64-bit support is assumed. The list is split into words so that "Integer64List" does not pass
// for "Integer64".
bool createsInteger64(const QString& driverName)
{
    if (driverName.isEmpty())
        return true;
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName.toUtf8().constData());
    const char* types = driver ? driver->GetMetadataItem(GDAL_DMD_CREATIONFIELDDATATYPES) : nullptr;
    if (types == nullptr)
        return true;
    return QString::fromUtf8(types)
        .split(QLatin1Char(' '), Qt::SkipEmptyParts)
        .contains(QLatin1String("Integer64"));
}

// What setOgrFieldValue reads a date-time attribute as.
QDateTime dateTimeOf(const QVariant& value)
{
    // A value that is only a date becomes midnight of that day, which lets it pass the time-of-day
    // test for date fields.
    const QDateTime dateTime = value.toDateTime();
    if (dateTime.isValid())
        return dateTime;
    const QDate date = value.toDate();
    return date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime();
}

// Both texts go in with one arg call, which substitutes in a single pass: a field name containing
// "%2" stays as it is.
QString why(const QString& name, const QString& text)
{
    return QStringLiteral("field=%1;why=%2").arg(name, text);
}

} // namespace

GdalFieldCapacities GdalFieldCapacities::read(
    GDALDataset& dataset, int sourceLayerIndex, const QString& writebackDriver)
{
    GdalFieldCapacities capacities;
    const GDALDriver* driver = dataset.GetDriver();
    const bool shapefile = driver && EQUAL(driver->GetDescription(), "ESRI Shapefile");
    for (const auto& [index, layer] : GdalVectorRowScan::selectedLayers(dataset, sourceLayerIndex)) {
        OGRFeatureDefn* definition = layer->GetLayerDefn();
        for (int i = 0; definition && i < definition->GetFieldCount(); ++i) {
            const OGRFieldDefn* field = definition->GetFieldDefn(i);
            const QString name = QString::fromUtf8(field->GetNameRef());
            // When several layers share a field name, the first layer's type decides for all of
            // them.
            if (!capacities.m_fields.contains(name))
                capacities.m_fields.insert(name, { field->GetType(), field->GetSubType() });
        }
        // A written shapefile keeps the encoding its source declared
        // (.cpg or the table's language driver id). Only a shapefile's:
        // a GeoPackage converted from one keeps the item among its metadata,
        // while its text is UTF-8 whatever that says.
        if (const char* declared
            = shapefile ? layer->GetMetadataItem("SOURCE_ENCODING", "SHAPEFILE") : nullptr;
            declared && *declared && capacities.m_encoding.isEmpty() && !isUtf8Name(QByteArray(declared)))
            capacities.m_encoding = QByteArray(declared);
    }
    if (shapefile)
        capacities.m_maxTextBytes = kShapefileTextBytes;
    // The limit applies when either side is a shapefile, the source or the driver that writes.
    if (writebackDriver.compare(QLatin1String("ESRI Shapefile"), Qt::CaseInsensitive) == 0)
        capacities.m_maxTextBytes = kShapefileTextBytes;
    // A database file takes a commit into its tables as they are: a 32-bit
    // field stays one.
    const bool inPlace
        = driver && (EQUAL(driver->GetDescription(), "GPKG") || EQUAL(driver->GetDescription(), "SQLite"));
    // Tells refusal() whether a 32-bit field may take a larger number, which needs both a file
    // that is written anew and a driver that creates 64-bit fields.
    capacities.m_widensIntegers = !inPlace && createsInteger64(writebackDriver);
    return capacities;
}

QString GdalFieldCapacities::textRefusal(const QString& text) const
{
    // The limit counts bytes as stored, so the encoding has to be applied first. 200 letters "é"
    // take 200 bytes in ISO-8859-1 and fit within 254, but take 400 in UTF-8 and are refused.
    QByteArray bytes;
    if (!m_encoding.isEmpty()) {
        const std::optional<QByteArray> inFile = encoded(text, m_encoding);
        if (!inFile)
            return QStringLiteral("a character the file's encoding %1 cannot hold")
                .arg(QString::fromUtf8(m_encoding));
        bytes = *inFile;
    } else {
        bytes = text.toUtf8();
    }
    // Exactly 254 bytes still fit a shapefile field; 255 do not.
    if (m_maxTextBytes > 0 && bytes.size() > m_maxTextBytes)
        return QStringLiteral("text of %1 bytes, longer than the %2 the field holds")
            .arg(bytes.size())
            .arg(m_maxTextBytes);
    return {};
}

QString GdalFieldCapacities::refusal(const QString& fieldName, const QVariant& value) const
{
    if (!hasValue(value))
        return {};
    const auto found = m_fields.constFind(fieldName);
    if (found == m_fields.cend())
        return {};
    switch (found->type) {
    case OFTString: {
        const QString text = textRefusal(value.toString());
        return text.isEmpty() ? QString() : why(fieldName, text);
    }
    case OFTInteger:
    case OFTInteger64: {
        // A true or false value fits a boolean field directly; anything else offered to one must
        // pass as a whole number.
        if (found->subtype == OFSTBoolean && value.typeId() == QMetaType::Bool)
            return {};
        const std::optional<qlonglong> integer = integerFieldValue(value);
        if (!integer)
            return why(fieldName, QStringLiteral("not a whole number within 64 bits"));
        // With a 32-bit field that cannot grow, 2147483647 passes and 3000000000 is refused; where
        // the field widens, both pass.
        if (found->type == OFTInteger && !m_widensIntegers
            && (*integer < std::numeric_limits<int>::min() || *integer > std::numeric_limits<int>::max()))
            return why(fieldName, QStringLiteral("a whole number beyond the 32 bits of the field"));
        return {};
    }
    case OFTReal:
        return realFieldValue(value) ? QString() : why(fieldName, QStringLiteral("not a number"));
    case OFTDate: {
        const QDateTime dateTime = dateTimeOf(value);
        if (!dateTime.isValid())
            return why(fieldName, QStringLiteral("not a date"));
        // Only midnight passes, since 14:30 would be lost in a field that stores the day alone.
        if (dateTime.time() != QTime(0, 0))
            return why(fieldName, QStringLiteral("a time of day, which a date field cannot hold"));
        return {};
    }
    case OFTDateTime:
        return dateTimeOf(value).isValid() ? QString()
                                           : why(fieldName, QStringLiteral("not a date and time"));
    case OFTTime: {
        // Written as text, which GDAL parses; what it cannot parse it drops.
        OGRField parsed;
        const QByteArray text = value.toString().trimmed().toUtf8();
        // Text that does not parse is an ordinary refusal, so GDAL's own message about it is kept
        // quiet. Only the success of the parse counts; the parsed fields are discarded.
        CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
        if (text.isEmpty() || !OGRParseDate(text.constData(), &parsed, 0))
            return why(fieldName, QStringLiteral("not a time of day"));
        return {};
    }
    // Types without a case above, such as lists and binary data, are accepted unchecked.
    default:
        return {};
    }
}

} // namespace Quillmere::Formats::Common::Gdal

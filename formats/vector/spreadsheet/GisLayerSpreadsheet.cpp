#include "formats/vector/spreadsheet/GisLayerSpreadsheet.h"

#include "core/common/Logger.h"
#include "core/common/TemporaryFolder.h"
#include "formats/gdal/GdalEnvironment.h"
#include "formats/vector/GdalVectorFormat.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QXmlStreamWriter>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillmere::Formats::Vector::Spreadsheet {

namespace {

const QString kLoadChannel = QStringLiteral("spreadsheet.load");

// How GDAL is to build a sheet's geometry; names exactly as GDAL reports them.
struct GeometryMapping
{
    QString encoding; // "WKT", "PointFromColumns" or empty
    QString wktField;
    QString xField;
    QString yField;
};

struct SpreadsheetLayerDescriptor
{
    QString sourceLayerName;
    QString layerName;
    GeometryMapping mapping;
    bool hasMapping = false;
};

const QSet<QString> kWktNames = { "wkt", "geom", "shape", "mygeom", "thegeom", "geometry" };
const QSet<QString> kXNames
    = { "x", "lon", "lng", "long", "coordx", "xcoord", "pointx", "easting", "longitude" };
const QSet<QString> kYNames = { "y", "lat", "latitude", "northing", "coordy", "ycoord", "pointy" };

// the_geom -> thegeom, "Point X" -> pointx, "Lat." -> lat.
QString normalizedColumnName(const QString& name)
{
    const QString lower = name.trimmed().toLower();
    QString result;
    result.reserve(lower.size());
    for (const QChar c : lower) {
        const char16_t code = c.unicode();
        const bool ascii = (code >= u'a' && code <= u'z') || (code >= u'A' && code <= u'Z')
            || (code >= u'0' && code <= u'9');
        if (ascii || (code > 127 && c.isLetterOrNumber()))
            result.append(c);
    }
    return result;
}

// Looks at column names only; the first column in field order wins each role,
// and a WKT column wins over X and Y columns.
bool detectGeometryMapping(OGRLayer* layer, GeometryMapping& mapping)
{
    if (layer == nullptr)
        return false;
    OGRFeatureDefn* definition = layer->GetLayerDefn();
    if (definition == nullptr)
        return false;
    QString wkt, x, y;
    bool hasWkt = false, hasX = false, hasY = false;
    for (int i = 0; i < definition->GetFieldCount(); ++i) {
        const OGRFieldDefn* field = definition->GetFieldDefn(i);
        const char* raw = field ? field->GetNameRef() : nullptr;
        const QString name = raw ? QString::fromUtf8(raw) : QString();
        const QString normalized = normalizedColumnName(name);
        if (!hasWkt && kWktNames.contains(normalized)) {
            wkt = name;
            hasWkt = true;
        }
        if (!hasX && kXNames.contains(normalized)) {
            x = name;
            hasX = true;
        }
        if (!hasY && kYNames.contains(normalized)) {
            y = name;
            hasY = true;
        }
    }
    if (hasWkt) {
        mapping.encoding = QStringLiteral("WKT");
        mapping.wktField = wkt;
        return true;
    }
    if (hasX && hasY) {
        mapping.encoding = QStringLiteral("PointFromColumns");
        mapping.xField = x;
        mapping.yField = y;
        return true;
    }
    return false;
}

// Data, data and DATA become Data, data_2 and DATA_3. used holds the
// case-folded names given so far within the workbook.
QString uniqueLayerName(const QString& name, QSet<QString>& used, int index)
{
    QString base = name.trimmed();
    if (base.isEmpty())
        base = QStringLiteral("Layer %1").arg(index + 1);
    QString candidate = base;
    for (int counter = 2; used.contains(candidate.toCaseFolded()); ++counter)
        candidate = QStringLiteral("%1_%2").arg(base).arg(counter);
    used.insert(candidate.toCaseFolded());
    return candidate;
}

QList<SpreadsheetLayerDescriptor> collectLayerDescriptors(const QString& path)
{
    const QString driver = GisLayerSpreadsheet::driverNameForPath(path);
    if (driver.isEmpty())
        return {};
    Common::Gdal::registerGdalVectorDrivers();
    const QByteArray driverName = driver.toUtf8();
    const char* const allowedDrivers[] = { driverName.constData(), nullptr };
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR, allowedDrivers, nullptr, nullptr));
    if (!dataset)
        return {};

    QList<SpreadsheetLayerDescriptor> descriptors;
    QSet<QString> used;
    const int count = dataset->GetLayerCount();
    for (int i = 0; i < count; ++i) {
        OGRLayer* layer = dataset->GetLayer(i);
        if (layer == nullptr)
            continue;
        SpreadsheetLayerDescriptor descriptor;
        descriptor.hasMapping = detectGeometryMapping(layer, descriptor.mapping);
        if (OGR_GT_Flatten(layer->GetGeomType()) == wkbNone && !descriptor.hasMapping)
            continue;
        const char* name = layer->GetName();
        descriptor.sourceLayerName
            = (name && *name) ? QString::fromUtf8(name) : QStringLiteral("Layer %1").arg(i + 1);
        descriptor.layerName
            = uniqueLayerName(descriptor.sourceLayerName, used, static_cast<int>(descriptors.size()));
        descriptors.append(descriptor);
    }
    return descriptors;
}

[[noreturn]] void throwVrtError(const char* text, const QString& vrtPath)
{
    throw std::runtime_error(QString::fromLatin1(text).arg(vrtPath).toStdString());
}

// "<temp>/quillmere-<uid>/quillmere-spreadsheet-vrt". A shared temporary
// folder with predictable names would let another local user pre-create the
// folder or swap a file that GDAL then reads, so the files go into a folder of
// this user's own. Empty when there is no temporary folder at all.
QString vrtFolderPath()
{
    const QString temp = Core::Common::TemporaryFolder::path();
    if (temp.isEmpty())
        return {};
    return QDir(temp).filePath(QStringLiteral("quillmere-%1/quillmere-spreadsheet-vrt").arg(geteuid()));
}

// Creates the private folder and the folder inside it with mode 0700. A folder
// that exists already is accepted only as a real folder (not a link) owned by
// this user and closed to everybody else.
bool preparePrivateFolder(const QString& vrtFolder)
{
    const QByteArray folders[]
        = { QFile::encodeName(QFileInfo(vrtFolder).path()), QFile::encodeName(vrtFolder) };
    for (const QByteArray& folder : folders) {
        if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        struct stat status = {};
        if (::lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode)
            || status.st_uid != geteuid() || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            return false;
    }
    return true;
}

// The file is named after the SHA-1 of "<absolute path in local 8-bit>|<size>|
// <modification ms>" (0 and 0 for a missing file), so the name changes
// whenever the workbook does.
QString vrtPathForSource(const QString& path)
{
    const QFileInfo info(path);
    const bool exists = info.exists();
    QByteArray identity = info.absoluteFilePath().toLocal8Bit();
    identity += '|';
    identity += QByteArray::number(exists ? info.size() : 0);
    identity += '|';
    identity += QByteArray::number(exists ? info.lastModified().toMSecsSinceEpoch() : 0);
    const QString folder = vrtFolderPath();
    const QString vrtPath = QDir(folder).filePath(
        QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex()) + ".vrt");
    // Without a folder the path is relative: never the working folder.
    if (folder.isEmpty() || !preparePrivateFolder(folder))
        throwVrtError("Cannot create spreadsheet VRT: %1", vrtPath);
    return vrtPath;
}

// Whether the file at vrtPath may stand for the workbook as it is now, so that
// it need not be written again: reading the workbook's sheets through GDAL
// costs far more than the open that follows. The name already changes with the
// workbook's size and modification time; the file must also be a regular file
// of this user's (in the private folder, nobody else can put one there) that
// was written after the workbook's last change, to the nanosecond, so that a
// change within the millisecond of the name is not missed. A missing workbook
// always gets its (empty) file written anew.
bool isCurrentVirtualDataset(const QString& workbookPath, const QString& vrtPath)
{
    struct stat workbook = {};
    struct stat vrt = {};
    if (::stat(QFile::encodeName(workbookPath).constData(), &workbook) != 0
        || ::lstat(QFile::encodeName(vrtPath).constData(), &vrt) != 0)
        return false;
    if (!S_ISREG(vrt.st_mode) || vrt.st_uid != geteuid() || vrt.st_size <= 0)
        return false;
    const auto later = [](const timespec& a, const timespec& b) {
        return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
    };
    return later(vrt.st_mtim, workbook.st_mtim) && later(vrt.st_mtim, workbook.st_ctim);
}

// GDAL's XML reader trims the text of an element, so a sheet named " Points "
// would be looked up as "Points" and not found. White space at either end is
// written as character references, which the reader keeps.
void writeTextKeepingEndSpaces(QXmlStreamWriter& xml, const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).isSpace())
        ++begin;
    while (end > begin && text.at(end - 1).isSpace())
        --end;
    const auto reference
        = [&xml](QChar c) { xml.writeEntityReference(QStringLiteral("#%1").arg(c.unicode())); };
    for (qsizetype i = 0; i < begin; ++i)
        reference(text.at(i));
    if (end > begin)
        xml.writeCharacters(text.mid(begin, end - begin));
    for (qsizetype i = end; i < text.size(); ++i)
        reference(text.at(i));
}

void writeVirtualDataset(const QString& workbookPath, const QString& vrtPath)
{
    const QList<SpreadsheetLayerDescriptor> descriptors = collectLayerDescriptors(workbookPath);
    // The content goes to a temporary file beside the target and replaces it
    // only on commit, so concurrent readers see the old file or the new one.
    QSaveFile file(vrtPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throwVrtError("Cannot create spreadsheet VRT: %1", vrtPath);

    const QString source = QDir::fromNativeSeparators(QFileInfo(workbookPath).absoluteFilePath());
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(4);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("OGRVRTDataSource"));
    for (const SpreadsheetLayerDescriptor& descriptor : descriptors) {
        xml.writeStartElement(QStringLiteral("OGRVRTLayer"));
        xml.writeAttribute(QStringLiteral("name"), descriptor.layerName);
        xml.writeStartElement(QStringLiteral("SrcDataSource"));
        xml.writeAttribute(QStringLiteral("relativeToVRT"), QStringLiteral("0"));
        xml.writeCharacters(source);
        xml.writeEndElement();
        xml.writeStartElement(QStringLiteral("SrcLayer"));
        writeTextKeepingEndSpaces(xml, descriptor.sourceLayerName);
        xml.writeEndElement();
        const GeometryMapping& mapping = descriptor.mapping;
        if (descriptor.hasMapping && mapping.encoding == QLatin1String("WKT")) {
            xml.writeTextElement(QStringLiteral("GeometryType"), QStringLiteral("wkbUnknown"));
            xml.writeEmptyElement(QStringLiteral("GeometryField"));
            xml.writeAttribute(QStringLiteral("encoding"), QStringLiteral("WKT"));
            xml.writeAttribute(QStringLiteral("field"), mapping.wktField);
        } else if (descriptor.hasMapping && mapping.encoding == QLatin1String("PointFromColumns")) {
            xml.writeTextElement(QStringLiteral("GeometryType"), QStringLiteral("wkbPoint"));
            xml.writeEmptyElement(QStringLiteral("GeometryField"));
            xml.writeAttribute(QStringLiteral("encoding"), QStringLiteral("PointFromColumns"));
            xml.writeAttribute(QStringLiteral("x"), mapping.xField);
            xml.writeAttribute(QStringLiteral("y"), mapping.yField);
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    if (xml.hasError() || !file.commit())
        throwVrtError("Cannot write spreadsheet VRT: %1", vrtPath);
}

} // namespace

GisLayerSpreadsheet::GisLayerSpreadsheet(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("spreadsheet"), kLoadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::WithPlugins);
}

GisLayerSpreadsheet::~GisLayerSpreadsheet() = default;

QString GisLayerSpreadsheet::writebackDriverName() const
{
    const QString driver = driverNameForPath(path());
    return driver.isEmpty() ? QStringLiteral("XLSX") : driver;
}

QList<QString> GisLayerSpreadsheet::writebackSidecars() const
{
    return { QLatin1Char('.') + writebackDriverName().toLower() };
}

void GisLayerSpreadsheet::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerSpreadsheet::saveAs(const QString& path) const
{
    saveAs(path, {});
}

void GisLayerSpreadsheet::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(kLoadChannel, path);
}

void GisLayerSpreadsheet::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(kLoadChannel, enabled);
}

QString GisLayerSpreadsheet::driverNameForPath(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("xlsx"))
        return QStringLiteral("XLSX");
    if (suffix == QLatin1String("xls"))
        return QStringLiteral("XLS");
    if (suffix == QLatin1String("ods"))
        return QStringLiteral("ODS");
    return {};
}

bool GisLayerSpreadsheet::isSpreadsheetPath(const QString& path)
{
    return !driverNameForPath(path).isEmpty();
}

QString GisLayerSpreadsheet::virtualDatasetPath(const QString& path)
{
    if (!isSpreadsheetPath(path))
        return path;
    const QString vrtPath = vrtPathForSource(path);
    if (!isCurrentVirtualDataset(path, vrtPath))
        writeVirtualDataset(path, vrtPath);
    return vrtPath;
}

QList<SpreadsheetSourceLayerInfo> GisLayerSpreadsheet::sourceLayers(const QString& path)
{
    QList<SpreadsheetSourceLayerInfo> layers;
    const QList<SpreadsheetLayerDescriptor> descriptors = collectLayerDescriptors(path);
    for (int i = 0; i < descriptors.size(); ++i)
        layers.append({ i, descriptors[i].layerName });
    return layers;
}

QList<QString> GisLayerSpreadsheet::sourceLayerNames(const QString& path)
{
    QList<QString> names;
    for (const SpreadsheetSourceLayerInfo& layer : sourceLayers(path))
        names.append(layer.name);
    return names;
}

} // namespace Quillmere::Formats::Vector::Spreadsheet

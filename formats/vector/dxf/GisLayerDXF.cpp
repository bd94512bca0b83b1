#include "formats/vector/dxf/GisLayerDXF.h"

#include "core/common/Logger.h"
#include "core/layers/defs/GisAttributeDefinition.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringConverter>
#include <QStringDecoder>
#include <QtGlobal>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quillmere::Formats::Vector::Dxf {

using Core::Layers::Defs::GisAttributeDefinition;
using Core::Layers::Defs::GisAttributeType;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapePart;
using Core::Shapes::GisShapePoint;
using Core::Shapes::GisShapePolygon;
using Core::Shapes::GisShapePolyline;

namespace {

const QString kLogChannel = QStringLiteral("dxf.load");

// Segments of the polygonal approximations: a full circle and any arc.
constexpr int kCircleSegments = 72;
constexpr int kArcSegments = 32;

// Bytes read from the file at a time.
constexpr qint64 kReadChunkBytes = qint64(1) << 18;

// ---------------------------------------------------------------------------
// Text helpers. Values are kept as UTF-8 bytes while the file is read and only
// become QStrings when they end up in an attribute; every test below gives the
// same answer as the QString operation on the decoded text.

bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// QString::trimmed on UTF-8: ASCII white space here, and QString's wider idea
// of white space (no-break space and the like) only when a non-ASCII byte
// remains at either end.
std::string_view trimmed(std::string_view text, std::string& scratch)
{
    while (!text.empty() && isAsciiSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back()))
        text.remove_suffix(1);
    if (text.empty() || (static_cast<unsigned char>(text.front()) < 0x80
                            && static_cast<unsigned char>(text.back()) < 0x80))
        return text;
    const QByteArray utf8 = toQString(text).trimmed().toUtf8();
    scratch.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    return scratch;
}

// The value upper-cased as QString::toUpper does (entity names in any case).
std::string upperCased(std::string_view text)
{
    if (isAscii(text)) {
        std::string upper(text);
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        }
        return upper;
    }
    const QByteArray utf8 = toQString(text).toUpper().toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

bool equalsIgnoringCase(std::string_view text, std::string_view upperAscii)
{
    if (isAscii(text)) {
        return text.size() == upperAscii.size()
            && std::equal(text.begin(), text.end(), upperAscii.begin(), [](char a, char b) {
                   return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
               });
    }
    return toQString(text).compare(toQString(upperAscii), Qt::CaseInsensitive) == 0;
}

// A base-10 integer that fits in 32 signed bits, as QString::toInt(&ok, 10)
// takes it after trimming: an optional sign and ASCII digits only.
bool toInt32(std::string_view text, int& out)
{
    std::string scratch;
    text = trimmed(text, scratch);
    if (!isAscii(text)) {
        bool ok = false;
        const int value = toQString(text).toInt(&ok, 10);
        if (ok)
            out = value;
        return ok;
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;
    const std::int64_t limit = negative ? std::int64_t(1) << 31 : (std::int64_t(1) << 31) - 1;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        if (value > limit)
            return false;
    }
    out = static_cast<int>(negative ? -value : value);
    return true;
}

// A finite number in the C locale, as QString::toDouble takes it after
// trimming; infinities, NaN and values out of the double range are refused.
// Plain decimal text takes the fast path; anything else (a leading "+",
// subnormals, overflow, non-ASCII digits) is left to QString itself.
bool toDouble(std::string_view text, double& out)
{
    std::string scratch;
    text = trimmed(text, scratch);
    double value = 0.0;
    const char* const end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    bool ok = !text.empty() && parsed.ec == std::errc() && parsed.ptr == end
        && std::abs(value) < std::numeric_limits<double>::max();
    if (!ok) {
        value = toQString(text).toDouble(&ok);
        ok = ok && std::isfinite(value);
    }
    if (ok)
        out = value;
    return ok;
}

// ---------------------------------------------------------------------------
// Lines of the file, as a text stream in text mode gives them: decoded as
// UTF-8 unless a byte-order mark names another Unicode encoding, every CR
// removed, split at LF. A line longer than kMaxLineBytes keeps its first
// kMaxLineBytes bytes and the rest of it is skipped, so no input makes the
// buffer grow past a few chunks.
class DxfLineReader
{
public:
    explicit DxfLineReader(QFile& file)
        : m_file(file)
    {
        fill();
        const auto encoding = QStringConverter::encodingForData(QByteArrayView(m_buffer.data(),
            static_cast<qsizetype>(m_buffer.size())));
        if (!encoding || *encoding == QStringConverter::Utf8) {
            if (m_buffer.size() >= 3 && std::memcmp(m_buffer.data(), "\xEF\xBB\xBF", 3) == 0)
                m_position = 3;
            return;
        }
        // Other Unicode encodings are turned into UTF-8 chunk by chunk; the
        // decoder drops the byte-order mark and keeps state across chunks.
        m_decoder.emplace(*encoding);
        std::string raw;
        raw.swap(m_buffer);
        appendDecoded(raw);
    }

    // The next line, valid until the next call; false at the end of the file.
    bool next(std::string_view& line)
    {
        for (;;) {
            const char* const start = m_buffer.data() + m_position;
            const std::size_t available = m_buffer.size() - m_position;
            const void* newline = std::memchr(start, '\n', available);
            if (newline != nullptr) {
                const auto length = static_cast<std::size_t>(static_cast<const char*>(newline) - start);
                m_position += length + 1;
                return finish(std::string_view(start, length), line);
            }
            if (m_atEnd) {
                if (available == 0)
                    return false;
                m_position = m_buffer.size();
                return finish(std::string_view(start, available), line);
            }
            if (available > static_cast<std::size_t>(GisLayerDXF::kMaxLineBytes)) {
                m_long.assign(start, static_cast<std::size_t>(GisLayerDXF::kMaxLineBytes));
                skipRestOfLine();
                return finish(m_long, line);
            }
            m_buffer.erase(0, m_position);
            m_position = 0;
            fill();
        }
    }

private:
    // Removes CR characters, as text mode does, and applies the length cap.
    bool finish(std::string_view text, std::string_view& line)
    {
        if (text.size() > static_cast<std::size_t>(GisLayerDXF::kMaxLineBytes))
            text = text.substr(0, static_cast<std::size_t>(GisLayerDXF::kMaxLineBytes));
        const auto cr = text.find('\r');
        if (cr == std::string_view::npos) {
            line = text;
        } else if (cr + 1 == text.size()) {
            line = text.substr(0, cr);
        } else {
            m_scratch.clear();
            for (const char c : text) {
                if (c != '\r')
                    m_scratch.push_back(c);
            }
            line = m_scratch;
        }
        return true;
    }

    void skipRestOfLine()
    {
        for (;;) {
            const char* const start = m_buffer.data() + m_position;
            const void* newline = std::memchr(start, '\n', m_buffer.size() - m_position);
            if (newline != nullptr) {
                m_position = static_cast<std::size_t>(static_cast<const char*>(newline) - m_buffer.data()) + 1;
                return;
            }
            m_buffer.clear();
            m_position = 0;
            if (m_atEnd)
                return;
            fill();
        }
    }

    // Appends the next chunk of the file; a read error ends the input like
    // the end of the file does.
    void fill()
    {
        std::string& target = m_decoder ? m_raw : m_buffer;
        // A small file gets a small buffer. When the size says nothing is
        // left (a file that grew since, or one that reports no size), a
        // short read still finds out.
        const qint64 available = m_file.bytesAvailable();
        const qint64 want = available > 0 ? std::min(available, kReadChunkBytes) : qint64(4096);
        const std::size_t old = target.size();
        target.resize(old + static_cast<std::size_t>(want));
        const qint64 got = m_file.read(target.data() + old, want);
        target.resize(old + static_cast<std::size_t>(std::max<qint64>(got, 0)));
        if (got <= 0)
            m_atEnd = true;
        if (m_decoder) {
            std::string raw;
            raw.swap(m_raw);
            appendDecoded(raw);
        }
    }

    void appendDecoded(const std::string& raw)
    {
        QString text = m_decoder->decode(QByteArrayView(raw.data(), static_cast<qsizetype>(raw.size())));
        text.remove(QLatin1Char('\r'));
        const QByteArray utf8 = text.toUtf8();
        m_buffer.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    }

    QFile& m_file;
    std::optional<QStringDecoder> m_decoder;
    std::string m_raw;
    std::string m_buffer;
    std::size_t m_position = 0;
    bool m_atEnd = false;
    std::string m_long;
    std::string m_scratch;
};

// One group pair: the group code and the trimmed value line. The value is a
// view valid until the next group is read.
struct DxfGroup
{
    int code = 0;
    std::string_view value;
};

// The file as a sequence of groups. A code line that is not a 32-bit integer
// drops its pair; a last code line without a value line is dropped.
class DxfGroupReader
{
public:
    explicit DxfGroupReader(QFile& file)
        : m_lines(file)
    {
    }

    bool next(DxfGroup& group)
    {
        std::string_view codeLine;
        std::string_view valueLine;
        while (m_lines.next(codeLine)) {
            int code = 0;
            const bool parsed = toInt32(codeLine, code);
            if (!m_lines.next(valueLine))
                return false;
            if (parsed) {
                group.code = code;
                group.value = trimmed(valueLine, m_scratch);
                return true;
            }
        }
        return false;
    }

private:
    DxfLineReader m_lines;
    std::string m_scratch;
};

// The groups of one entity after its code-0 group, copied out of the line
// buffer. Reused from entity to entity, so its storage is allocated once.
class DxfEntity
{
public:
    void clear()
    {
        m_groups.clear();
        m_text.clear();
    }

    void append(const DxfGroup& group)
    {
        m_groups.push_back({ group.code, m_text.size(), group.value.size() });
        m_text.append(group.value);
    }

    std::size_t size() const { return m_groups.size(); }
    int code(std::size_t index) const { return m_groups[index].code; }
    std::string_view value(std::size_t index) const
    {
        return std::string_view(m_text).substr(m_groups[index].offset, m_groups[index].length);
    }

    // The value of the first group with the code, if any.
    std::optional<std::string_view> first(int code) const
    {
        for (std::size_t i = 0; i < m_groups.size(); ++i) {
            if (m_groups[i].code == code)
                return value(i);
        }
        return std::nullopt;
    }

    // The first group with the code, read as a number; nothing when missing or
    // not a number.
    std::optional<double> firstNumber(int code) const
    {
        double number = 0.0;
        const auto text = first(code);
        if (text && toDouble(*text, number))
            return number;
        return std::nullopt;
    }

private:
    struct Entry
    {
        int code;
        std::size_t offset;
        std::size_t length;
    };
    std::vector<Entry> m_groups;
    std::string m_text;
};

// Reads the groups after an entity's code-0 group up to, not including, the
// next group with code 0, which is left in group (false at the end of input).
bool collectUntilEntityBoundary(DxfGroupReader& reader, DxfGroup& group, DxfEntity* entity)
{
    if (entity != nullptr)
        entity->clear();
    while (reader.next(group)) {
        if (group.code == 0)
            return true;
        if (entity != nullptr)
            entity->append(group);
    }
    return false;
}

// ---------------------------------------------------------------------------
// Geometry.

// Equal under Qt's fuzzy comparison of 1 + value, coordinate by coordinate.
bool samePoint(const GisShapePoint& a, const GisShapePoint& b)
{
    return qFuzzyCompare(1.0 + a.x(), 1.0 + b.x()) && qFuzzyCompare(1.0 + a.y(), 1.0 + b.y());
}

bool isFinitePoint(const GisShapePoint& point)
{
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

// An angle in degrees reduced to (-360, 360). fmod is exact, so the reduced
// angle names the same direction; huge file angles keep their precision and
// never overflow in the sums below.
double reducedAngle(double degrees)
{
    return std::fmod(degrees, 360.0);
}

// (segments + 1) points on the circle from start to end, counter-clockwise in
// degrees; when start is past end the arc runs on through 360 (an arc from 350
// to 10 spans 20 degrees). Empty for a radius of 0 or less, and when a point
// would not be finite (a centre and radius near the limit of doubles).
QList<GisShapePoint> arcPoints(double cx, double cy, double r, double start, double end, int segments)
{
    QList<GisShapePoint> points;
    if (!(r > 0.0))
        return points;
    double sweep = end - start;
    if (start > end || !std::isfinite(sweep)) {
        // Adding 360 to end until it is not less than start, in closed form:
        // the sweep is what start − end lacks of a whole number of turns.
        // Also taken when end − start is beyond the range of doubles.
        double rest = std::fmod(reducedAngle(start) - reducedAngle(end), 360.0);
        if (rest < 0.0)
            rest += 360.0;
        sweep = rest == 0.0 ? 0.0 : 360.0 - rest;
    }
    const double base = reducedAngle(start);
    constexpr double kRadiansPerDegree = 0.017453292519943295;
    points.reserve(segments + 2); // room for the point that may close a ring
    for (int i = 0; i <= segments; ++i) {
        const double angle = (base + sweep * i / segments) * kRadiansPerDegree;
        GisShapePoint point(cx + r * std::cos(angle), cy + r * std::sin(angle));
        if (!isFinitePoint(point))
            return {};
        points.append(point);
    }
    return points;
}

// A closed path of more than two points becomes a one-ring polygon (closed by
// its first point unless the last already equals it); any other path of two
// or more points a one-part polyline; a shorter one nothing.
std::unique_ptr<GisShape> shapeFromPath(QList<GisShapePoint> points, bool closed)
{
    if (points.size() < 2)
        return nullptr;
    if (closed && points.size() > 2) {
        if (!samePoint(points.constFirst(), points.constLast()))
            points.append(points.constFirst());
        auto polygon = std::make_unique<GisShapePolygon>();
        polygon->parts().append(std::move(points));
        return polygon;
    }
    auto polyline = std::make_unique<GisShapePolyline>();
    polyline->parts().append(std::move(points));
    return polyline;
}

// Closed flag of LWPOLYLINE and POLYLINE: bit 0 of the first group 70 that is
// an integer.
bool closedFlag(const DxfEntity& entity)
{
    for (std::size_t i = 0; i < entity.size(); ++i) {
        int flags = 0;
        if (entity.code(i) == 70 && toInt32(entity.value(i), flags))
            return (flags & 1) != 0;
    }
    return false;
}

// Vertices from 10/20 pairs: a group 10 holds x until a group 20 gives y. A
// 10 that is not a number, or a 20 that is not, drops the pending x; a 20
// without a pending x is ignored. Reads from index on until the end or until
// the list holds limit points; returns the index of the first group not read.
std::size_t readPairs(const DxfEntity& entity, std::size_t index, qsizetype limit, QList<GisShapePoint>& points)
{
    std::optional<double> x;
    for (; index < entity.size() && points.size() < limit; ++index) {
        const int code = entity.code(index);
        double value = 0.0;
        if (code == 10) {
            x.reset();
            if (toDouble(entity.value(index), value))
                x = value;
        } else if (code == 20 && x) {
            if (toDouble(entity.value(index), value))
                points.append(GisShapePoint(*x, value));
            x.reset();
        }
    }
    return index;
}

std::unique_ptr<GisShape> pointShape(const DxfEntity& entity)
{
    const auto x = entity.firstNumber(10);
    const auto y = entity.firstNumber(20);
    if (!x || !y)
        return nullptr;
    return std::make_unique<GisShapePoint>(*x, *y);
}

std::unique_ptr<GisShape> lineShape(const DxfEntity& entity)
{
    const auto x1 = entity.firstNumber(10);
    const auto y1 = entity.firstNumber(20);
    const auto x2 = entity.firstNumber(11);
    const auto y2 = entity.firstNumber(21);
    if (!x1 || !y1 || !x2 || !y2)
        return nullptr;
    return shapeFromPath({ GisShapePoint(*x1, *y1), GisShapePoint(*x2, *y2) }, false);
}

std::unique_ptr<GisShape> circleShape(const DxfEntity& entity)
{
    const auto cx = entity.firstNumber(10);
    const auto cy = entity.firstNumber(20);
    const auto r = entity.firstNumber(40);
    if (!cx || !cy || !r)
        return nullptr;
    return shapeFromPath(arcPoints(*cx, *cy, *r, 0.0, 360.0, kCircleSegments), true);
}

std::unique_ptr<GisShape> arcShape(const DxfEntity& entity)
{
    const auto cx = entity.firstNumber(10);
    const auto cy = entity.firstNumber(20);
    const auto r = entity.firstNumber(40);
    const auto start = entity.firstNumber(50);
    const auto end = entity.firstNumber(51);
    if (!cx || !cy || !r || !start || !end)
        return nullptr;
    return shapeFromPath(arcPoints(*cx, *cy, *r, *start, *end, kArcSegments), false);
}

std::unique_ptr<GisShape> lwPolylineShape(const DxfEntity& entity)
{
    // Room for every group 10 and a closing point, so the list is allocated
    // once.
    qsizetype xs = 0;
    for (std::size_t i = 0; i < entity.size(); ++i)
        xs += entity.code(i) == 10 ? 1 : 0;
    QList<GisShapePoint> points;
    points.reserve(xs + 1);
    readPairs(entity, 0, std::numeric_limits<qsizetype>::max(), points);
    return shapeFromPath(std::move(points), closedFlag(entity));
}

// One ring per boundary whose group 93 announces more than two vertices. The
// announced count only bounds the ring: room is reserved for no more points
// than the remaining groups can hold.
std::unique_ptr<GisShape> hatchShape(const DxfEntity& entity)
{
    auto polygon = std::make_unique<GisShapePolygon>();
    std::size_t index = 0;
    while (index < entity.size()) {
        int count = 0;
        if (entity.code(index) != 93 || !toInt32(entity.value(index), count) || count <= 2) {
            ++index;
            continue;
        }
        const std::size_t pairsLeft = (entity.size() - index - 1) / 2;
        QList<GisShapePoint> ring;
        ring.reserve(static_cast<qsizetype>(std::min<std::size_t>(static_cast<std::size_t>(count), pairsLeft)) + 1);
        index = readPairs(entity, index + 1, count, ring);
        if (ring.size() > 2) {
            if (!samePoint(ring.constFirst(), ring.constLast()))
                ring.append(ring.constFirst());
            polygon->parts().append(std::move(ring));
        }
    }
    if (polygon->parts().isEmpty())
        return nullptr;
    return polygon;
}

// ---------------------------------------------------------------------------
// Attributes.

// Shares one QString among all shapes with the same value (layer names, entity
// types), so a drawing of a million entities on a few layers holds a few
// strings. Bounded: past kMaxEntries distinct values, new ones are not kept.
class DxfStringPool
{
public:
    QString get(std::string_view text)
    {
        const auto found = m_pool.find(std::string(text));
        if (found != m_pool.end())
            return found->second;
        QString value = toQString(text);
        if (m_pool.size() < kMaxEntries)
            m_pool.emplace(std::string(text), value);
        return value;
    }

private:
    static constexpr std::size_t kMaxEntries = 4096;
    std::unordered_map<std::string, QString> m_pool;
};

struct DxfAttributeNames
{
    QString entity = QStringLiteral("entity");
    QString layer = QStringLiteral("layer");
    QString handle = QStringLiteral("handle");
    QString text = QStringLiteral("text");
    QString pattern = QStringLiteral("pattern");
};

// "entity" always; "layer" (group 8), "handle" (group 5), "text" (group 1 of
// TEXT and MTEXT) and "pattern" (group 2 of HATCH) from the first group of
// their code when it is not blank. Values are already trimmed.
void applyAttributes(GisShape& shape, const std::string& type, const DxfEntity& entity, DxfStringPool& pool)
{
    static const DxfAttributeNames names;
    auto& attributes = shape.attributes();
    attributes.insert(names.entity, pool.get(type));
    const auto add = [&](const QString& name, int code, bool pooled) {
        const auto value = entity.first(code);
        if (value && !value->empty())
            attributes.insert(name, pooled ? pool.get(*value) : toQString(*value));
    };
    add(names.layer, 8, true);
    add(names.handle, 5, false);
    if (type == "TEXT" || type == "MTEXT")
        add(names.text, 1, false);
    if (type == "HATCH")
        add(names.pattern, 2, true);
}

// ---------------------------------------------------------------------------
// The walk.

// Moves the reader past the first code-0 "SECTION" group directly followed by
// a code-2 "ENTITIES" group (both in any case); false when there is none.
bool findEntitiesSection(DxfGroupReader& reader)
{
    DxfGroup group;
    bool have = reader.next(group);
    while (have) {
        if (group.code == 0 && equalsIgnoringCase(group.value, "SECTION")) {
            if (!reader.next(group))
                return false;
            if (group.code == 2 && equalsIgnoringCase(group.value, "ENTITIES"))
                return true;
            continue; // this group may itself start a section
        }
        have = reader.next(group);
    }
    return false;
}

// The VERTEX entities after a POLYLINE header, up to and including SEQEND.
// Another entity ends the polyline without being consumed; it is left in
// group. Returns false at the end of input.
bool readPolylineVertices(DxfGroupReader& reader, DxfGroup& group, QList<GisShapePoint>& points)
{
    DxfEntity vertex;
    while (group.code == 0) {
        const std::string type = upperCased(group.value);
        if (type == "VERTEX") {
            const bool more = collectUntilEntityBoundary(reader, group, &vertex);
            const auto x = vertex.firstNumber(10);
            const auto y = vertex.firstNumber(20);
            if (x && y)
                points.append(GisShapePoint(*x, *y));
            if (!more)
                return false;
        } else if (type == "SEQEND") {
            return collectUntilEntityBoundary(reader, group, nullptr);
        } else {
            return true;
        }
    }
    return true;
}

class DxfEntityWalker
{
public:
    DxfEntityWalker(DxfGroupReader& reader, GisLayerDXF& layer)
        : m_reader(reader)
        , m_layer(layer)
    {
    }

    void run()
    {
        DxfGroup group;
        bool have = m_reader.next(group);
        while (have) {
            if (group.code != 0) {
                have = m_reader.next(group);
                continue;
            }
            const std::string type = upperCased(group.value);
            if (type == "ENDSEC")
                return;
            if (type == "POLYLINE") {
                have = readPolyline(group);
                continue;
            }
            const auto build = builderFor(type);
            have = collectUntilEntityBoundary(m_reader, group, build ? &m_entity : nullptr);
            if (build)
                add(build(m_entity), type, m_entity);
        }
    }

private:
    using Builder = std::unique_ptr<GisShape> (*)(const DxfEntity&);

    static Builder builderFor(const std::string& type)
    {
        if (type == "POINT" || type == "TEXT" || type == "MTEXT")
            return pointShape;
        if (type == "LINE")
            return lineShape;
        if (type == "CIRCLE")
            return circleShape;
        if (type == "ARC")
            return arcShape;
        if (type == "LWPOLYLINE")
            return lwPolylineShape;
        if (type == "HATCH")
            return hatchShape;
        return nullptr;
    }

    // The header groups, then the vertices; attributes come from the header.
    bool readPolyline(DxfGroup& group)
    {
        bool have = collectUntilEntityBoundary(m_reader, group, &m_entity);
        QList<GisShapePoint> points;
        if (have)
            have = readPolylineVertices(m_reader, group, points);
        add(shapeFromPath(std::move(points), closedFlag(m_entity)), "POLYLINE", m_entity);
        return have;
    }

    void add(std::unique_ptr<GisShape> shape, const std::string& type, const DxfEntity& entity)
    {
        if (!shape)
            return;
        applyAttributes(*shape, type, entity, m_pool);
        m_layer.addShape(std::move(shape));
    }

    DxfGroupReader& m_reader;
    GisLayerDXF& m_layer;
    DxfEntity m_entity;
    DxfStringPool m_pool;
};

void addAttributeDefinitions(GisLayerDXF& layer)
{
    const std::pair<const char*, int> fields[] = {
        { "entity", 32 }, { "layer", 128 }, { "handle", 32 }, { "text", 255 }, { "pattern", 64 }
    };
    for (const auto& [name, length] : fields)
        layer.addAttributeDefinition(
            GisAttributeDefinition { QString::fromLatin1(name), GisAttributeType::String, length, 0 });
}

std::runtime_error failure(const char* text, const QString& path)
{
    return std::runtime_error(QString::fromLatin1(text).arg(path).toStdString());
}

// Whether the two paths name one file: the same canonical path (symbolic
// links, "." and ".." resolved) or the same device and inode (hard links).
// Paths that do not exist are compared in their cleaned absolute form.
bool isSameFile(const QString& a, const QString& b)
{
    const QFileInfo infoA(a);
    const QFileInfo infoB(b);
    if (infoA.absoluteFilePath() == infoB.absoluteFilePath())
        return true;
    if (!infoA.exists() || !infoB.exists())
        return false;
    if (infoA.canonicalFilePath() == infoB.canonicalFilePath())
        return true;
    struct stat statA {};
    struct stat statB {};
    return ::stat(QFile::encodeName(a).constData(), &statA) == 0
        && ::stat(QFile::encodeName(b).constData(), &statB) == 0 && statA.st_dev == statB.st_dev
        && statA.st_ino == statB.st_ino;
}

} // namespace

GisLayerDXF::GisLayerDXF(const QString& path)
    : GisLayerVector(path)
{
    setName(QFileInfo(path).completeBaseName());
}

GisLayerDXF::~GisLayerDXF() = default;

bool GisLayerDXF::canEdit() const
{
    return false;
}

void GisLayerDXF::open()
{
    resetVectorLayerState();
    addAttributeDefinitions(*this);

    QFile file(path());
    // Only regular files: a device or a pipe could feed lines forever.
    if (!QFileInfo(path()).isFile() || !file.open(QIODevice::ReadOnly))
        throw failure("Cannot open DXF file: %1", path());
    try {
        DxfGroupReader reader(file);
        if (findEntitiesSection(reader))
            DxfEntityWalker(reader, *this).run();
    } catch (...) {
        clearShapes();
        throw;
    }
    if (count() == 0)
        throw failure("DXF file has no supported drawable entities: %1", path());
    setIsOpen(true);
    clearContentDirty();
}

void GisLayerDXF::close()
{
    resetVectorLayerState();
}

void GisLayerDXF::saveAs(const QString& target, const std::function<void(int)>& progress) const
{
    if (progress)
        progress(0);
    if (!isSameFile(path(), target)) {
        QFile source(path());
        QSaveFile copy(target);
        if (!QFileInfo(path()).isFile() || !source.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly))
            throw failure("Cannot copy DXF file: %1", target);
        QByteArray chunk(static_cast<qsizetype>(kReadChunkBytes), Qt::Uninitialized);
        for (;;) {
            const qint64 got = source.read(chunk.data(), chunk.size());
            if (got < 0 || (got > 0 && copy.write(chunk.constData(), got) != got)) {
                copy.cancelWriting();
                break;
            }
            if (got == 0)
                break;
        }
        // Renames the finished copy over the target; false after a cancel.
        if (!copy.commit())
            throw failure("Cannot copy DXF file: %1", target);
    }
    if (progress)
        progress(100);
}

void GisLayerDXF::saveAs(const QString& target) const
{
    saveAs(target, {});
}

void GisLayerDXF::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(kLogChannel, path);
}

void GisLayerDXF::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(kLogChannel, enabled);
}

} // namespace Quillmere::Formats::Vector::Dxf

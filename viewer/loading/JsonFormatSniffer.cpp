/*
 * Tells which JSON-based format a document uses: TopoJSON, JSON-FG, ESRIJSON or, when nothing else
 * matches, GeoJSON. A complete text goes through Qt's JSON parser, a cut-off beginning through a
 * hand-written scanner; both fill the same facts, and one ordered list of tests turns these into a
 * name. For files, at most a prefix is read, and the answer is remembered with the file's size,
 * modification time and prefix length. The memo is shared between threads under a mutex that is
 * not held while a file is read. Broken text gives GeoJSON rather than an error.
 */
#include "viewer/loading/JsonFormatSniffer.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace Quillmere::Viewer::Loading {

namespace {

// What the decision looks at: the top-level object's member names, its
// "type" text and "conformsTo" texts, and the first feature's member names
// and its geometry's.
struct JsonFacts
{
    bool isObject = false;
    QSet<QString> members;
    QString type;
    QStringList conformsTo;
    bool featuresNonEmptyArray = false;
    QSet<QString> firstFeatureMembers;
    QSet<QString> firstGeometryMembers;
};

bool hasAny(const QSet<QString>& set, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (set.contains(QLatin1String(name)))
            return true;
    }
    return false;
}

// The first matching test wins, so the order matters. JSON-FG comes before the GeoJSON types
// because a document can carry both signs: "type" "FeatureCollection" with "featureType" gives
// JSON-FG. The ESRIJSON tests come after them, so a FeatureCollection that also has "fields" stays
// GeoJSON.
QString decide(const JsonFacts& facts)
{
    const QString geoJson = QStringLiteral("GeoJSON");
    if (!facts.isObject)
        return geoJson;
    if (facts.type.compare(QLatin1String("Topology"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("TopoJSON");
    for (const QString& entry : facts.conformsTo) {
        if (entry.contains(QLatin1String("json-fg"), Qt::CaseInsensitive)
            || entry.contains(QLatin1String("ogc-json-fg"), Qt::CaseInsensitive))
            return QStringLiteral("JSON-FG");
    }
    if (hasAny(facts.members,
            { "featureType", "coordRefSys", "xy_coordinate_resolution_place", "z_coordinate_resolution_place" }))
        return QStringLiteral("JSON-FG");
    if (facts.featuresNonEmptyArray && hasAny(facts.firstFeatureMembers, { "place", "time" }))
        return QStringLiteral("JSON-FG");
    for (const char* type : { "FeatureCollection", "Feature", "GeometryCollection" }) {
        if (facts.type.compare(QLatin1String(type), Qt::CaseInsensitive) == 0)
            return geoJson;
    }
    if (facts.members.contains(QLatin1String("features"))
        && hasAny(facts.members, { "geometryType", "spatialReference", "fields", "objectIdFieldName" }))
        return QStringLiteral("ESRIJSON");
    if (facts.featuresNonEmptyArray && hasAny(facts.firstGeometryMembers, { "x", "paths", "rings", "points" }))
        return QStringLiteral("ESRIJSON");
    return geoJson;
}

QSet<QString> keysOf(const QJsonObject& object)
{
    const QStringList keys = object.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// A parse error or a root that is not an object returns the default facts. Values of an unexpected
// kind read as empty text, array or object, so they need no separate checks.
JsonFacts factsFromDocument(const QByteArray& bytes)
{
    JsonFacts facts;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return facts;
    const QJsonObject root = document.object();
    facts.isObject = true;
    facts.members = keysOf(root);
    facts.type = root.value(QLatin1String("type")).toString();
    for (const QJsonValue& entry : root.value(QLatin1String("conformsTo")).toArray())
        facts.conformsTo.append(entry.toString());
    const QJsonArray features = root.value(QLatin1String("features")).toArray();
    if (!features.isEmpty()) {
        facts.featuresNonEmptyArray = true;
        const QJsonObject first = features.first().toObject();
        facts.firstFeatureMembers = keysOf(first);
        facts.firstGeometryMembers = keysOf(first.value(QLatin1String("geometry")).toObject());
    }
    return facts;
}

// A forward scanner over the beginning of a document that may stop anywhere.
// It checks the structure as it goes (brackets, separators, literals), so a
// broken document counts as not JSON; running out of text ends the scan with
// the facts gathered so far.
class PrefixScanner
{
public:
    // Thrown when the text runs out. The facts live in the caller's struct, so what was gathered
    // before the throw survives.
    struct Truncated
    {
    };
    // Thrown when the text cannot be JSON however it goes on; the caller then drops the facts
    // gathered so far.
    struct Malformed
    {
    };

    // Keeps pointers into bytes, so the array must outlive the scanner and stay unchanged.
    explicit PrefixScanner(const QByteArray& bytes)
        : m_data(bytes.constData())
        , m_end(bytes.constData() + bytes.size())
    {
    }

    void scanRoot(JsonFacts& facts)
    {
        skipSpace();
        if (peek() != '{')
            return;
        facts.isObject = true;
        ++m_data;
        scanMembers([&](const QString& name) {
            // Recorded before the value is read, so a prefix that ends inside the value still
            // counts the member: {"featureType": is enough for JSON-FG.
            facts.members.insert(name);
            if (name == QLatin1String("type")) {
                facts.type = readStringOrSkip();
            } else if (name == QLatin1String("conformsTo")) {
                // A repeated member replaces what the earlier one gave instead of adding to it;
                // "features" and "geometry" below do the same.
                facts.conformsTo.clear();
                if (peek() == '[')
                    scanElements([&](int) { facts.conformsTo.append(readStringOrSkip()); });
                else
                    skipValue();
            } else if (name == QLatin1String("features")) {
                facts.featuresNonEmptyArray = false;
                facts.firstFeatureMembers.clear();
                facts.firstGeometryMembers.clear();
                if (peek() == '[')
                    scanElements([&](int index) {
                        if (index == 0) {
                            facts.featuresNonEmptyArray = true;
                            scanFeature(facts);
                        } else {
                            skipValue();
                        }
                    });
                else
                    skipValue();
            } else {
                skipValue();
            }
        });
    }

    // After the root object only white space may follow.
    void expectEnd()
    {
        skipSpace();
        if (m_data != m_end)
            throw Malformed {};
    }

private:
    void scanFeature(JsonFacts& facts)
    {
        if (peek() != '{') {
            skipValue();
            return;
        }
        ++m_data;
        scanMembers([&](const QString& name) {
            facts.firstFeatureMembers.insert(name);
            if (name == QLatin1String("geometry")) {
                facts.firstGeometryMembers.clear();
                if (peek() == '{') {
                    ++m_data;
                    scanMembers([&](const QString& member) {
                        facts.firstGeometryMembers.insert(member);
                        skipValue();
                    });
                } else {
                    skipValue();
                }
            } else {
                skipValue();
            }
        });
    }

    // Past the opening brace: calls onMember with the cursor at each value,
    // which it must consume; ends past the closing brace.
    template <typename OnMember>
    void scanMembers(OnMember onMember)
    {
        skipSpace();
        if (peek() == '}') {
            ++m_data;
            return;
        }
        for (;;) {
            skipSpace();
            if (peek() != '"')
                throw Malformed {};
            const QString name = readString();
            skipSpace();
            if (take() != ':')
                throw Malformed {};
            skipSpace();
            onMember(name);
            skipSpace();
            const char next = take();
            if (next == '}')
                return;
            if (next != ',')
                throw Malformed {};
        }
    }

    // At the opening bracket: calls onElement with each index and the cursor
    // at the element; ends past the closing bracket.
    template <typename OnElement>
    void scanElements(OnElement onElement)
    {
        ++m_data;
        skipSpace();
        if (peek() == ']') {
            ++m_data;
            return;
        }
        for (int index = 0;; ++index) {
            skipSpace();
            onElement(index);
            skipSpace();
            const char next = take();
            if (next == ']')
                return;
            if (next != ',')
                throw Malformed {};
        }
    }

    // Skips one value of any depth with a stack of open brackets.
    void skipValue()
    {
        // An explicit stack instead of recursion keeps deep nesting from using up the call stack.
        // expectValue tells whether a value or a separator comes next: for [1,{"a":2}] the stack
        // grows to [ and then to [{, and the value ends when the last ] empties it.
        std::vector<char> open;
        bool expectValue = true;
        for (;;) {
            skipSpace();
            const char c = peek();
            if (expectValue) {
                if (c == '{' || c == '[') {
                    ++m_data;
                    open.push_back(c);
                    skipSpace();
                    const char closing = c == '{' ? '}' : ']';
                    // An empty container is closed here, because the loop would otherwise demand a
                    // value before the closing bracket.
                    if (peek() == closing) {
                        ++m_data;
                        open.pop_back();
                        expectValue = false;
                    } else if (c == '{') {
                        skipKey();
                    }
                    if (open.empty() && !expectValue)
                        return;
                    continue;
                }
                if (c == '"')
                    skipString();
                else
                    skipScalar();
                expectValue = false;
                if (open.empty())
                    return;
                continue;
            }
            // A separator is due, and open holds at least one bracket, since a finished value with
            // an empty stack has already returned. That makes open.back() valid below.
            ++m_data;
            if (c == ',') {
                expectValue = true;
                if (open.back() == '{')
                    skipKey();
            } else if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '[')) {
                open.pop_back();
                if (open.empty())
                    return;
            } else {
                throw Malformed {};
            }
        }
    }

    void skipKey()
    {
        skipSpace();
        if (peek() != '"')
            throw Malformed {};
        skipString();
        skipSpace();
        if (take() != ':')
            throw Malformed {};
    }

    void skipScalar()
    {
        const char c = peek();
        if (c == 't')
            expectWord("true");
        else if (c == 'f')
            expectWord("false");
        else if (c == 'n')
            expectWord("null");
        else if (c == '-' || (c >= '0' && c <= '9')) {
            while (m_data != m_end
                && ((*m_data >= '0' && *m_data <= '9') || *m_data == '-' || *m_data == '+' || *m_data == '.'
                    || *m_data == 'e' || *m_data == 'E'))
                ++m_data;
            // A number touching the end may go on beyond the cut. Inside the root object something
            // must follow every number, so reaching the end here means the text was cut.
            if (m_data == m_end)
                throw Truncated {};
        } else {
            throw Malformed {};
        }
    }

    void expectWord(const char* word)
    {
        // take() reports the end of the text first, so a cut literal such as tru counts as
        // truncated, while trux is malformed.
        for (; *word != '\0'; ++word) {
            if (take() != *word)
                throw Malformed {};
        }
    }

    void skipString()
    {
        ++m_data;
        for (;;) {
            const char c = take();
            if (c == '"')
                return;
            // The character after a backslash is taken unseen, so an escaped quote does not end
            // the string. The cast below keeps UTF-8 bytes from 0x80 up from turning negative
            // where char is signed and passing for control characters.
            if (c == '\\')
                take();
            else if (static_cast<unsigned char>(c) < 0x20)
                throw Malformed {};
        }
    }

    // The text of a string value; any other value is skipped and gives an
    // empty text, as a document's toString() would.
    QString readStringOrSkip()
    {
        if (peek() == '"')
            return readString();
        skipValue();
        return {};
    }

    // A string's text with its escapes resolved.
    QString readString()
    {
        const char* start = ++m_data;
        bool escaped = false;
        for (;;) {
            const char c = take();
            if (c == '"')
                break;
            if (c == '\\') {
                escaped = true;
                take();
            } else if (static_cast<unsigned char>(c) < 0x20) {
                throw Malformed {};
            }
        }
        // start lies after the opening quote and the cursor now after the closing one. For "ab"
        // they are 3 apart, so raw takes 4 bytes with both quotes and the plain text below takes
        // 2.
        const QByteArray raw(start - 1, m_data - start + 1);
        if (!escaped)
            return QString::fromUtf8(start, m_data - start - 1);
        // The parser of the document resolves escapes.
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + raw + "]");
        // The brackets are added because fromJson accepts only an object or array at the top. A
        // bad escape makes it fail, which counts as malformed.
        if (!wrapped.isArray())
            throw Malformed {};
        return wrapped.array().first().toString();
    }

    void skipSpace()
    {
        while (m_data != m_end && (*m_data == ' ' || *m_data == '\t' || *m_data == '\n' || *m_data == '\r'))
            ++m_data;
    }

    char peek() const
    {
        if (m_data == m_end)
            throw Truncated {};
        return *m_data;
    }

    char take()
    {
        const char c = peek();
        ++m_data;
        return c;
    }

    const char* m_data;
    const char* m_end;
};

JsonFacts factsFromPrefix(const QByteArray& bytes)
{
    JsonFacts facts;
    PrefixScanner scanner(bytes);
    try {
        scanner.scanRoot(facts);
        if (facts.isObject)
            scanner.expectEnd();
    } catch (const PrefixScanner::Truncated&) {
        // Decided from what the prefix holds.
    } catch (const PrefixScanner::Malformed&) {
        // Facts gathered before the error are discarded, so broken text gives GeoJSON, as it does
        // when a complete document fails to parse.
        return {};
    }
    return facts;
}

// With the mark left in place, the scanner would take its first byte for a root that is not an
// object.
QByteArray withoutByteOrderMark(const QByteArray& bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
}

// One remembered answer. It holds only while size, time and prefix length all match, as a longer
// prefix may show members that a shorter one cut off.
struct MemoEntry
{
    qint64 size = -1;
    qint64 modifiedMs = 0;
    qint64 prefixBytes = 0;
    QString name;
};

// Enough for the files of a session; forgotten all at once when full.
constexpr qsizetype kMaxMemoEntries = 1024;

// Guards memo(); hold it while using the returned reference or an iterator into it.
std::mutex memoMutex;
QHash<QString, MemoEntry>& memo()
{
    static QHash<QString, MemoEntry> entries;
    return entries;
}
std::atomic<qint64> fileReadCount { 0 };

} // namespace

QString JsonFormatSniffer::formatNameForBytes(const QByteArray& bytes, bool complete)
{
    const QByteArray text = withoutByteOrderMark(bytes);
    // The flag changes the result for unfinished text: {"type":"Topology" without its closing
    // brace gives TopoJSON as a prefix, but fails to parse and gives GeoJSON as a complete
    // document.
    return decide(complete ? factsFromDocument(text) : factsFromPrefix(text));
}

QString JsonFormatSniffer::formatNameForFile(const QString& path, qint64 prefixBytes)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("GeoJSON");
    const QString key = info.absoluteFilePath();
    // Size and time are taken before the read. If the file changes in between, the entry keeps the
    // old values, and a later call that sees new ones reads again.
    const qint64 size = info.size();
    const qint64 modifiedMs = info.lastModified().toMSecsSinceEpoch();
    {
        std::lock_guard lock(memoMutex);
        const auto found = memo().constFind(key);
        if (found != memo().constEnd() && found->size == size && found->modifiedMs == modifiedMs
            && found->prefixBytes == prefixBytes)
            return found->name;
    }

    // The lock is released by now, so two threads may both read the same new file; the later
    // insert replaces the earlier one.
    QFile file(path);
    // A failed open is not remembered, so a later call tries again.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("GeoJSON");
    ++fileReadCount;
    const QByteArray bytes = file.read(std::max<qint64>(prefixBytes, 0));
    // True when the prefix covered the whole file, for example 500 bytes with a prefixBytes of
    // 4096.
    const bool complete = file.atEnd();
    file.close();
    const QString name = formatNameForBytes(bytes, complete);

    std::lock_guard lock(memoMutex);
    if (memo().size() >= kMaxMemoEntries)
        memo().clear();
    // A path has one entry: asking with another prefix length replaces it, so alternating lengths
    // read the file each time.
    memo().insert(key, MemoEntry { size, modifiedMs, prefixBytes, name });
    return name;
}

qint64 JsonFormatSniffer::fileReads()
{
    // Counts successful opens by all threads; answers from the memo do not raise it.
    return fileReadCount.load();
}

} // namespace Quillmere::Viewer::Loading

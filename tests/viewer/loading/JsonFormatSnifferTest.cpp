// Telling the JSON formats apart: the decision ladder as a table, run on the
// whole document and on the bounded prefix scan alike; decisions from a cut
// prefix; and the memory of answers per file.

#include "viewer/loading/JsonFormatSniffer.h"
#include "viewer/loading/LayerFormatRegistry.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace Quillmere::Tests {
namespace {

using Viewer::Loading::JsonFormatSniffer;
using Viewer::Loading::LayerFormatRegistry;

// One row of the ladder table: a label for failure traces, the JSON text, and the format name
// expected for it.
struct SniffCase
{
    const char* what;
    QByteArray text;
    const char* expected;
};

const std::vector<SniffCase>& sniffCases()
{
    // Rows that satisfy several rules fix their order: a topology type, in any case, beats
    // conformsTo, which beats a GeoJSON type, which beats the Esri markers. Near misses mark the
    // edges. A "time" member in the second feature does not count, since only the first is looked
    // at, and spatialReference without features stays GeoJSON. The "}" inside a string in the
    // rings row must not close an object. The broken rows name Topology yet expect GeoJSON, so
    // finding the type does not end the check.
    static const std::vector<SniffCase> cases {
        { "topology wins over JSON-FG and Esri members",
            R"({"type":"topology","conformsTo":["json-fg"],"features":[],"geometryType":"x"})", "TopoJSON" },
        { "conformsTo names JSON-FG before the GeoJSON type",
            R"({"type":"FeatureCollection","conformsTo":[3,"http://www.opengis.net/spec/OGC-JSON-FG/1.0"],"features":[]})",
            "JSON-FG" },
        { "conformsTo that is not an array", R"({"type":"FeatureCollection","conformsTo":"json-fg"})", "GeoJSON" },
        { "a JSON-FG top-level member", R"({"coordRefSys":"EPSG:4326","features":[]})", "JSON-FG" },
        { "first feature with place", R"({"type":"FeatureCollection","features":[{"place":null},{}]})",
            "JSON-FG" },
        { "only a later feature with time", R"({"type":"FeatureCollection","features":[{},{"time":1}]})",
            "GeoJSON" },
        { "GeoJSON types come before the Esri markers",
            R"({"type":"FeatureCollection","features":[],"geometryType":"esriGeometryPoint"})", "GeoJSON" },
        { "Esri markers without a type", R"({"geometryType":"esriGeometryPoint","features":[]})", "ESRIJSON" },
        { "Esri marker without features", R"({"spatialReference":{"wkid":4326}})", "GeoJSON" },
        { "Esri geometry of the first feature", R"({"features":[{"geometry":{"x":1,"y":2}}]})", "ESRIJSON" },
        { "Esri rings nested", R"({"features":[{"attributes":{"a":[1,{"b":"}"}]},"geometry":{"rings":[[[0,0]]]}}]})",
            "ESRIJSON" },
        { "a plain Feature", R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}})", "GeoJSON" },
        { "escaped member names", R"({"t\u0079pe":"Topology"})", "TopoJSON" },
        { "byte order mark", "\xEF\xBB\xBF{\"type\":\"Topology\"}", "TopoJSON" },
        { "top-level array", "[{\"type\":\"Topology\"}]", "GeoJSON" },
        { "empty", "", "GeoJSON" },
        { "comments are not JSON", "// roads\n{\"type\":\"Topology\"}", "GeoJSON" },
        { "broken object", "{\"type\":\"Topology\",}", "GeoJSON" },
        { "garbage after the object", "{\"type\":\"Topology\"} x", "GeoJSON" },
        { "unknown object", "{\"name\":\"x\"}", "GeoJSON" },
    };
    // The table is a function-local static, built on the first call, so the returned reference
    // stays valid for the rest of the run.
    return cases;
}

TEST(JsonFormatSniffer, LadderTableWholeDocumentAndPrefixScanAgree)
{
    for (const SniffCase& c : sniffCases()) {
        SCOPED_TRACE(c.what);
        // True declares the bytes a whole document, false a prefix that may have been cut.
        EXPECT_EQ(JsonFormatSniffer::formatNameForBytes(c.text, true), QLatin1String(c.expected));
        // These texts are complete even when passed as a prefix, so the scan has to reach the same
        // answer. That includes the x after the closing brace, which it must read on to find.
        EXPECT_EQ(JsonFormatSniffer::formatNameForBytes(c.text, false), QLatin1String(c.expected));
    }
}

// A file beyond the prefix is decided from what the prefix holds; members
// beyond it count as absent, and a prefix that tells nothing gives GeoJSON.
TEST(JsonFormatSniffer, CutPrefixDecidesFromTheMembersItHolds)
{
    // A cut is not an error, but bad syntax before it is. The first row keeps TopoJSON although
    // its array never closes, while the last has the same type without the comma after it and
    // falls back to GeoJSON. A member counts once its name and value have been read: "x":1 decides
    // for ESRIJSON even though the next name is cut, and a half-read "feat" is ignored.
    const struct
    {
        const char* what;
        QByteArray prefix;
        const char* expected;
    } cases[] = {
        { "type seen before the cut", R"({"type":"Topology","objects":{"a":[1,2,)", "TopoJSON" },
        { "first feature seen, cut in the second",
            R"({"features":[{"geometry":{"paths":[[[1,2]]]}},{"geometry":{"pa)", "ESRIJSON" },
        { "cut inside the first feature's geometry", R"({"features":[{"geometry":{"x":1,"y)", "ESRIJSON" },
        { "cut inside a member name", R"({"type":"FeatureCollection","feat)", "GeoJSON" },
        { "cut before anything decisive", R"({"features":[{"type":"Feature","properties":{"name":"ab)", "GeoJSON" },
        { "malformed before the cut", R"({"type":"Topology" "objects":{"a":[1,2,)", "GeoJSON" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the prefix mode is used, because a cut text is not a complete JSON document.
        EXPECT_EQ(JsonFormatSniffer::formatNameForBytes(c.prefix, false), QLatin1String(c.expected));
    }
}

// Replaces the file's content. The file is closed when the function returns, so the bytes are on
// hand for the next reader. It returns void because the ASSERT macros leave the function with a
// plain return.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file larger than the prefix is read only up to it: the decisive member
// sits before the cut, the rest is a large array.
TEST(JsonFormatSniffer, HugeFileIsDecidedFromItsPrefix)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("huge.json"));
    QByteArray text = R"({"type":"Topology","arcs":[)";
    const QByteArray arc = "[[102.5,0.5],[103.5,1.5]],";
    text.reserve(LayerFormatRegistry::kJsonSniffPrefixBytes + 2 * arc.size() + 64);
    // Running 1024 bytes past the prefix size puts the cut inside the arcs array, well after the
    // type member.
    while (text.size() < LayerFormatRegistry::kJsonSniffPrefixBytes + 1024)
        text += arc;
    // Each arc ends with a comma, so an empty array is needed as the last element to keep the
    // whole text valid JSON for the second check.
    text += "[]]}";
    writeFile(path, text);
    EXPECT_EQ(LayerFormatRegistry::formatNameForPath(path), QStringLiteral("TopoJSON"));
    // The whole document says the same.
    EXPECT_EQ(JsonFormatSniffer::formatNameForBytes(text, true), QStringLiteral("TopoJSON"));
}

TEST(JsonFormatSniffer, AnswersAreRememberedPerPathSizeAndModificationTime)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("data.json"));
    writeFile(path, R"({"type":"FeatureCollection","features":[]})");
    // The counter runs on across calls, so the test compares differences from this starting value
    // instead of absolute counts.
    const qint64 reads = JsonFormatSniffer::fileReads();
    EXPECT_EQ(JsonFormatSniffer::formatNameForFile(path, 1 << 20), QStringLiteral("GeoJSON"));
    EXPECT_EQ(JsonFormatSniffer::formatNameForFile(path, 1 << 20), QStringLiteral("GeoJSON"));
    // Two questions, one read: the second answer came from memory.
    EXPECT_EQ(JsonFormatSniffer::fileReads() - reads, 1);

    // Same size and time: the remembered answer stands.
    QFile file(path);
    // The time has to be taken before the rewrite below changes it.
    const QDateTime modified = QFileInfo(path).lastModified();
    // The padding makes "Topology" as long as "FeatureCollection", 17 characters, so the file size
    // stays the same.
    writeFile(path, R"({"type":"Topology         ","features":[]})");
    // ReadWrite without Truncate keeps the bytes just written, and the file must be open for its
    // time to be set.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(JsonFormatSniffer::formatNameForFile(path, 1 << 20), QStringLiteral("GeoJSON"));

    // A new size or time reads the file again.
    writeFile(path, R"({"type":"Topology"})");
    // The text shrinks from 42 to 19 bytes, so the size alone tells the files apart, even where
    // the clock is too coarse to show a new time.
    EXPECT_EQ(JsonFormatSniffer::formatNameForFile(path, 1 << 20), QStringLiteral("TopoJSON"));
    // Two reads in total also shows that the rewrite with equal size and time was answered without
    // opening the file.
    EXPECT_EQ(JsonFormatSniffer::fileReads() - reads, 2);
    // A file that does not exist gets the fallback name, not an empty one.
    EXPECT_EQ(JsonFormatSniffer::formatNameForFile(folder.filePath("missing.json"), 1 << 20),
        QStringLiteral("GeoJSON"));
}

} // namespace
} // namespace Quillmere::Tests

// The code-page file beside a shapefile and the canonical encoding names it
// resolves to.

#include "formats/gdal/TextEncodingResolver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Quillmere::Formats::Common::TextEncodingResolver;

// One row of the table: the raw bytes put in the code-page file and the exact, case-sensitive name
// they must resolve to.
struct CpgCase
{
    QByteArray content;
    const char* expected;
};

// Rows are independent, since each rewrites the file. Case shows which rule applied: a bare 1252
// gives Windows-1252, while windows-1252 stays lower case.
const CpgCase kCpgCases[] = {
    { "UTF-8\n", "UTF-8" },
    { "utf_8", "UTF-8" },
    { "utf8", "UTF-8" },
    { "65001", "UTF-8" },
    { "\xEF\xBB\xBFUTF-8", "UTF-8" }, // byte-order mark
    { "\"UTF-8\"", "UTF-8" },
    { "'latin_1'", "ISO-8859-1" },
    { "Latin1", "ISO-8859-1" },
    { "iso_8859_1", "ISO-8859-1" },
    { "ANSI", "System" },
    { "acp", "System" },
    { "SYSTEM", "System" },
    { "1252", "Windows-1252" },
    { "CP1251", "Windows-1251" },
    { "cp1251\r\n", "Windows-1251" },
    { "cp_1251", "cp_1251" }, // the key CP-1251 matches no rule
    { "Windows_1250", "windows-1250" },
    { "windows-1252", "windows-1252" },
    { "ANSI 1252", "ANSI 1252" },
    { "CP0", "CP0" },
    { "0", "0" },
    { "-5", "-5" },
    { "99999999999", "99999999999" }, // beyond 32 bits
    { "CP99999999999", "CP99999999999" },
    { "  Big5 ", "Big5" },
    { "KOI8_R", "KOI8_R" }, // unknown names keep case and underscores
    { "", "" },
    { " \n\t", "" },
};

// A failed open ends only this helper, not the calling test. Truncation keeps a shorter row from
// inheriting the tail of a longer one.
void writeCpg(const QString& path, const QByteArray& content)
{
    // Closed on return, so the bytes are flushed before the resolver reads them.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

TEST(TextEncodingResolver, CodePageFilesResolve)
{
    QTemporaryDir folder;
    for (const CpgCase& row : kCpgCases) {
        writeCpg(folder.filePath("layer.cpg"), row.content);
        EXPECT_EQ(TextEncodingResolver::resolveForShapefile(folder.filePath("layer.shp")).toStdString(),
            row.expected)
            << row.content.toHex().constData();
    }
    // Binary content is decoded as UTF-8 and comes back as an unknown name.
    const QByteArray binary("\x00\xFF\xFE\x01", 4);
    // The explicit length 4 keeps the leading zero byte, which would otherwise end the literal.
    writeCpg(folder.filePath("layer.cpg"), binary);
    EXPECT_EQ(TextEncodingResolver::resolveForShapefile(folder.filePath("layer.shp")),
        QString::fromUtf8(binary).trimmed());
}

TEST(TextEncodingResolver, NormalizeTrimsAndKeepsUnknownNames)
{
    EXPECT_EQ(TextEncodingResolver::normalizeEncodingName("  utf-8  "), "UTF-8");
    EXPECT_EQ(TextEncodingResolver::normalizeEncodingName(" Shift_JIS "), "Shift_JIS");
    // The prefix turns to lower case and the remainder to upper case, even when it is no number.
    EXPECT_EQ(TextEncodingResolver::normalizeEncodingName("WINDOWS-cp"), "windows-CP");
    EXPECT_EQ(TextEncodingResolver::normalizeEncodingName(QString()), "");
}

TEST(TextEncodingResolver, CodePagePathAndMissingFiles)
{
    // Only the last suffix is replaced, so .2024 stays.
    EXPECT_EQ(TextEncodingResolver::cpgPathForShapefile("/data/roads.2024.shp"), "/data/roads.2024.cpg");
    EXPECT_EQ(TextEncodingResolver::cpgPathForShapefile("/data/ROADS.SHP"), "/data/ROADS.cpg");
    EXPECT_EQ(TextEncodingResolver::cpgPathForShapefile("roads.shp"), QDir::currentPath() + "/roads.cpg");

    QTemporaryDir folder;
    EXPECT_EQ(TextEncodingResolver::resolveForShapefile(folder.filePath("none.shp")), "");
    // A folder or a pipe under the name is no code-page file, and reading it
    // must not block.
    ASSERT_TRUE(QDir(folder.path()).mkdir("dir.cpg"));
    EXPECT_EQ(TextEncodingResolver::resolveForShapefile(folder.filePath("dir.shp")), "");
    // Opening a pipe for reading normally waits for a writer, and there is none, so a regression
    // would hang here instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.filePath("pipe.cpg")).constData(), 0600), 0);
    EXPECT_EQ(TextEncodingResolver::resolveForShapefile(folder.filePath("pipe.shp")), "");
}

TEST(TextEncodingResolver, OversizedCodePageFileReadOnlyAtItsStart)
{
    QTemporaryDir folder;
    // The trailing junk makes a full read visible: trimming could not remove the 1,048,576 inner
    // spaces, and the result would not be UTF-8.
    writeCpg(folder.filePath("big.cpg"), "UTF-8" + QByteArray(1024 * 1024, ' ') + "junk");
    EXPECT_EQ(TextEncodingResolver::resolveForShapefile(folder.filePath("big.shp")), "UTF-8");
}

} // namespace

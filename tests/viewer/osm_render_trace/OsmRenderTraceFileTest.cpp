/*
 * Calls writeOsmRenderDiag and reads osm_render_diag.tsv back, checking when the header is
 * written, how fields are cleaned, how rows from several threads mix and what happens when the
 * file cannot be opened. The fixture moves the whole process into a fresh temporary folder before
 * a test and back afterwards, so a test starts without a trace file. As the current folder is
 * shared by all threads, other code that relies on it must not run in the same process at the same
 * time.
 */
#include "viewer/rendering/OsmRenderDiagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

// These tests run without an application object, so the trace goes to the
// current working directory; each test works in a temporary one.

namespace {

using Quillmere::Viewer::Rendering::writeOsmRenderDiag;

const char* const Header = "timestamp\tevent\telapsed_ms\tgeneration\tlayer\tpath\tdetails";

class OsmRenderTraceFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here skips the test body, so no trace lands in a folder that the
        // fixture does not own.
        ASSERT_EQ(QCoreApplication::instance(), nullptr);
        ASSERT_TRUE(m_dir.isValid());
        // Has to be read before the change of folder below, because TearDown returns to it.
        m_previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    }
    // Runs before m_dir is destroyed; some platforms refuse to delete a folder that is a process's
    // current one.
    void TearDown() override { QDir::setCurrent(m_previous); }

    QString tracePath() const { return m_dir.filePath(QStringLiteral("osm_render_diag.tsv")); }

    // The file's lines without the empty one after the last line feed.
    QStringList lines() const
    {
        QFile file(tracePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList result = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        // Just one empty entry is dropped: "a\nb\n" gives two lines, while a stray blank line
        // inside the file stays and upsets the row counts.
        if (!result.isEmpty() && result.constLast().isEmpty())
            result.removeLast();
        return result;
    }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

} // namespace

TEST_F(OsmRenderTraceFile, HeaderOnlyIntoAnEmptyFileAndOneCleanLinePerRow)
{
    struct Case
    {
        const char* name;
        bool create;
        QByteArray content;
        // The lines that must stand ahead of the two new rows. A file that already has content
        // gets no header, so there it is the earlier row alone.
        QStringList expectedBefore;
    };
    const Case cases[] = {
        { "no file", false, {}, { QString::fromLatin1(Header) } },
        { "empty file", true, {}, { QString::fromLatin1(Header) } },
        { "earlier rows", true, "earlier\trow\n", { QStringLiteral("earlier\trow") } },
    };
    const QRegularExpression timestamp(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"));
    for (const Case& c : cases) {
        // The cases share one folder, so the trace of the case before has to go first.
        QFile::remove(tracePath());
        if (c.create) {
            // The end of this block closes the file, which puts the content on disk before the
            // writer opens it.
            QFile file(tracePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        // The call takes the generation second and the elapsed time last, but the row has them the
        // other way round: 7 and 1234 come out as 1234, then 7.
        writeOsmRenderDiag(QStringLiteral("layer\tstart"), 7, QStringLiteral("roads\r\nmain"),
            QStringLiteral("/data/a\tb.osm.pbf"), QStringLiteral("source=gdal;note=tab\there\nand line"),
            1234);
        writeOsmRenderDiag(QStringLiteral("layer.end"), -2, QString(), QString(), QString(), 0);

        const QStringList rows = lines();
        ASSERT_EQ(rows.size(), c.expectedBefore.size() + 2) << c.name;
        EXPECT_EQ(rows.mid(0, c.expectedBefore.size()), c.expectedBefore) << c.name;
        const QStringList first = rows[c.expectedBefore.size()].split(QLatin1Char('\t'));
        ASSERT_EQ(first.size(), 7) << c.name;
        EXPECT_TRUE(timestamp.match(first[0]).hasMatch()) << first[0].toStdString();
        // Each tab, carriage return and line feed turns into one space, so "roads\r\nmain" has two
        // spaces. A tab left in a field would have made more than seven columns.
        EXPECT_EQ(first.mid(1),
            QStringList({ QStringLiteral("layer start"), QStringLiteral("1234"), QStringLiteral("7"),
                QStringLiteral("roads  main"), QStringLiteral("/data/a b.osm.pbf"),
                QStringLiteral("source=gdal;note=tab here and line") }))
            << c.name;
        const QStringList second = rows[c.expectedBefore.size() + 1].split(QLatin1Char('\t'));
        // Empty fields keep their columns, so a reader can rely on positions.
        EXPECT_EQ(second.mid(1),
            QStringList({ QStringLiteral("layer.end"), QStringLiteral("0"), QStringLiteral("-2"), QString(),
                QString(), QString() }))
            << c.name;
    }
}

TEST_F(OsmRenderTraceFile, ConcurrentWritersGiveWholeRowsInEachWritersOrder)
{
    constexpr int Writers = 8;
    constexpr int RowsPerWriter = 150;
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w) {
        threads.emplace_back([w] {
            // "writer=3;" has 9 characters, and with 200 times x that makes the 209 checked below.
            // This holds while writer numbers have one digit.
            const QString details = QStringLiteral("writer=%1;").arg(w) + QString(200, QLatin1Char('x'));
            for (int i = 0; i < RowsPerWriter; ++i)
                writeOsmRenderDiag(QStringLiteral("tile.render.start"), w, QStringLiteral("roads"),
                    QStringLiteral("roads.osm.pbf"), details, i);
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    const QStringList rows = lines();
    ASSERT_EQ(rows.size(), 1 + Writers * RowsPerWriter);
    EXPECT_EQ(rows[0], QString::fromLatin1(Header));
    // Holds the elapsed value due next from each writer. Rows of different writers may interleave
    // freely, but each writer passed 0, 1, 2 and so on as its elapsed time, so its own rows must
    // count up without a gap.
    std::vector<int> next(Writers, 0);
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList fields = rows[i].split(QLatin1Char('\t'));
        ASSERT_EQ(fields.size(), 7) << i;
        const int writer = fields[3].toInt();
        // Protects the index into next from a damaged generation field.
        ASSERT_TRUE(writer >= 0 && writer < Writers) << i;
        EXPECT_EQ(fields[2].toInt(), next[writer]++) << "writer " << writer;
        EXPECT_EQ(fields[6].size(), 209) << "details of writer " << writer;
    }
}

TEST_F(OsmRenderTraceFile, AFileThatCannotBeOpenedLosesTheRowSilently)
{
    // A folder in the file's place cannot be opened for appending.
    ASSERT_TRUE(QDir().mkdir(tracePath()));
    // Reaching the next line is part of the check: the failed open must neither throw nor end the
    // process.
    writeOsmRenderDiag(QStringLiteral("layer.start"), 1, QStringLiteral("roads"), QString(), QString(), 5);
    EXPECT_TRUE(QFileInfo(tracePath()).isDir());
}

#include "DxfTestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <unistd.h>

namespace Quillmere::Tests::Dxf {
namespace {

const QByteArray kSource = drawing("0\nPOINT\n10\n1\n20\n2\n");

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class GisLayerDXFSaveAsTest : public ::testing::Test
{
protected:
    // Runs saveAs; the progress values reported and the failure text, if any.
    QString save(const GisLayerDXF& layer, const QString& target, QList<int>* progress = nullptr)
    {
        try {
            layer.saveAs(target, [progress](int value) {
                if (progress != nullptr)
                    progress->append(value);
            });
        } catch (const std::runtime_error& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }

    QStringList folderEntries() const
    {
        return QDir(m_files.path("")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    DxfFiles m_files;
    QString m_source = m_files.write("plan.dxf", kSource);
};

TEST_F(GisLayerDXFSaveAsTest, CopiesTheFileByteForByteOverAnyOldTarget)
{
    GisLayerDXF layer(m_source);
    layer.open();
    layer.clearShapes(); // the shapes in memory play no part
    const QString fresh = m_files.path("fresh.dxf");
    const QString old = m_files.write("old.dxf", "older and longer content than the source has");
    for (const QString& target : { fresh, old }) {
        QList<int> progress;
        EXPECT_EQ(save(layer, target, &progress), "");
        EXPECT_EQ(progress, QList<int>({ 0, 100 }));
        EXPECT_EQ(contentsOf(target), kSource);
    }
    EXPECT_EQ(contentsOf(m_source), kSource);
    EXPECT_EQ(folderEntries(), QStringList({ "fresh.dxf", "old.dxf", "plan.dxf" })); // no temporary left
    layer.saveAs(m_files.path("plain.dxf"));
    EXPECT_EQ(contentsOf(m_files.path("plain.dxf")), kSource);
}

// Every way of naming the source itself copies nothing and keeps the source,
// where removing the target first would have deleted it.
TEST_F(GisLayerDXFSaveAsTest, TargetThatIsTheSourceIsLeftAlone)
{
    ASSERT_TRUE(QFile::link(m_source, m_files.path("alias.dxf")));
    ASSERT_EQ(::link(QFile::encodeName(m_source).constData(), QFile::encodeName(m_files.path("hard.dxf")).constData()), 0);
    const QString targets[] = {
        m_source,
        m_files.path("./plan.dxf"),
        m_files.path("sub/../plan.dxf"),
        QDir::current().relativeFilePath(m_source),
        m_files.path("alias.dxf"),
        m_files.path("hard.dxf"),
    };
    GisLayerDXF layer(m_source);
    for (const QString& target : targets) {
        QList<int> progress;
        EXPECT_EQ(save(layer, target, &progress), "") << target.toStdString();
        EXPECT_EQ(progress, QList<int>({ 0, 100 }));
        EXPECT_EQ(contentsOf(m_source), kSource) << target.toStdString();
        EXPECT_TRUE(QFileInfo(m_files.path("alias.dxf")).isSymLink());
    }
    // Also when the layer was built from a path with a symbolic link in it.
    GisLayerDXF throughLink(m_files.path("alias.dxf"));
    EXPECT_EQ(save(throughLink, m_source), "");
    EXPECT_EQ(contentsOf(m_source), kSource);
}

// A copy that fails leaves an existing target as it was and nothing beside it.
TEST_F(GisLayerDXFSaveAsTest, FailedCopyKeepsTheOldTarget)
{
    const QString target = m_files.write("target.dxf", "keep me");
    const struct
    {
        QString source;
        QString target;
    } rows[] = {
        { m_files.path("missing.dxf"), target },
        { m_files.path(""), target }, // a folder cannot be copied
        { m_source, m_files.path("no/such/folder/copy.dxf") },
        { m_source, m_files.path("") },
    };
    for (const auto& row : rows) {
        QList<int> progress;
        EXPECT_EQ(save(GisLayerDXF(row.source), row.target, &progress), "Cannot copy DXF file: " + row.target)
            << row.source.toStdString() << " -> " << row.target.toStdString();
        EXPECT_EQ(progress, QList<int>({ 0 }));
    }
    EXPECT_EQ(contentsOf(target), "keep me");
    EXPECT_EQ(folderEntries(), QStringList({ "plan.dxf", "target.dxf" }));
}

} // namespace
} // namespace Quillmere::Tests::Dxf

// Committing the edits of GDAL vector layers: the swap of the written files,
// the crash guarantees (a child process killed at every step of a commit),
// failures that must leave the dataset byte for byte, and path identity.

#include "core/common/Logger.h"
#include "core/shapes/GisShapePoint.h"
#include "formats/gdal/GdalDatasetStaging.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/vector/geopackage/GisLayerGPKG.h"
#include "formats/vector/shapefile/GisLayerSHP.h"
#include "support/FolderSnapshot.h"
#include "support/LogRows.h"
#include "support/OgrTestFiles.h"
#include "support/RuntimeErrorText.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Quillmere::Formats::Common::Gdal::GdalDatasetStaging;
using Quillmere::Formats::Common::Gdal::GisLayerGdalVector;
using Quillmere::Formats::Vector::GeoPackage::GisLayerGPKG;
using Quillmere::Formats::Vector::Shapefile::GisLayerSHP;
using Quillmere::Tests::logRows;

// Every feature as "ID|NAME|WKT", sorted: what OGR reads, independent of
// feature ids and order.
std::vector<std::string> ogrContent(const QString& path)
{
    GDALAllRegister();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    std::vector<std::string> rows;
    if (!dataset || dataset->GetLayerCount() < 1) {
        rows.push_back("<cannot open>");
        return rows;
    }
    OGRLayer* layer = dataset->GetLayer(0);
    for (auto& feature : *layer) {
        std::string row = feature->GetFieldAsString("ID");
        row += '|';
        row += feature->GetFieldAsString("NAME");
        row += '|';
        if (const OGRGeometry* geometry = feature->GetGeometryRef())
            row += geometry->exportToWkt();
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Points with the given IDs, in that order: the feature with ID i at
// (i, i / 2), named "old i".
void writePointIds(const char* driver, const QString& path, const std::vector<int>& ids)
{
    GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset(driver, path);
    ASSERT_TRUE(dataset);
    OGRLayer* layer = dataset->CreateLayer(
        QFileInfo(path).completeBaseName().toUtf8().constData(), nullptr, wkbPoint, nullptr);
    ASSERT_NE(layer, nullptr);
    OGRFieldDefn id("ID", OFTInteger);
    OGRFieldDefn name("NAME", OFTString);
    name.SetWidth(24);
    ASSERT_EQ(layer->CreateField(&id), OGRERR_NONE);
    ASSERT_EQ(layer->CreateField(&name), OGRERR_NONE);
    const bool transaction = dataset->StartTransaction() == OGRERR_NONE;
    for (const int i : ids) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, i);
        feature.SetField(1, QStringLiteral("old %1").arg(i).toUtf8().constData());
        feature.SetGeometryDirectly(new OGRPoint(i, i * 0.5));
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    if (transaction)
        dataset->CommitTransaction();
}

std::vector<int> idsUpTo(int count)
{
    std::vector<int> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(i);
    return ids;
}

void writePoints(const char* driver, const QString& path, int count)
{
    writePointIds(driver, path, idsUpTo(count));
}

std::unique_ptr<GisLayerGdalVector> makeLayer(const QString& path)
{
    if (QFileInfo(path).suffix().compare("gpkg", Qt::CaseInsensitive) == 0)
        return std::make_unique<GisLayerGPKG>(path);
    return std::make_unique<GisLayerSHP>(path);
}

// A large edit: every third row renamed, every seventh deleted.
void editMany(GisLayerGdalVector& layer, int count)
{
    ASSERT_TRUE(layer.beginEdit());
    for (int row = 0; row < count; ++row) {
        if (row % 7 == 0)
            ASSERT_TRUE(layer.deleteProviderFeatureEdit(row + 1));
        else if (row % 3 == 0)
            ASSERT_TRUE(layer.setProviderFeatureAttributesEdit(
                row + 1, { { "NAME", QStringLiteral("new %1").arg(row) } }));
    }
}

QMap<QString, QByteArray> folderBytes(const QString& folder)
{
    QMap<QString, QByteArray> bytes;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile in(file);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << file.toStdString();
        bytes.insert(QDir(folder).relativeFilePath(file), in.readAll());
    }
    return bytes;
}

QString selfExecutable()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

constexpr int kKillFeatures = 3000;

// The child side of the kill test: commits a large edit to the dataset named
// by the environment, killing itself (SIGKILL) at the swap step given there
// (0: never), and prints how many steps the commit went through.
TEST(GdalVectorCommitChild, CommitsAndDiesWhereTold)
{
    const QByteArray path = qgetenv("QUILLMERE_COMMIT_CHILD_PATH");
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of the kill test";
    const int killAt = qEnvironmentVariableIntValue("QUILLMERE_COMMIT_CHILD_KILL_AT");
    int steps = 0;
    GdalDatasetStaging::setStepHook([&](const char*) {
        if (++steps == killAt)
            ::raise(SIGKILL);
    });
    const std::unique_ptr<GisLayerGdalVector> layer = makeLayer(QString::fromUtf8(path));
    layer->open();
    editMany(*layer, kKillFeatures);
    EXPECT_TRUE(layer->commitEdit());
    GdalDatasetStaging::setStepHook({});
    std::printf("STEPS=%d\n", steps);
}

struct ChildRun
{
    bool killed = false;
    int steps = 0;
};

ChildRun runChild(const QString& dataset, int killAt, int killAfterMs)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUILLMERE_COMMIT_CHILD_PATH", dataset);
    environment.insert("QUILLMERE_COMMIT_CHILD_KILL_AT", QString::number(killAt));
    child.setProcessEnvironment(environment);
    child.start(selfExecutable(), { "--gtest_filter=GdalVectorCommitChild.CommitsAndDiesWhereTold" });
    EXPECT_TRUE(child.waitForStarted(30000));
    if (killAfterMs >= 0 && !child.waitForFinished(killAfterMs))
        child.kill();
    if (child.state() != QProcess::NotRunning)
        EXPECT_TRUE(child.waitForFinished(300000));
    ChildRun run;
    run.killed = child.exitStatus() == QProcess::CrashExit;
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    const qsizetype at = output.indexOf("STEPS=");
    if (at >= 0)
        run.steps = output.mid(at + 6).section('\n', 0, 0).toInt();
    if (!run.killed && killAt == 0)
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    return run;
}

// A commit killed at any step boundary of its swap (of its transaction, for
// a GeoPackage written in place), or at a random moment, leaves a dataset
// that (after the recovery every open runs) reads as exactly the old
// features or exactly the new ones.
TEST(GdalVectorCommit, AKilledCommitLeavesTheOldOrTheNewDatasetWhole)
{
    for (const char* suffix : { "shp", "gpkg" }) {
        SCOPED_TRACE(suffix);
        const char* driver = std::string(suffix) == "shp" ? "ESRI Shapefile" : "GPKG";
        QTemporaryDir work;
        ASSERT_TRUE(work.isValid());
        const QString original = work.filePath(QStringLiteral("original/roads.%1").arg(suffix));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(original).absolutePath()));
        writePoints(driver, original, kKillFeatures);
        const std::vector<std::string> oldContent = ogrContent(original);

        const auto freshCopy = [&](const QString& name) {
            const QString folder = work.filePath(name);
            EXPECT_TRUE(QDir().mkpath(folder));
            for (const QString& file : QDir(QFileInfo(original).absolutePath()).entryList(QDir::Files))
                EXPECT_TRUE(
                    QFile::copy(QFileInfo(original).absolutePath() + '/' + file, folder + '/' + file));
            return folder + QStringLiteral("/roads.%1").arg(suffix);
        };

        const QString reference = freshCopy("reference");
        const ChildRun full = runChild(reference, 0, -1);
        ASSERT_FALSE(full.killed);
        // A shapefile goes through the swap's steps; a GeoPackage takes the
        // edits in place, in one transaction (begun, written, committed).
        ASSERT_GT(full.steps, std::string(suffix) == "shp" ? 4 : 2);
        const std::vector<std::string> newContent = ogrContent(reference);
        ASSERT_NE(newContent, oldContent);
        ASSERT_EQ(newContent.size(), oldContent.size() - (kKillFeatures + 6) / 7);

        std::mt19937 random(20240611);
        std::vector<std::pair<int, int>> kills;
        for (int step = 1; step <= full.steps; ++step)
            kills.push_back({ step, -1 });
        for (int i = 0; i < 6; ++i)
            kills.push_back({ 0, std::uniform_int_distribution<int>(50, 2500)(random) });
        int sawOld = 0;
        int sawNew = 0;
        for (const auto& [step, delay] : kills) {
            SCOPED_TRACE(step > 0 ? "killed at step " + std::to_string(step)
                                  : "killed after " + std::to_string(delay) + " ms");
            const QString dataset = freshCopy(QStringLiteral("run-%1-%2").arg(step).arg(delay));
            const ChildRun run = runChild(dataset, step, delay);
            if (step > 0)
                EXPECT_TRUE(run.killed);
            // The next open puts the files in order.
            const std::unique_ptr<GisLayerGdalVector> layer = makeLayer(dataset);
            EXPECT_NO_THROW(layer->open());
            const std::vector<std::string> content = ogrContent(dataset);
            const bool isOld = content == oldContent;
            const bool isNew = content == newContent;
            EXPECT_TRUE(isOld || isNew) << content.size() << " features";
            sawOld += isOld;
            sawNew += isNew;
            // No backup or journal of the interrupted swap is left.
            for (const QString& name : QDir(QFileInfo(dataset).absolutePath()).entryList(QDir::Files))
                EXPECT_FALSE(name.contains("__quillmere_edit_bak")
                    || name.contains("__quillmere_edit_journal") || name.contains("__quillmere_edit_done"))
                    << name.toStdString();
            // And the next commit works from there.
            editMany(*layer, 1);
            EXPECT_TRUE(layer->commitEdit());
        }
        EXPECT_GT(sawOld, 0);
        EXPECT_GT(sawNew, 0);
    }
}

// A write-back driver that can be taken away after the edit session began.
class SwitchableLayer : public GisLayerSHP
{
public:
    using GisLayerSHP::GisLayerSHP;
    QString writebackDriverName() const override { return driver; }
    QString driver = QStringLiteral("ESRI Shapefile");
};

// A failed rename in the middle of the swap, a missing driver and a folder
// that cannot be written leave every file of the dataset byte for byte, and
// the layer editing with its edits.
TEST(GdalVectorCommit, FailuresLeaveTheFilesByteForByte)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("roads.shp");
    writePoints("ESRI Shapefile", path, 50);
    const QMap<QString, QByteArray> before = folderBytes(folder.path());

    SwitchableLayer layer(path);
    layer.open();
    editMany(layer, 50);

    for (const std::string failAt : { "backup", "install", "journal" }) {
        SCOPED_TRACE(failAt);
        // The swap of the written files over the dataset (the second swap:
        // the first puts the written files under their temporary names)
        // fails at its second backup or move, after the first was made.
        int journals = 0;
        int hits = 0;
        GdalDatasetStaging::setStepHook([&](const char* step) {
            journals += std::string(step) == "journal";
            if (journals == 2 && step == failAt && ++hits == (failAt == "journal" ? 1 : 2))
                throw std::runtime_error("disk gone");
        });
        EXPECT_FALSE(layer.commitEdit());
        GdalDatasetStaging::setStepHook({});
        EXPECT_EQ(folderBytes(folder.path()), before);
        EXPECT_TRUE(layer.isEditing());
        EXPECT_TRUE(layer.isProviderRowDeleted(0));
    }

    layer.driver = QStringLiteral("NoSuchDriver");
    EXPECT_FALSE(layer.commitEdit());
    EXPECT_EQ(folderBytes(folder.path()), before);
    layer.driver = QStringLiteral("ESRI Shapefile");

    if (::geteuid() != 0) {
        QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner);
        EXPECT_FALSE(layer.commitEdit());
        QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(folderBytes(folder.path()), before);
    }

    EXPECT_TRUE(layer.commitEdit());
    EXPECT_EQ(ogrContent(path).size(), 50u - 8u);
}

// Log events and progress of one commit, and the tables cleared at the swap.
TEST(GdalVectorCommit, ReportsProgressAndEventsInOrder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("roads.gpkg");
    writePoints("GPKG", path, 20);
    const QString log = folder.filePath("writeback.tsv");
    using Quillmere::Core::Common::Logger;
    const Quillmere::Core::Common::LoggingMode oldMode = Logger::mode();
    Logger::setMode(Quillmere::Core::Common::LoggingMode::Verbose);
    Logger::setLogPath(log);

    GisLayerGPKG layer(path);
    layer.open();
    editMany(layer, 20);
    QList<int> progress;
    EXPECT_TRUE(layer.commitEditWithProgress([&](int value) { progress.append(value); }));
    Logger::setMode(oldMode);
    Logger::setLogPath(QString());
    EXPECT_FALSE(layer.isEditing());
    EXPECT_FALSE(layer.hasProviderEditChanges());
    EXPECT_EQ(ogrContent(path).size(), 20u - 3u);
    // 0 and 5 before the copy, which reports nothing; the writer's 100 as
    // 90; the reopen's 0 and 100 as 92 and 99 after the commit's 92.
    EXPECT_EQ(progress, QList<int>({ 0, 5, 90, 92, 92, 99, 100 }));

    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype start = text.indexOf("commit.start");
    const qsizetype end = text.indexOf("commit.end");
    ASSERT_GE(start, 0);
    ASSERT_GT(end, start);
    const QString startLine = text.mid(start).section('\n', 0, 0);
    for (const char* field : { "path", "pendingShapes", "deletedRows", "updatedRows", "updatedGeometries" })
        EXPECT_TRUE(startLine.contains(field)) << field;
    EXPECT_LT(startLine.indexOf("pendingShapes"), startLine.indexOf("deletedRows"));
    EXPECT_LT(startLine.indexOf("deletedRows"), startLine.indexOf("updatedRows"));
    EXPECT_LT(startLine.indexOf("updatedRows"), startLine.indexOf("updatedGeometries"));
    EXPECT_TRUE(text.mid(end).section('\n', 0, 0).contains("true"));
}

// Saving a layer with pending edits onto paths that name its own file in
// another spelling, onto another dataset, and onto a name differing only in
// case.
TEST(GdalVectorCommit, PathIdentityDecidesWhatIsReplaced)
{
    struct Case
    {
        const char* name;
        // The target, made in the folder; returns its path.
        std::function<QString(const QDir&)> target;
        // Whether the save replaces the layer's own dataset.
        bool replacesSource;
    };
    const Case cases[] = {
        { "symlink",
            [](const QDir& dir) {
                QFile::link(dir.filePath("roads.shp"), dir.filePath("link.shp"));
                return dir.filePath("link.shp");
            },
            true },
        { "dot", [](const QDir& dir) { return dir.path() + "/./roads.shp"; }, true },
        { "hard link",
            [](const QDir& dir) {
                for (const char* suffix : { ".shp", ".shx", ".dbf" })
                    ::link(QFile::encodeName(dir.filePath(QString("roads") + suffix)).constData(),
                        QFile::encodeName(dir.filePath(QString("hard") + suffix)).constData());
                return dir.filePath("hard.shp");
            },
            false },
        { "case",
            [](const QDir& dir) {
                writePoints("ESRI Shapefile", dir.filePath("Roads.shp"), 3);
                return dir.filePath("Roads.shp");
            },
            false },
        { "other dataset",
            [](const QDir& dir) {
                writePoints("ESRI Shapefile", dir.filePath("other.shp"), 3);
                return dir.filePath("other.shp");
            },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QDir dir(folder.path());
        const QString source = dir.filePath("roads.shp");
        writePoints("ESRI Shapefile", source, 10);
        const std::vector<std::string> oldContent = ogrContent(source);
        const QString target = c.target(dir);
        GisLayerSHP layer(source);
        layer.open();
        editMany(layer, 10);
        layer.saveAs(target);
        if (c.replacesSource) {
            EXPECT_EQ(ogrContent(source).size(), 10u - 2u);
        } else {
            EXPECT_EQ(ogrContent(target).size(), 10u - 2u);
            EXPECT_EQ(ogrContent(source), oldContent);
        }
        EXPECT_TRUE(layer.isEditing());
        for (const QString& name :
            dir.entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot))
            EXPECT_FALSE(name.contains("__quillmere") || name.startsWith(".quillmere")) << name.toStdString();
    }
}

// A swap interrupted after its journal: recovery puts the old files back; one
// interrupted after the new set was complete: recovery keeps the new files.
TEST(GdalVectorCommit, RecoveryFinishesOrUndoesAnInterruptedSwap)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir dir(folder.path());
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };
    for (const char* stopAt : { "backup", "install", "complete" }) {
        SCOPED_TRACE(stopAt);
        write(dir.filePath("a.dat"), "old a");
        write(dir.filePath("a.idx"), "old idx");
        write(dir.filePath("a.new.dat"), "new a");
        write(dir.filePath("a.new.aux"), "new aux");
        int seen = 0;
        // Stopping the swap by a throw from the hook after the step is taken
        // would roll back; a longjmp-free stand-in for a crash is to keep the
        // files as the step left them and skip the rest, which only a child
        // process can do. Here the journal alone is checked: recovery from
        // the state of a finished step.
        GdalDatasetStaging::setStepHook([&](const char* step) {
            if (std::string(step) == stopAt && ++seen == 1) {
                // Copy the folder as it stands, journal included.
                QDir().mkpath(dir.filePath("snapshot"));
                for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
                    QFile::remove(dir.filePath("snapshot/" + name));
                    QFile::copy(dir.filePath(name), dir.filePath("snapshot/" + name));
                }
            }
        });
        GdalDatasetStaging::swapIn(dir.filePath("a.dat"),
            { { dir.filePath("a.new.dat"), dir.filePath("a.dat") },
                { dir.filePath("a.new.aux"), dir.filePath("a.aux") } },
            { dir.filePath("a.idx") }, "Cannot replace %1");
        GdalDatasetStaging::setStepHook({});
        EXPECT_EQ(read(dir.filePath("a.dat")), "new a");
        EXPECT_EQ(read(dir.filePath("a.aux")), "new aux");
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("a.idx")));

        // The journal names the folder's files by absolute path, so the
        // snapshot is recovered in place of the folder.
        const QDir snapshot(dir.filePath("snapshot"));
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
            QFile::remove(dir.filePath(name));
        for (const QString& name : snapshot.entryList(QDir::Files | QDir::Hidden))
            QFile::rename(snapshot.filePath(name), dir.filePath(name));
        GdalDatasetStaging::recover(dir.filePath("a.dat"));
        const bool complete = std::string(stopAt) == "complete";
        EXPECT_EQ(read(dir.filePath("a.dat")), complete ? "new a" : "old a");
        EXPECT_EQ(read(dir.filePath("a.idx")), complete ? "<missing>" : "old idx");
        EXPECT_EQ(read(dir.filePath("a.aux")), complete ? "new aux" : "<missing>");
        EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden).filter("__quillmere"), QStringList());
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
            QFile::remove(dir.filePath(name));
    }
}

} // namespace

// ---- Edits and a dataset that changed since it was read -----------------------

// Every feature by its ID, as "NAME|WKT".
std::map<int, std::string> featuresById(const QString& path)
{
    std::map<int, std::string> features;
    for (const std::string& row : ogrContent(path)) {
        const std::size_t bar = row.find('|');
        features[std::stoi(row.substr(0, bar))] = row.substr(bar + 1);
    }
    return features;
}

// Three edits of the features with IDs 3, 5 and 7, read as rows 3, 5 and 7:
// a new name, a deletion, a move.
void editThreeFeatures(GisLayerGdalVector& layer)
{
    ASSERT_TRUE(layer.beginEdit());
    ASSERT_TRUE(layer.setProviderFeatureAttributesEdit(4, { { "NAME", QStringLiteral("renamed 3") } }));
    ASSERT_TRUE(layer.deleteProviderFeatureEdit(6));
    ASSERT_TRUE(layer.setProviderFeatureGeometryEdit(
        8, std::make_unique<Quillmere::Core::Shapes::GisShapePoint>(70.0, 70.0)));
}

// Opens the layer, makes the edits of editThreeFeatures, and then lets
// another program change the layer's file.
void editThenLetAnotherProgramChange(GisLayerGdalVector& layer, const std::function<void(OGRLayer&)>& change)
{
    layer.open();
    editThreeFeatures(layer);
    GDALDatasetUniquePtr other(
        GDALDataset::Open(layer.path().toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    ASSERT_TRUE(other);
    change(*other->GetLayer(0));
}

// The three edits of editThreeFeatures, each on its own feature, and every
// other feature of `before` as it was.
void expectThreeEditsOnTheirFeatures(const QString& path, std::map<int, std::string> before)
{
    before[3] = "renamed 3|" + before[3].substr(before[3].find('|') + 1);
    before.erase(5);
    before[7] = "old 7|POINT (70 70)";
    EXPECT_EQ(featuresById(path), before);
}

// The diagnostic log, verbose, in a file of the folder for the test's time.
class VerboseLog
{
public:
    explicit VerboseLog(const QString& path)
        : m_oldMode(Quillmere::Core::Common::Logger::mode())
    {
        using Quillmere::Core::Common::Logger;
        Logger::setMode(Quillmere::Core::Common::LoggingMode::Verbose);
        Logger::setLogPath(path);
    }
    ~VerboseLog()
    {
        using Quillmere::Core::Common::Logger;
        Logger::setMode(m_oldMode);
        Logger::setLogPath(QString());
    }
    VerboseLog(const VerboseLog&) = delete;
    VerboseLog& operator=(const VerboseLog&) = delete;

private:
    Quillmere::Core::Common::LoggingMode m_oldMode;
};

// A shapefile's features are numbered by their place in the file: another
// program that rewrote it with ten new features first moved every row. The
// commit fails, writes nothing, says why in the diagnostic log and keeps the
// session; it keeps failing after a reopen within the session, and a new
// session on the file as it now is lands its edits on their features.
TEST(GdalVectorCommitChangedDataset, AShapefileRewrittenByAnotherProgramIsNotWritten)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("roads.shp");
    writePoints("ESRI Shapefile", path, 20);
    const VerboseLog log(folder.filePath("log.tsv"));

    GisLayerSHP layer(path);
    layer.open();
    editThreeFeatures(layer);
    std::vector<int> rewritten;
    for (int i = 100; i < 110; ++i)
        rewritten.push_back(i);
    for (const int i : idsUpTo(20))
        rewritten.push_back(i);
    for (const char* suffix : { ".shp", ".shx", ".dbf" })
        ASSERT_TRUE(QFile::remove(folder.filePath(QStringLiteral("roads") + suffix)));
    writePointIds("ESRI Shapefile", path, rewritten);
    const std::map<int, std::string> before = featuresById(path);
    const QMap<QString, QByteArray> bytes = folderBytes(folder.path());

    EXPECT_FALSE(layer.commitEdit());
    QMap<QString, QByteArray> after = folderBytes(folder.path());
    after.remove("log.tsv");
    QMap<QString, QByteArray> expected = bytes;
    expected.remove("log.tsv");
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(layer.isEditing());
    EXPECT_TRUE(layer.isProviderRowDeleted(5));
    const QString error = logRows(folder.filePath("log.tsv"), "commit.error");
    EXPECT_TRUE(error.contains("changed by another program")) << error.toStdString();
    EXPECT_TRUE(error.contains("\terror\t")) << error.toStdString();

    layer.open();
    EXPECT_FALSE(layer.commitEdit());
    EXPECT_EQ(featuresById(path), before);

    ASSERT_TRUE(layer.rollbackEdit());
    layer.open();
    ASSERT_TRUE(layer.beginEdit());
    ASSERT_TRUE(layer.setProviderFeatureAttributesEdit(14, { { "NAME", QStringLiteral("renamed 3") } }));
    ASSERT_TRUE(layer.deleteProviderFeatureEdit(16));
    ASSERT_TRUE(layer.setProviderFeatureGeometryEdit(
        18, std::make_unique<Quillmere::Core::Shapes::GisShapePoint>(70.0, 70.0)));
    ASSERT_TRUE(layer.commitEdit());
    expectThreeEditsOnTheirFeatures(path, before);
}

// A GeoPackage keeps its feature ids: edits made before another program
// deleted the first feature or appended features land on the features they
// were made on, and the other program's changes stay.
TEST(GdalVectorCommitChangedDataset, GeoPackageEditsFollowTheirFeatureIds)
{
    struct Case
    {
        const char* name;
        std::function<void(OGRLayer&)> change;
    };
    const std::vector<Case> cases = {
        { "first feature deleted", [](OGRLayer& layer) { ASSERT_EQ(layer.DeleteFeature(1), OGRERR_NONE); } },
        { "features appended",
            [](OGRLayer& layer) {
                for (int i = 100; i < 103; ++i) {
                    OGRFeature feature(layer.GetLayerDefn());
                    feature.SetField("ID", i);
                    feature.SetField("NAME", "appended");
                    feature.SetGeometryDirectly(new OGRPoint(i, i));
                    ASSERT_EQ(layer.CreateFeature(&feature), OGRERR_NONE);
                }
            } },
        { "a feature before the edited ones deleted, another appended",
            [](OGRLayer& layer) {
                ASSERT_EQ(layer.DeleteFeature(3), OGRERR_NONE);
                OGRFeature feature(layer.GetLayerDefn());
                feature.SetField("ID", 100);
                feature.SetField("NAME", "appended");
                feature.SetGeometryDirectly(new OGRPoint(1, 1));
                ASSERT_EQ(layer.CreateFeature(&feature), OGRERR_NONE);
            } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString path = folder.filePath("roads.gpkg");
        writePoints("GPKG", path, 20);

        GisLayerGPKG layer(path);
        editThenLetAnotherProgramChange(layer, test.change);
        const std::map<int, std::string> before = featuresById(path);
        ASSERT_TRUE(layer.commitEdit());
        expectThreeEditsOnTheirFeatures(path, before);
    }
}

// The feature ids of a GeoPackage's rows are read by a scan that decodes
// every geometry: an open (and a reopen) reads none of them, the first edit
// reads them once, and so does a layer over the file just before another
// layer of the process writes it, whose edits then land by those ids. Once a
// fault: every open scanned the whole table, before the first frame.
TEST(GdalVectorCommitChangedDataset, FeatureIdsAreReadOnceWhenFirstNeededNotAtOpen)
{
    for (const int n : { 2000, 20000 }) {
        SCOPED_TRACE(n);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString path = folder.filePath("roads.gpkg");
        writePoints("GPKG", path, n);

        GisLayerGPKG writer(path);
        GisLayerGPKG other(path);
        writer.open();
        other.open();
        other.open();
        EXPECT_EQ(writer.featureKeyRowsRead(), 0);
        EXPECT_EQ(other.featureKeyRowsRead(), 0);

        // The writer's first edit reads every row's id once.
        ASSERT_TRUE(writer.beginEdit());
        ASSERT_TRUE(writer.deleteProviderFeatureEdit(2));
        ASSERT_TRUE(writer.setProviderFeatureAttributesEdit(n, { { "NAME", QStringLiteral("renamed") } }));
        EXPECT_EQ(writer.featureKeyRowsRead(), n);
        EXPECT_EQ(other.featureKeyRowsRead(), 0);
        const std::map<int, std::string> before = featuresById(path);
        ASSERT_TRUE(writer.commitEdit());
        EXPECT_EQ(other.featureKeyRowsRead(), n) << "read before the writer replaced the file";

        // The writer's deletion moved every later row of the file; the
        // other layer's edit of its row 10 still reaches the feature with
        // ID 10.
        ASSERT_TRUE(other.beginEdit());
        ASSERT_TRUE(other.setProviderFeatureAttributesEdit(11, { { "NAME", QStringLiteral("other 10") } }));
        ASSERT_TRUE(other.commitEdit());
        EXPECT_EQ(other.featureKeyRowsRead(), n);
        std::map<int, std::string> expected = before;
        expected.erase(1);
        expected[n - 1] = "renamed|" + before.at(n - 1).substr(before.at(n - 1).find('|') + 1);
        expected[10] = "other 10|" + before.at(10).substr(before.at(10).find('|') + 1);
        EXPECT_EQ(featuresById(path), expected);
    }
}

// A feature the session edited that another program deleted meanwhile fails
// the commit: the edit is neither dropped nor moved onto another feature.
TEST(GdalVectorCommitChangedDataset, AnEditedGeoPackageFeatureDeletedByAnotherProgramFailsTheCommit)
{
    for (const int deletedId : { 3, 5, 7 }) {
        SCOPED_TRACE(deletedId);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString path = folder.filePath("roads.gpkg");
        writePoints("GPKG", path, 20);
        GisLayerGPKG layer(path);
        editThenLetAnotherProgramChange(
            layer, [&](OGRLayer& other) { ASSERT_EQ(other.DeleteFeature(deletedId + 1), OGRERR_NONE); });
        const QMap<QString, QByteArray> bytes = folderBytes(folder.path());
        const std::string error = Quillmere::Tests::runtimeErrorText(
            [&] { layer.saveGdalVectorAs(path, "GPKG", { ".gpkg" }, {}); });
        EXPECT_NE(error.find("another program deleted it"), std::string::npos) << error;
        EXPECT_FALSE(layer.commitEdit());
        EXPECT_EQ(folderBytes(folder.path()), bytes);
        EXPECT_TRUE(layer.isEditing());
        EXPECT_TRUE(layer.isProviderRowDeleted(5));
    }
}

// A dataset of which any file is read-only (mode 0444), or whose folder is,
// is not replaced, even by a process of the superuser, whom the system lets
// write anything: the layer offers no edit session on it, a commit of a
// session begun before fails with the reason in the diagnostic log, and the
// commit goes through once the file may be written again.
TEST(GdalVectorCommitReadOnly, AReadOnlyDatasetIsNotReplaced)
{
    struct Case
    {
        const char* dataset;
        const char* readOnly;
    };
    for (const Case test : { Case { "roads.shp", "roads.dbf" }, Case { "roads.shp", "roads.shp" },
             Case { "roads.gpkg", "roads.gpkg" }, Case { "roads.gpkg", "" } }) {
        SCOPED_TRACE(
            std::string(test.dataset) + " read-only: " + (*test.readOnly ? test.readOnly : "folder"));
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkdir("data"));
        const QString folder = root.filePath("data");
        const QString path = folder + '/' + test.dataset;
        writePoints(QString(test.dataset).endsWith(".gpkg") ? "GPKG" : "ESRI Shapefile", path, 20);
        const QString protectedPath = *test.readOnly ? folder + '/' + test.readOnly : folder;
        const QFile::Permissions writable = QFile::permissions(protectedPath);
        const QFile::Permissions readOnly
            = writable & ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther);
        const VerboseLog log(root.filePath("log.tsv"));

        {
            ASSERT_TRUE(QFile::setPermissions(protectedPath, readOnly));
            const std::unique_ptr<GisLayerGdalVector> fresh = makeLayer(path);
            fresh->open();
            EXPECT_FALSE(fresh->canEdit());
            EXPECT_FALSE(fresh->beginEdit());
            ASSERT_TRUE(QFile::setPermissions(protectedPath, writable));
        }

        const std::unique_ptr<GisLayerGdalVector> layer = makeLayer(path);
        layer->open();
        EXPECT_TRUE(layer->canEdit());
        editThreeFeatures(*layer);
        const std::map<int, std::string> before = featuresById(path);
        ASSERT_TRUE(QFile::setPermissions(protectedPath, readOnly));
        const QMap<QString, QByteArray> bytes = folderBytes(folder);
        EXPECT_FALSE(layer->commitEdit());
        EXPECT_EQ(folderBytes(folder), bytes);
        EXPECT_FALSE(QFile::permissions(protectedPath) & QFile::WriteOwner);
        EXPECT_TRUE(layer->isEditing());
        const QString error = logRows(root.filePath("log.tsv"), "commit.error");
        EXPECT_TRUE(error.contains("read-only")) << error.toStdString();

        ASSERT_TRUE(QFile::setPermissions(protectedPath, writable));
        ASSERT_TRUE(layer->commitEdit());
        expectThreeEditsOnTheirFeatures(path, before);
    }
}

// A value the file cannot hold, found when the commit writes it, fails the
// commit with the field named, instead of being cut or dropped while the
// commit reports it stored.
TEST(GdalVectorCommitValues, AValueTheFileCannotHoldFailsTheCommit)
{
    struct Case
    {
        const char* dataset;
        const char* field;
        QVariant value;
        const char* reason;
    };
    const std::vector<Case> cases = {
        { "roads.shp", "NAME", QString(300, QChar('x')), "truncated" },
        { "roads.shp", "DAY", QStringLiteral("not a date"), "not a date" },
        { "roads.gpkg", "DAY", QStringLiteral("not a date"), "not a date" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.dataset) + " " + test.field);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString path = folder.filePath(test.dataset);
        {
            GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset(
                QString(test.dataset).endsWith(".gpkg") ? "GPKG" : "ESRI Shapefile", path);
            ASSERT_TRUE(dataset);
            OGRLayer* layer = dataset->CreateLayer("roads", nullptr, wkbPoint, nullptr);
            ASSERT_NE(layer, nullptr);
            OGRFieldDefn name("NAME", OFTString);
            name.SetWidth(254);
            OGRFieldDefn day("DAY", OFTDate);
            ASSERT_EQ(layer->CreateField(&name), OGRERR_NONE);
            ASSERT_EQ(layer->CreateField(&day), OGRERR_NONE);
            for (int i = 0; i < 3; ++i) {
                OGRFeature feature(layer->GetLayerDefn());
                feature.SetField("NAME", "old");
                feature.SetField("DAY", 2024, 6, 11 + i);
                feature.SetGeometryDirectly(new OGRPoint(i, i));
                ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
            }
        }
        const VerboseLog log(folder.filePath("log.tsv"));
        const std::unique_ptr<GisLayerGdalVector> layer = makeLayer(path);
        layer->open();
        ASSERT_TRUE(layer->beginEdit());
        // The edit call itself may refuse the value; if it takes it, the
        // commit must not store it otherwise.
        if (!layer->setProviderFeatureAttributesEdit(2, { { test.field, test.value } }))
            continue;
        QMap<QString, QByteArray> bytes = folderBytes(folder.path());
        bytes.remove("log.tsv");
        EXPECT_FALSE(layer->commitEdit());
        QMap<QString, QByteArray> after = folderBytes(folder.path());
        after.remove("log.tsv");
        EXPECT_EQ(after, bytes);
        EXPECT_TRUE(layer->isEditing());
        const QString error = logRows(folder.filePath("log.tsv"), "commit.error");
        EXPECT_TRUE(error.contains(test.field)) << error.toStdString();
        EXPECT_TRUE(error.contains(test.reason)) << error.toStdString();
    }
}

// A shapefile at a path longer than GDAL names whole with the commit's
// temporary names: the commit's temporary dataset went, under a cut name,
// into the working folder. The commit is refused before anything is written
// and says why; the session and its edits stay, and both folders are as they
// were. The shapefile's own path (2,031 bytes) is the longest that still
// opens: at a longer one the open is refused already.
TEST(GdalVectorCommitLongPath, APathTooLongForGdalIsRefusedAndNothingIsWrittenAnywhere)
{
    QTemporaryDir root;
    QTemporaryDir work;
    ASSERT_TRUE(root.isValid() && work.isValid());
    writePoints("ESRI Shapefile", root.filePath("edit.shp"), 20);
    const QString longFolder = Quillmere::Tests::makeFolderForPathOfLength(
        root.filePath("deep"), QStringLiteral("edit.shp"), 2031);
    for (const char* suffix : { ".shp", ".shx", ".dbf" })
        ASSERT_TRUE(QFile::copy(
            root.filePath(QStringLiteral("edit") + suffix), longFolder + QStringLiteral("/edit") + suffix));
    const QString path = longFolder + "/edit.shp";
    const VerboseLog log(root.filePath("log.tsv"));

    GisLayerSHP layer(path);
    layer.open();
    ASSERT_TRUE(layer.isOpen());
    editThreeFeatures(layer);
    const QMap<QString, QByteArray> before = Quillmere::Tests::folderSnapshot(longFolder);
    {
        const Quillmere::Tests::WorkingFolderScope scope(work.path());
        EXPECT_FALSE(layer.commitEdit());
    }
    EXPECT_EQ(Quillmere::Tests::folderSnapshot(longFolder), before);
    EXPECT_TRUE(Quillmere::Tests::folderSnapshot(work.path()).isEmpty());
    EXPECT_TRUE(layer.isEditing());
    EXPECT_TRUE(layer.isProviderRowDeleted(5));
    const QString error = logRows(root.filePath("log.tsv"), "commit.error");
    EXPECT_TRUE(error.contains("too long for GDAL")) << error.toStdString();
}

// A driver that put its files anywhere but in the staging folder left
// nothing there to swap in: the commit of the staging then removed the
// dataset at the target and put nothing in its place.
TEST(GdalVectorCommit, AStagingWithNothingWrittenKeepsTheDataset)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("roads.shp");
    writePoints("ESRI Shapefile", path, 5);
    const QMap<QString, QByteArray> before = folderBytes(folder.path());
    QStringList files;
    for (const QString& name : QDir(folder.path()).entryList(QDir::Files))
        files.append(folder.filePath(name));
    ASSERT_EQ(files.size(), 3);
    {
        GdalDatasetStaging staging(path);
        ASSERT_TRUE(staging.isValid());
        EXPECT_EQ(Quillmere::Tests::runtimeErrorText([&] { staging.commit(files); }),
            "Cannot replace vector dataset file: " + path.toStdString());
    }
    EXPECT_EQ(folderBytes(folder.path()), before);
}

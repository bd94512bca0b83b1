/*
 * Checks how a viewer answers changes of its render backend settings: the texts it shows, the
 * diagnostics lines it builds, the signal it emits and the log rows it writes. The fixture points
 * the process logger at a file in a temporary directory, and the tests read that file back to
 * learn which steps ran and in which order. Calling updateCurrentRenderBackend directly plays the
 * part of a finished backend choice, so the tests control what the viewer believes it uses. A
 * changed setting makes the viewer forget that report, so a test has to report again before the
 * next change can show a resolved backend.
 */
#include "viewer/GisViewer.h"

#include "GisViewerTestAccess.h"
#include "core/common/Logger.h"
#include "viewer/rendering/RenderBackendFactory.h"
#include "viewer/rendering/RenderMetrics.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LoggingMode;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Rendering::RenderBackendPreference;
using Quillmere::Viewer::Rendering::RenderMetrics;

namespace {

// The arguments of every renderBackendChanged signal of one viewer.
void recordBackendChanges(GisViewer& viewer, QList<QVariantList>& changes)
{
    // The lambda holds a reference to the caller's list and the connection has no context object
    // besides the sender, so the list has to exist whenever the signal can still fire.
    QObject::connect(&viewer, &GisViewer::renderBackendChanged,
        [&changes](const QString& name, bool hardware, bool fallback) {
            changes.append(QVariantList { name, hardware, fallback });
        });
}

// A verbose process log in a temporary file for one test; the logger's path
// and mode are put back afterwards.
class GisViewerRenderSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs without a directory
        // for its log.
        ASSERT_TRUE(m_dir.isValid());
        // Path and mode are read before either is replaced. Saved later, they would be the test's
        // own values, and TearDown would leave those in force for the tests that follow.
        m_previousPath = Logger::logPath();
        m_previousMode = Logger::mode();
        Logger::setLogPath(m_dir.filePath(QStringLiteral("log.tsv")));
        Logger::setMode(LoggingMode::Verbose);
    }
    void TearDown() override
    {
        // This runs before m_dir is destroyed and removes the directory, so the logger has already
        // left the file by then.
        Logger::setLogPath(m_previousPath);
        Logger::setMode(m_previousMode);
    }

    // Every row written so far, in order, as the columns after the row's
    // own timestamp and level prefix: the part from the channel on.
    QStringList rows() const
    {
        // The file is opened afresh on every call, so the list grows with the log and a caller can
        // take its size as a mark. A log that cannot be opened counts as having no rows.
        QFile file(m_dir.filePath(QStringLiteral("log.tsv")));
        QStringList result;
        if (!file.open(QIODevice::ReadOnly))
            return result;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            for (const char* channel : { "viewer.renderer", "viewer.render.step", "viewer.render.worker" }) {
                // The tabs on both sides make the channel match a whole column. The row is then
                // cut just after the first tab, so a kept row starts with its channel name, as in
                // "viewer.renderer" followed by a tab and the rest.
                const QString needle = QLatin1Char('\t') + QString::fromUtf8(channel) + QLatin1Char('\t');
                const qsizetype at = line.indexOf(needle);
                if (at >= 0)
                    result << line.mid(at + 1);
            }
        }
        return result;
    }

    // The index of the first row from `from` on that contains every text.
    static qsizetype find(const QStringList& rows, const QStringList& texts, qsizetype from = 0)
    {
        // The row at the starting index is searched too. A row matches only if all texts occur in
        // it, in any order, and -1 means that no row did.
        for (qsizetype i = from; i < rows.size(); ++i) {
            bool all = true;
            for (const QString& text : texts)
                all = all && rows.at(i).contains(text);
            if (all)
                return i;
        }
        return -1;
    }

private:
    QTemporaryDir m_dir;
    QString m_previousPath;
    LoggingMode m_previousMode = LoggingMode::None;
};

} // namespace

TEST(GisViewerRenderSettingsTexts, DisplayTextsAndDiagnosticsLines)
{
    struct Row
    {
        RenderBackendPreference preference;
        const char* display;
    };
    // The last row casts a bare 9 to the enum, a value none of the rows above uses, and expects
    // the text of Auto instead of an empty one.
    const Row rows[] = {
        { RenderBackendPreference::Auto, "Auto" },
        { RenderBackendPreference::QtPainter, "Qt Painter" },
        { RenderBackendPreference::SkiaCpu, "Skia CPU" },
        { RenderBackendPreference::SkiaGpu, "Skia GPU" },
        { RenderBackendPreference(9), "Auto" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(GisViewer::renderBackendPreferenceDisplayText(row.preference), QString::fromUtf8(row.display));
    EXPECT_TRUE(GisViewer::defaultRenderStepLogPath().endsWith(QStringLiteral("/quillmere_log.tsv")));

    // The expected tail comes from the same kind of report at run time, so the test holds
    // whichever backends are available where it runs.
    QStringList availability;
    for (const auto& row : Quillmere::Viewer::Rendering::renderBackendAvailabilityReport())
        availability << QStringLiteral("%1 | available=%2 | hardware=%3 | %4")
                            .arg(row.name, row.available ? "true" : "false", row.hardware ? "true" : "false",
                                row.detail);
    // With an empty report the comparisons below would say nothing about the availability lines.
    ASSERT_FALSE(availability.isEmpty());

    GisViewer viewer;
    EXPECT_TRUE(viewer.currentRenderBackendName().isEmpty());
    // Before any render: the backend is pending and nothing about a last render.
    EXPECT_EQ(viewer.renderBackendDiagnostics(),
        QStringList({ "Requested hardware acceleration: true", "Render backend preference: Auto",
                        "Current render backend: pending" })
            + availability);

    // Both settings are changed before the backend is reported. In the other order the change
    // would clear the report, and the third line would read "pending" again.
    viewer.setUseHardwareAcceleration(false);
    viewer.setRenderBackendPreference(RenderBackendPreference::SkiaCpu);
    viewer.updateCurrentRenderBackend(QStringLiteral("QtPainter"), false, true);
    // The test keeps its own pointer to the metrics it hands over, and fills the same object in
    // below without setting it a second time.
    auto metrics = std::make_shared<RenderMetrics>();
    GisViewerTestAccess::setLastRenderMetrics(viewer, metrics);
    // A job that never reached a backend leaves only empty texts.
    EXPECT_EQ(viewer.renderBackendDiagnostics(),
        QStringList({ "Requested hardware acceleration: false", "Render backend preference: Skia CPU",
                        "Current render backend: QtPainter" })
            + availability);

    metrics->backend = QStringLiteral("QtPainter");
    metrics->backendFallback = true;
    metrics->hardwareRequested = true;
    metrics->backendDiagnostic = QStringLiteral("no skia");
    metrics->backendFallbackReason = QStringLiteral("skia unavailable");
    // Now that the texts are filled, three more lines appear between the current backend and the
    // availability list. requestedHardware=true comes from the metrics, while the first line shows
    // the viewer's present setting, which is false; the two may differ.
    EXPECT_EQ(viewer.renderBackendDiagnostics(),
        QStringList({ "Requested hardware acceleration: false", "Render backend preference: Skia CPU",
                        "Current render backend: QtPainter",
                        "Last render backend: QtPainter | hardware=false | fallback=true | requestedHardware=true",
                        "Last backend diagnostic: no skia", "Last fallback reason: skia unavailable" })
            + availability);
}

TEST_F(GisViewerRenderSettings, ResolvedBackendIsRecordedOnceAndReported)
{
    GisViewer viewer;
    QList<QVariantList> changed;
    recordBackendChanges(viewer, changed);
    // The same three values are reported twice. The second report must neither emit the signal nor
    // write a row, which the counts of 1 below check.
    viewer.updateCurrentRenderBackend(QStringLiteral("QtPainter"), false, true);
    viewer.updateCurrentRenderBackend(QStringLiteral("QtPainter"), false, true);
    ASSERT_EQ(changed.count(), 1) << "an equal report changes nothing";
    EXPECT_EQ(changed.at(0), QVariantList({ QStringLiteral("QtPainter"), false, true }));
    EXPECT_EQ(viewer.currentRenderBackendName(), QStringLiteral("QtPainter"));
    EXPECT_EQ(viewer.property("CurrentRenderBackend").toString(), QStringLiteral("QtPainter"));

    // The tab after the channel name keeps the rows of "viewer.render.step" and
    // "viewer.render.worker" out of the count.
    const QStringList renderer = rows().filter(QStringLiteral("viewer.renderer\t"));
    ASSERT_EQ(renderer.size(), 1);
    // Flags are logged as digits: the reported false and true become backend_hardware=0 and
    // backend_fallback=1. The preference and use_hardware=1 are the settings of a new viewer.
    EXPECT_TRUE(renderer.at(0).contains(QStringLiteral("action=resolved;reason=backend_selected;backend_preference=Auto;use_hardware=1;"
                                               "backend=QtPainter;backend_hardware=0;backend_fallback=1")))
        << renderer.at(0).toStdString();
}

TEST_F(GisViewerRenderSettings, BackendChangeRunsItsStepsInOrder)
{
    GisViewer viewer;
    // Reported before the recorder is connected, so this first signal is not in the count at the
    // end.
    viewer.updateCurrentRenderBackend(QStringLiteral("QtPainter"), false, true);
    QList<QVariantList> changed;
    recordBackendChanges(viewer, changed);

    struct Row
    {
        const char* reason;
        const char* columns;
        std::function<void()> change;
        std::function<void()> same;
    };
    // Both cases run on one viewer and depend on their order: the second expects SkiaGpu because
    // the first set it. The first changes the preference by name and repeats it by enum value, so
    // both setters must compare against the same state.
    const Row cases[] = {
        { "backend_preference", "action=changed;reason=backend_preference;backend_preference=SkiaGpu;use_hardware=1;"
                                "backend=QtPainter;backend_hardware=0;backend_fallback=1",
            [&] { viewer.setRenderBackendPreferenceName(QStringLiteral("skia-gpu")); },
            [&] { viewer.setRenderBackendPreference(RenderBackendPreference::SkiaGpu); } },
        { "hardware_acceleration", "action=changed;reason=hardware_acceleration;backend_preference=SkiaGpu;use_hardware=0;"
                                   "backend=QtPainter;backend_hardware=0;backend_fallback=1",
            [&] { viewer.setUseHardwareAcceleration(false); },
            [&] { viewer.setUseHardwareAcceleration(false); } },
    };
    for (const Row& row : cases) {
        // The report comes before the row count is taken. In the second case it writes a
        // "resolved" row of its own, which would otherwise stand ahead of the changed row and
        // break the check for index 0.
        viewer.updateCurrentRenderBackend(QStringLiteral("QtPainter"), false, true);
        const qsizetype before = rows().size();
        row.change();
        const QStringList written = rows().mid(before);
        // The row shows the new setting beside the backend resolved before;
        // then the backend is forgotten, the cache invalidated, the workers
        // reset and a render scheduled.
        const qsizetype changedRow = find(written, { QString::fromUtf8(row.columns) });
        const qsizetype invalidated = find(written, { "viewer.render.step", "\tcache.invalidate\t" }, changedRow);
        const qsizetype reset = find(written, { "viewer.render.worker", "\treset.request\t" }, invalidated);
        const qsizetype resetDone = find(written, { "viewer.render.worker", "\treset.complete\t" }, reset);
        const qsizetype scheduled = find(written, { "viewer.render.step", "\trender.schedule\t" }, resetDone);
        // Index 0 means that the change is logged before any other row it causes.
        EXPECT_EQ(changedRow, 0) << row.reason << '\n' << written.join('\n').toStdString();
        EXPECT_GT(invalidated, changedRow) << row.reason;
        EXPECT_GT(reset, invalidated) << row.reason;
        EXPECT_GT(scheduled, resetDone) << row.reason;
        EXPECT_GT(resetDone, reset) << row.reason;
        EXPECT_TRUE(viewer.currentRenderBackendName().isEmpty()) << row.reason;
        EXPECT_EQ(viewer.renderBackendDiagnostics().at(2), QStringLiteral("Current render backend: pending"));

        // Setting the same value again writes, resets and schedules nothing.
        const qsizetype settled = rows().size();
        const int generation = GisViewerTestAccess::renderGeneration(viewer);
        row.same();
        EXPECT_EQ(rows().size(), settled) << row.reason;
        EXPECT_EQ(GisViewerTestAccess::renderGeneration(viewer), generation) << row.reason;
    }
    EXPECT_EQ(viewer.renderBackendPreferenceName(), QStringLiteral("SkiaGpu"));
    // In the first pass the report equals the one made before the loop and stays silent. The first
    // change then clears it, so the report of the second pass emits the one signal. Forgetting a
    // backend emits none.
    EXPECT_EQ(changed.count(), 1) << "only the report after the first change resolved a forgotten backend";
}

#pragma once

// Mapnik as the peer of the benchmarks that draw the parcel GeoPackage:
// bench/mapnik_render.py (python3-mapnik, run scripts/setup-bench.sh first)
// spawned through the system's /usr/bin/python3 (QUILLMERE_PYTHON names
// another) draws the parcel layer of the file into a PNG and times only its
// renders, QUILLMERE_MAPNIK_RUNS of them (default 5).

#include "ParcelGeoPackage.h"
#include "RatioReporter.h"
#include "core/layers/GisLayerStyle.h"
#include "core/shapes/GisExtent.h"
#include "viewer/GisViewer.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPen>
#include <QProcess>
#include <QString>

#include <cstdio>

namespace Quillmere::Bench::Parcels {

struct MapnikRun
{
    // Empty when the run gave a time and a frame.
    QString error;
    double medianMs = 0.0;
    double loadMs = 0.0;
    // The script's own peak resident size (VmHWM, which unlike the rusage
    // of a child does not count the pages of this process it was forked
    // from).
    double peakRssMiB = 0.0;
    QImage frame;
};

inline QString mapnikScript()
{
    return QDir::cleanPath(QStringLiteral(QUILLMERE_TEST_DATA_DIR "/../../bench/mapnik_render.py"));
}

// One rule of the Mapnik style in the colours the viewer draws the style
// with; a negative category draws every feature.
inline QJsonObject mapnikRule(const Core::Layers::GisLayerStyle& style, int category)
{
    const QColor fill = Viewer::GisViewer::polygonFillColor(style);
    const QPen pen = Viewer::GisViewer::makeLinePen(style);
    QJsonObject rule;
    rule.insert(QStringLiteral("value"), category < 0 ? QJsonValue() : QJsonValue(category));
    rule.insert(QStringLiteral("fill"), QColor(fill.rgb()).name());
    rule.insert(QStringLiteral("fill_opacity"), fill.alphaF());
    rule.insert(QStringLiteral("stroke"), pen.color().name());
    rule.insert(QStringLiteral("stroke_width"), pen.widthF());
    return rule;
}

// Mapnik draws the parcel layer of the file with the rules (filtered on
// CATEGORY) over the background, for the extent into a kWidth x kHeight
// image with Douglas-Peucker simplification at the given pixels; the last
// frame is written to png and read back.
inline MapnikRun runMapnikParcels(const QString& path, const QJsonArray& rules, const QColor& background,
    const Core::Shapes::GisExtent& extent, double simplifyPixels, const QString& png)
{
    MapnikRun run;
    QJsonObject description;
    description.insert(QStringLiteral("background"), QColor(background.rgb()).name());
    description.insert(QStringLiteral("field"), QStringLiteral("CATEGORY"));
    description.insert(QStringLiteral("rules"), rules);
    bool ok = false;
    const int runs = qEnvironmentVariableIntValue("QUILLMERE_MAPNIK_RUNS", &ok);
    const QString python = qEnvironmentVariableIsSet("QUILLMERE_PYTHON")
        ? qEnvironmentVariable("QUILLMERE_PYTHON")
        : QStringLiteral("/usr/bin/python3");
    QFile::remove(png);
    const QStringList arguments = { mapnikScript(), QStringLiteral("--gpkg"), path, QStringLiteral("--layer"),
        QLatin1String(kLayerName), QStringLiteral("--style"),
        QString::fromUtf8(QJsonDocument(description).toJson(QJsonDocument::Compact)),
        QStringLiteral("--extent"),
        QStringLiteral("%1,%2,%3,%4")
            .arg(extent.xMin(), 0, 'g', 17)
            .arg(extent.yMin(), 0, 'g', 17)
            .arg(extent.xMax(), 0, 'g', 17)
            .arg(extent.yMax(), 0, 'g', 17),
        QStringLiteral("--width"), QString::number(kWidth), QStringLiteral("--height"),
        QString::number(kHeight), QStringLiteral("--runs"), QString::number(ok && runs > 0 ? runs : 5),
        QStringLiteral("--simplify"), QString::number(simplifyPixels), QStringLiteral("--png"), png };

    QProcess process;
    process.start(python, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(-1)) {
        run.error = QStringLiteral("%1 does not run: %2").arg(python, process.errorString());
        return run;
    }
    const QByteArray output = process.readAllStandardOutput().trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        run.error = QStringLiteral("mapnik_render.py failed (run scripts/setup-bench.sh): %1")
                        .arg(QString::fromUtf8(process.readAllStandardError().trimmed()));
        return run;
    }
    const QJsonObject answer = QJsonDocument::fromJson(output.split('\n').constLast()).object();
    run.medianMs = answer.value(QStringLiteral("median_ms")).toDouble();
    run.loadMs = answer.value(QStringLiteral("load_ms")).toDouble();
    run.peakRssMiB = answer.value(QStringLiteral("max_rss_kib")).toDouble() / 1024.0;
    run.frame = QImage(png);
    if (!(run.medianMs > 0.0) || run.frame.size() != QSize(kWidth, kHeight))
        run.error
            = QStringLiteral("mapnik_render.py gave no time or no frame: %1").arg(QString::fromUtf8(output));
    return run;
}

// The ratio table, then the goals' line and, per case, Quillmere's time as
// a ratio to Mapnik's and to the bare loop's.
class ParcelGoalReporter : public RatioReporter
{
public:
    explicit ParcelGoalReporter(const char* goals)
        : m_goals(goals)
    {
    }

    void Finalize() override
    {
        RatioReporter::Finalize();
        std::printf("\nGoals: %s\n", m_goals);
        for (const auto& [group, peers] : fastestTimes()) {
            std::printf("%-40s", group.c_str());
            const auto quillmere = peers.find("Quillmere");
            for (const char* peer : { "Mapnik", "BareLoop" }) {
                const auto other = peers.find(peer);
                if (quillmere != peers.end() && other != peers.end() && other->second > 0)
                    std::printf("  Quillmere/%s %.2f", peer, quillmere->second / other->second);
                else
                    std::printf("  Quillmere/%s n/a", peer);
            }
            std::printf("\n");
        }
    }

private:
    const char* m_goals;
};

} // namespace Quillmere::Bench::Parcels

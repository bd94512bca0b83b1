#pragma once

// Small pieces shared by the viewer's widget tests.

#include "core/common/Logger.h"
#include "core/layers/GisLayerStyle.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Quillmere::Tests::Viewer {

// Runs the event loop until `done` holds; false when the time passes first.
// It ends as soon as `done` holds, so the default bound is far above what any
// wait should take: a busy machine may take many times as long as a quiet one.
inline bool processEventsUntil(const std::function<bool()>& done, qint64 timeoutMs = 120000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The extent is set and has exactly these bounds.
inline void expectExtent(
    const Core::Shapes::GisExtent& actual, double xMin, double yMin, double xMax, double yMax)
{
    ASSERT_FALSE(actual.isEmpty());
    EXPECT_DOUBLE_EQ(actual.xMin(), xMin);
    EXPECT_DOUBLE_EQ(actual.yMin(), yMin);
    EXPECT_DOUBLE_EQ(actual.xMax(), xMax);
    EXPECT_DOUBLE_EQ(actual.yMax(), yMax);
}

// The extent is set and its bounds are within the tolerance of the expected.
inline void expectExtent(
    const Core::Shapes::GisExtent& actual, const Core::Shapes::GisExtent& expected, double tolerance = 1e-9)
{
    ASSERT_FALSE(actual.isEmpty());
    EXPECT_NEAR(actual.xMin(), expected.xMin(), tolerance);
    EXPECT_NEAR(actual.yMin(), expected.yMin(), tolerance);
    EXPECT_NEAR(actual.xMax(), expected.xMax(), tolerance);
    EXPECT_NEAR(actual.yMax(), expected.yMax(), tolerance);
}

// A new, empty shapefile whose layer is named after the file, with the
// given fields; `layer` is null (and the test has failed) when GDAL cannot
// make it. The file is complete once the dataset goes.
struct NewShapefile
{
    GDALDatasetUniquePtr dataset;
    OGRLayer* layer = nullptr;
};

inline NewShapefile createShapefile(const QString& path, OGRwkbGeometryType type,
    const std::vector<std::pair<const char*, OGRFieldType>>& fields = {})
{
    GDALAllRegister();
    NewShapefile file;
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    EXPECT_NE(driver, nullptr);
    if (driver == nullptr)
        return file;
    file.dataset.reset(driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    EXPECT_TRUE(file.dataset);
    if (!file.dataset)
        return file;
    OGRLayer* layer
        = file.dataset->CreateLayer(QFileInfo(path).completeBaseName().toUtf8().constData(), nullptr, type);
    EXPECT_NE(layer, nullptr);
    if (layer == nullptr)
        return file;
    for (const auto& [name, fieldType] : fields) {
        OGRFieldDefn field(name, fieldType);
        EXPECT_EQ(layer->CreateField(&field), OGRERR_NONE) << name;
    }
    file.layer = layer;
    return file;
}

// Sends the process log to a private file while it lives, optionally in a
// given mode, and puts the logger's path and mode back when it goes, also
// when a test stops at a failed assertion.
class TemporaryLog
{
public:
    explicit TemporaryLog(std::optional<Core::Common::LoggingMode> mode = std::nullopt)
        : m_path(m_dir.filePath(QStringLiteral("log.tsv")))
        , m_previousPath(Core::Common::Logger::logPath())
        , m_previousMode(Core::Common::Logger::mode())
    {
        Core::Common::Logger::setLogPath(m_path);
        if (mode)
            Core::Common::Logger::setMode(*mode);
    }
    ~TemporaryLog()
    {
        Core::Common::Logger::setLogPath(m_previousPath);
        Core::Common::Logger::setMode(m_previousMode);
    }
    TemporaryLog(const TemporaryLog&) = delete;
    TemporaryLog& operator=(const TemporaryLog&) = delete;

    bool isValid() const { return m_dir.isValid(); }

    // The lines written so far whose tab-separated columns include `column`
    // (a channel or an event name), one string per line.
    QStringList rows(const QString& column) const
    {
        QFile file(m_path);
        QStringList result;
        if (!file.open(QIODevice::ReadOnly))
            return result;
        const QString needle = QLatin1Char('\t') + column + QLatin1Char('\t');
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
            if (line.contains(needle))
                result << line;
        return result;
    }

    // The render step rows of one step name, in the order written.
    QStringList stepRows(const QString& step) const
    {
        QStringList result;
        const QString needle = QStringLiteral(";step=") + step + QLatin1Char(';');
        for (const QString& row : rows(QStringLiteral("viewer.render.step")))
            if (row.contains(needle))
                result << row;
        return result;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    QString m_previousPath;
    Core::Common::LoggingMode m_previousMode;
};

// The fills of ten classes, the renderer of fillsByClass: class i is
// kClassFills[i].
inline constexpr const char* kClassFills[10] = { "#e41a1c", "#377eb8", "#4daf4a", "#984ea3", "#ff7f00",
    "#ffff33", "#a65628", "#f781bf", "#999999", "#1b9e77" };

// Ten opaque fills by the integer field `field` (values 0 to 9), no outline.
inline std::unique_ptr<Core::Symbology::GisCategorizedSymbolRenderer> fillsByClass(
    const QString& field = QStringLiteral("cls"))
{
    auto renderer = std::make_unique<Core::Symbology::GisCategorizedSymbolRenderer>(field);
    for (int i = 0; i < 10; ++i) {
        Core::Symbology::GisCategorizedSymbolClass symbolClass;
        symbolClass.value = i;
        symbolClass.style.setFillColor(QString::fromLatin1(kClassFills[i]));
        symbolClass.style.setFillOpacity(255);
        symbolClass.style.setLineColor(QStringLiteral("#00000000"));
        renderer->addClass(symbolClass);
    }
    return renderer;
}

// An open in-memory layer holding one opaque, unoutlined square.
inline std::unique_ptr<Core::Layers::GisLayerVector> squareLayer(
    double x0, double y0, double x1, double y1, const QString& fill)
{
    using Core::Shapes::GisShapePoint;
    auto layer = std::make_unique<Core::Layers::GisLayerVector>(QString());
    layer->open();
    Core::Shapes::GisShapePolygon polygon;
    polygon.parts().append({ GisShapePoint(x0, y0), GisShapePoint(x1, y0), GisShapePoint(x1, y1),
        GisShapePoint(x0, y1), GisShapePoint(x0, y0) });
    layer->addPolygon(polygon);
    Core::Layers::GisLayerStyle style;
    style.setFillColor(fill);
    style.setFillOpacity(255);
    style.setLineColor(QStringLiteral("#00000000"));
    layer->style() = style;
    return layer;
}

// The centre of cell `cell` of a 16 x 16 grid of 16-unit cells numbered row
// by row from the origin.
inline Core::Shapes::GisShapePoint gridCellCentre(int cell)
{
    return Core::Shapes::GisShapePoint(cell % 16 * 16 + 8, cell / 16 * 16 + 8);
}

// squareLayer's 12-unit square centred in cell `cell` of gridCellCentre's
// grid, so that the squares of different cells never touch.
inline std::unique_ptr<Core::Layers::GisLayerVector> gridCellSquareLayer(int cell, const QString& fill)
{
    const Core::Shapes::GisShapePoint c = gridCellCentre(cell);
    return squareLayer(c.x() - 6, c.y() - 6, c.x() + 6, c.y() + 6, fill);
}

// An open in-memory layer holding one opaque square whose query() throws
// while `failing` is set, as a layer whose data went away under the map.
class FailingQueryLayer : public Core::Layers::GisLayerVector
{
public:
    FailingQueryLayer(double x0, double y0, double x1, double y1, const QString& fill)
        : GisLayerVector(QString())
    {
        open();
        const std::unique_ptr<Core::Layers::GisLayerVector> square = squareLayer(x0, y0, x1, y1, fill);
        addShape(*square->rawShapes().constFirst());
        style() = square->style();
    }

    QList<Core::Shapes::GisShape*> query(const Core::Shapes::GisExtent& extent) override
    {
        if (failing.load())
            throw std::runtime_error("the layer's data went away");
        return GisLayerVector::query(extent);
    }

    std::atomic<bool> failing { false };
};

} // namespace Quillmere::Tests::Viewer

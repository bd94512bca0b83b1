#pragma once

#include "core/coordinate_systems/CoordinateSystem.h"
#include "support/RuntimeErrorText.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quillmere::Tests {

// What every read-only vector format class shares: its format name and load
// channel, EPSG:4326, closed after construction, no write-back driver or
// sidecars and so no editing, and a saveAs that reports 0 to a callback and
// throws the class's message, with or without a callback, writing nothing.
template <typename Layer>
void expectReadOnlyFormatClass(
    const Layer& layer, const std::string& formatName, const std::string& saveMessage)
{
    EXPECT_EQ(layer.formatName().toStdString(), formatName);
    EXPECT_EQ(layer.loadMetricsChannel().toStdString(), formatName + ".load");
    EXPECT_FALSE(layer.isOpen());
    ASSERT_NE(layer.coordinateSystem(), nullptr);
    EXPECT_EQ(layer.coordinateSystem()->epsgCode(), 4326);
    EXPECT_TRUE(layer.writebackDriverName().isEmpty());
    EXPECT_TRUE(layer.writebackSidecars().isEmpty());
    EXPECT_FALSE(layer.canEdit());

    QTemporaryDir folder;
    const QString target = folder.filePath("copy");
    std::vector<int> reports;
    EXPECT_EQ(runtimeErrorText([&] { layer.saveAs(target, [&](int value) { reports.push_back(value); }); }),
        saveMessage);
    EXPECT_EQ(reports, std::vector<int> { 0 });
    EXPECT_EQ(runtimeErrorText([&] { layer.saveAs(target); }), saveMessage);
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

} // namespace Quillmere::Tests

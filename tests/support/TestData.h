#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace Quillmere::Tests {

// The folder of real sample data kept with the tests (tests/data).
inline QString testDataDir()
{
    return QString::fromUtf8(QUILLMERE_TEST_DATA_DIR);
}

// Full path of a sample file, e.g. testDataPath("vector/nc.shp").
inline QString testDataPath(const QString& relative)
{
    return QDir(testDataDir()).filePath(relative);
}

// A sample file and its sidecar files (same base name) copied into the
// folder, so that nothing a test or a source writes lands beside the shipped
// data.
inline QString copySample(const QTemporaryDir& folder, const QString& relative)
{
    const QFileInfo sample(testDataPath(relative));
    const QDir from = sample.dir();
    for (const QFileInfo& file : from.entryInfoList({ sample.completeBaseName() + ".*" }, QDir::Files))
        QFile::copy(file.filePath(), folder.filePath(file.fileName()));
    return folder.filePath(sample.fileName());
}

} // namespace Quillmere::Tests

// Sample files ship with the repository, so a missing one is a broken checkout
// and fails the test rather than skipping it.
#define QUILLMERE_REQUIRE_SAMPLE(relative)                                                   \
    do {                                                                                     \
        if (!QFile::exists(::Quillmere::Tests::testDataPath(relative)))                      \
            FAIL() << "sample data not found: " << (relative);                               \
    } while (0)

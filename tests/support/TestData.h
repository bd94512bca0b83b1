#pragma once

#include <QDir>
#include <QFile>
#include <QString>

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

} // namespace Quillmere::Tests

// Sample files ship with the repository, so a missing one is a broken checkout
// and fails the test rather than skipping it.
#define QUILLMERE_REQUIRE_SAMPLE(relative)                                                   \
    do {                                                                                     \
        if (!QFile::exists(::Quillmere::Tests::testDataPath(relative)))                      \
            FAIL() << "sample data not found: " << (relative);                               \
    } while (0)

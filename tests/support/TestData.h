#pragma once

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

namespace Quillmere::Tests {

// The folder of real sample data shipped beside the checkout.
inline QString sharedDataDir()
{
    return QString::fromUtf8(QUILLMERE_SHARED_DATA_DIR);
}

// Full path of a sample file, e.g. sharedDataPath("vector/nc.shp").
inline QString sharedDataPath(const QString& relative)
{
    return QDir(sharedDataDir()).filePath(relative);
}

} // namespace Quillmere::Tests

// Skips the current test when a sample file is not there (a checkout without
// ../shared/data), instead of failing on a missing fixture.
#define QUILLMERE_REQUIRE_SAMPLE(relative)                                                   \
    do {                                                                                     \
        if (!QFile::exists(::Quillmere::Tests::sharedDataPath(relative)))                    \
            GTEST_SKIP() << "sample data not found: " << (relative);                          \
    } while (0)
